"""Starts the real installer window (macOS form) against the loopback stand-ins and fake
macOS tools, so the whole wizard can be walked without a relay. From the project root:
python3 -m tests.e2e.demo <build dir>. Everything it creates is removed when the window
closes (or on Ctrl+C)."""
import os
import shutil
import signal
import subprocess
import sys
import tempfile

from tests.e2e.fakes import Fakes
from tests.e2e.standins import ACCEPTED_KEY, PortTaken, Settings, StandIns


def main():
    settings = Settings(sys.argv[1])
    root = tempfile.mkdtemp(prefix="tessary-demo-")
    standins = None
    app = None
    try:
        standins = StandIns(settings, os.path.join(root, "ca"))
        shutil.copyfile(standins.ca_file, settings.ca_file)
        standins.start()
        fakes = Fakes(root, settings.target_os, tools_dir=settings.tools_dir)
        shutil.rmtree(settings.applications, ignore_errors=True)
        os.makedirs(settings.applications)
        tmp = os.path.join(root, "tmp")
        home = os.path.join(root, "home")
        os.makedirs(tmp)
        os.makedirs(home)
        env = {k: v for k, v in os.environ.items() if "proxy" not in k.lower()}
        env.update(fakes.env(), HOME=home, TMPDIR=tmp)
        print(f"""demo: the relay stand-in accepts the API key

    {ACCEPTED_KEY}

  (any other key is refused with HTTP 401). Relay {settings.endpoint}, GitHub and its four
  mirrors on 127.0.0.1; CC Switch is "installed" into {settings.applications}; the macOS
  tools are fakes that record their calls. Close the window to end the demo.""", flush=True)
        app = subprocess.Popen([settings.app], env=env)
        app.wait()
        print("\ndemo: what the installer asked of the system:")
        for tool, calls in fakes.all_calls().items():
            for call in calls:
                print(f"  {tool} {' '.join(call)}")
        for link in fakes.url_handler.links():
            print(f"  (web link handed to the desktop) {link}")
        return app.returncode
    except PortTaken as e:
        print(f"demo: {e}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        return 130
    finally:
        if app is not None and app.poll() is None:
            app.send_signal(signal.SIGTERM)
            try:
                app.wait(timeout=5)
            except subprocess.TimeoutExpired:
                app.kill()
        if standins is not None:
            standins.stop()
        shutil.rmtree(root, ignore_errors=True)
        shutil.rmtree(settings.applications, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
