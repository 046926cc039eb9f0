#!/usr/bin/env bash
# Installs what is needed, builds the Linux form of the application in build/ and starts
# it. Without a display it runs in a virtual X server (nothing is visible then; close it
# with Ctrl+C).
set -euo pipefail
cd "$(dirname "$0")/.."
export TESSARY_ROOT="$PWD"
bash scripts/setup.sh
if [[ ! -f build/CMakeCache.txt ]]; then
  cmake --preset default -DTESSARY_TARGET_OS=linux >/dev/null
elif ! grep -qx 'TESSARY_TARGET_OS:STRING=linux' build/CMakeCache.txt; then
  # A build/ configured for another form (tests do that) is set back to this machine's.
  cmake --preset default -DTESSARY_TARGET_OS=linux >/dev/null
fi
cmake --build --preset default --target tessary-installer -j "$(nproc)"
if [[ -n ${DISPLAY:-} || -n ${WAYLAND_DISPLAY:-} ]]; then
  exec build/tessary-installer "$@"
fi
echo "run: no display found; starting the window in a virtual X server (xvfb-run)" >&2
exec xvfb-run -a -s "-screen 0 1280x1024x24" build/tessary-installer "$@"
