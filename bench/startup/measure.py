"""Start-up, memory and bridge figures of the application, side by side with the floor
(a minimal WebKitGTK window showing the same page). Needs an X server (bench/run.sh
provides one). From the project root:

    python3 -m bench.startup.measure --app BIN --floor BIN --dist DIR [--runs N]
"""
import argparse
import os
import signal
import statistics
import subprocess
import threading
import time

from tests.pylib.webdriver import Driver, WebDriverError


def session_pids(sid):
    pids = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            if int(fields[3]) == sid:  # field 6 of stat: session id
                pids.append(int(name))
        except (OSError, IndexError, ValueError):
            pass
    return pids


def session_memory(sid):
    """Summed RSS and PSS (kB) of every process in the session."""
    rss = pss = 0
    for pid in session_pids(sid):
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Rss:"):
                        rss += int(line.split()[1])
                    elif line.startswith("Pss:"):
                        pss += int(line.split()[1])
        except OSError:
            pass
    return rss, pss


def kill_session(sid):
    for pid in session_pids(sid):
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass


def one_start(cmd, ready_word, env, settle=1.5, timeout=30):
    """Seconds from exec to the ready line, and the peak summed RSS/PSS of the session."""
    start = time.perf_counter()
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env,
                            start_new_session=True)
    ready = {}

    def read():
        for line in proc.stdout:
            if line.decode(errors="replace").strip() == ready_word and "t" not in ready:
                ready["t"] = time.perf_counter() - start

    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    peak_rss = peak_pss = 0
    deadline = start + timeout
    while time.perf_counter() < deadline:
        rss, pss = session_memory(proc.pid)
        peak_rss, peak_pss = max(peak_rss, rss), max(peak_pss, pss)
        if "t" in ready and time.perf_counter() - start > ready["t"] + settle:
            break
        time.sleep(0.02)
    kill_session(proc.pid)
    proc.wait()
    if "t" not in ready:
        raise RuntimeError(f"{cmd[0]} never reported ready")
    return ready["t"], peak_rss, peak_pss


def floor_round_trips(floor, dist, pause, count=3000):
    proc = subprocess.Popen([floor, dist, str(count)] + (["pause"] if pause else []), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                            text=True, start_new_session=True)
    try:
        for line in proc.stdout:
            if line.startswith("rt "):
                _, n, ms = line.split()
                return int(n) / (float(ms) / 1000)
    finally:
        kill_session(proc.pid)
        proc.wait()
    return float("nan")


# With `pause`, the page's CSS animations are paused first: that measures the bridge
# itself rather than the bridge competing with software painting of the animations.
BRIDGE_BENCH = """
const [pause, done] = arguments;
document.getAnimations().forEach((a) => (pause ? a.pause() : a.play()));
const b = window.__TESSARY__;
const scale = pause ? 1 : 0.1;
const rate = async (n, fn) => { n = Math.max(20, Math.round(n * scale)); const t = performance.now(); for (let i = 0; i < n; i++) await fn(); return n / ((performance.now() - t) / 1000); };
(async () => {
  await rate(300, () => b.invoke('shell:window.is_maximized', {}));
  const shell = await rate(3000, () => b.invoke('shell:window.is_maximized', {}));
  const notFound = await rate(3000, () => b.invoke('no_such_command', {}).catch(() => {}));
  const command = await rate(1000, () => b.invoke('get_system_info', {}));
  const count = 10000;
  let next = 0, inOrder = true, end = -1;
  const t = performance.now();
  await new Promise((resolve) => {
    const id = b.transformCallback((p) => {
      if ('end' in p) { end = p.end; b.unregisterCallback(id); resolve(); return; }
      if (p.index !== next || p.message.log !== 'record ' + next) inOrder = false;
      next++;
    });
    b.invoke('shell:bench.channel', {count, onProgress: '__CHANNEL__:' + id});
  });
  const channel = count / ((performance.now() - t) / 1000);
  done({shell, notFound, command, channel, inOrder: inOrder && next === count && end === count});
})();
"""


def app_bridge(app):
    driver = Driver(env=dict(os.environ, TESSARY_BENCH="1"))
    try:
        s = driver.session(app)
        s.js_async("const d = arguments[0]; const c = () => document.readyState === 'complete' ? d() : setTimeout(c, 20); c();")
        s.cmd("POST", "/timeouts", {"script": 600000})
        figures = {"paused": s.js_async(BRIDGE_BENCH, True, timeout=600),
                   "running": s.js_async(BRIDGE_BENCH, False, timeout=600)}
        try:
            s.js_async("window.__TESSARY__.invoke('shell:window.close', {label: 'main'}); arguments[0]();")
        except WebDriverError:
            pass
        return figures
    finally:
        driver.stop()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--app", required=True)
    ap.add_argument("--floor", required=True)
    ap.add_argument("--dist", required=True)
    ap.add_argument("--runs", type=int, default=7)
    args = ap.parse_args()

    app_env = dict(os.environ, TESSARY_BENCH="1")
    app_cmd, floor_cmd = [args.app], [args.floor, args.dist]
    # Warm the page cache for both, then alternate so drift hits both alike.
    one_start(app_cmd, "tessary-ready", app_env)
    one_start(floor_cmd, "ready", os.environ)
    app_runs, floor_runs = [], []
    for _ in range(args.runs):
        app_runs.append(one_start(app_cmd, "tessary-ready", app_env))
        floor_runs.append(one_start(floor_cmd, "ready", os.environ))

    def med(runs, i):
        return statistics.median(r[i] for r in runs)

    a_t, f_t = med(app_runs, 0), med(floor_runs, 0)
    a_rss, f_rss = med(app_runs, 1), med(floor_runs, 1)
    a_pss, f_pss = med(app_runs, 2), med(floor_runs, 2)
    print(f"start-up to page ready (median of {args.runs})   app {a_t * 1000:7.0f} ms   floor {f_t * 1000:7.0f} ms"
          f"   ratio {a_t / f_t:.3f}   (goal <= 1.05)")
    print(f"peak summed RSS of the process tree          app {a_rss / 1024:7.1f} MB   floor {f_rss / 1024:7.1f} MB"
          f"   ratio {a_rss / f_rss:.3f}   (goal <= 1.10)")
    print(f"peak summed PSS of the process tree          app {a_pss / 1024:7.1f} MB   floor {f_pss / 1024:7.1f} MB"
          f"   ratio {a_pss / f_pss:.3f}   (goal <= 0.90)")

    bridge = app_bridge(args.app)
    for state in ("paused", "running"):
        b = bridge[state]
        floor_rt = floor_round_trips(args.floor, args.dist, state == "paused", 3000 if state == "paused" else 300)
        print(f"-- bridge, page animations {state}")
        print(f"sequential round trips/s, shell operation     app {b['shell']:7.0f}      floor {floor_rt:7.0f}"
              f"      ratio {b['shell'] / floor_rt:.3f}   (goal >= 2500/s)")
        print(f"sequential round trips/s, unknown command     app {b['notFound']:7.0f}")
        print(f"sequential round trips/s, get_system_info     app {b['command']:7.0f}   (worker pool + disk probe)")
        print(f"channel records/s (10,000 records)            app {b['channel']:7.0f}      in order: {b['inOrder']}"
              f"   (goal >= 100000/s)")


if __name__ == "__main__":
    main()
