#!/usr/bin/env bash
# Configures and builds the application for the end-to-end suite, pointed at the loopback
# stand-ins:  tests/e2e/build.sh mac|win|linux   (output folders build-e2e-<form>,
# each holding the application and the CMakeCache.txt it was built with).
# All forms are built in one CMake tree, build-e2e: the forms differ only in build-time
# settings, which a handful of files read, so the second form costs a few compiles and a
# link instead of a whole build.
# Every address the stand-ins listen on comes from the presets e2e-mac, e2e-win and
# e2e-linux of CMakePresets.json; the suite reads them back from the build's
# CMakeCache.txt, so the two never disagree. The OS tools are taken from
# build-e2e-<form>/e2e/tools, which the suite points at its fake tools.
set -euo pipefail
cd "$(dirname "$0")/../.."
export TESSARY_ROOT="$PWD"
form="${1:?usage: build.sh mac|win|linux}"
case "$form" in
  mac | win | linux) ;;
  *) echo "build.sh: unknown form $form (mac, win or linux)" >&2; exit 2 ;;
esac
dir="build-e2e-$form"
tree="build-e2e"
root="$dir/e2e"   # the suite's fixed files: test CA (written per run), Applications folder

mkdir -p "$root"
# An output folder left from when each form had a tree of its own would shadow the copy.
[[ -f $dir/Makefile ]] && rm -rf "$dir" && mkdir -p "$root"
cmake --preset "e2e-$form" >/dev/null
cmake --build --preset "e2e-$form" -j "${JOBS:-2}"
cp "$tree/tessary-installer" "$tree/CMakeCache.txt" "$dir/"
