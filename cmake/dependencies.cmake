find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(CURL REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)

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
  # Linux (and the MinGW check): Debian's OpenSSL and libbrotli.
  find_package(OpenSSL REQUIRED)
  set(TESSARY_TLS_LIBS OpenSSL::SSL OpenSSL::Crypto)
  pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlidec libbrotlienc)
endif()
