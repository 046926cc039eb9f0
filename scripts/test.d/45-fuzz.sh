#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/) with clang and runs each one briefly from its seed
# corpus. Longer runs: bench/fuzz.sh [seconds].
set -euo pipefail
cd "${TESSARY_ROOT:-$(dirname "$0")/../..}"
build=$(bash fuzz/build.sh | tail -1)
bash fuzz/run.sh "$build" "${TESSARY_FUZZ_SECONDS:-15}"
