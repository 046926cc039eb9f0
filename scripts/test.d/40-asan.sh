#!/usr/bin/env bash
# Builds every C++ test suite with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs them. Any report (memory error, leak, undefined behaviour) fails the phase.
set -euo pipefail
cd "${TESSARY_ROOT:-$(dirname "$0")/../..}"
JOBS="${JOBS:-$(nproc)}"
BUILD="${TESSARY_ASAN_BUILD:-build-asan}"
SAN="-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined"

# -O1 keeps the instrumented build and the run reasonably quick on a small machine.
cmake -S . -B "$BUILD" -DTESSARY_BUILD_APP=OFF -DCMAKE_BUILD_TYPE=None \
  -DCMAKE_CXX_FLAGS="-O1 -g $SAN" -DCMAKE_C_FLAGS="-O1 -g $SAN" \
  -DCMAKE_EXE_LINKER_FLAGS="$SAN" >/dev/null
cmake --build "$BUILD" -j "$JOBS"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
ctest --test-dir "$BUILD" --output-on-failure -j "$JOBS" --timeout 600
