#!/usr/bin/python3
"""A person with a screen reader uses the real client: everything here goes through the
desktop's accessibility bus (AT-SPI, read and driven with pyatspi), nothing through the
client's test hooks. The demo service is the one the client talks to; Bob speaks to it
directly over its REST API.

The journey: sign in with the password, open Bob's chat by its row's action, read the newest
message (sender, text with its line break, kind) from the tree, type an answer into the
compose box and send it with the send control's action (sender, text and the "未读" mark read
back), open Bob's message's menu, reply to it and read the quote back; hear Bob's next message
announced in the open chat and one in the group announced as an alert; open Bob's picture in
the viewer and close it with its button; find an older message with the history search and
open it; create a group with Bob from the "+" menu (the member row checked by its action);
forward Bob's message to that group; open the settings, flip a switch, sign out; after each
step the object holding the focus is read too.

It starts an X server and a session bus of its own (the accessibility bus is started on that
one as on a desktop), so:  /usr/bin/python3 atspi_journey.py --client build/debug/nalvo_chat
"""

import argparse
import hashlib
import json
import os
import random
import ssl
import struct
import subprocess
import sys
import tempfile
import time
import urllib.request
import uuid
import zlib

pyatspi = None  # imported once the bus is up: it finds the accessibility bus through it
GLib = None

HERE = os.path.dirname(os.path.abspath(__file__))
SERVICE = os.path.join(os.path.dirname(HERE), "fakeservice", "server.py")


class Failure(Exception):
    pass


def pump():
    """Lets the bus client take in the events that came (they keep its cache of names and
    descriptions up to date, as they do a screen reader's)."""
    context = GLib.MainContext.default()
    while context.iteration(False):
        pass


def wait(what, probe, timeout=30.0):
    """Polls probe, taking in the events that came between the polls, until it gives a value."""
    end = time.monotonic() + timeout
    while True:
        pump()
        try:
            value = probe()
        except Failure:
            raise
        except Exception:  # an object that went away while being read: look again
            value = None
        if value:
            return value
        if time.monotonic() > end:
            raise Failure("timed out waiting for " + what)
        time.sleep(0.1)


def states(obj):
    return {pyatspi.stateToString(s) for s in obj.getState().getStates()}


def children(obj):
    for i in range(obj.childCount):
        child = obj.getChildAtIndex(i)
        if child is not None:
            yield child


def find_all(root, pred, limit=400):
    """Depth first; rows of long lists are not entered beyond the first few hundred objects."""
    found, stack, seen = [], [root], 0
    while stack and seen < limit * 20:
        obj = stack.pop()
        seen += 1
        try:
            if pred(obj):
                found.append(obj)
            if obj.getRole() != pyatspi.ROLE_LIST_ITEM:
                stack.extend(reversed(list(children(obj))))
        except Exception:
            continue
    return found


def find(root, role, name=None, contains=None):
    def pred(o):
        return (o.getRole() == role and (name is None or o.name == name)
                and (contains is None or contains in o.name) and "showing" in states(o))
    hits = find_all(root, pred)
    return hits[0] if hits else None


def focused(app):
    hits = find_all(app, lambda o: "focused" in states(o))
    return hits


def path(obj):
    """Where an object sits, for failure messages: its role and name and its ancestors'."""
    parts = []
    while obj is not None and len(parts) < 12:
        parts.append("%s %r" % (obj.getRoleName(), obj.name))
        obj = obj.parent
    return " < ".join(parts)


def act(obj, action):
    a = obj.queryAction()
    names = [a.getName(i) for i in range(a.nActions)]
    if action not in names:
        raise Failure("%s %r offers %s, not %s" % (obj.getRoleName(), obj.name, names, action))
    a.doAction(names.index(action))


def set_text(obj, text):
    obj.queryEditableText().setTextContents(text)


def text_of(obj):
    t = obj.queryText()
    return t.getText(0, t.characterCount)


def rest(base, ca, path, body, token=None):
    request = urllib.request.Request(base + path, data=json.dumps(body).encode(), method="POST")
    request.add_header("Content-Type", "application/json")
    if token:
        request.add_header("Authorization", "Bearer " + token)
    with urllib.request.urlopen(request, context=ssl.create_default_context(cafile=ca), timeout=30) as answer:
        return json.loads(answer.read() or b"{}")


def png(width, height, rgb):
    """A plain one-colour PNG, written here so that the picture is nobody's sample file."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    rows = b"".join(b"\x00" + bytes(rgb) * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def send_picture(base, ca, token, conversation, data):
    """Uploads a picture as a phone client does (register, PUT the bytes, complete) and sends it."""
    init = rest(base, ca, "/v1/attachments/init",
                {"file_name": "hill.png", "media_type": "image/png", "byte_size": str(len(data)),
                 "sha256": hashlib.sha256(data).hexdigest(), "encryption_key_id": "android-%s" % uuid.uuid4(),
                 "encryption_nonce": "0" * 24, "encryption_auth_tag": "0" * 32}, token)
    put = urllib.request.Request(init["upload_url"], data=data, method="PUT")
    put.add_header("Content-Type", "image/png")
    with urllib.request.urlopen(put, context=ssl.create_default_context(cafile=ca), timeout=30):
        pass
    aid = init["attachment"]["id"]
    rest(base, ca, "/v1/attachments/%s/complete" % aid, {}, token)
    rest(base, ca, "/v1/conversations/%s/messages" % conversation,
         {"client_message_id": "atspi-pic", "content_type": "image", "content": "[图片]", "attachment_ids": [aid]},
         token)


class Journey:
    def __init__(self, client, work):
        self.steps = []
        self.service = subprocess.Popen(["/usr/bin/python3", "-u", SERVICE, "--demo", "--workdir",
                                         os.path.join(work, "demo")],
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        ready = json.loads(self.service.stdout.readline())
        self.base = "https://127.0.0.1:%d" % ready["https_port"]
        self.ca = ready["ca"]
        env = dict(os.environ)
        env.update({
            "QT_QPA_PLATFORM": "xcb",
            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
            "LOCALAPPDATA": os.path.join(work, "alice"),
            "NALVO_TEST_SERVICE_ORIGIN": self.base,
            "NALVO_TEST_REALTIME_PORT": str(ready["realtime_port"]),
            "NALVO_TEST_CA_FILE": self.ca,
            # The display's keymap library copies names with strndup out of buffers without a
            # terminating zero, which is sound; the strict string check reads on and reports it.
            "ASAN_OPTIONS": env.get("ASAN_OPTIONS", "") + ":detect_leaks=0:strict_string_checks=0",
        })
        self.client = subprocess.Popen([client], env=env, stdout=subprocess.DEVNULL)

    def close(self):
        for p in (self.client, self.service):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait(10)

    def step(self, name):
        self.steps.append((name, time.monotonic()))
        print("step:", name, flush=True)

    def app(self):
        desktop = pyatspi.Registry.getDesktop(0)
        for a in children(desktop):
            try:
                if a.get_process_id() == self.client.pid:
                    return a
            except Exception:
                continue
        return None

    def focus_is(self, app, role, name=None, contains=None):
        """The one object holding the focus is of that role, or one of those roles (and name)."""
        roles = role if isinstance(role, tuple) else (role,)
        def probe():
            hits = focused(app)
            if len(hits) != 1:
                return None
            o = hits[0]
            ok = o.getRole() in roles and (name is None or o.name == name) and (contains is None or contains in o.name)
            return o if ok else None
        try:
            return wait("the focus on %s %s" % (role, name or contains or ""), probe, 10)
        except Failure:
            hits = focused(app)
            raise Failure("the focus should be on %s %r; focused now: %s" % (
                role, name or contains, [path(h) for h in hits]))

    def said(self):
        """What the objects that showed themselves say: (role, name) of the notices and alerts."""
        out = []
        for source in list(self.heard):
            try:
                role, name = source if isinstance(source, tuple) else (source.getRole(), source.name)
                if role in (pyatspi.ROLE_NOTIFICATION, pyatspi.ROLE_ALERT):
                    out.append((role, name))
            except Exception:
                continue
        # A region that speaks again says its new words in the name's change event itself: read
        # from the event, they stay what was said even when the region has spoken again since.
        for i, (source, name) in enumerate(list(self.renamed)):
            if i not in self.renamed_roles:
                try:
                    self.renamed_roles[i] = source.getRole()  # asked once: a role does not change
                except Exception:
                    continue
            if self.renamed_roles[i] in (pyatspi.ROLE_NOTIFICATION, pyatspi.ROLE_ALERT) and isinstance(name, str):
                out.append((self.renamed_roles[i], name))
        return out

    def hears(self, what, role, text):
        """Waits for an announcement of that role whose words contain text."""
        try:
            return wait(what, lambda: any(r == role and text in name for r, name in self.said()), 30)
        except Failure:
            raise Failure("%s: heard only %s" % (what, self.said()))

    def run(self):
        # Bob writes first, with a line break, before Alice's client starts.
        bob = rest(self.base, self.ca, "/v1/auth/login/password",
                   {"identifier": "bob", "password": "demo-bob", "device_id": "atspi", "device_name": "atspi",
                    "platform": "linux"})["access_token"]
        rest(self.base, self.ca, "/v1/conversations/c-u1-u2/messages",
             {"client_message_id": "atspi-1", "content_type": "text", "content": "明早见\n带上水"}, bob)

        # Listening as a screen reader does: the client then tells what changes (a row's mark),
        # what it announces (a live region or an alert that shows, with what it says) and which
        # rows come.
        changed = []
        pyatspi.Registry.registerEventListener(lambda e: changed.append((e.type, e.source)),
                                               "object:property-change:accessible-description")
        # What showed is read at once (a toast may be gone two seconds later), else while
        # waiting: a call back to the client from inside the handler may time out on a loaded
        # machine, and the event would be lost.
        heard = []
        def hear(e):
            if e.detail1 != 1:
                return
            try:
                heard.append((e.source.getRole(), e.source.name))
            except Exception:
                heard.append(e.source)
        pyatspi.Registry.registerEventListener(hear, "object:state-changed:showing")
        added = []
        pyatspi.Registry.registerEventListener(lambda e: added.append(e.source), "object:children-changed:add")
        renamed = []
        pyatspi.Registry.registerEventListener(lambda e: renamed.append((e.source, e.any_data)),
                                               "object:property-change:accessible-name")
        self.heard = heard
        self.renamed = renamed
        self.renamed_roles = {}
        self.bob = bob

        self.step("sign in")
        def client_or_its_end():
            if self.client.poll() is not None:
                raise Failure("the client ended with %s before it showed" % self.client.returncode)
            return self.app()
        app = wait("the client on the accessibility bus", client_or_its_end, 60)
        account = wait("the account field", lambda: find(app, pyatspi.ROLE_TEXT, "手机号 / 账号"), 60)
        set_text(account, "alice")
        password = find(app, pyatspi.ROLE_PASSWORD_TEXT, "密码") or find(app, pyatspi.ROLE_TEXT, "密码")
        if password is None:
            raise Failure("no password field named 密码")
        set_text(password, "demo-alice")
        act(wait("the sign-in button", lambda: find(app, pyatspi.ROLE_PUSH_BUTTON, "登录")), "Press")

        self.step("open Bob's chat by its row")
        # The row tells the last message (the list may be refreshed meanwhile: the row is looked
        # up again until it does).
        def bobs_row():
            row = find(app, pyatspi.ROLE_LIST_ITEM, "Bob")
            return row if row is not None and "带上水" in row.description else None
        try:
            row = wait("Bob's conversation row telling the last message", bobs_row, 60)
        except Failure:
            row = find(app, pyatspi.ROLE_LIST_ITEM, "Bob")
            raise Failure("Bob's row reads %r" % (row.description if row else None))
        act(row, "Press")
        messages = wait("the message list", lambda: find(app, pyatspi.ROLE_LIST, "消息列表"))
        newest = wait("Bob's message as the newest row",
                      lambda: messages.childCount and "带上水" in messages.getChildAtIndex(messages.childCount - 1).name
                      and messages.getChildAtIndex(messages.childCount - 1))
        if newest.name != "Bob：明早见\n带上水":
            raise Failure("the newest row reads %r" % newest.name)
        if not newest.description.startswith("文字"):
            raise Failure("the newest row's kind and time: %r" % newest.description)
        # Opening a chat puts the keyboard where one writes.
        box = self.focus_is(app, pyatspi.ROLE_TEXT, "输入消息…")

        self.step("type and send with the send control")
        set_text(box, "好的，八点见")
        act(wait("the send control", lambda: find(app, pyatspi.ROLE_PUSH_BUTTON, "发送")), "Press")
        mine = wait("the sent message as the newest row",
                    lambda: messages.getChildAtIndex(messages.childCount - 1).name == "我：好的，八点见"
                    and messages.getChildAtIndex(messages.childCount - 1))
        wait("its mark 未读 (Bob has not read it), not %r" % mine.description, lambda: "未读" in mine.description)
        # The keyboard stays where one writes; the open chat's row does not claim it too.
        self.focus_is(app, pyatspi.ROLE_TEXT, "输入消息…")
        if not any(source == mine for _, source in changed):
            raise Failure("the row's new mark was never announced")

        self.step("reply from Bob's message's menu")
        bobs = [c for c in children(messages) if c.name == "Bob：明早见\n带上水"][-1]
        act(bobs, "ShowMenu")
        menu = wait("the message menu in the tree", lambda: find(app, pyatspi.ROLE_POPUP_MENU)
                    or find(app, pyatspi.ROLE_MENU))
        item = wait("the menu's 引用 entry", lambda: find(menu, pyatspi.ROLE_MENU_ITEM, "引用"))
        act(item, "Press")
        box = self.focus_is(app, pyatspi.ROLE_TEXT, "输入消息…")
        set_text(box, "收到")
        act(find(app, pyatspi.ROLE_PUSH_BUTTON, "发送"), "Press")
        reply = wait("the reply as the newest row",
                     lambda: messages.getChildAtIndex(messages.childCount - 1).name == "我：收到"
                     and messages.getChildAtIndex(messages.childCount - 1))
        if "回复 Bob：明早见 带上水" not in reply.description:
            raise Failure("the reply's quote: %r" % reply.description)

        self.step("hear Bob's message in the open chat")
        del heard[:]
        del added[:]
        rest(self.base, self.ca, "/v1/conversations/c-u1-u2/messages",
             {"client_message_id": "atspi-2", "content_type": "text", "content": "记得带伞"}, bob)
        self.hears("Bob's message announced", pyatspi.ROLE_NOTIFICATION, "Bob：记得带伞")
        wait("the new row announced on the message list", lambda: any(a == messages for a in added))
        # The keyboard stays where one writes, and the conversation row does not claim it.
        self.focus_is(app, pyatspi.ROLE_TEXT, "输入消息…")

        self.step("hear a message in another chat")
        rest(self.base, self.ca, "/v1/conversations/g1/messages",
             {"client_message_id": "atspi-3", "content_type": "text", "content": "群里见"}, bob)
        self.hears("the group's message as an alert", pyatspi.ROLE_ALERT, "群里见")
        self.focus_is(app, pyatspi.ROLE_TEXT, "输入消息…")

        self.step("open Bob's picture and close it")
        send_picture(self.base, self.ca, bob, "c-u1-u2", png(64, 48, (30, 140, 90)))
        picture = wait("the picture as the newest row",
                       lambda: messages.getChildAtIndex(messages.childCount - 1).description.startswith("图片")
                       and messages.getChildAtIndex(messages.childCount - 1))
        act(picture, "Press")
        viewer = wait("the picture viewer", lambda: find(app, pyatspi.ROLE_DIALOG, "查看图片"))
        shown = wait("the picture in the viewer", lambda: find(viewer, pyatspi.ROLE_IMAGE, "图片"))
        wait("the picture's size read out, not %r" % shown.description, lambda: "64 × 48" in shown.description)
        self.focus_is(app, pyatspi.ROLE_IMAGE, "图片")
        for name in ("复制", "保存", "关闭"):
            button = find(viewer, pyatspi.ROLE_PUSH_BUTTON, name)
            if button is None or "focusable" not in states(button):
                raise Failure("the viewer's %s button: %s" % (name, button and sorted(states(button))))
        act(find(viewer, pyatspi.ROLE_PUSH_BUTTON, "关闭"), "Press")
        wait("the viewer closed", lambda: find(app, pyatspi.ROLE_DIALOG, "查看图片") is None)

        self.step("open a history-search result")
        act(wait("the history search", lambda: find(app, pyatspi.ROLE_PUSH_BUTTON, "查找聊天记录")), "Press")
        search = wait("the history search dialog", lambda: find(app, pyatspi.ROLE_DIALOG, "查找聊天记录"))
        field = self.focus_is(app, pyatspi.ROLE_TEXT, "搜索已加载的聊天记录")
        set_text(field, "爬山")
        hit = wait("the hit for 爬山", lambda: find(search, pyatspi.ROLE_LIST_ITEM, contains="爬山"))
        if hit.name != "Bob：周末有空吗？一起去爬山吧":
            raise Failure("the hit reads %r" % hit.name)
        act(hit, "Press")
        wait("the search closed", lambda: find(app, pyatspi.ROLE_DIALOG) is None)
        wait("the found message shown", lambda: find(messages, pyatspi.ROLE_LIST_ITEM, contains="爬山"))

        self.step("create a group with Bob")
        act(find(app, pyatspi.ROLE_PUSH_BUTTON, "加好友/群、发起群聊"), "Press")
        menu = wait("the add menu", lambda: find(app, pyatspi.ROLE_POPUP_MENU) or find(app, pyatspi.ROLE_MENU))
        act(wait("its 发起群聊 entry", lambda: find(menu, pyatspi.ROLE_MENU_ITEM, "发起群聊")), "Press")
        create = wait("the create-group dialog", lambda: find(app, pyatspi.ROLE_DIALOG, "创建群聊"))
        wait("the add menu closed", lambda: find(app, pyatspi.ROLE_POPUP_MENU) is None
             and find(app, pyatspi.ROLE_MENU) is None)
        member = wait("Bob's row", lambda: find(create, pyatspi.ROLE_LIST_ITEM, "Bob"))
        if "checked" in states(member):
            raise Failure("Bob's row before picking: %s" % sorted(states(member)))
        act(member, "Press")
        wait("Bob's row checked", lambda: "checked" in states(find(create, pyatspi.ROLE_LIST_ITEM, "Bob")))
        wait("the count", lambda: find(create, pyatspi.ROLE_LABEL, "已选择1个联系人"))
        set_text(find(create, pyatspi.ROLE_TEXT, "群名称（可留空，默认取成员名）"), "读屏群")
        del heard[:]
        act(find(create, pyatspi.ROLE_PUSH_BUTTON, "确定"), "Press")
        self.hears("the creation announced", pyatspi.ROLE_NOTIFICATION, "群聊创建成功")
        wait("the group's chat open", lambda: find(app, pyatspi.ROLE_HEADING, "读屏群"))

        self.step("forward Bob's message to the group")
        act(wait("Bob's row", lambda: find(app, pyatspi.ROLE_LIST_ITEM, "Bob")), "Press")
        messages = wait("Bob's chat", lambda: find(app, pyatspi.ROLE_LIST, "消息列表"))
        bobs = wait("Bob's umbrella message", lambda: find(messages, pyatspi.ROLE_LIST_ITEM, "Bob：记得带伞"))
        act(bobs, "ShowMenu")
        menu = wait("the message menu", lambda: find(app, pyatspi.ROLE_POPUP_MENU) or find(app, pyatspi.ROLE_MENU))
        act(wait("the menu's 转发 entry", lambda: find(menu, pyatspi.ROLE_MENU_ITEM, "转发")), "Press")
        picker = wait("the forward picker", lambda: find(app, pyatspi.ROLE_DIALOG, "转发给"))
        target = wait("the group's row", lambda: find(picker, pyatspi.ROLE_LIST_ITEM, "读屏群"))
        del heard[:]
        act(target, "Press")
        self.hears("the forward announced", pyatspi.ROLE_NOTIFICATION, "已转发给 读屏群")
        group = wait("the group's conversation row", lambda: find(app, pyatspi.ROLE_LIST_ITEM, "读屏群"))
        wait("its last message the forwarded one, not %r" % group.description,
             lambda: "记得带伞" in find(app, pyatspi.ROLE_LIST_ITEM, "读屏群").description)

        self.step("settings: flip a switch")
        act(find(app, pyatspi.ROLE_PUSH_BUTTON, "设置"), "Press")
        dialog = wait("the settings dialog", lambda: find(app, pyatspi.ROLE_DIALOG))
        if "modal" not in states(dialog):
            raise Failure("the settings dialog is not modal")
        if find(app, pyatspi.ROLE_LIST, "消息列表") is not None:
            raise Failure("the page under the dialog is still in the tree")
        switch = wait("a switch", lambda: find(dialog, pyatspi.ROLE_CHECK_BOX))
        before = "checked" in states(switch)
        act(switch, "Press")
        wait("the switch flipped", lambda: ("checked" in states(switch)) != before)

        self.step("sign out")
        act(wait("the sign-out button", lambda: find(dialog, pyatspi.ROLE_PUSH_BUTTON, "退出登录")), "Press")
        wait("the login page", lambda: find(app, pyatspi.ROLE_TEXT, "手机号 / 账号"), 60)
        # The page offers the account just used; the keyboard starts in the password field.
        self.focus_is(app, (pyatspi.ROLE_PASSWORD_TEXT, pyatspi.ROLE_TEXT), "密码")
        self.step("done")


def desktop(started):
    """An X server and a session bus of the journey's own, in the environment from here on."""
    # The other tests' X servers take the lowest free display numbers (-displayfd). One of them
    # that ends just as this one starts on the same number removes this one's socket with its
    # own, so this server takes a number far above theirs, free of any lock, and is used only
    # once it answers.
    display = None
    for attempt in range(5):
        number = random.randint(100, 899)
        if os.path.exists("/tmp/.X%d-lock" % number) or os.path.exists("/tmp/.X11-unix/X%d" % number):
            continue
        # -noreset: by default the server resets itself whenever its last client leaves (the
        # probe below, the accessibility bus's launcher), and a client connecting meanwhile on a
        # loaded machine is turned away.
        log = tempfile.NamedTemporaryFile(prefix="atspi-xvfb-", suffix=".log", delete=False)
        xvfb = subprocess.Popen(["Xvfb", ":%d" % number, "-noreset", "-nolisten", "tcp", "-screen", "0",
                                 "1400x900x24"], stdout=subprocess.DEVNULL, stderr=log)
        xvfb.log = log.name
        started.append(xvfb)
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline and xvfb.poll() is None:
            if subprocess.run(["xdpyinfo", "-display", ":%d" % number], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode == 0:
                display = ":%d" % number
                break
            time.sleep(0.1)
        if display:
            break
        xvfb.terminate()
        xvfb.wait()
        started.remove(xvfb)
        os.unlink(xvfb.log)
    if not display:
        raise RuntimeError("no X server of the journey's own answered")
    os.environ["DISPLAY"] = display
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    started.append(bus)
    os.environ["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()
    global pyatspi, GLib
    import pyatspi as atspi
    from gi.repository import GLib as glib
    pyatspi = atspi
    GLib = glib


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--client", required=True)
    args = parser.parse_args()
    start = time.monotonic()
    started = []
    with tempfile.TemporaryDirectory() as work:
        journey = None
        try:
            desktop(started)
            journey = Journey(args.client, work)
            journey.run()
        except Failure as e:
            print("FAILED at %s: %s" % (journey.steps[-1][0] if journey and journey.steps else "start", e),
                  flush=True)
            for p in started:
                if getattr(p, "log", None):
                    state = "running" if p.poll() is None else "ended with %s" % p.returncode
                    with open(p.log, errors="replace") as f:
                        print("the X server (%s) said:\n%s" % (state, f.read()[-2000:]), flush=True)
            return 1
        finally:
            if journey:
                journey.close()
            # The accessibility bus the session bus started ends with it.
            for p in reversed(started):
                p.terminate()
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
                if getattr(p, "log", None):
                    os.unlink(p.log)
    print("accessibility journey: %.1f s" % (time.monotonic() - start))
    for (name, t), nxt in zip(journey.steps, journey.steps[1:] + [("", time.monotonic())]):
        print("  %-40s %.1f s" % (name, nxt[1] - t))
    return 0


if __name__ == "__main__":
    sys.exit(main())
