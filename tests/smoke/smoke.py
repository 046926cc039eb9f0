"""Real-window smoke test: starts the application under WebKitWebDriver (in an X server
such as xvfb-run provides), drives its page through the bridge and checks the answers.
From the project root:

    python3 -m tests.smoke.smoke <path to tessary-installer> [--screenshot out.png]
"""
import os
import socket
import subprocess
import sys
import tempfile
import time

from tests.pylib.checks import Checks
from tests.pylib.url_handler import UrlHandler
from tests.pylib.webdriver import Driver, WebDriverError


# Calls the bridge and settles with {ok, value} so rejections come back as data.
INVOKE = """
const [cmd, args, done] = arguments;
window.__TESSARY__.invoke(cmd, args).then(
  (value) => done({ok: true, value}),
  (error) => done({ok: false, value: error}));
"""

FETCH = """
const [path, done] = arguments;
fetch(path).then(async (r) => done({status: r.status, type: r.headers.get('content-type'),
                                    cache: r.headers.get('cache-control'), body: await r.text()}),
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

    background = wd.js_async(POINT_ON, "[data-tessary-drag-region]")
    drag(x0 + background[0], y0 + background[1], 60, 40)
    x1, y1, _, _ = window_geometry(wid)
    checks.expect("pressing on the title bar's background moves the window", (x1 - x0, y1 - y0) == (60, 40),
                  (x1 - x0, y1 - y0))

    text = wd.js_async(POINT_ON, "[data-tessary-drag-region] > * *")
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
        r = wd.js_async(INVOKE, "shell:window.minimize", {"label": "main"})
        state = ""
        while time.time() < deadline and "Iconic" not in state:
            time.sleep(0.1)
            state = subprocess.run(["xprop", "-id", wid, "WM_STATE"], capture_output=True, text=True).stdout
        checks.expect("minimise answers and iconifies the window", r == {"ok": True, "value": None} and "Iconic" in state,
                      (r, state.strip()))
    finally:
        wm.terminate()
        wm.wait()


def fake_opener(work):
    """A stand-in for the desktop's link opener (xdg-open), first on the application's
    PATH: it records its pid, starts a helper of its own, and waits as long as the file
    `delay` says. Returns the environment additions and the folder of its records."""
    bin_dir = os.path.join(work, "bin")
    records = os.path.join(work, "opener")
    os.makedirs(bin_dir)
    os.makedirs(records)
    with open(os.path.join(records, "delay"), "w") as f:
        f.write("0.2\n")
    with open(os.path.join(bin_dir, "xdg-open"), "w") as f:
        f.write("#!/bin/sh\n"
                f'd="{records}"\n'
                'sleep 300 & echo $! > "$d/helper.tmp" && mv "$d/helper.tmp" "$d/helper"\n'
                'echo $! >> "$d/helpers"\n'
                'echo $$ > "$d/tool.tmp" && mv "$d/tool.tmp" "$d/tool"\n'
                'sleep "$(cat "$d/delay")"\n')
    os.chmod(os.path.join(bin_dir, "xdg-open"), 0o755)
    return {"PATH": bin_dir + os.pathsep + os.environ.get("PATH", "")}, records


def running(pid):
    """True while the process runs (a zombie has ended)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (OSError, IndexError):
        return False


def wait_file(path, seconds):
    deadline = time.time() + seconds
    while not os.path.exists(path) and time.time() < deadline:
        time.sleep(0.05)
    return os.path.exists(path)


# Starts `count` calls of test_connection against a server that never answers, then
# times an unrelated call.
STALLED_CALLS = """
const [endpoint, count, done] = arguments;
for (let i = 0; i < count; i++) {
  window.__TESSARY__.invoke('test_connection', {endpoint, apiKey: 'sk-smoke'}).catch(() => {});
}
setTimeout(() => {
  const asked = performance.now();
  window.__TESSARY__.invoke('get_system_info', {}).then(
    (info) => done({ok: true, ms: performance.now() - asked, info}),
    (e) => done({ok: false, ms: performance.now() - asked, error: String(e)}));
}, 1500);
"""

# Posts a message far over the size limit, without the token, straight to the handler
# (as a hostile script would), while calls keep going round the shell's main loop; the
# longest gap between their answers bounds the loop's longest pause from above.
OVERSIZED = """
const [megabytes, done] = arguments;
const big = '{"cmd":"get_system_info","args":{"blob":"' + 'x'.repeat(megabytes * 1048576) + '"}}';
let last = performance.now(), longest = 0, pings = 0, answer = null, stop = false;
function ping() {
  window.__TESSARY__.invoke('shell:window.title', {}).then(() => {
    const now = performance.now();
    longest = Math.max(longest, now - last);
    last = now;
    pings++;
    if (!stop) ping();
  });
}
ping();
setTimeout(() => {
  const sent = performance.now();
  Promise.resolve(window.webkit.messageHandlers.tessary.postMessage(big)).then(
    (text) => { answer = {text: String(text), ms: performance.now() - sent}; },
    (e) => { answer = {error: String(e), ms: performance.now() - sent}; });
  setTimeout(() => { stop = true; done({answer, longest, pings}); }, 4000);
}, 300);
"""

# A frame inside the page: the app's own page (plain and sandboxed) must not load in it,
# and a sandboxed frame written by the page gets no call through.
FRAMES = """
const done = arguments[0];
const results = {};
const plain = document.createElement('iframe');
plain.src = '/index.html?frame';
const boxed = document.createElement('iframe');
boxed.setAttribute('sandbox', 'allow-scripts');
boxed.src = '/index.html?sandboxed';
const written = document.createElement('iframe');
written.setAttribute('sandbox', 'allow-scripts');
written.srcdoc = '<script>Promise.resolve(window.webkit.messageHandlers.tessary.postMessage(' +
  'JSON.stringify({cmd: "get_system_info", args: {}}))).then(' +
  '(a) => parent.postMessage({frame: String(a)}, "*"), (e) => parent.postMessage({frame: "error " + e}, "*"));<\/script>';
window.addEventListener('message', (e) => { if (e.data && e.data.frame) results.written = e.data.frame; });
document.body.append(plain, boxed, written);
setTimeout(() => {
  let href = null, body = null;
  try { href = plain.contentWindow.location.href; body = plain.contentDocument.body ? plain.contentDocument.body.innerHTML : ''; }
  catch (e) { href = 'inaccessible: ' + e; }
  results.plain = {href, body};
  plain.remove(); boxed.remove(); written.remove();
  done(results);
}, 2000);
"""

# Starts a run on a channel of this document and settles once `records` have arrived.
RUN_UNTIL = """
const [records, installCodex, done] = arguments;
const seen = [];
const id = window.__TESSARY__.transformCallback((m) => {
  seen.push(m);
  if (seen.length === records) done({channel: id, seen: seen.slice()});
});
window.__smokeOldDocument = true;
window.__TESSARY__.invoke('run_installation', {apiKey: 'sk-smoke', apiEndpoint: 'https://relay.invalid/v1',
  installCodex, installCcswitch: false, installPath: '/tmp/smoke', onProgress: '__CHANNEL__:' + id})
  .catch((e) => done({error: String(e), seen}));
setTimeout(() => done({timeout: true, seen}), 20000);
"""

# A new document's channel listens while the earlier document's run goes on.
LISTEN = """
const [ms, done] = arguments;
const seen = [];
const id = window.__TESSARY__.transformCallback((m) => seen.push(m));
setTimeout(() => done({channel: id, seen, old: window.__smokeOldDocument === true}), ms);
"""


def reload_check(wd, checks, records):
    """A reload while a run reports: the new document hears nothing of the old run."""
    with open(os.path.join(records, "delay"), "w") as f:
        f.write("0.2\n")
    first = wd.js_async(RUN_UNTIL, 2, True, timeout=30)
    wd.js_async("const done = arguments[0]; setTimeout(() => location.reload(), 10); done(true);")
    time.sleep(0.5)
    wd.js_async(WAIT_READY)
    heard = wd.js_async(LISTEN, 6000, timeout=30)
    # The stand-in opener has ended by now; the helper it left behind (as an opener leaves
    # the application it launched) is out of the application's reach: end it here.
    path = os.path.join(records, "helpers")
    for pid in open(path).read().split() if os.path.exists(path) else []:
        try:
            os.kill(int(pid), 9)
        except (OSError, ValueError):
            pass
    checks.expect("after a reload the old document's run reaches none of the new document's channels",
                  len(first.get("seen", [])) == 2 and not heard["old"] and heard["seen"] == [],
                  (first, heard))


def stalled_check(wd, checks):
    """Hundreds of calls waiting on a silent server hold up no other command."""
    silent = socket.socket()
    silent.bind(("127.0.0.1", 0))
    silent.listen(4096)
    try:
        r = wd.js_async(STALLED_CALLS, f"http://127.0.0.1:{silent.getsockname()[1]}/v1", 500, timeout=60)
        print(f"     get_system_info with 500 calls stalled: {r.get('ms', 0):.1f} ms")
        # A fixed set of workers answers only after the stalled calls' 15 s limit; the bound
        # leaves room for a loaded machine and still catches that.
        checks.expect("with 500 calls stalled on the network, get_system_info still answers at once",
                      r["ok"] and r["ms"] < 5000, r)
    finally:
        silent.close()  # the waiting calls fail now


def loop_pauses(probe, since):
    """Pauses of the application's main loop (ms) that ended after `since` (monotonic s)."""
    pauses = []
    if os.path.exists(probe):
        for line in open(probe).read().split("\n"):
            if line.strip():
                end, length = map(int, line.split())
                if end / 1e6 > since:
                    pauses.append(length / 1000)
    return pauses


def oversized_check(wd, checks, probe):
    """A 40 MB message without the token is refused without holding up the window."""
    since = time.monotonic()
    r = wd.js_async(OVERSIZED, 40, timeout=120)
    answer = r.get("answer") or {}
    pause = max(loop_pauses(probe, since), default=0)
    print(f"     40 MB untokened message: answered in {answer.get('ms', 0):.0f} ms, main loop's longest pause "
          f"{pause:.0f} ms; longest gap between the page's calls {r['longest']:.0f} ms over {r['pings']} calls")
    # Parsing the whole message before its token held the loop for seconds (6.7 s for 40 MB
    # on a quiet machine). Refused before it is copied, what is left is WebKit's own
    # decoding of the message (about a second for 40 MB on a busy two-core machine): the
    # bound leaves room for that and still catches the parse. Timing goals live in bench/.
    checks.expect("a 40 MB untokened message is refused and the main loop keeps running meanwhile",
                  answer.get("text") == '0"invalid call"' and pause < 3000 and r["pings"] > 10, (r, pause))


def frames_check(wd, checks):
    r = wd.js_async(FRAMES, timeout=30)
    plain = r.get("plain") or {}
    checks.expect("no frame but the main one loads the app's page; a frame's untokened call is refused",
                  not (plain.get("body") or "").strip() and r.get("written") in (None, '0"invalid call"'), r)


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

    handler = UrlHandler(os.path.join(work, "xdg"))
    env = dict(os.environ, **handler.env())
    opener_env, opener_records = fake_opener(work)
    env.update(opener_env)
    env["TESSARY_LOOP_PROBE"] = os.path.join(work, "loop-pauses")

    checks = Checks()
    driver = None
    try:
        # The driver hands its environment on to the application it starts.
        driver = Driver(env=env)
        wd = driver.session(wrapper)

        page = wd.js_async(WAIT_READY)
        checks.expect("page served from the embedded assets on app://main",
                      page["origin"] == "app://main" and page["title"] == "Tessary 安装程序", page)
        checks.expect("bridge object present with the window label",
                      page["bridge"] == "object" and page["label"] == "main", page)
        checks.expect("content area 800 x 600", (page["width"], page["height"]) == (800, 600), page)

        r = wd.js_async(INVOKE, "get_system_info", {})
        info = r["value"] if r["ok"] else {}
        checks.expect("get_system_info answers a SystemInfo",
                      r["ok"] and list(info) == ["os", "arch", "diskFreeGb"]
                      and isinstance(info["diskFreeGb"], (int, float)), r)

        r = wd.js_async(INVOKE, "get_system_info2", {})
        checks.expect("unknown command rejected",
                      r == {"ok": False, "value": "Command get_system_info2 not found"}, r)

        r = wd.js_async(INVOKE, "shell:fs.read_file", {"path": "/etc/passwd"})
        checks.expect("shell operation outside the grant rejected",
                      r == {"ok": False, "value": "Command shell:fs.read_file not allowed by ACL"}, r)

        index = wd.js_async(FETCH, "/index.html")
        missing = wd.js_async(FETCH, "/no/such/file.png")
        # The header fields the app scheme sends on every backend, and a page that reads as
        # UTF-8 with no charset in them.
        checks.expect("index.html served as HTML, not cached", index.get("status") == 200
                      and (index.get("type"), index.get("cache")) == ("text/html", "no-store"),
                      (index.get("type"), index.get("cache")))
        charset = wd.js("return document.characterSet")
        checks.expect("the page reads as UTF-8", charset == "UTF-8", charset)
        checks.expect("missing asset answered with index.html",
                      missing.get("status") == 200 and missing.get("body") == index.get("body"), missing.get("type"))

        href = wd.js_async("const done = arguments[0]; location.href = 'http://127.0.0.1:9/elsewhere';"
                           "setTimeout(() => done(location.href), 700);")
        checks.expect("the window does not navigate away from the app", href == page["href"], href)

        # A link that opens a new browsing context goes to the system's handler.
        link = wd.find(css="a[target=_blank]", timeout=0)
        href = link.prop("href")
        link.click()
        deadline = time.time() + 10
        while not handler.links() and time.time() < deadline:
            time.sleep(0.05)
        opened = handler.links()
        still = wd.js_async("arguments[0](location.href)")
        checks.expect("a new-window link is handed to the system's URL handler, the window stays",
                      opened == [href] and still == page["href"], (opened, href, still))

        drag_checks(wd, checks)

        minimize_check(wd, checks)

        if shot:
            wd.screenshot(shot, keep_painting=False)  # the page animates anyway
            print(f"screenshot: {shot}")

        stalled_check(wd, checks)
        oversized_check(wd, checks, env["TESSARY_LOOP_PROBE"])
        frames_check(wd, checks)
        reload_check(wd, checks, opener_records)

        # A run waiting on a tool that will not end soon, and the tool's own helper.
        for name in ("tool", "helper"):
            if os.path.exists(os.path.join(opener_records, name)):
                os.remove(os.path.join(opener_records, name))
        with open(os.path.join(opener_records, "delay"), "w") as f:
            f.write("300\n")
        wd.js_async("const done = arguments[0]; window.__TESSARY__.invoke('run_installation', {apiKey: 'sk-smoke',"
                    " apiEndpoint: 'https://relay.invalid/v1', installCodex: false, installCcswitch: false,"
                    " installPath: '', onProgress: '__CHANNEL__:' + window.__TESSARY__.transformCallback(() => {})});"
                    " done(true);")
        waiting = wait_file(os.path.join(opener_records, "helper"), 15) and wait_file(
            os.path.join(opener_records, "tool"), 5)
        tool_pid = int(open(os.path.join(opener_records, "tool")).read()) if waiting else 0
        helper_pid = int(open(os.path.join(opener_records, "helper")).read()) if waiting else 0

        # A command that will not finish soon: the relay stand-in accepts and never answers.
        silent = socket.socket()
        silent.bind(("127.0.0.1", 0))
        silent.listen(8)
        wd.js_async("const [endpoint, done] = arguments;"
                    "window.__TESSARY__.invoke('test_connection', {endpoint, apiKey: 'sk-smoke'});"
                    "setTimeout(done, 500);", f"http://127.0.0.1:{silent.getsockname()[1]}/v1")

        # Close through the bridge. The process may be gone before the driver hears back
        # from the script, so only the exit status counts.
        closed_at = time.time()
        try:
            wd.js_async("const done = arguments[0];"
                        "window.__TESSARY__.invoke('shell:window.close', {label: 'main'}).then(done, done);")
        except WebDriverError:
            pass
        deadline = time.time() + 15
        while not os.path.exists(status_file) and time.time() < deadline:
            time.sleep(0.05)
        status = open(status_file).read().strip() if os.path.exists(status_file) else "still running"
        checks.expect("close ends the process with status 0 at once, while a command is still running",
                      status == "0" and time.time() - closed_at < 5, (status, round(time.time() - closed_at, 1)))
        deadline = time.time() + 5
        while waiting and (running(tool_pid) or running(helper_pid)) and time.time() < deadline:
            time.sleep(0.05)
        checks.expect("the tool the run waited on, and what it started, end with the window",
                      waiting and not running(tool_pid) and not running(helper_pid),
                      (waiting, tool_pid, helper_pid))
        silent.close()
    except Exception as e:  # noqa: BLE001 - report and count as a failure
        checks.expect("smoke run", False, repr(e))
    finally:
        if driver is not None:
            driver.stop()
    return checks.report()


if __name__ == "__main__":
    sys.exit(main())
