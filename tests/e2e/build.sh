#!/usr/bin/env bash
# Configures and builds the application for the end-to-end suite, pointed at the loopback
# stand-ins:  tests/e2e/build.sh mac|win|linux   (output folders build-e2e-<form>,
# each holding the application and the CMakeCache.txt it was built with).
# All forms are built in one CMake tree, build-e2e: the forms differ only in build-time
# settings, which a handful of files read, so the second form costs a few compiles and a
# link instead of a whole build.
# Every address the stand-ins listen on comes from here; the suite reads them back from
# the build's CMakeCache.txt, so the two never disagree.
set -euo pipefail
cd "${TESSARY_ROOT:-$(dirname "$0")/../..}"
form="${1:?usage: build.sh mac|win|linux}"
case "$form" in
  mac) os=macos ;;
  win) os=windows ;;
  linux) os=linux ;;
  *) echo "build.sh: unknown form $form (mac, win or linux)" >&2; exit 2 ;;
esac
dir="build-e2e-$form"
tree="build-e2e"
root="$PWD/$dir/e2e"   # the suite's fixed files: test CA (written per run), Applications folder

# Relay over HTTPS (certificate from the suite's test CA); GitHub API and downloads over
# HTTPS too; the four mirrors in prefix form over plain HTTP (a test-only setting; product
# builds refuse http for mirrors, downloads and their redirects). The OS tools are taken
# from $root/tools, which the suite points at its fake tools.
args=(
  -DCMAKE_BUILD_TYPE=RelWithDebInfo
  -DTESSARY_BUILD_TESTS=OFF
  -DTESSARY_TARGET_OS="$os"
  -DRELAY_API_HOST=127.0.0.1:47443
  -DGITHUB_API_BASE=https://127.0.0.1:47444
  -DGITHUB_WEB_BASE=https://127.0.0.1:47445
  "-DGITHUB_PROXY_PREFIXES=http://127.0.0.1:47481/;http://127.0.0.1:47482/;http://127.0.0.1:47483/;http://127.0.0.1:47484/"
  -DEXTRA_CA_FILE="$root/test-ca.pem"
  -DTESSARY_APPLICATIONS_DIR="$root/Applications"
  -DTESSARY_TOOLS_DIR="$root/tools"
  -DTESSARY_ALLOW_PLAIN_HTTP=ON
)
mkdir -p "$root"
# An output folder left from when each form had a tree of its own would shadow the copy.
[[ -f $dir/Makefile ]] && rm -rf "$dir" && mkdir -p "$root"
cmake -S . -B "$tree" "${args[@]}" >/dev/null
cmake --build "$tree" --target tessary-installer -j "${JOBS:-2}"
cp "$tree/tessary-installer" "$tree/CMakeCache.txt" "$dir/"
