#!/usr/bin/env bash
# Runs every fuzz target of a build folder for a fixed time each, starting from its seed
# corpus in fuzz/corpus/<target>/ (read only: new inputs go to a scratch folder).
#   fuzz/run.sh <build folder> <seconds per target>
# A crash, leak, sanitizer report or failed property fails the run; the input that did it
# is kept in <build folder>/fuzz-findings/<target>/.
set -uo pipefail
cd "$(dirname "$0")/.."
export TESSARY_ROOT="$PWD"
BUILD="$1"
SECONDS_EACH="$2"
failed=()
for exe in "$BUILD"/*_fuzz; do
  [[ -x $exe ]] || continue
  name="${exe##*/}"
  scratch="$BUILD/fuzz-scratch/$name"
  findings="$BUILD/fuzz-findings/$name"
  rm -rf "$scratch"
  mkdir -p "$scratch" "$findings"
  log="$BUILD/fuzz-$name.log"
  "$exe" "$scratch" "fuzz/corpus/$name" -max_total_time="$SECONDS_EACH" -timeout=10 \
    -rss_limit_mb=2048 -max_len=65536 -print_final_stats=1 -artifact_prefix="$findings/" >"$log" 2>&1
  rc=$?
  execs=$(grep -m1 '^stat::number_of_executed_units' "$log" | awk '{print $2}')
  rate=$(grep -m1 '^stat::average_exec_per_sec' "$log" | awk '{print $2}')
  cov=$(grep -E '^#[0-9]+' "$log" | tail -1 | grep -o 'cov: [0-9]*' || true)
  if ((rc != 0)); then
    echo "fuzz: $name FAILED (exit $rc), see $log and $findings/"
    grep -E 'ERROR|property failed|SUMMARY' "$log" | head -5
    failed+=("$name")
  else
    printf 'fuzz: %-18s %10s runs  %8s/s  %s\n' "$name" "${execs:-?}" "${rate:-?}" "${cov}"
  fi
done
if ((${#failed[@]})); then
  echo "fuzz: failed targets: ${failed[*]}"
  exit 1
fi
