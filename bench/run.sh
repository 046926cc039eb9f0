#!/usr/bin/env bash
# Benchmarks (not tests): start-up, memory, executable size and bridge figures of the
# application beside a minimal WebKitGTK window, idle CPU on every wizard screen at rest
# (the macOS form against the end-to-end suite's loopback stand-ins, so it needs their
# ports free), plus the front-end's size if its benchmark is present. Prints figures and
# ratios; fails only when a benchmark cannot run.
#
#   bench/run.sh            (RUNS=7 by default; BUILD_DIR=build; IDLE_ROUNDS=3,
#                            IDLE_SECONDS=10; IDLE=0 leaves the idle benchmark out)
set -euo pipefail
cd "$(dirname "$0")/.."
export TESSARY_ROOT="$PWD"
BUILD_DIR="${BUILD_DIR:-build}"
RUNS="${RUNS:-7}"
IDLE="${IDLE:-1}"

if [[ -z ${TESSARY_BENCH_IN_X:-} ]]; then
  bash scripts/setup.sh >/dev/null
  if [[ ! -f $BUILD_DIR/CMakeCache.txt ]]; then
    cmake --preset default -B "$BUILD_DIR" >/dev/null
  fi
  cmake --build "$BUILD_DIR" --target tessary-installer -j "$(nproc)" >/dev/null
  # shellcheck disable=SC2046
  if [[ $IDLE == 1 ]]; then
    bash tests/e2e/build.sh mac >/dev/null
  fi
  cc -O2 -Wall -o "$BUILD_DIR/bench-floor" bench/startup/floor.c $(pkg-config --cflags --libs webkit2gtk-4.1 gtk+-3.0)

  echo "== machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
  stripped="$BUILD_DIR/tessary-installer.stripped"
  strip -o "$stripped" "$BUILD_DIR/tessary-installer"
  size=$(stat -c %s "$stripped")
  floor_size=$(strip -o "$BUILD_DIR/bench-floor.stripped" "$BUILD_DIR/bench-floor" && stat -c %s "$BUILD_DIR/bench-floor.stripped")
  awk -v s="$size" -v f="$floor_size" 'BEGIN { printf "stripped executable with the embedded front-end   %d bytes (%.2f MB; floor %d bytes)   (goal <= 1 MB)\n", s, s / 1048576, f }'

  # Everything that shows a window runs in a virtual X server of its own.
  TESSARY_BENCH_IN_X=1 BUILD_DIR="$BUILD_DIR" RUNS="$RUNS" IDLE="$IDLE" \
    xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0"

  if [[ -f bench/ui_size.sh ]]; then
    echo "== front-end size"
    bash bench/ui_size.sh || echo "front-end size: over its budget (see above)"
  fi
  exit 0
fi

# The floor shows the very files the application embeds.
dist=$(sed -n 's/^TESSARY_UI_DIST:[A-Z]*=//p' "$BUILD_DIR/CMakeCache.txt")
python3 -m bench.startup.measure --app "$BUILD_DIR/tessary-installer" --floor "$BUILD_DIR/bench-floor" \
  --dist "${dist:-$BUILD_DIR/ui-dist}" --runs "$RUNS"
if [[ $IDLE == 1 ]]; then
  python3 -m bench.idle.idle --app-build build-e2e-mac --floor "$BUILD_DIR/bench-floor" --dist "${dist:-$BUILD_DIR/ui-dist}" \
    --rounds "${IDLE_ROUNDS:-3}" --seconds "${IDLE_SECONDS:-10}"
fi
