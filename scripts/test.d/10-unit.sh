#!/usr/bin/env bash
# Builds the application and the C++ tests, then runs them with CTest.
set -euo pipefail
cd "$TESSARY_ROOT"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$JOBS"
ctest --test-dir build --output-on-failure -j "$JOBS"
