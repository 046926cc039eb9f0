"""End-to-end suite: the real installer window, built against loopback stand-ins of the
relay, GitHub and its mirrors, driven through WebKitWebDriver as a user would (typing,
ticking, clicking), with fake macOS / Windows tools on the app's PATH.

    python3 -m tests.e2e.suite --mac build-e2e-mac --win build-e2e-win --linux build-e2e-linux
                               [--artifacts artifacts/e2e] [-k NAME]

Run it from the project root inside an X server (scripts/test.d/60-e2e.sh uses xvfb-run).
Screenshots of every screen land in the artifacts folder.
"""
import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import traceback
from urllib.parse import quote

from tests.e2e import ccswitch_standin
from tests.e2e.fakes import WINGET_FAIL_ERR, WINGET_FAIL_OUT, Fakes
from tests.e2e.standins import (ACCEPTED_KEY, APP_BUNDLE, STANDIN_PIDS_VAR, STANDIN_RECORDS_VAR,
                                PortTaken, Settings, StandIns)
from tests.pylib.checks import Checks
from tests.pylib.webdriver import Driver, Timeout, WebDriverError

CODEX_ID = "9plm9xgg6vks"
WINGET_INSTALL = ["install", "--id", CODEX_ID, "--source", "msstore",
                  "--accept-package-agreements", "--accept-source-agreements"]


def pct(text):
    return quote(text, safe="-._~")


def deeplink(settings, app, key, model=None):
    link = (f"ccswitch://v1/import?resource=provider&app={app}&name=Velora"
            f"&homepage={pct(settings.homepage)}&apiKey={pct(key)}&endpoint={pct(settings.endpoint)}"
            "&enabled=true")
    return link + (f"&model={pct(model)}" if model else "")


def host_port(url):
    return url.split("://", 1)[1].split("/", 1)[0]


# Keeps the latest task list and log lines of the progress screen in page globals, so they
# can still be read after the page has moved on to the completion screen.
WATCH_PROGRESS = """
if (window.__e2eWatch) return true;
const snap = () => {
  const rows = [...document.querySelectorAll('li.task')];
  if (rows.length) window.__e2eTasks = rows.map((li) => {
    const m = li.className.match(/task-(pending|running|completed|error)/);
    const fill = li.querySelector('.task-bar-fill:not(.task-bar-pulse)');
    return {id: li.dataset.task, status: m ? m[1] : '?',
            word: (li.querySelector('.task-word') || {}).textContent || '',
            bar: fill ? parseFloat(fill.style.width) : null};
  });
  const lines = document.querySelectorAll('.log-lines > div');
  if (lines.length) window.__e2eLog = [...lines].map((d) => d.textContent).filter((t) => t);
};
window.__e2eWatch = new MutationObserver(snap);
window.__e2eWatch.observe(document.body, {childList: true, subtree: true, characterData: true, attributes: true});
snap();
return true;
"""

READ_PROGRESS = """
const panel = document.querySelector('.error-panel .error-text');
const header = document.querySelector('.progress-screen .screen-header h2');
return {tasks: window.__e2eTasks || [], log: window.__e2eLog || [],
        error: panel ? panel.textContent : null, header: header ? header.textContent : null,
        overall: (document.querySelector('[data-testid=overall]') || {}).textContent || null};
"""


def strip_time(lines):
    out = []
    for line in lines:
        m = re.match(r"^\[[^\]]*\] (.*)$", line, re.S)
        out.append(m.group(1) if m else "<untimed> " + line)
    return out


class App:
    """One launch of the real application under the driver, in a private world: its own
    home, temporary folder, fake tools, URL handler and an empty Applications folder."""

    def __init__(self, suite, settings, name, winget="success", confirm_after=1.5, ccswitch_running=False):
        self.suite = suite
        self.settings = settings
        self.name = name
        self.root = tempfile.mkdtemp(prefix=f"tessary-e2e-{name}-")
        self.home = os.path.join(self.root, "home")
        self.tmp = os.path.join(self.root, "tmp")
        os.makedirs(self.home)
        os.makedirs(self.tmp)
        self.fakes = Fakes(self.root, settings.target_os, winget, settings.tools_dir)
        # CC Switch: started by the run (macOS) or already set up by hand and running
        # (Windows); the customer confirms each import after `confirm_after` seconds.
        ccswitch_standin.configure(self.fakes.ccswitch, self.home, starting=4.0, confirm_after=confirm_after)
        if ccswitch_running:
            ccswitch_standin.create_store(self.home)
        shutil.rmtree(settings.applications, ignore_errors=True)
        os.makedirs(settings.applications)
        self.status_file = os.path.join(self.root, "status")
        self.pid_file = os.path.join(self.root, "pid")
        self.output = os.path.join(self.root, "app-output.txt")
        env = {**self.fakes.env(), "HOME": self.home, "TMPDIR": self.tmp}
        self.standin_pids = os.path.join(self.root, "standin-pids")
        self.locked = []  # folders made unwritable by a scenario, freed at teardown
        if settings.target_os == "linux":
            env[STANDIN_RECORDS_VAR] = os.path.join(self.fakes.records, "cc-switch.calls")
            env[STANDIN_PIDS_VAR] = self.standin_pids
        self.env = env
        wrapper = os.path.join(self.root, "app.sh")
        with open(wrapper, "w") as f:
            f.write("#!/bin/sh\n")
            # The driver hands its own environment on (with WEBKIT_INSPECTOR_SERVER); only
            # the folders, the tools and the proxies are replaced.
            f.write("unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY "
                    "no_proxy NO_PROXY LOCALAPPDATA\n")
            if settings.target_os == "linux":
                # No desktop session: xdg-open and xdg-mime take their generic paths, which
                # read and write only the private XDG tree.
                f.write("unset XDG_CURRENT_DESKTOP DESKTOP_SESSION KDE_FULL_SESSION "
                        "GNOME_DESKTOP_SESSION_ID XDG_DATA_DIRS\n")
            for k, v in env.items():
                f.write(f"export {k}='{v}'\n")
            f.write(f"'{settings.app}' \"$@\" >'{self.output}' 2>&1 &\n"
                    f"echo $! > '{self.pid_file}'\nwait $!\n"
                    f"echo $? > '{self.status_file}.tmp'\nmv '{self.status_file}.tmp' '{self.status_file}'\n")
        os.chmod(wrapper, 0o755)
        self.wrapper = wrapper
        self.driver = None
        self.s = None

    def start(self):
        # A driver of its own: the driver keeps a session whose app has exited.
        self.driver = Driver(os.path.join(self.suite.artifacts, "webdriver.log"))
        self.s = self.driver.session(self.wrapper)
        self.s.wait_js("return document.readyState === 'complete' && !!document.querySelector('.titlebar')",
                       20, "the page to load")

    # ---- conveniences ----
    def shot(self, name):
        self.suite.screenshots.append(self.s.screenshot(os.path.join(self.suite.artifacts, name + ".png")))

    def text_shown(self, text, timeout=10):
        return self.s.wait_js("return document.body.innerText.includes(arguments[0])", timeout,
                              f"the text {text!r}", text)

    def body_text(self):
        return self.s.js("return document.body.innerText")

    def exit_status(self, timeout=15):
        deadline = time.monotonic() + timeout
        while not os.path.exists(self.status_file):
            if time.monotonic() > deadline:
                return None
            time.sleep(0.05)
        with open(self.status_file) as f:
            return f.read().strip()

    def finish(self, button="完成并关闭"):
        """Closes through the page and returns the process's exit status."""
        try:
            target = self.s.button(button) if button else self.s.find(css="button.titlebar-close")
            # The process may be gone before the driver answers the click.
            target.click(timeout=3)
        except (WebDriverError, OSError):
            pass
        return self.exit_status()

    def lock(self, folder):
        """Makes `folder` refuse new entries, for root too (immutable attribute)."""
        os.makedirs(folder, exist_ok=True)
        if subprocess.run(["chattr", "+i", folder], capture_output=True).returncode != 0:
            os.chmod(folder, 0o555)
        self.locked.append(folder)

    def tool(self, *argv):
        """Runs a program in the app's environment; returns (status, output)."""
        env = {k: v for k, v in os.environ.items()
               if k not in ("XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "XDG_DATA_DIRS")}
        env.update(self.env)
        r = subprocess.run(list(argv), env=env, capture_output=True, text=True, timeout=30)
        return r.returncode, r.stdout.strip()

    def teardown(self):
        if self.s is not None and not os.path.exists(self.status_file):
            try:
                self.s.cmd("DELETE", "", timeout=10)
            except (WebDriverError, OSError):
                pass
            if self.exit_status(5) is None and os.path.exists(self.pid_file):
                try:
                    os.kill(int(open(self.pid_file).read()), signal.SIGKILL)
                except (OSError, ValueError):
                    pass
                self.exit_status(5)
        if self.driver is not None:
            self.driver.stop()
        # The CC Switch stand-in windows this run started.
        if os.path.exists(self.standin_pids):
            for line in open(self.standin_pids).read().split():
                try:
                    os.kill(int(line), signal.SIGTERM)
                except (OSError, ValueError):
                    pass
        for folder in self.locked:
            subprocess.run(["chattr", "-i", folder], capture_output=True)
            os.chmod(folder, 0o755)
        shutil.rmtree(self.root, ignore_errors=True)
        shutil.rmtree(self.settings.applications, ignore_errors=True)


class Suite(Checks):
    """The scenarios, each a group of checks (see Checks)."""

    def __init__(self, args):
        super().__init__(indent="  ")
        self.artifacts = os.path.abspath(args.artifacts)
        os.makedirs(self.artifacts, exist_ok=True)
        for f in os.listdir(self.artifacts):
            if f.endswith(".png"):
                os.remove(os.path.join(self.artifacts, f))
        self.mac = Settings(args.mac) if args.mac else None
        self.win = Settings(args.win) if args.win else None
        self.linux = Settings(args.linux) if args.linux else None
        self.filter = args.k
        self.screenshots = []
        self.standins = None

    def launch(self, settings, name, winget="success", **ccswitch):
        self.app = App(self, settings, name, winget, **ccswitch)
        self.app.start()
        return self.app

    # ---- shared walks ----
    def enter_key(self, app, key):
        field = app.s.find(css="#api-key")
        field.clear()
        field.type(key)
        app.s.button("验证并开始安装").click()

    def walk_to_progress(self, app, key=ACCEPTED_KEY, untick=()):
        self.enter_key(app, key)
        app.s.find(css="#agree")
        app.s.find(xpath="//label[@for='agree']").click()
        app.s.button("下一步").click()
        app.text_shown("所需空间")
        for title in untick:
            app.s.find(xpath=f"//label[contains(@class,'option-card')][.//*[normalize-space(text())='{title}']]").click()
        app.s.button("下一步").click()
        app.s.find(css="#endpoint")
        app.s.button("开始安装").click()
        app.s.find(css="button.log-head").click()  # the log panel open, as a curious user has it
        app.s.js(WATCH_PROGRESS)

    def wait_completion(self, app, timeout=60):
        app.s.wait_js("return !!document.querySelector('.done-screen') || !!document.querySelector('.error-panel')",
                      timeout, "the end of the run")
        return app.s.js(READ_PROGRESS)

    def completion(self, app):
        """Heading line and "title | status" of every summary row of the completion screen."""
        return app.s.js("""
            const rows = [...document.querySelectorAll('.summary-row')].map((li) =>
              li.querySelector('.summary-title').textContent + ' | ' + li.querySelector('.summary-status').textContent);
            return {sub: document.querySelector('.done-sub').textContent, rows};""")

    def secret_kept(self, app, key, log):
        with open(app.output, encoding="utf-8", errors="replace") as f:
            output = f.read()
        self.expect("the key appears neither in the app's output nor in the page's log",
                    key not in output and not any(key in line for line in log),
                    output[-500:])

    # ---- scenarios ----
    def scenario_key_screen(self):
        """macOS form: unreachable relay, refused key, the page's links."""
        st, si = self.mac, self.standins
        si.stop("relay")
        app = self.launch(st, "key")
        button = app.s.button("验证并开始安装")
        self.expect("validate button disabled while the key is blank", button.enabled is False)
        app.shot("01-key")

        self.enter_key(app, ACCEPTED_KEY)
        error = app.s.find(css=".field-error")
        self.equal("unreachable relay: the backend's error text", error.text, "无法连接到 API 服务器")
        app.shot("02-key-unreachable")

        si.start("relay")
        self.enter_key(app, "sk-not-a-customer")
        app.s.wait_js("const e = document.querySelector('.field-error');"
                      "return e && e.textContent.includes('HTTP 401')", 20, "the refusal")
        self.equal("refused key: the relay's status in the message",
                   app.s.find(css=".field-error").text, "API Key 无效（HTTP 401）")
        self.expect("refused key: the field has the error border",
                    "input-error" in app.s.find(css="#api-key").prop("className"))
        auth = [r["headers"].get("authorization") for r in si.requests_to("relay")]
        self.equal("the relay was asked for its model list with the typed key as bearer",
                   auth, ["Bearer sk-not-a-customer"])
        app.shot("03-key-refused")
        app.s.find(css="#api-key").type("x")
        self.expect("typing clears the error line and border",
                    app.s.js("return !document.querySelector('.field-error') && "
                             "!document.querySelector('#api-key').classList.contains('input-error')"))

        # "立即获取" goes to the desktop's URL handler; the window stays where it is.
        url_before = app.s.url()
        app.s.find(xpath="//a[normalize-space(.)='立即获取']").click()
        links = app.s.wait(app.fakes.url_handler.links, 10, "the URL handler")
        self.equal("立即获取 opens the relay's homepage in the system's URL handler",
                   [link.rstrip("/") for link in links], [st.homepage])
        # A navigation the page itself attempts is refused as well.
        app.s.js("window.__e2eStay = 1; location.href = arguments[0];", st.homepage + "/dashboard")
        app.s.js_async("const done = arguments[0];"
                       "requestAnimationFrame(() => fetch('/index.html').then(() => done(1), () => done(0)));")
        self.expect("the window never left app://main",
                    app.s.url() == url_before and url_before.startswith("app://main/")
                    and app.s.js("return window.__e2eStay === 1"), f"{url_before} -> {app.s.url()}")
        self.equal("nothing but the model-list checks reached the relay",
                   sorted({r["path"] for r in si.requests_to("relay")}), ["/v1/models"])
        self.equal("the title bar's close ends the process with status 0", app.finish(button=None), "0")

    def scenario_mac_happy_path(self):
        st, si = self.mac, self.standins
        si.download_gate = threading.Event()
        app = self.launch(st, "mac-happy")
        self.enter_key(app, f"  {ACCEPTED_KEY}  ")
        app.s.find(css="#agree")
        self.equal("the key was validated without the surrounding blanks",
                   [r["headers"].get("authorization") for r in si.requests_to("relay")],
                   [f"Bearer {ACCEPTED_KEY}"])
        forward = app.s.button("下一步")
        self.expect("agreement: 下一步 disabled until ticked", forward.enabled is False)
        app.shot("04-agreement")
        app.s.find(xpath="//label[@for='agree']").click()
        self.expect("agreement: ticking the label enables 下一步", app.s.button("下一步").enabled is True)
        app.s.button("下一步").click()

        app.text_shown("当前系统将安装 CC-switch 并自动配置 Velora（Codex 仅 Windows 可用）")
        text = app.body_text()
        self.expect("components (macOS): no Codex card, CC-switch only, 约 50 MB",
                    "Codex 桌面端" not in text and "CC-switch 配置工具" in text and "约 50 MB" in text, text)
        app.shot("05-components-macos")
        app.s.button("下一步").click()

        endpoint = app.s.find(css="#endpoint")
        self.equal("endpoint screen starts from the relay's endpoint", endpoint.prop("value"), st.endpoint)
        app.s.button("测试连接").click()
        app.text_shown("连接成功！API 端点可用")
        app.shot("06-endpoint-tested")
        app.s.button("开始安装").click()
        app.s.find(css="button.log-head").click()
        app.s.js(WATCH_PROGRESS)

        # The download is held halfway by the mirror: the user sees it move.
        app.s.wait(lambda: si.download_at_gate.is_set(), 30, "the download to start")
        bar = app.s.wait(lambda: next((t["bar"] for t in app.s.js(READ_PROGRESS)["tasks"]
                                       if t["id"] == "ccswitch" and t["status"] == "running"
                                       and t["bar"] and 0 < t["bar"] < 90), None),
                         10, "a partial download bar")
        self.expect("download progress visible on the CC-switch task (0 < bar < 90)", 0 < bar < 90, bar)
        app.shot("07-progress-downloading")
        si.download_gate.set()

        state = self.wait_completion(app)
        app.text_shown("所有组件已安装，Velora 已导入 CC-switch")
        app.shot("08-completion-macos")
        self.equal("completion: installed and confirmed, no Codex row", self.completion(app), {
            "sub": "所有组件已安装，Velora 已导入 CC-switch",
            "rows": ["CC-switch 配置工具 | 已安装并导入 Velora", "Velora 供应商 | 已通过 CC-switch 导入并设为当前"]})
        log = strip_time(state["log"])
        mirror1 = host_port(st.prefixes[0])
        size = f"{len(si.image) / 1048576:.1f}"
        self.equal("the log, line by line", log, [
            "开始安装...",
            "开始安装 CC-switch...",
            "正在获取 CC-switch 最新版本...",
            f"最新版本资源：{st.asset_name()}",
            f"尝试下载源 1/5：{mirror1}",
            f"下载完成：{size} MB",
            "正在挂载并安装 CC-switch（macOS）...",
            "CC-switch 已安装到 应用程序（/Applications）",
            "CC-switch 安装完成",
            "正在把 Velora 导入 CC-switch（会唤起 CC-switch 窗口）...",
            "导入 Claude Code 供应商...",
            "请在 CC-switch 中确认导入 Claude Code 供应商（Velora）",
            "CC-switch 刚刚启动，可能没有收到导入请求，已重新发送 Claude Code 导入请求",
            "CC-switch 已确认导入 Claude Code 供应商",
            "导入结果：Claude Code 已确认导入",
            "正在清理临时文件...",
            "临时文件清理完成",
            "安装完成！",
        ])
        self.equal("every task completed", [(t["id"], t["status"]) for t in state["tasks"]],
                   [("ccswitch", "completed"), ("config", "completed"), ("cleanup", "completed")])
        self.equal("CC Switch dropped the link sent while it started; the one sent again landed",
                   ccswitch_standin.events(app.fakes.ccswitch),
                   ["dropped claude", "received claude", "confirmed claude"])
        stored = ccswitch_standin.providers(app.home)
        self.expect("the provider row is in CC Switch's store, with the relay's address",
                    len(stored) == 1 and stored[0][:2] == ("claude", "Velora")
                    and host_port(st.endpoint) in stored[0][2], stored)

        # The network side.
        api = si.requests_to("github-api")
        self.expect("release looked up once at the API with GitHub's headers",
                    len(api) == 1 and api[0]["headers"].get("user-agent") == "cc-switch-installer"
                    and api[0]["headers"].get("accept") == "application/vnd.github+json", api)
        self.equal("image fetched through the first mirror in prefix form",
                   [r["path"] for r in si.requests_to("mirror1")], ["/" + st.asset_url()])
        self.expect("no other download source asked",
                    not any(si.requests_to(n) for n in ("mirror2", "mirror3", "mirror4", "github")))

        # The disk and the tools.
        mount = os.path.join(app.tmp, "ccswitch-dmg-mount")
        image = os.path.join(app.tmp, "codex-installer", "cc-switch.dmg")
        bundle = os.path.join(mount, APP_BUNDLE)
        installed = os.path.join(st.applications, APP_BUNDLE)
        f = app.fakes
        self.equal("hdiutil: stale detach, attach of the downloaded image, detach", f.calls("hdiutil"), [
            ["detach", "-quiet", mount],
            ["attach", "-nobrowse", "-quiet", "-mountpoint", mount, image],
            ["detach", "-quiet", mount]])
        cs = f.calls("codesign")
        self.expect("codesign verified the bundle on the volume before the copy, then the copy",
                    len(cs) == 2 and all(c[:3] == ["--verify", "--deep", "--strict"] for c in cs)
                    and cs[0][-1] == bundle and cs[1][-1] == installed, cs)
        self.equal("cp copied the bundle into the Applications folder",
                   f.calls("cp"), [["-R", bundle, st.applications + "/"]])
        self.equal("quarantine cleared on the installed copy",
                   f.calls("xattr"), [["-dr", "com.apple.quarantine", installed]])
        self.equal("open: the installed CC Switch, then the claude import link twice (no codex link)",
                   f.calls("open"), [[installed], ["-a", installed, deeplink(st, "claude", ACCEPTED_KEY)],
                                     ["-a", installed, deeplink(st, "claude", ACCEPTED_KEY)]])
        payload = os.path.join(installed, "Contents", "MacOS", "cc-switch")
        self.expect("the bundle is on disk in the Applications folder",
                    os.path.isfile(payload) and os.path.getsize(payload) > 1_000_000)
        self.expect("temporary directory gone, mount point left empty",
                    not os.path.exists(os.path.join(app.tmp, "codex-installer")) and os.listdir(mount) == [])
        self.secret_kept(app, ACCEPTED_KEY, log)
        self.equal("完成并关闭 ends the process with status 0", app.finish(), "0")

    def scenario_mac_failure_and_retry(self):
        st, si = self.mac, self.standins
        si.failing_downloads = {"mirror1", "mirror2", "mirror3", "mirror4", "github"}
        app = self.launch(st, "mac-retry")
        self.walk_to_progress(app)
        state = self.wait_completion(app)
        prefix = "CC-switch 下载失败（已尝试 5 个源）。最后错误："
        self.expect("error panel: every source failed, with the last (GitHub's 502) error",
                    (state["error"] or "").startswith(prefix) and "502" in state["error"][len(prefix):],
                    state["error"])
        self.equal("header turns to 安装未完成", state["header"], "安装未完成")
        self.equal("the running task failed, config never started, clean-up done",
                   [(t["id"], t["status"], t["word"]) for t in state["tasks"]],
                   [("ccswitch", "error", "失败"), ("config", "pending", ""), ("cleanup", "completed", "完成")])
        hosts = [host_port(p) for p in st.prefixes] + [host_port(st.web_base)]
        log = strip_time(state["log"])
        attempts = [line for line in log if line.startswith(("尝试下载源", "源 "))]
        expected = []
        for i, h in enumerate(hosts, 1):
            expected += [f"尝试下载源 {i}/5：{h}", f"源 {h} 失败，换下一个…"]
        self.equal("five sources tried in order, each failure logged", attempts, expected)
        self.equal("the log ends with the error", log[-1], f"错误：{state['error']}")
        app.shot("09-progress-failed")
        self.expect("nothing mounted, nothing opened, temporary directory gone",
                    app.fakes.calls("hdiutil") == [] and app.fakes.calls("open") == []
                    and not os.path.exists(os.path.join(app.tmp, "codex-installer")))

        # The first mirror stays down; the rest recover. 重试 runs everything again. This
        # time the customer leaves CC Switch's import dialog unanswered.
        ccswitch_standin.configure(app.fakes.ccswitch, app.home, starting=4.0, confirm_after=None)
        si.failing_downloads = {"mirror1"}
        app.s.button("重试").click()
        state = self.wait_completion(app, timeout=90)
        log = strip_time(state["log"])
        m1, m2 = host_port(st.prefixes[0]), host_port(st.prefixes[1])
        self.expect("retry: a fresh log that moves from the broken mirror to the next",
                    log[0] == "开始安装..." and not any(l.startswith("错误：") for l in log)
                    and log.index(f"源 {m1} 失败，换下一个…") + 1 == log.index(f"尝试下载源 2/5：{m2}"), log)
        self.expect("retry reached the completion screen", state["error"] is None
                    and app.s.js("return !!document.querySelector('.done-screen')"))
        self.equal("retry: CC Switch launched, then the claude link, sent again after the start",
                   app.fakes.calls("open"),
                   [[os.path.join(st.applications, APP_BUNDLE)],
                    ["-a", os.path.join(st.applications, APP_BUNDLE), deeplink(st, "claude", ACCEPTED_KEY)],
                    ["-a", os.path.join(st.applications, APP_BUNDLE), deeplink(st, "claude", ACCEPTED_KEY)]])
        self.equal("an unanswered import is reported as waiting, not as done", log[-5:-3], [
            "尚未在 CC-switch 中确认导入 Claude Code 供应商，继续下一步",
            "导入结果：Claude Code 等待在 CC-switch 中确认"])
        app.shot("09b-completion-unconfirmed")
        self.equal("completion: CC-switch installed, the provider waits for the customer", self.completion(app), {
            "sub": "还有步骤需要您完成，请查看下方各项",
            "rows": ["CC-switch 配置工具 | 已安装", "Velora 供应商 | 已发送导入请求，等待您在 CC-switch 中确认"]})
        self.equal("nothing was stored", ccswitch_standin.providers(app.home), [])
        self.equal("完成并关闭 ends the process with status 0", app.finish(), "0")

    def windows_run(self, name, winget):
        st = self.win
        app = self.launch(st, name, winget, ccswitch_running=True)
        self.enter_key(app, ACCEPTED_KEY)
        app.s.find(xpath="//label[@for='agree']").click()
        app.s.button("下一步").click()
        app.text_shown("选择您需要安装的组件，推荐全部安装以获得最佳体验")
        text = app.body_text()
        self.expect("components (Windows): Codex card with its badge, both chosen, 约 200 MB",
                    "Codex 桌面端" in text and "Windows" in text and "约 200 MB" in text, text)
        app.s.find(xpath="//label[contains(@class,'option-card')][.//*[normalize-space(text())='CC-switch 配置工具']]").click()
        app.text_shown("约 150 MB")
        if winget == "success":
            app.shot("10-components-windows")
        app.s.button("下一步").click()
        app.s.button("开始安装").click()
        app.s.find(css="button.log-head").click()
        app.s.js(WATCH_PROGRESS)
        state = self.wait_completion(app)
        return app, state

    def scenario_windows_winget(self):
        st = self.win
        app, state = self.windows_run("win-winget", "success")
        app.text_shown("所有组件已安装，Velora 已导入 CC-switch")
        app.shot("11-completion-windows")
        self.equal("completion: Codex installed, both providers confirmed, no CC-switch row", self.completion(app), {
            "sub": "所有组件已安装，Velora 已导入 CC-switch",
            "rows": ["Codex 桌面端 | 已安装", "Velora 供应商 | 已通过 CC-switch 导入并设为当前"]})
        log = strip_time(state["log"])
        self.equal("the log, line by line", log, [
            "开始安装...",
            "Codex 安装步骤完成",
            "正在把 Velora 导入 CC-switch（会唤起 CC-switch 窗口）...",
            "导入 Claude Code 供应商...",
            "请在 CC-switch 中确认导入 Claude Code 供应商（Velora）",
            "CC-switch 已确认导入 Claude Code 供应商",
            "导入 Codex 供应商...",
            "请在 CC-switch 中确认导入 Codex 供应商（Velora）",
            "CC-switch 已确认导入 Codex 供应商",
            "导入结果：Claude Code 已确认导入；Codex 已确认导入",
            "正在清理临时文件...",
            "临时文件清理完成",
            "安装完成！",
        ])
        self.equal("tasks", [(t["id"], t["status"]) for t in state["tasks"]],
                   [("codex", "completed"), ("config", "completed"), ("cleanup", "completed")])
        f = app.fakes
        self.equal("winget: found by name, then the Store install", f.calls("winget"), [["--version"], WINGET_INSTALL])
        self.equal("the Store was not needed", f.calls("reg.exe"), [])
        self.equal("rundll32.exe opened the claude link, then the codex link", f.calls("rundll32.exe"), [
            ["url.dll,FileProtocolHandler", deeplink(st, "claude", ACCEPTED_KEY)],
            ["url.dll,FileProtocolHandler", deeplink(st, "codex", ACCEPTED_KEY, "gpt-5.5")]])
        self.equal("the codex link waited for the claude import: both providers landed",
                   ccswitch_standin.events(f.ccswitch),
                   ["received claude", "confirmed claude", "received codex", "confirmed codex"])
        self.equal("both providers are in CC Switch's store",
                   sorted(r[:2] for r in ccswitch_standin.providers(app.home)),
                   [("claude", "Velora"), ("codex", "Velora")])
        self.expect("no GitHub traffic without CC-switch",
                    not any(self.standins.requests_to(n) for n in
                            ("github-api", "github", "mirror1", "mirror2", "mirror3", "mirror4")))
        self.secret_kept(app, ACCEPTED_KEY, log)
        self.equal("完成并关闭 ends the process with status 0", app.finish(), "0")

    def scenario_windows_store_fallback(self):
        st = self.win
        app, state = self.windows_run("win-store", "failure")
        log = strip_time(state["log"])
        quoted = (WINGET_FAIL_OUT + WINGET_FAIL_ERR).strip()[:160]
        self.equal("codex lines: winget's output quoted (160 characters), the Store page, done", log[1:4], [
            f"winget 自动安装未成功（{quoted}），改为打开 Codex 安装页面...",
            "已打开微软商店的 Codex 页面，请点击【获取/安装】完成安装（其余组件不受影响，将继续进行）",
            "Codex 安装步骤完成"])
        self.equal("codex task completed all the same", state["tasks"][0]["status"], "completed")
        app.shot("12-completion-windows-store")
        self.equal("completion: Codex left to the Store, so not 所有组件已安装", self.completion(app), {
            "sub": "还有步骤需要您完成，请查看下方各项",
            "rows": ["Codex 桌面端 | 已打开微软商店，请在商店中完成安装",
                     "Velora 供应商 | 已通过 CC-switch 导入并设为当前"]})
        f = app.fakes
        self.equal("reg asked for the Store's protocol", f.calls("reg.exe"), [["query", "HKCR\\ms-windows-store"]])
        self.equal("rundll32.exe: the Store page, then claude, then codex", f.calls("rundll32.exe"), [
            ["url.dll,FileProtocolHandler", f"ms-windows-store://pdp/?ProductId={CODEX_ID}"],
            ["url.dll,FileProtocolHandler", deeplink(st, "claude", ACCEPTED_KEY)],
            ["url.dll,FileProtocolHandler", deeplink(st, "codex", ACCEPTED_KEY, "gpt-5.5")]])
        self.equal("完成并关闭 ends the process with status 0", app.finish(), "0")

    # ---- Linux form ----
    def linux_paths(self, app):
        data = app.env["XDG_DATA_HOME"]
        return (data, os.path.join(data, "cc-switch", "CC-Switch.AppImage"),
                os.path.join(data, "applications", "cc-switch.desktop"))

    def scenario_linux_happy_path(self):
        st, si = self.linux, self.standins
        app = self.launch(st, "linux-happy")
        self.enter_key(app, ACCEPTED_KEY)
        app.s.find(xpath="//label[@for='agree']").click()
        app.s.button("下一步").click()
        app.text_shown("Claude Code 配置切换工具（Linux AppImage 版），安装到当前用户目录，无需管理员权限")
        text = app.body_text()
        self.expect("components (Linux): no Codex card, the AppImage card, 约 90 MB",
                    "Codex 桌面端" not in text and "所需空间：约 90 MB" in text and "\n约 90 MB" in text, text)
        app.shot("12-components-linux")
        app.s.button("下一步").click()
        app.s.find(css="#endpoint")
        app.s.button("开始安装").click()
        app.s.find(css="button.log-head").click()
        app.s.js(WATCH_PROGRESS)
        state = self.wait_completion(app)
        # The stand-in keeps no provider store, so the import cannot be confirmed: the
        # completion screen says so instead of 所有组件已安装.
        app.text_shown("还有步骤需要您完成，请查看下方各项")
        app.shot("13-completion-linux")

        data, appimage, entry = self.linux_paths(app)
        log = strip_time(state["log"])
        mirror1 = host_port(st.prefixes[0])
        size = f"{len(si.image) / 1048576:.1f}"
        as_root = [f"当前以 root 身份运行：CC-switch 将安装给 root 用户（{data}），其他用户看不到它"]
        self.equal("the log, line by line", log, [
            "开始安装...",
            "开始安装 CC-switch...",
            "正在获取 CC-switch 最新版本...",
            f"最新版本资源：{st.asset_name()}",
            f"尝试下载源 1/5：{mirror1}",
            f"下载完成：{size} MB",
            "正在为当前用户安装 CC-switch（Linux）...",
            *(as_root if os.geteuid() == 0 else []),
            f"CC-switch 已安装到 {appimage}，并已设为 ccswitch:// 链接的打开方式",
            "CC-switch 安装完成",
            "正在把 Velora 导入 CC-switch（会唤起 CC-switch 窗口）...",
            "导入 Claude Code 供应商...",
            "请在 CC-switch 中确认导入 Claude Code 供应商（Velora）",
            # CC Switch was started just before and keeps no store here: sent once more.
            "CC-switch 刚刚启动，可能没有收到导入请求，已重新发送 Claude Code 导入请求",
            "已发送导入请求，请在弹出的 CC-switch 中确认",
            "正在清理临时文件...",
            "临时文件清理完成",
            "安装完成！",
        ])
        self.equal("every task completed", [(t["id"], t["status"]) for t in state["tasks"]],
                   [("ccswitch", "completed"), ("config", "completed"), ("cleanup", "completed")])
        self.equal("the Linux AppImage fetched through the first mirror",
                   [r["path"] for r in si.requests_to("mirror1")], ["/" + st.asset_url()])

        with open(appimage, "rb") as f:
            self.expect("the AppImage is the served file, executable",
                        f.read() == si.image and os.stat(appimage).st_mode & 0o777 == 0o755)
        with open(entry, encoding="utf-8") as f:
            desktop = f.read()
        self.expect("the desktop entry launches the AppImage with the link and declares the scheme",
                    f"\nExec={appimage} %u\n" in desktop and "\nMimeType=x-scheme-handler/ccswitch;\n" in desktop,
                    desktop)
        self.equal("xdg-mime names the entry as the ccswitch handler",
                   app.tool("xdg-mime", "query", "default", "x-scheme-handler/ccswitch"), (0, "cc-switch.desktop"))
        self.equal("nothing left staged in the data folder",
                   sorted(os.listdir(os.path.dirname(appimage))), ["CC-Switch.AppImage"])

        calls = app.fakes.calls("cc-switch")
        self.expect("CC Switch started from its installed path (no arguments)", [] in calls, calls)
        links = [c for c in calls if c]
        self.equal("the stand-in received the claude link (sent again after the start), key and endpoint intact",
                   links, [[deeplink(st, "claude", ACCEPTED_KEY)], [deeplink(st, "claude", ACCEPTED_KEY)]])
        probe = "ccswitch://v1/import?resource=provider&app=probe"
        status, _ = app.tool("xdg-open", probe)
        self.expect("xdg-open ccswitch://… reaches the stand-in",
                    status == 0 and app.fakes.calls("cc-switch")[-1] == [probe], app.fakes.calls("cc-switch"))
        self.secret_kept(app, ACCEPTED_KEY, log)
        self.equal("完成并关闭 ends the process with status 0", app.finish(), "0")

    def scenario_linux_refusals(self):
        st, si = self.linux, self.standins
        si.wrong_digest = True
        app = self.launch(st, "linux-refused")
        data, appimage, entry = self.linux_paths(app)
        before = sorted(os.listdir(data))
        self.walk_to_progress(app)
        state = self.wait_completion(app)
        prefix = "CC-switch 下载失败（已尝试 5 个源）。最后错误：SHA-256 校验失败（期望 "
        self.expect("digest mismatch: every source refused, the error names the digests",
                    (state["error"] or "").startswith(prefix), state["error"])
        self.equal("digest mismatch: nothing installed, nothing registered, nothing started",
                   (sorted(os.listdir(data)), app.fakes.calls("cc-switch"),
                    app.tool("xdg-mime", "query", "default", "x-scheme-handler/ccswitch")[1]),
                   (before, [], ""))
        app.shot("14-linux-digest-mismatch")

        # The release is right again, but the data folder takes no new entries.
        si.wrong_digest = False
        app.lock(data)
        app.s.button("重试").click()
        state = self.wait_completion(app)
        reason = "Operation not permitted" if os.geteuid() == 0 else "Permission denied"
        self.equal("unwritable data folder: a clear error naming the folder", state["error"],
                   f"无法写入主目录，CC-switch 未安装（{os.path.join(data, 'cc-switch')}：{reason}）")
        self.expect("unwritable data folder: nothing half-installed",
                    sorted(os.listdir(data)) == before and not os.path.exists(appimage)
                    and not os.path.exists(entry) and app.fakes.calls("cc-switch") == [],
                    sorted(os.listdir(data)))
        app.shot("15-linux-unwritable")
        self.equal("关闭 ends the process with status 0", app.finish(button=None), "0")

    # ---- running ----
    def run(self):
        self.started = time.monotonic()
        scenarios = []
        if self.mac:
            scenarios += [("macOS form: key screen and links", self.mac, self.scenario_key_screen),
                          ("macOS form: happy path", self.mac, self.scenario_mac_happy_path),
                          ("macOS form: failure and retry", self.mac, self.scenario_mac_failure_and_retry)]
        if self.win:
            scenarios += [("Windows form: winget installs Codex", self.win, self.scenario_windows_winget),
                          ("Windows form: Store fallback", self.win, self.scenario_windows_store_fallback)]
        if self.linux:
            scenarios += [("Linux form: AppImage installed, registered, provider links received", self.linux,
                           self.scenario_linux_happy_path),
                          ("Linux form: digest mismatch, then an unwritable data folder", self.linux,
                           self.scenario_linux_refusals)]
        if self.filter:
            scenarios = [s for s in scenarios if self.filter.lower() in s[0].lower()]
        try:
            current_build = None
            for title, settings, fn in scenarios:
                if settings is not current_build:
                    if self.standins:
                        self.standins.stop()
                    cert_dir = tempfile.mkdtemp(prefix="tessary-e2e-ca-")
                    self.standins = StandIns(settings, cert_dir)
                    shutil.copyfile(self.standins.ca_file, settings.ca_file)
                    shutil.rmtree(cert_dir, ignore_errors=True)
                    self.standins.start()
                    current_build = settings
                self.group = title
                print(f"--- {title}", flush=True)
                self.standins.reset()
                self.standins.start()
                self.app = None
                started = time.monotonic()
                try:
                    fn()
                except (AssertionError, WebDriverError, OSError) as e:
                    self.fail(str(e))
                    if not isinstance(e, Timeout):
                        traceback.print_exc()
                    if self.app:
                        try:
                            self.app.s.screenshot(os.path.join(self.artifacts, "FAILED-" + re.sub(r"\W+", "-", title) + ".png"))
                            print("  page at failure:", self.app.s.js(READ_PROGRESS), self.app.body_text()[:800])
                        except Exception:  # noqa: BLE001 - best effort
                            pass
                finally:
                    if self.app:
                        self.app.teardown()
                    print(f"    ({time.monotonic() - started:.1f} s)", flush=True)
        finally:
            if self.standins:
                self.standins.stop()
        return self.report(f"e2e: {time.monotonic() - self.started:.0f} s, ", f"; screenshots in {self.artifacts}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mac", help="build folder of the macOS form")
    ap.add_argument("--win", help="build folder of the Windows form")
    ap.add_argument("--linux", help="build folder of the Linux form")
    ap.add_argument("--artifacts", default="artifacts/e2e")
    ap.add_argument("-k", help="run only scenarios whose title contains this text")
    args = ap.parse_args()
    # A run stopped from outside still takes its servers, windows and folders with it.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("e2e: terminated"))
    if not os.environ.get("DISPLAY"):
        sys.exit("suite.py needs an X server (run it through xvfb-run, as scripts/test.d/60-e2e.sh does)")
    try:
        return Suite(args).run()
    except PortTaken as e:
        print(f"e2e: {e}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
