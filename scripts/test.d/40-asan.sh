#!/usr/bin/env bash
# Builds every C++ test suite with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs them. Any report (memory error, leak, undefined behaviour) fails the phase.
set -euo pipefail
cd "$(dirname "$0")/../.."
export TESSARY_ROOT="$PWD"
JOBS="${JOBS:-$(nproc)}"

# The tree build-asan, flags and all, is the preset asan of CMakePresets.json.
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$JOBS"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
ctest --preset asan -j "$JOBS"
