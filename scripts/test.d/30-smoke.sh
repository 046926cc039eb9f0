#!/usr/bin/env bash
# Real-window smoke test: the application in an X server of its own, driven through
# WebKitWebDriver. Builds the application first if needed.
set -euo pipefail
cd "$(dirname "$0")/../.."
export TESSARY_ROOT="$PWD"
BUILD_DIR="${BUILD_DIR:-build}"
if [[ ! -f $BUILD_DIR/CMakeCache.txt ]]; then
  cmake --preset default -B "$BUILD_DIR" >/dev/null
fi
cmake --build "$BUILD_DIR" --target tessary-installer -j "${JOBS:-2}"
mkdir -p artifacts
xvfb-run -a -s "-screen 0 1280x1024x24" \
  python3 -m tests.smoke.smoke "$BUILD_DIR/tessary-installer" --screenshot artifacts/smoke-window.png
