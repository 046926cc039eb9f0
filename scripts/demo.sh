#!/usr/bin/env bash
# Walk the whole wizard on Linux without a real relay: builds the macOS form of the
# application against loopback stand-ins (build-e2e-mac) and opens its window. The
# stand-ins, fake macOS tools and the key they accept are explained when it starts.
# Without a display the window runs in a virtual X server (nothing visible; Ctrl+C ends).
set -euo pipefail
cd "$(dirname "$0")/.."
export TESSARY_ROOT="$PWD"
bash scripts/setup.sh
bash tests/e2e/build.sh mac
if [[ -n ${DISPLAY:-} || -n ${WAYLAND_DISPLAY:-} ]]; then
  exec python3 -m tests.e2e.demo build-e2e-mac
fi
echo "demo: no display found; starting the window in a virtual X server (xvfb-run)" >&2
exec xvfb-run -a -s "-screen 0 1280x1024x24" python3 -m tests.e2e.demo build-e2e-mac
