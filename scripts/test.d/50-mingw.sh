#!/usr/bin/env bash
# The Windows form, cross-compiled with MinGW-w64 (cmake/mingw-w64.cmake) from the
# project's own CMake: the whole executable (WebView2 shell, WinHTTP client, icon and
# manifest) and the Windows suites with GoogleTest built from Debian's sources. Every
# src/platform/*_win.cpp and every portable file is compiled; any compile or link error
# fails the phase. Nothing is run here (55-wine runs the suites).
#
# Needs a .NET SDK for the WebView2 SDK (scripts/webview2-sdk.sh); without one the phase
# says so and is skipped.
set -euo pipefail
cd "$(dirname "$0")/../.."
export TESSARY_ROOT="$PWD"
out="$TESSARY_ROOT/build-mingw"
JOBS="${JOBS:-2}"

if ! command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
  echo "mingw: x86_64-w64-mingw32-g++-posix is missing (Debian package g++-mingw-w64-x86-64)" >&2
  exit 1
fi
status=0
sdk=$(bash scripts/webview2-sdk.sh) || status=$?
if ((status == 2)); then
  echo "mingw: SKIPPED: no .NET SDK (dotnet) to fetch the WebView2 SDK with"
  exit 0
elif ((status != 0)); then
  echo "mingw: the WebView2 SDK could not be restored" >&2
  exit 1
fi

# The asset table is written by embed_assets built for this machine: the Linux build tree
# of 10-unit when there is one (and its front-end build), otherwise a build of that tool alone.
# Always brought up to date: a tool left from an older tree may not know the stored form.
[[ -f build/CMakeCache.txt ]] || cmake --preset default >/dev/null
cmake --build --preset default --target embed_assets -j "$JOBS" >/dev/null
ui_dist=""
[[ -f build/ui-dist/index.html && build/ui-dist.stamp -nt ui/package.json ]] && ui_dist="$TESSARY_ROOT/build/ui-dist"

# The preset mingw holds the toolchain, the build type, the Windows suites and that
# embed_assets (build/embed_assets); what is known only now comes on top: the SDK folder
# and the front-end build.
mkdir -p "$out"
cmake --preset mingw -DTESSARY_UI_DIST="$ui_dist" -DTESSARY_WEBVIEW2_SDK="$sdk" >"$out/configure.log" 2>&1 ||
  { cat "$out/configure.log" >&2; exit 1; }
grep -q 'TARGET_OS = "windows"' "$out/generated/tessary_config.h"

status=0
nice cmake --build --preset mingw -j "$JOBS" >"$out/build.log" 2>&1 || status=$?
grep -E -A4 'warning:|error:' "$out/build.log" || true
if ((status != 0)); then
  tail -n 40 "$out/build.log" >&2
  exit 1
fi

exe="$out/tessary-installer.exe"
headers=$(x86_64-w64-mingw32-objdump -p "$exe")
# A window program that needs nothing but system DLLs and the loader beside it.
grep -q 'Subsystem.*(Windows GUI)' <<<"$headers"
dlls=$(grep 'DLL Name:' <<<"$headers" | awk '{print tolower($3)}' | sort | tr '\n' ' ')
for dll in $dlls; do
  case "$dll" in
    kernel32.dll | user32.dll | shell32.dll | shlwapi.dll | ole32.dll | winhttp.dll | bcrypt.dll | msvcrt.dll) ;;
    *) echo "mingw: unexpected DLL dependency $dll" >&2; exit 1 ;;
  esac
done
[[ -f $out/WebView2Loader.dll ]]
# The manifest: per-monitor DPI awareness and the UTF-8 code page.
manifest=$(x86_64-w64-mingw32-objcopy -O binary --only-section=.rsrc "$exe" /dev/stdout | tr -d '\0')
grep -q 'PerMonitorV2' <<<"$manifest"
grep -q '<activeCodePage[^>]*>UTF-8<' <<<"$manifest"

echo "mingw: built tessary-installer.exe ($(stat -c %s "$exe") bytes; imports: $dlls), WebView2 SDK ${sdk##*/}"
echo "mingw: built the Windows suites (windows_test.exe, fake_tool.exe)"
