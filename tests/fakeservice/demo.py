"""The fake service as a local demo for scripts/run: the REST service and the realtime link in
one process, on fixed loopback ports, with a CA of its own kept in the work folder, two demo
accounts who are friends, a group and some history. Every message sent is pushed over the
realtime link to the members of its conversation, so two clients signed in as the two
accounts chat with each other.

Start:  /usr/bin/python3 server.py --demo --workdir DIR [--port 47443] [--realtime-port 47444]
It prints one JSON ready line ({"https_port", "realtime_port", "ca", "accounts"}) and then
serves until SIGTERM or SIGINT. State is in memory: a restarted service knows no session, so a
client that kept one is sent back to its login page.
"""

import asyncio
import json
import os
import secrets
import threading
import time

import realtime
import routes_translate
import tls

# The two accounts a person signs in with (printed at start), and what they see.
ACCOUNTS = [
    {"user": "u1", "login": "alice", "password": "demo-alice", "name": "Alice"},
    {"user": "u2", "login": "bob", "password": "demo-bob", "name": "Bob"},
]
DEMO_CERT_DAYS = 825


def _iso(seconds_ago):
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(time.time() - seconds_ago))


def _history():
    """A short private chat and a group chat, oldest first, ending an hour ago."""
    private = [("u2", "周末有空吗？一起去爬山吧", 26 * 3600), ("u1", "好啊，几点出发？", 26 * 3600 - 120),
               ("u2", "早上八点，地铁站见", 26 * 3600 - 60 * 5), ("u1", "没问题 👍", 3600)]
    group = [("u1", "欢迎大家加入演示群", 48 * 3600), ("u2", "大家好！", 48 * 3600 - 300),
             ("u3", "这里可以试试群聊和通知", 2 * 3600)]
    out = {}
    for cid, rows in (("c-u1-u2", private), ("g1", group)):
        msgs = []
        for seq, (sender, text, ago) in enumerate(rows, start=1):
            msgs.append({"id": "m-%s-%d" % (cid, seq), "conversation_id": cid, "sender_id": sender,
                         "sender_display_name": routes_translate.SEED_PEOPLE[sender]["display_name"],
                         "content_type": "text", "content": text, "client_message_id": "seed-%s-%d" % (cid, seq),
                         "server_sequence": seq, "created_at": _iso(ago)})
        out[cid] = msgs
    return out


def seed(state):
    """Replaces the test defaults with the demo's: no well-known tokens, tokens that differ
    from one run to the next, the accounts' passwords, the group's name and the history."""
    with state.lock:
        data = state.data
        data["access_tokens"] = {}
        data["refresh_tokens"] = {}
        data["token_prefix"] = secrets.token_hex(6) + "-"
        data["latest_version"] = "1.5.1"
        data["messages"] = _history()
    social = routes_translate.social(state)
    with state.lock:
        social["passwords"] = {a["user"]: a["password"] for a in ACCOUNTS}
        social["groups"]["g1"]["name"] = "演示群"
        data["users"]["u2"]["avatar_url"] = ""  # nothing to fetch from outside
        social["groups"]["g1"]["members"]["u3"] = "member"
        # No remark: a person new to the demo finds Bob as "Bob" everywhere. A chat's title is
        # the peer's own name, while contacts and profiles show a remark first.
        for rows in social["friends"].values():
            for row in rows.values():
                row["remark"] = ""
        # Pictures and files sent in the demo stay downloadable, whatever their size.
        data["storage_keep_limit"] = 64 * 1024 * 1024
        # Everyone has read what came before the start, so the first unread badge is news.
        data["reads"] = {a["user"]: {cid: len(msgs) for cid, msgs in data["messages"].items()} for a in ACCOUNTS}


def start_realtime(certs, state, port):
    """The realtime link on its own asyncio loop in a thread; returns its ready map."""
    def owner(token):
        with state.lock:
            return state.data["access_tokens"].get(token)

    # The sync stream starts with the seeded history, so a client's first sync already holds a
    # cursor and the next sync result it hears of (a read marker of the peer's) is news to it.
    with state.lock:
        seeded = sorted((m for msgs in state.data["messages"].values() for m in msgs), key=lambda m: m["created_at"])
    stream = {"messages": [{"seq": i, "id": m["id"]} for i, m in enumerate(seeded, start=1)]}
    fake = realtime.RealtimeFake(certs, stream, token_owner=owner)
    # Presence is what the accounts' links say: online while a client holds one.
    routes_translate.ONLINE_USERS = fake.online_users
    ready = {}
    started = threading.Event()
    failure = []

    async def serve():
        try:
            ready.update(await fake.start(socket_port=port))
        except OSError as e:
            failure.append(e)
        started.set()
        if not failure:
            await asyncio.Event().wait()

    threading.Thread(target=lambda: asyncio.run(serve()), daemon=True).start()
    started.wait(30)
    if failure:
        raise failure[0]
    return ready


def run(service, workdir, port, realtime_port, start_server):
    os.makedirs(workdir, mode=0o700, exist_ok=True)
    os.chmod(workdir, 0o700)
    certs = tls.make_certs(workdir, days=DEMO_CERT_DAYS)
    seed(service.state)
    live = start_realtime(certs, service.state, realtime_port)
    with service.state.lock:
        service.state.data["realtime_control"] = live["control_port"]
    https_port = start_server(service, "main", certs["server_crt"], certs["server_key"], port=port)
    return {"https_port": https_port, "realtime_port": live["socket_port"], "ca": certs["ca"],
            "accounts": [{"login": a["login"], "password": a["password"], "name": a["name"]} for a in ACCOUNTS]}


def describe(ready):
    lines = ["demo service on https://127.0.0.1:%d (realtime %d)" % (ready["https_port"], ready["realtime_port"])]
    for a in ready["accounts"]:
        lines.append("  account %-6s password %s  (%s)" % (a["login"], a["password"], a["name"]))
    return "\n".join(lines)


if __name__ == "__main__":
    print(json.dumps({"error": "start it through server.py --demo"}))
