# Cross-compiling for 64-bit Windows with MinGW-w64 (Debian: g++-mingw-w64-x86-64).
# The -posix flavour of the compilers gives std::thread. Used by the preset mingw
# (CMakePresets.json), or: cmake -S <project> -B <build> -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_mingw_triple x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${_mingw_triple}-gcc-posix ${_mingw_triple}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${_mingw_triple}-g++-posix ${_mingw_triple}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${_mingw_triple}-windres)

# Libraries and headers come from the MinGW sysroot only, programs from the build host.
set(CMAKE_FIND_ROOT_PATH /usr/${_mingw_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
