#!/usr/bin/env bash
# Runs the Windows suites built by 50-mingw under Wine (Debian's wine64) in a private
# prefix: the process runner, the Windows folders, the system probe and the Codex task
# with fake winget/reg/rundll32 programs. Prints "N passed, N failed".
# Wine is not Windows: see README.md for what this cannot prove.
set -euo pipefail
cd "$TESSARY_ROOT"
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
