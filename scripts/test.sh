#!/usr/bin/env bash
# Installs what is needed, builds and runs every test. Each phase is a script in
# scripts/test.d/, run in name order; any failure fails the whole run.
set -euo pipefail
cd "$(dirname "$0")/.."
export TESSARY_ROOT="$PWD"
export JOBS="${JOBS:-$(nproc)}"
# Tests talk to loopback servers only: never through a proxy set in the environment.
export no_proxy="127.0.0.1,localhost,::1${no_proxy:+,$no_proxy}" NO_PROXY="127.0.0.1,localhost,::1${NO_PROXY:+,$NO_PROXY}"
bash scripts/setup.sh

failed=()
for phase in scripts/test.d/*.sh; do
  echo "=== ${phase##*/} ==="
  start=$SECONDS
  if bash "$phase"; then
    echo "=== ${phase##*/} passed in $((SECONDS - start)) s ==="
  else
    echo "=== ${phase##*/} FAILED after $((SECONDS - start)) s ==="
    failed+=("${phase##*/}")
  fi
done
if ((${#failed[@]})); then
  echo "test: failed phases: ${failed[*]}"
  exit 1
fi
echo "test: all phases passed"
