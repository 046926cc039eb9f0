#!/usr/bin/env bash
# End-to-end: the real window of the macOS, Windows and Linux forms, each built
# against loopback stand-ins of the relay, GitHub and its mirrors, driven under Xvfb
# through WebKitWebDriver. Screenshots of every screen land in artifacts/e2e/.
set -euo pipefail
cd "$(dirname "$0")/../.."
export TESSARY_ROOT="$PWD"
bash tests/e2e/build.sh mac
bash tests/e2e/build.sh win
bash tests/e2e/build.sh linux
mkdir -p artifacts/e2e
xvfb-run -a -s "-screen 0 1280x1024x24" \
  python3 -m tests.e2e.suite --mac build-e2e-mac --win build-e2e-win --linux build-e2e-linux --artifacts artifacts/e2e "$@"
