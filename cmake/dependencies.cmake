find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
# CC Switch's provider store is read through the platform's SQLite (Debian's libsqlite3,
# macOS's own). The Windows form does without (installer/ccswitch_store_win.cpp).
if(NOT WIN32)
  find_package(SQLite3 REQUIRED)
endif()
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlidec libbrotlienc)
