"""Fake operating-system tools for the app process, and the system URL handler.

Each fake is a small bash script in a private bin folder placed first on the app's PATH.
It records every call (argument count, then each argument, NUL-terminated, the format of
tests/support/fake_tools) in <records>/<name>.calls and then acts like the real tool as far
as the installer relies on it:

macOS   hdiutil attach unpacks the disk-image stand-in at the mount point, detach empties
        it; codesign verifies (exit 0); cp is the real cp; xattr succeeds; open launches the
        CC Switch stand-in (ccswitch_standin.py) for a bundle and hands it ccswitch:// links
        (open -a <bundle> <link>).
Windows winget answers --version, and install either succeeds or fails with output that
        holds no "already installed" marker; reg.exe finds the Store; rundll32.exe succeeds and
        hands ccswitch:// links to the CC Switch stand-in.
Linux   form: no fakes; the real xdg-mime, xdg-open, update-desktop-database and setsid
        work in the private XDG tree below.
All     the desktop's URL handler (tests/pylib/url_handler.py, in the private XDG tree),
        which the shell reaches via gtk_show_uri_on_window; it records the addresses.
"""
import os
import shlex

from tests.pylib.url_handler import UrlHandler

HEADER = """#!/bin/bash
export PATH=/usr/local/bin:/usr/bin:/bin
ccswitch() {{ python3 {standin} {state} "$@"; }}
{{ printf '%s\\0' "$#"; for a in "$@"; do printf '%s\\0' "$a"; done; }} >> {calls}
"""

MAC = {
    "hdiutil": r"""
case "$1" in
  attach)
    mp=""; image="${@: -1}"
    while [ $# -gt 0 ]; do [ "$1" = -mountpoint ] && mp="$2"; shift; done
    if [ -z "$mp" ] || ! tar -xzf "$image" -C "$mp" 2>/dev/null; then
      echo "hdiutil: attach failed - image not recognized" >&2; exit 1
    fi ;;
  detach)
    mp="${@: -1}"
    case "$mp" in */ccswitch-dmg-mount) [ -d "$mp" ] && find "$mp" -mindepth 1 -delete ;; esac
    exit 0 ;;
  *) exit 1 ;;
esac
""",
    "codesign": 'case " $* " in *" --verify "*) exit 0 ;; *) exit 1 ;; esac\n',
    "cp": 'exec cp "$@"\n',
    "xattr": "exit 0\n",
    "open": r"""
[ "$1" = -a ] && shift 2  # open -a <the verified CC Switch> <link>
case "$1" in
  ccswitch://*) ccswitch link "$1"; exit $? ;;
  *.app) ccswitch launch; exit $? ;;
esac
exit 0
""",
}

# A failed winget run without any of the "already installed / no upgrade" markers; longer
# than the 160 characters the installer quotes back.
WINGET_FAIL_OUT = ("  Failed when searching source: msstore\n  An unexpected error occurred while "
                   "executing the command:\n")
WINGET_FAIL_ERR = ("  0x8a15000f : Data required by the source is missing; the Microsoft Store source "
                   "could not be reached from this account   \n")

WINGET = {
    "success": r"""
case "$1" in
  --version) echo "v1.9.25180"; exit 0 ;;
  install) printf '已找到 Codex [9PLM9XGG6VKS] 版本 Unknown\n正在开始安装程序包...\n已成功安装\n'; exit 0 ;;
esac
exit 1
""",
    "failure": f"""
case "$1" in
  --version) echo "v1.9.25180"; exit 0 ;;
  install) printf '%s' {shlex.quote(WINGET_FAIL_OUT)}; printf '%s' {shlex.quote(WINGET_FAIL_ERR)} >&2; exit 1 ;;
esac
exit 1
""",
}

WIN = {
    "reg.exe": 'if [ "$1" = query ] && [ "$2" = "HKCR\\ms-windows-store" ]; then exit 0; fi\nexit 1\n',
    "rundll32.exe": 'case "$2" in ccswitch://*) ccswitch link "$2"; exit $? ;; esac\nexit 0\n',
}


def _write(path, text):
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, 0o755)


class Fakes:
    def __init__(self, root, form, winget="success", tools_dir=""):
        self.bin = os.path.join(root, "bin")
        self.records = os.path.join(root, "records")
        self.xdg = os.path.join(root, "xdg")
        self.ccswitch = os.path.join(root, "ccswitch-state")  # the CC Switch stand-in's state
        os.makedirs(self.bin)
        os.makedirs(self.records)
        if form == "macos":
            tools = dict(MAC)
        elif form == "windows":
            tools = {**WIN, "winget": WINGET[winget]}
        else:
            tools = {}
        if tools_dir:
            # The build takes hdiutil, codesign, cp, xattr, open, reg.exe and rundll32.exe from
            # this fixed folder by path (winget still comes from PATH): point it at this bin.
            if os.path.islink(tools_dir) or os.path.exists(tools_dir):
                os.unlink(tools_dir)
            os.makedirs(os.path.dirname(tools_dir), exist_ok=True)
            os.symlink(self.bin, tools_dir)
        for name, body in tools.items():
            calls = shlex.quote(os.path.join(self.records, name + ".calls"))
            standin = shlex.quote(os.path.join(os.path.dirname(os.path.abspath(__file__)), "ccswitch_standin.py"))
            header = HEADER.format(calls=calls, standin=standin, state=shlex.quote(self.ccswitch))
            _write(os.path.join(self.bin, name), header + body)
        self.url_handler = UrlHandler(self.xdg)

    def env(self):
        """What the app process needs to reach these fakes instead of the real tools."""
        return {"PATH": f"{self.bin}:/usr/local/bin:/usr/bin:/bin", **self.url_handler.env()}

    def calls(self, name):
        """argv[1:] of every call of `name`, in order."""
        try:
            with open(os.path.join(self.records, name + ".calls"), "rb") as f:
                fields = f.read().split(b"\0")
        except FileNotFoundError:
            return []
        out, i = [], 0
        while i < len(fields) - 1:
            n = int(fields[i])
            out.append([x.decode("utf-8", "replace") for x in fields[i + 1:i + 1 + n]])
            i += 1 + n
        return out

    def all_calls(self):
        """(tool, argv[1:]) of every recorded call across tools, in no particular order."""
        names = sorted(f[:-6] for f in os.listdir(self.records) if f.endswith(".calls"))
        return {name: self.calls(name) for name in names}
