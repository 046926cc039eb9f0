#!/usr/bin/env bash
# Installs everything the project needs on Debian 12: Debian packages (only the missing
# ones, as root) and the front-end's npm packages from the committed lockfile.
# Idempotent: a second run does nothing but check.
set -euo pipefail
cd "$(dirname "$0")/.."
export TESSARY_ROOT="$PWD"

mapfile -t wanted < <(grep -v '^\s*#' scripts/apt-packages.txt | sed '/^\s*$/d')
missing=()
for p in "${wanted[@]}"; do
  # node and npm may come from elsewhere on the machine; accept them if present.
  if [[ $p == nodejs ]] && command -v node >/dev/null; then continue; fi
  if [[ $p == npm ]] && command -v npm >/dev/null; then continue; fi
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  [[ $(id -u) -eq 0 ]] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [[ -f ui/package-lock.json ]]; then
  stamp=ui/node_modules/.tessary-lock
  if [[ ! -f $stamp ]] || ! cmp -s ui/package-lock.json "$stamp"; then
    echo "setup: npm ci in ui/"
    (cd ui && npm ci --no-audit --no-fund)
    cp ui/package-lock.json "$stamp"
  fi
fi
# The WebView2 SDK of the Windows build, through dotnet (only where a .NET SDK is present).
if command -v dotnet >/dev/null; then
  bash scripts/webview2-sdk.sh >/dev/null
else
  echo "setup: no .NET SDK (dotnet) on this machine: the Windows phases will be skipped"
fi
echo "setup: done"
