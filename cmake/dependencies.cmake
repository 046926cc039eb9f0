find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
if(WIN32)
  # Windows takes HTTP (WinHTTP), SHA-256 (CNG) and the webview (WebView2) from the system;
  # the embedded front-end is stored without Brotli. nlohmann/json is header-only: its one
  # folder is exposed on its own, never the build host's whole /usr/include.
  set(TESSARY_NLOHMANN_JSON_DIR "/usr/include/nlohmann" CACHE PATH "nlohmann/json header folder (Windows builds)")
  if(NOT EXISTS "${TESSARY_NLOHMANN_JSON_DIR}/json.hpp")
    message(FATAL_ERROR "nlohmann/json not found in ${TESSARY_NLOHMANN_JSON_DIR} (Debian: nlohmann-json3-dev)")
  endif()
  file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/deps-include")
  file(CREATE_LINK "${TESSARY_NLOHMANN_JSON_DIR}" "${CMAKE_BINARY_DIR}/deps-include/nlohmann" SYMBOLIC)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${CMAKE_BINARY_DIR}/deps-include"
    INTERFACE_INCLUDE_DIRECTORIES "${CMAKE_BINARY_DIR}/deps-include")
  set(TESSARY_TLS_LIBS "")
else()
  find_package(CURL REQUIRED)
  find_package(nlohmann_json 3.10 REQUIRED)
  # CC Switch's provider store is read through the platform's SQLite (Debian's libsqlite3,
  # macOS's own). The Windows form does without (installer/ccswitch_store_win.cpp).
  find_package(SQLite3 REQUIRED)
  if(APPLE)
    # The macOS bundle links system libraries only. SHA-256 comes from CommonCrypto and TLS
    # from the system's libcurl, so no OpenSSL; Brotli is compiled here from a pinned source
    # archive for the deployment target and linked statically (PkgConfig::BROTLI names it,
    # as on Linux).
    set(TESSARY_TLS_LIBS "")
    include(FetchContent)
    # Bundled mode: no tests, no install rules (nothing of Brotli lands in the bundle's
    # install prefix), no command-line tool.
    set(BROTLI_BUNDLED_MODE ON CACHE BOOL "" FORCE)
    set(BROTLI_DISABLE_TESTS ON CACHE BOOL "" FORCE)
    set(BROTLI_BUILD_TOOLS OFF CACHE BOOL "" FORCE)
    set(BUILD_SHARED_LIBS OFF)
    FetchContent_Declare(brotli
      URL https://github.com/google/brotli/archive/refs/tags/v1.1.0.tar.gz
      URL_HASH SHA256=e720a6ca29428b803f4ad165371771f5398faba397edf6778837a18599ea13ff)
    FetchContent_MakeAvailable(brotli)
    add_library(PkgConfig::BROTLI INTERFACE IMPORTED)
    target_link_libraries(PkgConfig::BROTLI INTERFACE brotlidec brotlienc)
  else()
    # Linux: Debian's OpenSSL and libbrotli.
    find_package(OpenSSL REQUIRED)
    set(TESSARY_TLS_LIBS OpenSSL::SSL OpenSSL::Crypto)
    pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlidec libbrotlienc)
  endif()
endif()
