"""A stand-in for the desktop's handler of web links: in a private XDG tree, a desktop
entry made the default for http and https whose program records each address it is given
and opens nothing. The application reaches it as it reaches the real handler (GIO's
default application for the scheme) when it runs with env()."""
import os
import shlex

ENTRY = "tessary-test-links.desktop"


class UrlHandler:
    def __init__(self, xdg):
        """Builds the tree in the folder `xdg` (data/ and config/ below it), which may
        exist; the application may add entries of its own there."""
        self.data = os.path.join(xdg, "data")
        self.config = os.path.join(xdg, "config")
        self._links = os.path.join(xdg, "links")
        program = os.path.join(xdg, "open-link")
        apps = os.path.join(self.data, "applications")
        os.makedirs(apps)
        os.makedirs(self.config)
        with open(program, "w") as f:
            f.write(f"#!/bin/sh\nprintf '%s\\n' \"$1\" >> {shlex.quote(self._links)}\n")
        os.chmod(program, 0o755)
        with open(os.path.join(apps, ENTRY), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Test link recorder\nNoDisplay=true\n"
                    f"Exec={program} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n")
        with open(os.path.join(self.config, "mimeapps.list"), "w") as f:
            f.write(f"[Default Applications]\nx-scheme-handler/http={ENTRY}\nx-scheme-handler/https={ENTRY}\n")

    def env(self):
        """What the application's environment needs to reach this handler."""
        return {"XDG_DATA_HOME": self.data, "XDG_CONFIG_HOME": self.config}

    def links(self):
        """Every address handed to the handler so far, in order."""
        try:
            with open(self._links, encoding="utf-8", errors="replace") as f:
                text = f.read()
        except FileNotFoundError:
            return []
        return text.split("\n")[:-1]  # a line still being written has no newline yet
