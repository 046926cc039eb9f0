#!/usr/bin/env bash
# Brotli-compressed size of everything the page loads from ui/dist (the page, its
# script and style sheet, and the window-interface chunk), against the 25 KB budget
# for the shipped JS + CSS. Builds ui/dist first when it is missing.
# Exit status 1 when the JS + CSS total is over budget.
set -euo pipefail
cd "$(dirname "$0")/.."
export TESSARY_ROOT="$PWD"
cd ui
[[ -f dist/index.html ]] || npx vite build --logLevel warn
node - <<'JS'
const fs = require("fs");
const path = require("path");
const zlib = require("zlib");
const BUDGET = 25 * 1000;
const files = ["index.html", ...fs.readdirSync("dist/assets").map((f) => path.join("assets", f))];
let total = 0;
let shipped = 0;
for (const f of files) {
  const raw = fs.readFileSync(path.join("dist", f));
  const br = zlib.brotliCompressSync(raw, { params: { [zlib.constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
  total += br;
  if (/\.(js|css)$/.test(f)) shipped += br;
  console.log(`${f.padEnd(32)} ${String(raw.length).padStart(7)} B raw  ${String(br).padStart(6)} B brotli`);
}
console.log(`all files:  ${total} B brotli`);
console.log(`JS + CSS:   ${shipped} B brotli (budget ${BUDGET} B) ${shipped <= BUDGET ? "within budget" : "OVER BUDGET"}`);
process.exit(shipped <= BUDGET ? 0 : 1);
JS
