#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/) with clang and runs each one briefly from its seed
# corpus. Longer runs: bench/fuzz.sh [seconds].
set -euo pipefail
cd "$(dirname "$0")/../.."
export TESSARY_ROOT="$PWD"
build=$(bash fuzz/build.sh | tail -1)
bash fuzz/run.sh "$build" "${TESSARY_FUZZ_SECONDS:-15}"
