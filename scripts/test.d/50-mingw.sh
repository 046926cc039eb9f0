#!/usr/bin/env bash
# Windows compile check: cross-compiles the Windows-only and portable sources with
# MinGW-w64 (cmake/mingw-w64.cmake) against the build-time settings of a Windows build,
# and links a small Windows program from the process runner. Nothing is run: this
# machine has no Windows. Sources that include libraries without a MinGW build here
# (libcurl, OpenSSL, Brotli) are listed and left out.
set -euo pipefail
cd "$TESSARY_ROOT"
out="$TESSARY_ROOT/build-mingw"
JOBS="${JOBS:-2}"
mkdir -p "$out"

if ! command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
  echo "mingw: x86_64-w64-mingw32-g++-posix is missing (Debian package g++-mingw-w64-x86-64)" >&2
  exit 1
fi

# 1. The generated settings header of a Windows build, from the project's own CMake.
cmake -S . -B "$out/settings" -DTESSARY_TARGET_OS=windows -DTESSARY_BUILD_APP=OFF \
  -DTESSARY_BUILD_TESTS=OFF >"$out/settings.log" 2>&1 || { cat "$out/settings.log" >&2; exit 1; }
grep -q 'TARGET_OS = "windows"' "$out/settings/generated/tessary_config.h"

# nlohmann/json is header-only: expose just its folder, never the host's /usr/include.
mkdir -p "$out/include"
ln -sfn /usr/include/nlohmann "$out/include/nlohmann"

# 2. The sources a Windows build of the core and the shell's portable part would take
#    (same rule as cmake/modules.cmake: no _posix, _linux or _mac files).
sources=()
skipped=()
for f in src/platform/*.cpp src/lib/*.cpp src/system/*.cpp src/installer/*.cpp src/shell/*.cpp; do
  [[ -e $f ]] || continue
  case "${f##*/}" in *_posix.cpp | *_linux.cpp | *_mac.cpp) continue ;; esac
  if grep -Eq '^[[:space:]]*#[[:space:]]*include[[:space:]]*<(curl|openssl|brotli)/' "$f"; then
    skipped+=("$f")
  else
    sources+=("$TESSARY_ROOT/$f")
  fi
done

mkdir -p "$out/check"
cat >"$out/check/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.25)
project(tessary_mingw_check LANGUAGES CXX)
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(warnings -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
set(includes "$TESSARY_ROOT/src" "$out/settings/generated")

add_library(windows_objects OBJECT ${sources[*]})
target_include_directories(windows_objects PRIVATE \${includes})
target_include_directories(windows_objects SYSTEM PRIVATE "$out/include")
target_compile_options(windows_objects PRIVATE \${warnings})

# A console program that runs one command through the Windows process runner:
#   process_probe.exe winget --version
add_executable(process_probe "$out/check/process_probe.cpp"
  "$TESSARY_ROOT/src/platform/process_win.cpp" "$TESSARY_ROOT/src/platform/win_args.cpp"
  "$TESSARY_ROOT/src/platform/paths.cpp" "$TESSARY_ROOT/src/platform/program_search.cpp")
target_include_directories(process_probe PRIVATE \${includes})
target_compile_options(process_probe PRIVATE \${warnings})
target_link_libraries(process_probe PRIVATE shell32 ole32)
target_link_options(process_probe PRIVATE -static)
EOF
cat >"$out/check/process_probe.cpp" <<'EOF'
#include <cstdio>
#include <vector>

#include "platform/paths.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  using namespace tessary::platform;
  if (argc < 2) {
    const auto dir = local_app_data_dir();
    std::printf("local app data: %s\n", dir ? dir->c_str() : "(none)");
    return 0;
  }
  ProcessSpec spec{argv[1], std::vector<std::string>(argv + 2, argv + argc), true};
  const auto outcome = run_process(spec);
  if (!outcome.ok()) {
    std::printf("cannot start: %s\n", outcome.error().message.c_str());
    return 1;
  }
  std::printf("exit %d\n--- out\n%s--- err\n%s", outcome->exit_code, outcome->out.c_str(), outcome->err.c_str());
  return 0;
}
EOF

cmake -S "$out/check" -B "$out/objects" -DCMAKE_TOOLCHAIN_FILE="$TESSARY_ROOT/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE= >"$out/configure.log" 2>&1 || { cat "$out/configure.log" >&2; exit 1; }
status=0
cmake --build "$out/objects" -j "$JOBS" >"$out/build.log" 2>&1 || status=$?
grep -E -A4 'warning:|error:' "$out/build.log" || true
if ((status != 0)); then
  tail -n 40 "$out/build.log" >&2
  exit 1
fi

[[ $(head -c 2 "$out/objects/process_probe.exe") == MZ ]]
echo "mingw: compiled ${#sources[@]} sources for Windows and linked process_probe.exe"
for f in "${skipped[@]}"; do echo "mingw: not compiled (its library has no MinGW build here): $f"; done
