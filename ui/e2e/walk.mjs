// Walks the built page (ui/dist, or the folder named by UI_DIST) in preview mode from the key screen to the
// completion screen in headless Chromium, saving a screenshot of every screen
// under artifacts/ui/ at the repository root.
import { createServer } from "node:http";
import { mkdtempSync, mkdirSync, readFileSync, rmSync, existsSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, extname, join, normalize, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = dirname(fileURLToPath(import.meta.url));
const dist = resolve(here, "..", process.env.UI_DIST || "dist");
const shots = resolve(here, "../../artifacts/ui");
const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml" };

function serve() {
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, "http://x").pathname);
    let file = normalize(join(dist, path === "/" ? "index.html" : path));
    if (!file.startsWith(dist) || !existsSync(file)) file = join(dist, "index.html");
    res.writeHead(200, { "content-type": TYPES[extname(file)] || "application/octet-stream" });
    res.end(readFileSync(file));
  });
  return new Promise((ok) => server.listen(0, "127.0.0.1", () => ok(server)));
}

// A scripted stand-in for the shell's bridge object, following the page/shell contract:
// arguments travel as JSON, channel messages arrive with their index (here out of order).
const FAKE_SHELL = `(() => {
  const callbacks = new Map();
  let nextId = 0;
  let runs = 0;
  window.__calls = [];
  const later = (fn, ms) => new Promise((ok) => setTimeout(() => ok(fn()), ms || 30));
  const send = (channel, index, message) => {
    const cb = callbacks.get(Number(String(channel).split(":")[1]));
    if (cb) cb(index === null ? { end: message } : { index, message });
  };
  window.__TESSARY__ = {
    label: "main",
    transformCallback(fn) { callbacks.set(++nextId, fn); return nextId; },
    unregisterCallback(id) { callbacks.delete(id); },
    invoke(cmd, rawArgs) {
      const args = JSON.parse(JSON.stringify(rawArgs));
      window.__calls.push([cmd, args]);
      switch (cmd) {
        case "validate_api_key":
          return later(() => args.apiKey === "sk-good"
            ? { valid: true, endpoint: "https://relay.example/v1", username: null, message: "API Key 验证成功" }
            : { valid: false, endpoint: "", username: null, message: "API Key 无效 (HTTP 401)" });
        case "get_system_info":
          return later(() => ({ os: "macos", arch: "x86_64", diskFreeGb: 120.5 }));
        case "test_connection":
          return later(() => false, 200);
        case "run_installation": {
          runs += 1;
          const ch = args.onProgress;
          const m = (taskId, status, progress, log) => ({ taskId, status, progress, log });
          if (runs === 1) {
            return later(() => {
              send(ch, 0, m("codex", "completed", 100, "当前系统跳过 Codex"));
              send(ch, 2, m("ccswitch", "running", 42, null));
              send(ch, 1, m("ccswitch", "running", 0, "正在下载 CC-switch..."));
              send(ch, 3, m("cleanup", "completed", 100, "临时文件已清理"));
              send(ch, null, 4);
            }, 300).then(() => Promise.reject("下载 CC-switch 失败：连接超时"));
          }
          return later(() => {
            send(ch, 0, m("ccswitch", "completed", 100, "CC-switch 安装完成"));
            send(ch, 1, m("config", "completed", 100, "导入结果：Claude Code 已确认导入"));
            send(ch, 2, m("cleanup", "completed", 100, null));
            send(ch, null, 3);
            return true;
          }, 300);
        }
        case "shell:window.close":
          window.__closed = true;
          return Promise.resolve(null);
        default:
          return Promise.reject("Command " + cmd + " not found");
      }
    },
  };
})();`;

let passed = 0;
let failed = 0;
async function check(name, fn) {
  try {
    await fn();
    passed++;
    console.log(`  ok  ${name}`);
  } catch (err) {
    failed++;
    console.log(`  FAIL ${name}\n       ${String(err && err.message ? err.message : err).split("\n")[0]}`);
    throw err;
  }
}

function expectEq(actual, expected, what) {
  if (actual !== expected) throw new Error(`${what}: expected ${JSON.stringify(expected)}, got ${JSON.stringify(actual)}`);
}

const server = await serve();
const base = `http://127.0.0.1:${server.address().port}/`;
const profile = mkdtempSync(join(tmpdir(), "tessary-walk-"));
mkdirSync(shots, { recursive: true });
const context = await chromium.launchPersistentContext(profile, {
  executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
  headless: true,
  viewport: { width: 800, height: 600 },
  args: [
    "--no-sandbox",
    "--disable-gpu",
    "--disable-quic",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
  ],
});

const pageErrors = [];
try {
  const page = context.pages()[0] || (await context.newPage());
  page.on("pageerror", (e) => pageErrors.push(String(e)));
  const shot = async (name, mustFit = true) => {
    await page.waitForTimeout(450); // let the screen's entry animation finish
    await page.screenshot({ path: join(shots, name) });
    if (mustFit) {
      // Every screen fits the 800 x 600 window without scrolling its content area.
      const over = await page.$eval(".content", (el) => el.scrollHeight - el.clientHeight);
      if (over > 0) throw new Error(`${name}: content overflows by ${over}px`);
    }
    // The page itself never scrolls: title bar and step indicator stay where they belong.
    const drift = await page.$eval(".app", (el) => [el.scrollLeft, el.scrollTop]);
    if (drift[0] || drift[1]) throw new Error(`${name}: the page is scrolled by ${drift.join(", ")}px`);
  };
  const stepTitle = () => page.locator('[aria-current="step"] .step-title').textContent();

  await page.goto(base);
  await check("key screen: blank key keeps the button disabled, Enter shows the message", async () => {
    expectEq(await page.title(), "Tessary 安装程序", "title");
    expectEq(await stepTitle(), "验证密钥", "step");
    await page.waitForSelector("text=验证您的身份");
    const button = page.getByRole("button", { name: "验证并开始安装" });
    expectEq(await button.isDisabled(), true, "button disabled");
    await page.locator("#api-key").fill("   ");
    await page.locator("#api-key").press("Enter");
    await page.waitForSelector("text=请输入 API Key");
    await shot("0-key-error.png", false);
    const link = page.getByRole("link", { name: "立即获取" });
    expectEq(await link.getAttribute("target"), "_blank", "link target");
    expectEq(await link.getAttribute("rel"), "noopener noreferrer", "link rel");
  });
  await check("key screen: a key is accepted in preview mode", async () => {
    await page.locator("#api-key").fill("  sk-preview-key  ");
    await page.getByRole("button", { name: "显示密钥" }).click();
    await shot("0-key.png");
    await page.getByRole("button", { name: "验证并开始安装" }).click();
    await page.waitForSelector("text=软件许可协议");
    expectEq(await stepTitle(), "许可协议", "step");
  });
  await check("agreement screen: forward only once ticked (label toggles the box)", async () => {
    const next = page.getByRole("button", { name: "下一步" });
    expectEq(await next.isDisabled(), true, "next disabled");
    await page.locator('label[for="agree"]').click();
    expectEq(await page.locator("#agree").isChecked(), true, "ticked");
    await shot("1-agreement.png");
    await next.click();
    await page.waitForSelector("text=选择您需要安装的组件，推荐全部安装以获得最佳体验");
  });
  await check("components screen: Windows form in preview, size sum follows the choice", async () => {
    await page.waitForSelector("text=约 200 MB");
    await shot("2-components.png");
    await page.getByText("Codex 桌面端").click();
    await page.waitForSelector("text=约 50 MB");
    await page.getByText("Codex 桌面端").click();
    await page.waitForSelector("text=约 200 MB");
    await page.getByRole("button", { name: "下一步" }).click();
    await page.waitForSelector("text=API 端点地址");
  });
  await check("endpoint screen: default endpoint, preview test succeeds", async () => {
    const value = await page.locator("#endpoint").inputValue();
    if (!/^https:\/\/[^/]+\/v1$/.test(value)) throw new Error(`endpoint ${value}`);
    await page.getByRole("button", { name: "测试连接" }).click();
    await page.waitForSelector("text=连接成功！API 端点可用");
    await shot("3-endpoint.png");
    await page.getByRole("button", { name: "开始安装" }).click();
  });
  await check("progress screen: simulated run reaches the completion screen", async () => {
    await page.waitForSelector("text=总体进度");
    await page.getByRole("button", { name: /安装日志/ }).click();
    await page.waitForSelector("text=(预览)正在下载并安装 CC-switch...", { state: "attached" });
    await page.waitForTimeout(300);
    // On a busy machine the screenshot itself can outlast the simulated run.
    await page.screenshot({ path: join(shots, "4-progress.png") });
    await page.waitForSelector("text=所有组件已安装，Velora 已导入 CC-switch", { timeout: 10000 });
    expectEq(await stepTitle(), "完成", "step");
  });
  await check("completion screen: rows by choice, close shows the preview message", async () => {
    await page.waitForSelector("text=已安装并导入 Velora");
    await page.waitForSelector("text=Codex 桌面端");
    await shot("5-completion.png");
    let message = null;
    page.once("dialog", (d) => {
      message = d.message();
      void d.dismiss();
    });
    await page.getByRole("button", { name: "完成并关闭" }).click();
    expectEq(message, "安装完成！（浏览器预览模式）", "dialog");
  });
  // The same page against a scripted bridge object (the shell's contract), as on macOS.
  const real = await context.newPage();
  real.on("pageerror", (e) => pageErrors.push(String(e)));
  await real.addInitScript(FAKE_SHELL);
  const realShot = async (name) => {
    await real.waitForTimeout(450);
    await real.screenshot({ path: join(shots, name) });
  };
  await real.goto(base);
  await check("bridge: a refused key shows the verdict's message", async () => {
    await real.locator("#api-key").fill("sk-bad");
    await real.locator("#api-key").press("Enter");
    await real.waitForSelector("text=API Key 无效 (HTTP 401)");
    await realShot("0-key-refused.png");
    await real.locator("#api-key").fill("sk-good");
    await real.locator("#api-key").press("Enter");
    await real.waitForSelector("text=软件许可协议");
    await real.locator("#agree").check();
    await real.getByRole("button", { name: "下一步" }).click();
  });
  await check("bridge: macOS form of the components screen", async () => {
    await real.waitForSelector("text=当前系统将安装 CC-switch 并自动配置 Velora（Codex 仅 Windows 可用）");
    await real.waitForSelector("text=约 50 MB");
    expectEq(await real.getByText("Codex 桌面端").count(), 0, "codex card");
    await realShot("2-components-macos.png");
    await real.getByRole("button", { name: "下一步" }).click();
  });
  await check("bridge: endpoint from the verdict, failed test, start", async () => {
    expectEq(await real.locator("#endpoint").inputValue(), "https://relay.example/v1", "endpoint");
    await real.getByRole("button", { name: "测试连接" }).click();
    await real.waitForSelector("text=连接失败，请检查端点地址或 API Key");
    await realShot("3-endpoint-failed.png");
    await real.getByRole("button", { name: "开始安装" }).click();
  });
  await check("bridge: a failed run shows the error panel; retry completes", async () => {
    await real.waitForSelector("text=安装未完成");
    await real.getByRole("button", { name: /安装日志/ }).click();
    expectEq(await real.locator('[data-task="ccswitch"] .task-word').textContent(), "失败", "ccswitch");
    expectEq(await real.locator('[data-task="cleanup"] .task-word').textContent(), "完成", "cleanup");
    await realShot("4-progress-error.png");
    const calls = await real.evaluate(() => window.__calls.filter((c) => c[0] === "run_installation").map((c) => c[1]));
    expectEq(calls[0].installCodex, false, "installCodex");
    expectEq(calls[0].installCcswitch, true, "installCcswitch");
    await real.getByRole("button", { name: /重试/ }).click();
    await real.waitForSelector("text=所有组件已安装，Velora 已导入 CC-switch", { timeout: 10000 });
    expectEq(await real.getByText("Codex 桌面端").count(), 0, "codex row");
    await realShot("5-completion-macos.png");
    await real.getByRole("button", { name: "完成并关闭" }).click();
    await real.waitForFunction(() => window.__closed === true);
  });
  await check("no script errors on the page", async () => {
    expectEq(pageErrors.join("\n"), "", "page errors");
  });
} catch {
  // reported by check()
} finally {
  await context.close();
  server.close();
  rmSync(profile, { recursive: true, force: true });
}
console.log(`screenshots: ${shots}`);
console.log(`walk: ${passed} passed, ${failed} failed`);
process.exit(failed || passed === 0 ? 1 : 0);
