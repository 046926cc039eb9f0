#!/usr/bin/env bash
# Configures and builds the libFuzzer targets with clang into build-fuzz (or $TESSARY_FUZZ_BUILD).
# Prints the build folder on stdout's last line.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS="${JOBS:-$(nproc)}"
BUILD="${TESSARY_FUZZ_BUILD:-build-fuzz}"
cmake -S . -B "$BUILD" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=None -DCMAKE_CXX_FLAGS="-O1 -g" -DCMAKE_C_FLAGS="-O1 -g" \
  -DTESSARY_FUZZ=ON -DTESSARY_BUILD_APP=OFF -DTESSARY_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD" --target fuzz_all -j "$JOBS" >&2
echo "$BUILD"
