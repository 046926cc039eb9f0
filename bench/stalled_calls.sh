#!/usr/bin/env bash
# Benchmark (not a test): 2,000 check calls stalled on loopback servers that accept and
# never answer, then one unrelated command. Prints how long that command took to answer
# and how much the process's memory grew with the stalled calls, against their goals
# (answer within 50 ms, growth below 100 MB). Exit status 1 when a goal is missed.
#
#   bench/stalled_calls.sh            (BUILD_DIR=build)
set -euo pipefail
cd "$(dirname "$0")/.."
export TESSARY_ROOT="$PWD"
BUILD_DIR="${BUILD_DIR:-build}"
if [[ ! -f $BUILD_DIR/CMakeCache.txt ]]; then
  cmake --preset default -B "$BUILD_DIR" >/dev/null
fi
cmake --build "$BUILD_DIR" --target bridge_limits_test -j "${JOBS:-$(nproc)}" >/dev/null
# The test process holds both ends of every connection.
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
line=$("$BUILD_DIR/tests/bridge_limits_test" --gtest_filter='StalledCalls.*' | grep '^stalled-calls:')
echo "$line"
awk -v line="$line" 'BEGIN {
  n = split(line, f, " ");
  for (i = 1; i <= n; i++) { if (f[i] == "answer") ms = f[i + 1]; if (f[i] == "growth") mb = f[i + 1]; }
  printf "unrelated answer %.1f ms (goal < 50 ms), memory growth %.1f MB (goal < 100 MB)\n", ms, mb;
  exit (ms < 50 && mb < 100) ? 0 : 1
}'
