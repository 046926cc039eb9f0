#!/usr/bin/env bash
# Runs the Windows suites built by 50-mingw under Wine (Debian's wine64) in a private
# prefix: the process runner, the Windows folders, the system probe and the Codex task
# with fake winget/reg/rundll32 programs. Prints "N passed, N failed".
# Wine is not Windows: see README.md for what this cannot prove.
set -euo pipefail
cd "$(dirname "$0")/../.."
export TESSARY_ROOT="$PWD"
out="$TESSARY_ROOT/build-mingw"
wine=/usr/lib/wine/wine64
if [[ ! -x $wine ]]; then
  echo "wine: $wine is missing (Debian package wine64)" >&2
  exit 1
fi
if [[ ! -f $out/tests/windows/windows_test.exe ]]; then
  if ! command -v dotnet >/dev/null; then
    echo "wine: SKIPPED: the Windows suites are not built (50-mingw needs a .NET SDK)"
    exit 0
  fi
  bash scripts/test.d/50-mingw.sh
fi

export WINEPREFIX="$out/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() { /usr/lib/wine/wineserver -k 2>/dev/null || true; }
trap cleanup EXIT

status=0
(cd "$out/tests/windows" && timeout 600 "$wine" windows_test.exe --gtest_color=no) >"$out/wine-test.log" 2>&1 || status=$?
passed=$(grep -c '^\[       OK \]' "$out/wine-test.log" || true)
failed=$(grep -c '^\[  FAILED  \] [A-Za-z].*(' "$out/wine-test.log" || true)
if ((status != 0)) || ((failed > 0)) || ((passed == 0)); then
  grep -v '^\[ RUN' "$out/wine-test.log" | tail -n 60 >&2
fi
echo "wine: $passed passed, $failed failed"
((status == 0 && failed == 0 && passed > 0))

# A fresh Wine server for the screen below (the suites ran without one).
/usr/lib/wine/wineserver -k 2>/dev/null || true
/usr/lib/wine/wineserver -w 2>/dev/null || true

# The executable itself on a virtual screen: Wine has no WebView2 runtime, so it must show
# its message box over a centred 800 x 600 window titled "Tessary 安装程序" and, once the
# box is answered, end with status 1 and the reason on stderr (not crash).
read -r display < <(Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp 2>/dev/null & echo "$!" >"$out/xvfb.pid")
xvfb=$(cat "$out/xvfb.pid")
cleanup() { /usr/lib/wine/wineserver -k 2>/dev/null || true; kill "$xvfb" 2>/dev/null || true; }
export DISPLAY=":$display"
(cd "$out" && exec timeout 120 "$wine" tessary-installer.exe) >"$out/wine-exe.log" 2>&1 &
exe=$!
windows=""
for _ in $(seq 1 90); do
  windows=$(xwininfo -root -tree 2>/dev/null | grep '"Tessary 安装程序"' || true)
  (($(grep -c . <<<"$windows") >= 2)) && break
  sleep 1
done
sleep 1
xdotool key --clearmodifiers Return 2>/dev/null || true
exe_status=0
wait "$exe" || exe_status=$?
read -r width height < <(xwininfo -root | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w, h}')
centred="800x600+$(((width - 800) / 2))+$(((height - 600) / 2))"
if ! grep -q "$centred" <<<"$windows" || ((exe_status != 1)) ||
  ! grep -q 'running the application failed: the WebView2 runtime is not installed' "$out/wine-exe.log"; then
  echo "wine: the installer without a WebView2 runtime: exit status $exe_status, windows:" >&2
  echo "$windows" >&2
  grep -v fixme "$out/wine-exe.log" | tail -n 20 >&2
  exit 1
fi
echo "wine: tessary-installer.exe without a WebView2 runtime: centred 800x600 window ($centred on ${width}x$height), message box, exit status 1"
