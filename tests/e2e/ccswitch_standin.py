#!/usr/bin/env python3
"""A stand-in of CC Switch for the end-to-end suite, driven by the fake openers.

    ccswitch_standin.py <state dir> launch          the application starts (fake `open <bundle>`)
    ccswitch_standin.py <state dir> link <url>      an import link arrives (fake open / rundll32.exe)

Like the real application it drops a link that arrives while it is still starting, keeps
one pending import request (a newer link replaces an unanswered one), and when the
"customer confirms" — a set time after the request — writes the provider row into its
SQLite store, <home>/.cc-switch/cc-switch.db, table `providers`.

The state folder holds behaviour.json ({"home", "starting", "confirm_after"}; confirm_after
null: the customer never confirms), the pending request and events.log, one line per
event: "dropped claude", "received claude", "replaced claude by codex", "confirmed codex".
"""
import json
import os
import sqlite3
import subprocess
import sys
import time
import uuid
from urllib.parse import parse_qs, urlsplit

SCHEMA = ("CREATE TABLE IF NOT EXISTS providers (id TEXT NOT NULL, app_type TEXT NOT NULL, "
          "name TEXT NOT NULL, settings_config TEXT NOT NULL, website_url TEXT, category TEXT, "
          "created_at INTEGER, sort_index INTEGER, PRIMARY KEY (id, app_type))")


def store_path(home):
    return os.path.join(home, ".cc-switch", "cc-switch.db")


def create_store(home):
    os.makedirs(os.path.join(home, ".cc-switch"), exist_ok=True)
    with sqlite3.connect(store_path(home)) as db:
        db.execute(SCHEMA)


def providers(home):
    """(app_type, name, settings_config) of every stored provider."""
    if not os.path.exists(store_path(home)):
        return []
    with sqlite3.connect(store_path(home)) as db:
        return db.execute("SELECT app_type, name, settings_config FROM providers ORDER BY created_at").fetchall()


def configure(state, home, starting=2.0, confirm_after=1.5):
    os.makedirs(state, exist_ok=True)
    with open(os.path.join(state, "behaviour.json"), "w") as f:
        json.dump({"home": home, "starting": starting, "confirm_after": confirm_after}, f)


def events(state):
    try:
        with open(os.path.join(state, "events.log")) as f:
            return [line.rstrip("\n") for line in f]
    except FileNotFoundError:
        return []


def _event(state, text):
    with open(os.path.join(state, "events.log"), "a") as f:
        f.write(text + "\n")


def _settings(app, q):
    endpoint, key = q.get("endpoint", [""])[0], q.get("apiKey", [""])[0]
    if app == "codex":
        return json.dumps({"auth": {"OPENAI_API_KEY": key},
                           "config": f'model = "{q.get("model", [""])[0]}"\nbase_url = "{endpoint}"\n'})
    base = endpoint[:-3] if endpoint.endswith("/v1") else endpoint
    return json.dumps({"env": {"ANTHROPIC_AUTH_TOKEN": key, "ANTHROPIC_BASE_URL": base}})


def main(argv):
    state, action = argv[1], argv[2]
    with open(os.path.join(state, "behaviour.json")) as f:
        b = json.load(f)
    pending = os.path.join(state, "pending.json")
    if action == "launch":
        create_store(b["home"])  # the store exists once the application has run
        with open(os.path.join(state, "started"), "w") as f:
            f.write(repr(time.time()))
        return 0
    if action == "link":
        url = argv[3]
        app = parse_qs(urlsplit(url).query).get("app", ["?"])[0]
        try:
            with open(os.path.join(state, "started")) as f:
                started = float(f.read())
        except FileNotFoundError:
            started = None
        if started is not None and time.time() - started < b["starting"]:
            _event(state, f"dropped {app}")
            return 0
        if os.path.exists(pending):
            with open(pending) as f:
                old = json.load(f)
            _event(state, f"replaced {old['app']} by {app}")
        else:
            _event(state, f"received {app}")
        token = uuid.uuid4().hex
        with open(pending, "w") as f:
            json.dump({"token": token, "app": app, "url": url}, f)
        if b["confirm_after"] is not None:
            # The customer answers later, outside the opener (which must end at once).
            subprocess.Popen([sys.executable, os.path.abspath(__file__), state, "confirm", token],
                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL, start_new_session=True, close_fds=True)
        return 0
    if action == "confirm":
        time.sleep(b["confirm_after"])
        try:
            with open(pending) as f:
                p = json.load(f)
        except FileNotFoundError:
            return 0
        if p["token"] != argv[3]:
            return 0  # replaced by a newer request: this one is gone
        q = parse_qs(urlsplit(p["url"]).query)
        create_store(b["home"])
        with sqlite3.connect(store_path(b["home"])) as db:
            db.execute("INSERT INTO providers (id, app_type, name, settings_config, created_at) "
                       "VALUES (?, ?, ?, ?, ?)",
                       (str(uuid.uuid4()), p["app"], q.get("name", [""])[0], _settings(p["app"], q),
                        int(time.time() * 1000)))
        os.remove(pending)
        _event(state, f"confirmed {p['app']}")
        return 0
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
