#!/usr/bin/python3
"""Checks what `cmake --install` put into a prefix and starts the installed client from it.

    check_install.py <prefix> <desktop-file id>

The client is a test-hook build (the Debug tree): it is driven through its automation socket
and never reaches beyond loopback. Two starts, through the prefix's bin/ link:
  1. offscreen, with the prefix's share/ among the desktop's data folders: the installed entry
     starts this executable, so the client writes no entry of its own;
  2. on a virtual display (Xvfb), without it: the client writes its entry and icons into the
     data home, and its window carries the id as its class and the application's icon.
Exits non-zero with a message on the first failure.
"""
import json
import os
import socket
import subprocess
import sys
import tempfile
import time

from PIL import Image

SIZES = (16, 24, 32, 48, 64, 128, 256, 512)
# Processes this script started, ended on a failure.
started = []


def fail(message):
    print(f"check_install: {message}", file=sys.stderr)
    for p in started:
        p.kill()
        p.wait()
    sys.exit(1)


def check(condition, message):
    if not condition:
        fail(message)


def validate(entry):
    result = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True)
    check(result.returncode == 0 and not result.stdout.strip(),
          f"desktop-file-validate {entry}: {result.stdout}{result.stderr}")


def entry_keys(path):
    keys = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            if "=" in line and not line.startswith("["):
                key, value = line.rstrip("\n").split("=", 1)
                keys[key] = value
    return keys


def check_icons(icons, app_id):
    for size in SIZES:
        path = os.path.join(icons, "hicolor", f"{size}x{size}", "apps", f"{app_id}.png")
        check(os.path.isfile(path), f"missing icon {path}")
        with Image.open(path) as im:
            check(im.format == "PNG" and im.size == (size, size) and im.mode == "RGBA",
                  f"{path}: {im.format} {im.size} {im.mode}")


class Client:
    """The installed client, started with its own folders and an automation socket."""

    def __init__(self, prefix, work, name, env_extra):
        self.work = os.path.join(work, name)
        os.makedirs(self.work)
        path = os.path.join(self.work, "automation")
        self.server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.server.bind(path)
        self.server.listen(1)
        self.server.settimeout(0.5)
        env = dict(os.environ)
        env.update({
            "HOME": self.work,
            "XDG_DATA_HOME": os.path.join(self.work, "data"),
            "XDG_CONFIG_HOME": os.path.join(self.work, "config"),
            "LOCALAPPDATA": os.path.join(self.work, "local"),
            # No session bus: nothing of the machine's desktop is reached.
            "DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent/bus",
            # Nothing listens there: the client stays on its login page, on loopback.
            "NALVO_TEST_SERVICE_ORIGIN": "https://127.0.0.1:9",
            "NALVO_TEST_REALTIME_PORT": "9",
            "NALVO_TEST_AUTOMATION": path,
            "ASAN_OPTIONS": env.get("ASAN_OPTIONS", "") + ":detect_leaks=0",
        })
        env.update(env_extra)
        self.process = subprocess.Popen([os.path.join(prefix, "bin", "nalvo_chat")], env=env,
                                        stdout=subprocess.DEVNULL)
        started.append(self.process)
        deadline = time.time() + 120
        self.link = None
        while self.link is None:
            try:
                self.link, _ = self.server.accept()
            except socket.timeout:
                if self.process.poll() is not None or time.time() > deadline:
                    fail(f"{name}: the installed client never reached its automation socket"
                         f" (exit status {self.process.poll()})")
        self.link.settimeout(60)
        self.reader = self.link.makefile("r", encoding="utf-8")

    def ask(self, command):
        self.link.sendall((json.dumps(command) + "\n").encode())
        answer = json.loads(self.reader.readline() or "{}")
        check(answer.get("ok"), f"{command} -> {answer}")
        return answer

    def close(self):
        self.ask({"cmd": "close"})
        try:
            code = self.process.wait(60)
        except subprocess.TimeoutExpired:
            fail("the installed client did not end after its window closed")
        check(code == 0, f"the installed client ended with {code}")

    def logged(self, event, limit=60):
        log = os.path.join(self.work, "local", "NalvoChat", "notifications.log")
        deadline = time.time() + limit
        while time.time() < deadline:
            if os.path.exists(log):
                with open(log, encoding="ascii") as f:
                    if any(line.rstrip("\n").endswith(" " + event) for line in f):
                        return True
            time.sleep(0.2)
        return False


def window_class(display, app_id, limit=60):
    """The WM_CLASS and icon property of the client's window on that display (the icon is set
    just after the first frame: the window may be seen a moment before it has one)."""
    deadline = time.time() + limit
    props = ""
    while time.time() < deadline:
        tree = subprocess.run(["xwininfo", "-root", "-tree", "-display", display],
                              capture_output=True, text=True).stdout
        for line in tree.splitlines():
            if f'"{app_id}")' in line:
                window = line.split()[0]
                props = subprocess.run(["xprop", "-display", display, "-id", window, "WM_CLASS", "_NET_WM_ICON"],
                                       capture_output=True, text=True).stdout
                if "_NET_WM_ICON(CARDINAL)" in props:
                    return props
        time.sleep(0.3)
    return props


def main():
    if len(sys.argv) != 3:
        fail("usage: check_install.py <prefix> <desktop-file id>")
    prefix, app_id = os.path.abspath(sys.argv[1]), sys.argv[2]
    bundle = os.path.join(prefix, "lib", "nalvo-chat")
    exe = os.path.join(bundle, "nalvo_chat")

    # What was installed.
    check(os.path.islink(os.path.join(prefix, "bin", "nalvo_chat"))
          and os.path.realpath(os.path.join(prefix, "bin", "nalvo_chat")) == os.path.realpath(exe),
          "bin/nalvo_chat is no link to the installed executable")
    for path in (exe, os.path.join(bundle, "libnalvo_engine.so"), os.path.join(bundle, "data", "app.so"),
                 os.path.join(bundle, "data", "assets", "icons", "badge_more.ico")):
        check(os.path.isfile(path), f"missing {path}")
    check_icons(os.path.join(prefix, "share", "icons"), app_id)
    check_icons(os.path.join(bundle, "data", "icons"), app_id)
    entry = os.path.join(prefix, "share", "applications", f"{app_id}.desktop")
    check(os.path.isfile(entry), f"missing {entry}")
    validate(entry)
    keys = entry_keys(entry)
    check(keys.get("TryExec") == exe and keys.get("Exec") == exe and keys.get("Icon") == app_id
          and keys.get("StartupWMClass") == app_id, f"{entry}: {keys}")

    with tempfile.TemporaryDirectory() as work:
        # 1. Offscreen, the installed entry found: nothing of the client's own.
        client = Client(prefix, work, "installed", {
            "QT_QPA_PLATFORM": "offscreen",
            "XDG_DATA_DIRS": os.path.join(prefix, "share") + ":/usr/share",
        })
        state = client.ask({"cmd": "state"})
        check(state.get("page") and state.get("loggedIn") is False, f"the installed client shows {state}")
        check(client.logged("startup_setup_error:notification_setup_failed"),
              "the notifier's set-up never ran (no line in notifications.log)")
        own = os.path.join(client.work, "data", "applications", f"{app_id}.desktop")
        check(not os.path.exists(own), f"{own} was written although the installed entry starts this client")
        client.close()

        # 2. On a display, no installed entry in sight: the client's own entry and its window.
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1600x1000x24"],
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        started.append(xvfb)
        try:
            display = ":" + xvfb.stdout.readline().strip()
            client = Client(prefix, work, "own", {
                "QT_QPA_PLATFORM": "xcb", "DISPLAY": display, "XDG_DATA_DIRS": "/usr/share",
                # The display's keymap library copies names with strndup out of buffers that
                # hold no terminating zero, which is sound; the strict string check reads on to
                # a zero and reports an overflow.
                "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0:strict_string_checks=0"})
            props = window_class(display, app_id)
            check(props, f"no window of class {app_id} appeared on {display}")
            check(f'WM_CLASS(STRING) = "nalvo_chat", "{app_id}"' in props, f"the window's class: {props!r}")
            check("_NET_WM_ICON(CARDINAL)" in props and "Icon (48 x 48)" in props, "the window has no icon")
            check(client.logged("startup_setup_error:notification_setup_failed"), "the notifier's set-up never ran")
            own = os.path.join(client.work, "data", "applications", f"{app_id}.desktop")
            check(os.path.isfile(own), f"the client wrote no entry of its own ({own})")
            validate(own)
            check(entry_keys(own).get("TryExec") == exe, f"{own} does not start {exe}")
            check_icons(os.path.join(client.work, "data", "icons"), app_id)
            client.close()
        finally:
            xvfb.kill()
            xvfb.wait()
    print("check_install: the installed client runs; entry, icons and window class as expected")


if __name__ == "__main__":
    main()
