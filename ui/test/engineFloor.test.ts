// @vitest-environment node
// What the page ships, built as the application build does, against the oldest engine
// it meets: macOS 10.13.0's WKWebView, the engine of Safari 11.0.
import { beforeAll, describe, expect, it } from "vitest";
import { build, type Rolldown } from "vite";
import { ESLint } from "eslint";
import { readFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const ui = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const bridgeSource = readFileSync(join(ui, "../src/shell/bridge.js"), "utf8");

let html = "";
let chunks: Rolldown.OutputChunk[] = [];
let styles: string[] = [];

beforeAll(async () => {
  const result = await build({
    root: ui,
    configFile: join(ui, "vite.config.ts"),
    logLevel: "silent",
    build: { write: false, outDir: join(ui, ".engine-floor-dist") },
  });
  const outputs = (Array.isArray(result) ? result : [result]) as Rolldown.RolldownOutput[];
  const files = outputs.flatMap((o) => o.output);
  chunks = files.filter((f): f is Rolldown.OutputChunk => f.type === "chunk");
  const assets = files.filter((f): f is Rolldown.OutputAsset => f.type === "asset");
  html = String(assets.find((a) => a.fileName === "index.html")?.source ?? "");
  styles = assets.filter((a) => a.fileName.endsWith(".css")).map((a) => a.fileName);
}, 120_000);

// The compatibility lint (eslint.config.js) applied to a text as if it were a built file.
async function lint(code: string): Promise<string[]> {
  const eslint = new ESLint({ cwd: ui });
  const [result] = await eslint.lintText(code, { filePath: join(ui, ".test-dist/assets/checked.js") });
  return result.messages.filter((m) => m.severity === 2).map((m) => m.message);
}

describe("the built page", () => {
  it("is one deferred classic script and one style sheet, with nothing loaded as a module", () => {
    expect(chunks.map((c) => c.fileName)).toEqual([expect.stringMatching(/^assets\/.+\.js$/)]);
    expect(styles).toHaveLength(1);
    const scripts = html.match(/<script\b[^>]*>/g) ?? [];
    expect(scripts).toEqual([`<script defer src="/${chunks[0].fileName}">`]);
    expect(html).toContain(`<link rel="stylesheet" href="/${styles[0]}">`);
    expect(html).not.toMatch(/type="module"|modulepreload|crossorigin/);
  });

  it("holds nothing Safari 11.0 cannot parse or lacks", async () => {
    for (const chunk of chunks) {
      expect(chunk.code).not.toMatch(/\bimport\.meta\b|\bimport\(/);
      expect(await lint(chunk.code), chunk.fileName).toEqual([]);
    }
  }, 60_000);

  it("gets queueMicrotask from the bridge script when the engine has none", () => {
    expect(chunks.some((c) => c.code.includes("queueMicrotask"))).toBe(true);
    const page: { queueMicrotask?: unknown } = {};
    new Function("window", "return (" + bridgeSource + ");")(page)({});
    expect(typeof page.queueMicrotask).toBe("function");
  });
});

describe("the compatibility lint", () => {
  it.each([
    ["import.meta", "console.log(import.meta.url);"],
    ["dynamic import", 'import("./window.js").then(function (m) { m.close(); });'],
    ["module syntax", "export default 1;"],
    ["optional catch binding", "try { f(); } catch { g(); }"],
    ["object spread", "var a = { ...b };"],
    ["object rest", "var { x, ...rest } = o;"],
    ["async iteration", "async function f(s) { for await (var x of s) g(x); }"],
    ["named capture group", "var r = /(?<year>\\d{4})/;"],
    ["dotAll flag", "var r = /a.b/s;"],
    ["lookbehind", "var r = /(?<=\\$)\\d+/;"],
    ["optional chaining", "var v = a?.b;"],
    ["nullish coalescing", "var v = a ?? b;"],
    ["Object.fromEntries", "var o = Object.fromEntries([]);"],
    ["Promise.allSettled", "Promise.allSettled([]);"],
    ["globalThis", "globalThis.x = 1;"],
  ])("refuses %s", async (_name, code) => {
    expect(await lint(code)).not.toEqual([]);
  });

  it("accepts ES2017 code, including what the bridge polyfills", async () => {
    expect(await lint("async function f(a) { var b = [...a]; await g(b); queueMicrotask(function () {}); }")).toEqual([]);
  });
});
