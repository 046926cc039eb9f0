"""A plain W3C WebDriver client for WebKitWebDriver, enough to drive the installer's real
window as a user would: find elements, click, type, run scripts, read texts and take
screenshots. The smoke test, the end-to-end suite and the benchmarks all drive the window
through it."""
import base64
import json
import os
import socket
import subprocess
import time
import urllib.error
import urllib.request

DRIVER = os.environ.get("WEBKIT_WEBDRIVER", "/usr/bin/WebKitWebDriver")
TRACE = os.environ.get("E2E_TRACE") == "1"
ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf"


KEEP_PAINTING = """
if (document.getElementById('__e2e-frames')) return;
const style = document.createElement('style');
style.textContent = '@keyframes __e2e-frames { from { opacity: 0 } to { opacity: 0.01 } }';
document.head.appendChild(style);
const dot = document.createElement('div');
dot.id = '__e2e-frames';
dot.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;background:transparent;' +
                    'pointer-events:none;animation:__e2e-frames 0.5s linear infinite alternate';
document.body.appendChild(dot);
"""


class WebDriverError(RuntimeError):
    pass


class Timeout(AssertionError):
    pass


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Driver:
    """The WebKitWebDriver process; each app launch is a session. The driver hands its
    environment (`env`, else this process's) on to the application it starts. Its output
    is appended to `log_path`, or dropped."""

    def __init__(self, log_path=None, env=None):
        self.port = free_port()
        self._log = open(log_path, "ab") if log_path else None
        self.proc = subprocess.Popen([DRIVER, f"--port={self.port}", "--host=127.0.0.1"], env=env,
                                     stdout=self._log or subprocess.DEVNULL, stderr=subprocess.STDOUT)
        self.base = f"http://127.0.0.1:{self.port}"
        deadline = time.monotonic() + 20
        while True:
            try:
                self.request("GET", "/status", timeout=2)
                return
            except (OSError, WebDriverError):
                if self.proc.poll() is not None or time.monotonic() > deadline:
                    self.stop()
                    raise WebDriverError("WebKitWebDriver did not start")
                time.sleep(0.05)

    def request(self, method, path, body=None, timeout=60):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as resp:
                return json.loads(resp.read() or b"{}").get("value")
        except urllib.error.HTTPError as e:
            raise WebDriverError(f"{method} {path}: {e.code} {e.read()[:400]!r}") from None

    def session(self, binary):
        value = self.request("POST", "/session", {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": binary, "args": ["--automation"]}}}})
        return Session(self, value["sessionId"])

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        if self._log:
            self._log.close()


class Element:
    def __init__(self, session, ref, what):
        self.s = session
        self.ref = ref
        self.what = what

    def _path(self, tail=""):
        return f"/element/{self.ref}{tail}"

    def click(self, timeout=60):
        self.s.cmd("POST", self._path("/click"), {}, timeout=timeout)
        return self

    def type(self, text):
        self.s.cmd("POST", self._path("/value"), {"text": text})
        return self

    def clear(self):
        self.s.cmd("POST", self._path("/clear"), {})
        return self

    @property
    def text(self):
        return self.s.cmd("GET", self._path("/text"))

    @property
    def enabled(self):
        return self.s.cmd("GET", self._path("/enabled"))

    def prop(self, name):
        return self.s.cmd("GET", self._path(f"/property/{name}"))

    def __repr__(self):
        return f"<element {self.what}>"


class Session:
    def __init__(self, driver, sid):
        self.driver = driver
        self.sid = sid

    def cmd(self, method, path, body=None, timeout=60):
        started = time.monotonic()
        try:
            return self.driver.request(method, f"/session/{self.sid}{path}", body, timeout)
        finally:
            took = time.monotonic() - started
            if TRACE and took > 0.5:
                print(f"    [webdriver] {method} {path} took {took:.1f} s", flush=True)

    # ---- finding ----
    def find_all(self, css=None, xpath=None):
        using, value = ("css selector", css) if css is not None else ("xpath", xpath)
        found = self.cmd("POST", "/elements", {"using": using, "value": value})
        return [Element(self, f[ELEMENT_KEY], value) for f in found]

    def find(self, css=None, xpath=None, timeout=10):
        """The first element matching, waiting for it to appear."""
        what = css if css is not None else xpath
        return self.wait(lambda: (self.find_all(css, xpath) or [None])[0], timeout, f"element {what}")

    def button(self, label, timeout=10):
        """A button by its visible text."""
        return self.find(xpath=f"//button[normalize-space(.)='{label}']", timeout=timeout)

    # ---- page ----
    def js(self, source, *args):
        """Runs a synchronous script (body of a function; `return` its value)."""
        return self.cmd("POST", "/execute/sync", {"script": source, "args": list(args)})

    def js_async(self, source, *args, timeout=60):
        """Runs an asynchronous script: it settles by calling its last argument."""
        return self.cmd("POST", "/execute/async", {"script": source, "args": list(args)}, timeout)

    def url(self):
        return self.cmd("GET", "/url")

    def screenshot(self, path, keep_painting=True):
        # WebKit answers a screenshot after the page's next rendering update; a page at rest
        # has none, and the request would wait forever. An invisible, endlessly animated
        # pixel keeps the updates coming without changing the picture. A caller whose page
        # is still animating, and that goes on measuring it, can leave the pixel out.
        if keep_painting:
            self.js(KEEP_PAINTING)
        data = base64.b64decode(self.cmd("GET", "/screenshot"))
        with open(path, "wb") as f:
            f.write(data)
        return path

    def wait(self, probe, timeout=10, what="condition"):
        """Polls `probe` until it returns a truthy value; returns that value."""
        deadline = time.monotonic() + timeout
        last = None
        while True:
            try:
                value = probe()
                if value:
                    return value
                last = value
            except WebDriverError as e:
                last = e
            if time.monotonic() > deadline:
                raise Timeout(f"timed out after {timeout} s waiting for {what} (last: {last!r})")
            time.sleep(0.05)

    def wait_js(self, source, timeout=10, what=None, *args):
        return self.wait(lambda: self.js(source, *args), timeout, what or source)
