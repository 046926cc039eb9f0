#!/usr/bin/env bash
# Configures and builds the libFuzzer targets with clang into build-fuzz (the preset fuzz
# of CMakePresets.json). Prints the build folder on stdout's last line.
set -euo pipefail
cd "$(dirname "$0")/.."
export TESSARY_ROOT="$PWD"
JOBS="${JOBS:-$(nproc)}"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$JOBS" >&2
echo build-fuzz
