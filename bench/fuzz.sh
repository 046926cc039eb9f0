#!/usr/bin/env bash
# Runs every fuzz target for a fixed time (default 60 s each) and prints runs, runs per
# second and coverage per target.   bench/fuzz.sh [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
export TESSARY_ROOT="$PWD"
build=$(bash fuzz/build.sh | tail -1)
bash fuzz/run.sh "$build" "${1:-60}"
