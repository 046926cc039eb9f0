#!/usr/bin/env python3
"""Real-window smoke test: starts the application under WebKitWebDriver (in an X server
such as xvfb-run provides), drives its page through the bridge and checks the answers.

    smoke.py <path to tessary-installer> [--screenshot out.png]
"""
import base64
import json
import os
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

DRIVER = os.environ.get("WEBKIT_WEBDRIVER", "/usr/bin/WebKitWebDriver")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class WebDriver:
    def __init__(self, port):
        self.base = f"http://127.0.0.1:{port}"
        self.session = None

    def request(self, method, path, body=None, timeout=60):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as resp:
                return json.loads(resp.read() or b"{}").get("value")
        except urllib.error.HTTPError as e:
            raise RuntimeError(f"{method} {path}: {e.code} {e.read()[:500]!r}") from None

    def wait_ready(self, attempts=100):
        """Waits until the driver answers its status request."""
        for _ in range(attempts):
            try:
                self.request("GET", "/status", timeout=2)
                return
            except Exception:
                time.sleep(0.1)

    def start(self, binary):
        value = self.request("POST", "/session", {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": binary, "args": ["--automation"]}}}})
        self.session = value["sessionId"]

    def script(self, source, *args, timeout=60):
        return self.request("POST", f"/session/{self.session}/execute/async",
                            {"script": source, "args": list(args)}, timeout=timeout)

    def screenshot(self):
        return base64.b64decode(self.request("GET", f"/session/{self.session}/screenshot"))


# Calls the bridge and settles with {ok, value} so rejections come back as data.
INVOKE = """
const [cmd, args, done] = arguments;
window.__TESSARY__.invoke(cmd, args).then(
  (value) => done({ok: true, value}),
  (error) => done({ok: false, value: error}));
"""

FETCH = """
const [path, done] = arguments;
fetch(path).then(async (r) => done({status: r.status, type: r.headers.get('content-type'), body: await r.text()}),
                 (e) => done({error: String(e)}));
"""

WAIT_READY = """
const done = arguments[0];
const check = () => document.readyState === 'complete' ? done({
  bridge: typeof window.__TESSARY__, label: window.__TESSARY__ && window.__TESSARY__.label,
  origin: location.origin, href: location.href, title: document.title,
  width: window.innerWidth, height: window.innerHeight,
  text: document.body ? document.body.innerText.slice(0, 200) : ''}) : setTimeout(check, 20);
check();
"""


# Client coordinates of a point whose topmost element is `selector` itself (not a child).
POINT_ON = """
const [selector, done] = arguments;
const el = document.querySelector(selector);
const r = el.getBoundingClientRect();
for (let x = Math.ceil(r.left) + 2; x < r.right; x += 4) {
  for (let y = Math.ceil(r.top) + 2; y < r.bottom; y += 4) {
    if (document.elementFromPoint(x, y) === el) return done([x, y]);
  }
}
done(null);
"""


def xdotool(*args):
    return subprocess.run(["xdotool", *map(str, args)], check=True, capture_output=True, text=True).stdout


def window_geometry(wid):
    out = xdotool("getwindowgeometry", "--shell", wid)
    values = dict(line.split("=", 1) for line in out.split())
    return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])


def drag(x, y, dx, dy):
    xdotool("mousemove", x, y, "mousedown", "1")
    time.sleep(0.3)
    xdotool("mousemove", x + dx // 2, y + dy // 2)
    time.sleep(0.1)
    xdotool("mousemove", x + dx, y + dy)
    time.sleep(0.3)
    xdotool("mouseup", "1")
    time.sleep(0.4)


def drag_checks(wd, checks):
    """Real pointer input on the X server: the title bar moves the window, its text does
    not, and a double click neither maximises nor resizes it."""
    wid = xdotool("search", "--name", "^Tessary 安装程序$").split()[0]
    x0, y0, w, h = window_geometry(wid)
    checks.expect("window is 800 x 600 and centred on the 1280 x 1024 screen",
                  (w, h) == (800, 600) and (x0, y0) == ((1280 - 800) // 2, (1024 - 600) // 2), (x0, y0, w, h))

    background = wd.script(POINT_ON, "[data-tessary-drag-region]")
    drag(x0 + background[0], y0 + background[1], 60, 40)
    x1, y1, _, _ = window_geometry(wid)
    checks.expect("pressing on the title bar's background moves the window", (x1 - x0, y1 - y0) == (60, 40),
                  (x1 - x0, y1 - y0))

    text = wd.script(POINT_ON, "[data-tessary-drag-region] > * *")
    drag(x1 + text[0], y1 + text[1], 50, 50)
    checks.expect("pressing on the title bar's contents does not", window_geometry(wid)[:2] == (x1, y1))

    xdotool("mousemove", x1 + background[0], y1 + background[1], "click", "--repeat", "2", "--delay", "60", "1")
    time.sleep(0.5)
    checks.expect("double click neither maximises nor moves", window_geometry(wid) == (x1, y1, 800, 600),
                  window_geometry(wid))


def minimize_check(wd, checks):
    """Minimising needs a window manager: one is started for this check only."""
    wm = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wid = xdotool("search", "--name", "^Tessary 安装程序$").split()[0]
        deadline = time.time() + 10
        while "_NET_SUPPORTING_WM_CHECK(WINDOW)" not in subprocess.run(
                ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], capture_output=True, text=True).stdout:
            if time.time() > deadline:
                raise RuntimeError("window manager did not start")
            time.sleep(0.1)
        time.sleep(0.5)
        r = wd.script(INVOKE, "shell:window.minimize", {"label": "main"})
        state = ""
        while time.time() < deadline and "Iconic" not in state:
            time.sleep(0.1)
            state = subprocess.run(["xprop", "-id", wid, "WM_STATE"], capture_output=True, text=True).stdout
        checks.expect("minimise answers and iconifies the window", r == {"ok": True, "value": None} and "Iconic" in state,
                      (r, state.strip()))
    finally:
        wm.terminate()
        wm.wait()


def link_handler(work, links_file):
    """Environment in which the desktop's handler of web links is a script that records
    the address it was given (and opens nothing)."""
    apps = os.path.join(work, "data", "applications")
    config = os.path.join(work, "config")
    os.makedirs(apps)
    os.makedirs(config)
    recorder = os.path.join(work, "record-link")
    with open(recorder, "w") as f:
        f.write(f'#!/bin/sh\necho "$1" >> "{links_file}.tmp" && mv "{links_file}.tmp" "{links_file}"\n')
    os.chmod(recorder, 0o755)
    with open(os.path.join(apps, "smoke-links.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Smoke link recorder\n"
                f"Exec={recorder} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n")
    with open(os.path.join(config, "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\nx-scheme-handler/http=smoke-links.desktop\n"
                "x-scheme-handler/https=smoke-links.desktop\n")
    return {"XDG_DATA_HOME": os.path.join(work, "data"), "XDG_CONFIG_HOME": config}


class Checks:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def expect(self, name, condition, detail=""):
        if condition:
            self.passed += 1
            print(f"ok   {name}")
        else:
            self.failed += 1
            print(f"FAIL {name} {detail}")


def main():
    app = os.path.abspath(sys.argv[1])
    shot = sys.argv[sys.argv.index("--screenshot") + 1] if "--screenshot" in sys.argv else None
    work = tempfile.mkdtemp(prefix="tessary-smoke-")
    status_file = os.path.join(work, "status")
    # The driver starts the binary; a wrapper records how the application ended.
    wrapper = os.path.join(work, "app.sh")
    with open(wrapper, "w") as f:
        f.write(f'#!/bin/sh\n"{app}" "$@"\necho $? > "{status_file}.tmp"\nmv "{status_file}.tmp" "{status_file}"\n')
    os.chmod(wrapper, 0o755)

    links_file = os.path.join(work, "links")
    env = dict(os.environ, **link_handler(work, links_file))

    port = free_port()
    driver_proc = subprocess.Popen([DRIVER, f"--port={port}", "--host=127.0.0.1"], env=env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    checks = Checks()
    try:
        wd = WebDriver(port)
        wd.wait_ready()
        wd.start(wrapper)

        page = wd.script(WAIT_READY)
        checks.expect("page served from the embedded assets on app://main",
                      page["origin"] == "app://main" and page["title"] == "Tessary 安装程序", page)
        checks.expect("bridge object present with the window label",
                      page["bridge"] == "object" and page["label"] == "main", page)
        checks.expect("content area 800 x 600", (page["width"], page["height"]) == (800, 600), page)

        r = wd.script(INVOKE, "get_system_info", {})
        info = r["value"] if r["ok"] else {}
        checks.expect("get_system_info answers a SystemInfo",
                      r["ok"] and list(info) == ["os", "arch", "diskFreeGb"]
                      and isinstance(info["diskFreeGb"], (int, float)), r)

        r = wd.script(INVOKE, "get_system_info2", {})
        checks.expect("unknown command rejected",
                      r == {"ok": False, "value": "Command get_system_info2 not found"}, r)

        r = wd.script(INVOKE, "shell:fs.read_file", {"path": "/etc/passwd"})
        checks.expect("shell operation outside the grant rejected",
                      r == {"ok": False, "value": "Command shell:fs.read_file not allowed by ACL"}, r)

        index = wd.script(FETCH, "/index.html")
        missing = wd.script(FETCH, "/no/such/file.png")
        checks.expect("index.html served as HTML", index.get("status") == 200
                      and (index.get("type") or "").startswith("text/html"), index.get("type"))
        checks.expect("missing asset answered with index.html",
                      missing.get("status") == 200 and missing.get("body") == index.get("body"), missing.get("type"))

        href = wd.script("const done = arguments[0]; location.href = 'http://127.0.0.1:9/elsewhere';"
                         "setTimeout(() => done(location.href), 700);")
        checks.expect("the window does not navigate away from the app", href == page["href"], href)

        # A link that opens a new browsing context goes to the system's handler.
        link = wd.request("POST", f"/session/{wd.session}/element",
                          {"using": "css selector", "value": "a[target=_blank]"})
        href = wd.script("const [el, done] = arguments; done(el.href);", link)
        wd.request("POST", f"/session/{wd.session}/element/{next(iter(link.values()))}/click", {})
        deadline = time.time() + 10
        while not os.path.exists(links_file) and time.time() < deadline:
            time.sleep(0.05)
        opened = open(links_file).read().split() if os.path.exists(links_file) else []
        still = wd.script("arguments[0](location.href)")
        checks.expect("a new-window link is handed to the system's URL handler, the window stays",
                      opened == [href] and still == page["href"], (opened, href, still))

        drag_checks(wd, checks)

        minimize_check(wd, checks)

        if shot:
            with open(shot, "wb") as f:
                f.write(wd.screenshot())
            print(f"screenshot: {shot}")

        # A command that will not finish soon: the relay stand-in accepts and never answers.
        silent = socket.socket()
        silent.bind(("127.0.0.1", 0))
        silent.listen(8)
        wd.script("const [endpoint, done] = arguments;"
                  "window.__TESSARY__.invoke('test_connection', {endpoint, apiKey: 'sk-smoke'});"
                  "setTimeout(done, 500);", f"http://127.0.0.1:{silent.getsockname()[1]}/v1")

        # Close through the bridge. The process may be gone before the driver hears back
        # from the script, so only the exit status counts.
        closed_at = time.time()
        try:
            wd.script("const done = arguments[0];"
                      "window.__TESSARY__.invoke('shell:window.close', {label: 'main'}).then(done, done);")
        except RuntimeError:
            pass
        deadline = time.time() + 15
        while not os.path.exists(status_file) and time.time() < deadline:
            time.sleep(0.05)
        status = open(status_file).read().strip() if os.path.exists(status_file) else "still running"
        checks.expect("close ends the process with status 0 at once, while a command is still running",
                      status == "0" and time.time() - closed_at < 5, (status, round(time.time() - closed_at, 1)))
        silent.close()
    except Exception as e:  # noqa: BLE001 - report and count as a failure
        checks.expect("smoke run", False, repr(e))
    finally:
        driver_proc.terminate()
        try:
            driver_proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            driver_proc.kill()
    print(f"{checks.passed} passed, {checks.failed} failed")
    return 0 if checks.failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
