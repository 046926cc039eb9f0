"""Idle CPU of the real installer window on each wizard screen at rest, beside the floor
(a minimal WebKitGTK window showing the same files; its page runs in preview mode and
rests on the key screen). Needs an X server (bench/run.sh provides one).

The application is the macOS form built against the loopback stand-ins of the end-to-end
suite (tests/e2e/build.sh mac), walked through WebKitWebDriver as a user would: key,
agreement, components, endpoint, the progress screen while the download is held halfway by
the mirror stand-in, and the completion screen. On each screen the page is left alone for a
moment and then the CPU time of the whole process tree (UI, web and network processes) is
read over a window of SECONDS. Rounds alternate floor and application, so drift on a shared
machine hits both alike; medians are printed.

    python3 -m bench.idle.idle --app-build build-e2e-mac --floor build/bench-floor --dist DIR
                               [--rounds 3] [--seconds 10] [--settle 2] [--frames FOLDER]

(from the project root).

With --frames it measures nothing and saves posed frames of the endless animations (logo
glow, spinners, pulsing bar) as cropped pictures and strips, for comparing looks.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

from bench.startup.measure import kill_session, session_pids
from tests.e2e.standins import ACCEPTED_KEY, PortTaken, Settings, StandIns
from tests.e2e.suite import App

TICK = os.sysconf("SC_CLK_TCK")
SCREENS = ["key", "agreement", "components", "endpoint", "progress (download held)", "completion"]


def children_map():
    kids = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
            kids.setdefault(ppid, []).append(int(name))
        except (OSError, IndexError, ValueError):
            pass
    return kids


def tree_pids(root):
    kids, out, todo = children_map(), [], [root]
    while todo:
        pid = todo.pop()
        out.append(pid)
        todo.extend(kids.get(pid, []))
    return out


def cpu_ticks(pids):
    """utime + stime of each process, by pid."""
    ticks = {}
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            ticks[pid] = int(fields[11]) + int(fields[12])
        except (OSError, IndexError, ValueError):
            pass
    return ticks


def x_server_pid():
    display = os.environ.get("DISPLAY", "")
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/cmdline", "rb") as f:
                argv = f.read().split(b"\0")
        except OSError:
            continue
        if argv and os.path.basename(argv[0]) in (b"Xvfb", b"Xorg") and display.encode() in argv:
            return int(name)
    return None


def idle_cpu(pids_fn, seconds):
    """Percent of one core the processes used over `seconds`, and the X server's share."""
    pids = pids_fn()
    xs = x_server_pid()
    before = cpu_ticks(pids + ([xs] if xs else []))
    start = time.monotonic()
    time.sleep(seconds)
    after = cpu_ticks(pids + ([xs] if xs else []))
    took = time.monotonic() - start
    used = sum(after[p] - before[p] for p in pids if p in before and p in after)
    x = after.get(xs, 0) - before.get(xs, 0) if xs else 0
    return 100.0 * used / TICK / took, 100.0 * x / TICK / took


def floor_round(floor, dist, seconds, settle):
    proc = subprocess.Popen([floor, dist], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                            start_new_session=True)
    try:
        for line in proc.stdout:
            if line.strip() == "ready":
                break
        time.sleep(settle)
        return idle_cpu(lambda: session_pids(proc.pid), seconds)
    finally:
        kill_session(proc.pid)
        proc.wait()


class _Host:
    """What suite.App needs of its suite: a folder for the driver's log."""

    def __init__(self, folder):
        self.artifacts = folder
        self.screenshots = []


def app_round(settings, standins, host, seconds, settle):
    figures = {}
    standins.reset()
    standins.download_gate = threading.Event()
    app = App(host, settings, "idle")
    try:
        app.start()
        s = app.s
        pid = int(open(app.pid_file).read())

        def rest(screen):
            time.sleep(settle)
            figures[screen] = idle_cpu(lambda: tree_pids(pid), seconds)

        rest("key")
        s.find(css="#api-key").type(ACCEPTED_KEY)
        s.button("验证并开始安装").click()
        s.find(css="#agree", timeout=20)
        rest("agreement")
        s.find(xpath="//label[@for='agree']").click()
        s.button("下一步").click()
        app.text_shown("所需空间")
        rest("components")
        s.button("下一步").click()
        s.find(css="#endpoint")
        rest("endpoint")
        s.button("开始安装").click()
        s.wait(lambda: standins.download_at_gate.is_set(), 30, "the download to reach the mirror's gate")
        rest("progress (download held)")
        standins.download_gate.set()
        s.wait_js("return !!document.querySelector('.done-screen')", 60, "the completion screen")
        rest("completion")
        app.finish()
    finally:
        if standins.download_gate is not None:
            standins.download_gate.set()
        app.teardown()
    return figures


# Every page animation paused; the named ones set to `t` ms into their cycle, the rest
# finished. Answers the client rectangles of the elements those animations move.
POSE = """
const [cls, t] = arguments;
const rects = [];
document.getAnimations().forEach((a) => {
  const el = a.effect && a.effect.target;
  if (!el || el.id === '__e2e-frames') return;
  a.pause();
  if (el.classList.contains(cls)) {
    a.currentTime = t;
    const r = el.getBoundingClientRect();
    rects.push([r.left, r.top, r.width, r.height]);
  } else {
    a.currentTime = 0.4 * 1000;
  }
});
return rects;
"""


def capture(s, cls, times, margin, folder, name):
    """Screenshots of the page with the `cls` animations posed at each time, cropped to the
    animated elements (plus `margin` px), and one strip of them side by side."""
    frames = []
    full = os.path.join(folder, "full.png")
    s.screenshot(full)  # installs the driver's repaint helper before the page is posed
    for t in times:
        rects = s.js(POSE, cls, t)
        s.screenshot(full)
        for i, (x, y, w, h) in enumerate(rects):
            out = os.path.join(folder, f"{name}-{i}-{int(t):04d}ms.png")
            left, top = max(0, int(x - margin)), max(0, int(y - margin))
            geometry = f"{int(w + 2 * margin)}x{int(h + 2 * margin)}+{left}+{top}"
            subprocess.run(["convert", full, "-crop", geometry, "+repage", out], check=True)
            frames.append(out)
    os.remove(full)
    for i in sorted({f.rsplit("-", 2)[-2] for f in frames}):
        strip = [f for f in frames if f.rsplit("-", 2)[-2] == i]
        subprocess.run(["convert", *strip, "+append", os.path.join(folder, f"{name}-{i}-strip.png")], check=True)


def frames(settings, standins, host, folder):
    """Posed frames of the endless animations: the logo's glow, the spinners and a pulsing bar."""
    os.makedirs(folder, exist_ok=True)
    standins.reset()
    standins.download_gate = threading.Event()
    app = App(host, settings, "frames")
    try:
        app.start()
        s = app.s
        time.sleep(1)
        s.screenshot(os.path.join(folder, "key-screen.png"))
        capture(s, "logo-glow", range(0, 3000, 250), 64, folder, "glow")
        s.find(css="#api-key").type(ACCEPTED_KEY)
        s.button("验证并开始安装").click()
        s.find(xpath="//label[@for='agree']", timeout=20).click()
        s.button("下一步").click()
        app.text_shown("所需空间")
        s.button("下一步").click()
        s.button("开始安装").click()
        s.wait(lambda: standins.download_at_gate.is_set(), 30, "the download to reach the mirror's gate")
        time.sleep(1)
        s.screenshot(os.path.join(folder, "progress-screen.png"))
        capture(s, "spin", range(0, 1000, 125), 4, folder, "spin")
        # The pulsing bar shows while a task has no figure yet: pose the running task's bar so.
        s.js("const f = document.querySelector('.task-running .task-bar-fill');"
             "f.className = 'task-bar-fill task-bar-pulse pulse'; f.style.width = '';")
        capture(s, "pulse", range(0, 2000, 250), 4, folder, "pulse")
    finally:
        if standins.download_gate is not None:
            standins.download_gate.set()
        app.teardown()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--app-build", required=True, help="build folder of the macOS form for the e2e stand-ins")
    ap.add_argument("--floor", required=True)
    ap.add_argument("--dist", required=True)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--seconds", type=float, default=10)
    ap.add_argument("--settle", type=float, default=2)
    ap.add_argument("--frames", help="only save posed frames of the animated elements into this folder")
    args = ap.parse_args()

    settings = Settings(args.app_build)
    scratch = tempfile.mkdtemp(prefix="tessary-idle-")
    standins = StandIns(settings, os.path.join(scratch, "ca"))
    shutil.copyfile(standins.ca_file, settings.ca_file)
    try:
        standins.start()
    except PortTaken as e:
        sys.exit(f"idle: {e}")
    host = _Host(scratch)
    if args.frames:
        try:
            frames(settings, standins, host, os.path.abspath(args.frames))
        finally:
            standins.stop()
            shutil.rmtree(scratch, ignore_errors=True)
        return
    app_runs, floor_runs = [], []
    try:
        for _ in range(args.rounds):
            floor_runs.append(floor_round(args.floor, args.dist, args.seconds, args.settle))
            app_runs.append(app_round(settings, standins, host, args.seconds, args.settle))
    finally:
        standins.stop()
        shutil.rmtree(scratch, ignore_errors=True)

    def med(values):
        return statistics.median(values)

    print(f"idle CPU at rest, % of one core (median of {args.rounds} rounds of {args.seconds:g} s;"
          f" whole process tree; the X server's own share apart)")
    print(f"  {'screen':<26}{'app':>8}{'floor':>8}{'X (app)':>10}{'X (floor)':>11}   (goal: app <= 5 %)")
    for screen in SCREENS:
        a = med([r[screen][0] for r in app_runs])
        ax = med([r[screen][1] for r in app_runs])
        if screen == "key":
            f = f"{med([r[0] for r in floor_runs]):8.1f}"
            fx = f"{med([r[1] for r in floor_runs]):11.1f}"
        else:
            f, fx = f"{'-':>8}", f"{'-':>11}"
        print(f"  {screen:<26}{a:8.1f}{f}{ax:10.1f}{fx}")
    print("  (the floor's page runs in preview mode and rests on the key screen)")


if __name__ == "__main__":
    main()
