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
else()
  find_package(CURL REQUIRED)
  find_package(OpenSSL REQUIRED)
  find_package(nlohmann_json 3.10 REQUIRED)
  # CC Switch's provider store is read through the platform's SQLite (Debian's libsqlite3,
  # macOS's own). The Windows form does without (installer/ccswitch_store_win.cpp).
  find_package(SQLite3 REQUIRED)
  pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlidec libbrotlienc)
endif()
