#!/usr/bin/env bash
# Front-end: type check, compatibility lint for the Safari 11.0 engine floor (macOS 10.13.0), unit tests,
# production build, and a walk through the built page in headless Chromium.
# The build for the tests goes to ui/.test-dist, so ui/dist (embedded by the C++ build)
# is left as the CMake build made it.
set -euo pipefail
cd "$(dirname "$0")/../.."
export TESSARY_ROOT="$PWD"
cd ui
[[ -d node_modules ]] || npm ci --no-audit --no-fund

out=.test-dist
echo "--- ui: type check"
npx tsc --noEmit -p tsconfig.json
echo "type check: ok"

echo "--- ui: build"
npx vite build --outDir "$out" --emptyOutDir --logLevel warn
ls -l "$out/assets"

echo "--- ui: compatibility lint (safari >= 11)"
npx eslint "$out/assets"
npx stylelint "src/**/*.css"
echo "compat lint: ok"

echo "--- ui: unit tests"
npx vitest run

echo "--- ui: preview walk"
UI_DIST="$out" node e2e/walk.mjs
