"""Loopback stand-ins for the services the installer talks to, on the addresses an e2e
build was configured with (read back from its CMakeCache.txt):

- the relay over HTTPS, answering GET /v1/models by key;
- the GitHub REST API (latest release of the CC Switch repository) over HTTPS;
- GitHub's release downloads over HTTPS;
- four download mirrors in prefix form ("<prefix><complete GitHub address>").

The release carries the macOS disk-image stand-in, or for a Linux build the AppImage
stand-in: a small real program (ELF with the AppImage marker) that records the arguments
it is started with, like CC Switch handing a link on to its running window.

The HTTPS certificate comes from a throw-away CA created per run (openssl); the e2e build
trusts that CA through its EXTRA_CA_FILE setting, nothing else does. Every request is
recorded, and the test steers failures through a few switches.
"""
import errno
import gzip
import hashlib
import io
import json
import os
import random
import re
import ssl
import subprocess
import tarfile
import tempfile
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit

ACCEPTED_KEY = "sk-e2e-velora-0123456789abcdef"
RELEASE_TAG = "v3.20.0"
APP_BUNDLE = "CC Switch.app"
IMAGE_SIZE = 3 * 1024 * 1024  # payload bytes inside the disk-image stand-in
# Where the AppImage stand-in records its calls (the format of fakes.py: count, then each
# argument, NUL-terminated) and the process ids of its window instances.
STANDIN_RECORDS_VAR = "CCSWITCH_STANDIN_RECORDS"
STANDIN_PIDS_VAR = "CCSWITCH_STANDIN_PIDS"


class PortTaken(RuntimeError):
    pass


# ---------------------------------------------------------------- build settings

def read_cache(build_dir):
    values = {}
    with open(os.path.join(build_dir, "CMakeCache.txt"), encoding="utf-8") as f:
        for line in f:
            m = re.match(r"^([A-Za-z0-9_]+):[A-Z]+=(.*)$", line.rstrip("\n"))
            if m:
                values[m.group(1)] = m.group(2)
    return values


class Settings:
    """The addresses and names an e2e build carries."""

    def __init__(self, build_dir):
        c = read_cache(build_dir)
        self.build_dir = os.path.abspath(build_dir)
        self.app = os.path.join(self.build_dir, "tessary-installer")
        self.target_os = c["TESSARY_TARGET_OS"]
        self.arch = c.get("TESSARY_TARGET_ARCH", "x86_64")
        self.relay_host = c["RELAY_API_HOST"]
        self.endpoint = f"https://{self.relay_host}/v1"
        self.homepage = f"https://{self.relay_host}"
        self.api_base = c["GITHUB_API_BASE"].rstrip("/")
        self.web_base = c["GITHUB_WEB_BASE"].rstrip("/")
        self.prefixes = c["GITHUB_PROXY_PREFIXES"].split(";")
        self.repo = c["CCSWITCH_REPO"]
        self.fallback_version = c["CCSWITCH_FALLBACK_VERSION"]
        self.ca_file = c["EXTRA_CA_FILE"]
        self.applications = c["TESSARY_APPLICATIONS_DIR"]
        # The app takes its OS tools from this fixed folder (a link to the current fakes).
        self.tools_dir = c.get("TESSARY_TOOLS_DIR", "")
        self.store_host = c["STORE_WEB_HOST"]
        for name, url in [("GITHUB_API_BASE", self.api_base), ("GITHUB_WEB_BASE", self.web_base),
                          ("RELAY_API_HOST", self.homepage)] + [(f"prefix {p}", p) for p in self.prefixes]:
            if urlsplit(url).hostname not in ("127.0.0.1", "localhost"):
                raise SystemExit(f"{build_dir}: {name} is not a loopback address: {url}")

    def asset_name(self):
        if self.target_os == "linux":
            return f"CC-Switch-{RELEASE_TAG}-Linux-{self.arch}.AppImage"
        return f"CC-Switch-{RELEASE_TAG}-macOS.dmg"

    def asset_path(self):
        return f"/{self.repo}/releases/download/{RELEASE_TAG}/{self.asset_name()}"

    def asset_url(self):
        return self.web_base + self.asset_path()

    def release_api_path(self):
        return f"/repos/{self.repo}/releases/latest"


# ---------------------------------------------------------------- certificates

def make_test_ca(folder):
    """A CA and a server certificate for 127.0.0.1/localhost; returns (ca, cert, key)."""
    os.makedirs(folder, exist_ok=True)
    p = lambda n: os.path.join(folder, n)  # noqa: E731
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    run = lambda *a: subprocess.run(["openssl", *a], check=True, capture_output=True)  # noqa: E731
    run("req", "-x509", *ec, "-keyout", p("ca.key"), "-out", p("ca.pem"), "-days", "2",
        "-subj", "/CN=Tessary e2e test CA",
        "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    run("req", *ec, "-keyout", p("server.key"), "-out", p("server.csr"), "-subj", "/CN=127.0.0.1")
    with open(p("server.ext"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
                "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n")
    run("x509", "-req", "-in", p("server.csr"), "-CA", p("ca.pem"), "-CAkey", p("ca.key"),
        "-CAcreateserial", "-out", p("server.pem"), "-days", "2", "-extfile", p("server.ext"))
    return p("ca.pem"), p("server.pem"), p("server.key")


# ---------------------------------------------------------------- disk image stand-in

def make_image():
    """The disk-image stand-in: a gzip'd tar holding CC Switch.app (with enough payload to
    watch a download progress) and the customary Applications link. The fake hdiutil
    unpacks it at the mount point."""
    buf = io.BytesIO()
    payload = random.Random(7).randbytes(IMAGE_SIZE)
    files = {
        f"{APP_BUNDLE}/Contents/Info.plist":
            b'<?xml version="1.0"?><plist version="1.0"><dict><key>CFBundleIdentifier</key>'
            b"<string>com.ccswitch.desktop</string></dict></plist>\n",
        f"{APP_BUNDLE}/Contents/MacOS/cc-switch": payload,
    }
    with tarfile.open(fileobj=buf, mode="w", format=tarfile.GNU_FORMAT) as tar:
        for name, data in files.items():
            info = tarfile.TarInfo(name)
            info.size = len(data)
            info.mode = 0o755
            tar.addfile(info, io.BytesIO(data))
        link = tarfile.TarInfo("Applications")
        link.type = tarfile.SYMTYPE
        link.linkname = "/Applications"
        tar.addfile(link)
    return gzip.compress(buf.getvalue(), compresslevel=1, mtime=0)


# ---------------------------------------------------------------- AppImage stand-in

APPIMAGE_SOURCE = r"""
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

int main(int argc, char **argv) {
  const char *records = getenv("%(records)s");
  FILE *f = records ? fopen(records, "a") : NULL;
  if (f) {
    fprintf(f, "%%d", argc - 1);
    fputc(0, f);
    for (int i = 1; i < argc; i++) { fputs(argv[i], f); fputc(0, f); }
    fclose(f);
  }
  /* A link goes to the running window: this instance is done. */
  if (argc > 1) return 0;
  const char *pids = getenv("%(pids)s");
  FILE *p = pids ? fopen(pids, "a") : NULL;
  if (p) { fprintf(p, "%%ld\n", (long)getpid()); fclose(p); }
  sleep(120); /* the window, until the suite ends it */
  return 0;
}
"""


def make_appimage():
    """The AppImage stand-in: compiled here, bytes 8..10 of the ELF header set to the
    type-2 AppImage marker "AI\x02" (padding the kernel ignores), and some payload after
    the program so the download is more than a few packets."""
    with tempfile.TemporaryDirectory(prefix="tessary-e2e-appimage-") as d:
        src, exe = os.path.join(d, "standin.c"), os.path.join(d, "standin")
        with open(src, "w") as f:
            f.write(APPIMAGE_SOURCE % {"records": STANDIN_RECORDS_VAR, "pids": STANDIN_PIDS_VAR})
        subprocess.run(["cc", "-O2", "-o", exe, src], check=True, capture_output=True)
        with open(exe, "rb") as f:
            data = bytearray(f.read())
    data[8:11] = b"AI\x02"
    return bytes(data) + random.Random(11).randbytes(512 * 1024)


# ---------------------------------------------------------------- servers

class _Server(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, addr, handler, standins, name, tls):
        self.standins = standins
        self.name = name
        self.tls = tls
        super().__init__(addr, handler)

    def finish_request(self, request, client_address):
        # The TLS handshake happens in the request's own thread, never in the accept loop.
        if self.tls is not None:
            try:
                request = self.tls.wrap_socket(request, server_side=True)
            except (ssl.SSLError, OSError):
                return
        super().finish_request(request, client_address)

    def handle_error(self, request, client_address):
        pass  # a client that hangs up mid-answer is no news


class _Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        s = self.server.standins
        s.record(self.server.name, self)
        try:
            s.route(self.server.name, self)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass

    def send_body(self, status, body, content_type="application/json"):
        if isinstance(body, (dict, list)):
            body = json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


class StandIns:
    def __init__(self, settings, cert_dir):
        self.settings = settings
        self.ca_file, cert, key = make_test_ca(cert_dir)
        self.tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.tls.load_cert_chain(cert, key)
        self.image = make_appimage() if settings.target_os == "linux" else make_image()
        self.image_sha256 = hashlib.sha256(self.image).hexdigest()
        self.lock = threading.Lock()
        self.requests = []
        self.servers = {}
        # Switches the scenarios turn.
        self.accepted_key = ACCEPTED_KEY
        self.failing_downloads = set()  # server names whose download answers 502
        self.download_gate = None        # threading.Event: a download pauses halfway until set
        self.download_at_gate = threading.Event()
        self.wrong_digest = False        # the release promises another SHA-256 than the file's

        rh = urlsplit(settings.homepage)
        self.addresses = {"relay": (rh.hostname, rh.port or 443, True)}
        for name, base in (("github-api", settings.api_base), ("github", settings.web_base)):
            u = urlsplit(base)
            self.addresses[name] = (u.hostname, u.port or (443 if u.scheme == "https" else 80),
                                    u.scheme == "https")
        for i, prefix in enumerate(settings.prefixes, 1):
            u = urlsplit(prefix)
            self.addresses[f"mirror{i}"] = (u.hostname, u.port or (443 if u.scheme == "https" else 80),
                                            u.scheme == "https")

    # ---- life cycle ----
    def start(self, *names):
        for name in names or self.addresses:
            if name in self.servers:
                continue
            host, port, tls = self.addresses[name]
            try:
                server = _Server((host, port), _Handler, self, name, self.tls if tls else None)
            except OSError as e:
                self.stop()
                if e.errno == errno.EADDRINUSE:
                    raise PortTaken(f"stand-in '{name}' cannot listen on {host}:{port}: the address is "
                                    "already in use (another e2e run or scripts/demo.sh still running?)") from None
                raise
            threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.05},
                             name=f"standin-{name}", daemon=True).start()
            self.servers[name] = server

    def stop(self, *names):
        if self.download_gate is not None:
            self.download_gate.set()
        for name in list(names or self.servers):
            server = self.servers.pop(name, None)
            if server is not None:
                server.shutdown()
                server.server_close()

    def reset(self):
        with self.lock:
            self.requests.clear()
        self.accepted_key = ACCEPTED_KEY
        self.failing_downloads = set()
        self.download_gate = None
        self.download_at_gate = threading.Event()
        self.wrong_digest = False

    # ---- records ----
    def record(self, name, handler):
        with self.lock:
            self.requests.append({"server": name, "path": handler.path,
                                  "headers": {k.lower(): v for k, v in handler.headers.items()}})

    def requests_to(self, name):
        with self.lock:
            return [r for r in self.requests if r["server"] == name]

    # ---- answers ----
    def route(self, name, h):
        if name == "relay":
            return self.relay(h)
        if name == "github-api":
            return self.release(h, h.path)
        if name == "github":
            return self.download(h, name, h.path)
        # A mirror: the path is "/" followed by a complete GitHub address.
        upstream = h.path[1:]
        st = self.settings
        if upstream.startswith(st.api_base + "/"):
            return self.release(h, upstream[len(st.api_base):])
        if upstream.startswith(st.web_base + "/"):
            return self.download(h, name, upstream[len(st.web_base):])
        return h.send_body(404, {"message": "Not Found"})

    def relay(self, h):
        if h.path != "/v1/models":
            return h.send_body(404, {"error": {"message": "not found"}})
        if h.headers.get("Authorization") != f"Bearer {self.accepted_key}":
            return h.send_body(401, {"error": {"message": "invalid api key", "type": "invalid_request_error"}})
        return h.send_body(200, {"object": "list", "data": [
            {"id": "claude-sonnet-4-5", "object": "model"}, {"id": "gpt-5.5", "object": "model"}]})

    def release(self, h, path):
        if path != self.settings.release_api_path():
            return h.send_body(404, {"message": "Not Found"})
        st = self.settings
        base = f"{st.web_base}/{st.repo}/releases/download/{RELEASE_TAG}"
        digest = hashlib.sha256(b"another file").hexdigest() if self.wrong_digest else self.image_sha256
        others = [{"name": f"CC-Switch-{RELEASE_TAG}-Windows.msi", "browser_download_url": f"{base}/x.msi"}]
        if st.target_os == "linux":
            # What a release holds besides: the disk image, the Debian package, another processor.
            others += [{"name": f"CC-Switch-{RELEASE_TAG}-macOS.dmg", "browser_download_url": f"{base}/x.dmg"},
                       {"name": f"CC-Switch-{RELEASE_TAG}-Linux-{st.arch}.deb", "browser_download_url": f"{base}/x.deb"},
                       {"name": f"CC-Switch-{RELEASE_TAG}-Linux-aarch64.AppImage",
                        "browser_download_url": f"{base}/arm.AppImage"}]
        return h.send_body(200, {
            "tag_name": RELEASE_TAG,
            "assets": others + [
                {"name": st.asset_name(), "browser_download_url": st.asset_url(),
                 "digest": f"sha256:{digest}"},
            ]})

    def download(self, h, name, path):
        if path != self.settings.asset_path():
            return h.send_body(404, {"message": "Not Found"}, "text/plain")
        if name in self.failing_downloads:
            return h.send_body(502, b"Bad Gateway", "text/plain")
        h.send_response(200)
        h.send_header("Content-Type", "application/octet-stream")
        h.send_header("Content-Length", str(len(self.image)))
        h.end_headers()
        half = len(self.image) // 2
        chunk = 64 * 1024
        gate = self.download_gate
        for off in range(0, len(self.image), chunk):
            if gate is not None and off >= half:
                h.wfile.flush()
                self.download_at_gate.set()
                gate.wait(60)
                gate = None
            h.wfile.write(self.image[off:off + chunk])
        h.wfile.flush()

