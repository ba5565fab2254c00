"""Chat flows over the /v1 calls the bridge makes: history pages with ETags (304 when the
newest page did not change), per-user read markers that the conversation list counts unread
messages against, and a push of every new or recalled message to the realtime fake.

This module is loaded before routes_core and routes_translate (file-name order), so its
routes answer first; it reuses their state and helpers, imported when a call comes (importing
them here would register their routes ahead of these).

State:
  "reads": {user: {conversation id: sequence}}   what each user marked read
  "realtime_control": N                          the realtime fake's control port; when set,
                                                 each stored or recalled message is pushed
                                                 there as a live message (to whichever client
                                                 holds the live link: another account's
                                                 message, or the user's own echo), and a read
                                                 marker that moves is a sync event for the
                                                 conversation's other members
"""

import calendar
import hashlib
import json
import time
import socket
import urllib.parse

from routes import Reply, route

# Code 7 marks the service's own events ("group_event"); whatever a member sends, a content type
# of "system" included, is pushed as that member's message.
TYPE_CODES = {"text": 1, "image": 2, "video": 3, "audio": 4, "file": 5, "location": 6, "group_event": 7}


def translate():
    import routes_translate
    return routes_translate


def reads(st):
    with st.lock:
        return st.data.setdefault("reads", {})


def known_member(ctx, uid, cid):
    """A 404 for a known conversation the user is not in; unknown ids stay open to tests."""
    rt = translate()
    s = rt.social(ctx.state)
    with ctx.state.lock:
        members = rt.members_of(s, cid)
    if members is not None and uid not in members:
        raise Reply(404, {"message": "no such conversation", "code": "CONVERSATION_NOT_FOUND"})


def stored(ctx, cid):
    with ctx.state.lock:
        return [dict(m) for m in ctx.state.data["messages"].get(cid, [])]


def with_read_state(ctx, uid, cid, items):
    """The reader's own messages of a private chat say whether the peer has read them:
    "status" is "read" once the peer's read marker reaches the message, else "sent"."""
    rt = translate()
    s = rt.social(ctx.state)
    with ctx.state.lock:
        conv = s["conversations"].get(cid) or {}
        if conv.get("kind") != "private":
            return items
        peers = [m for m in conv.get("members", []) if m != uid]
        marks = reads(ctx.state)
        through = min([marks.get(p, {}).get(cid, 0) for p in peers] or [0])
    for m in items:
        if m.get("sender_id") == uid:
            m["status"] = "read" if m.get("server_sequence", 0) <= through else "sent"
    return items


def etag_of(items):
    digest = hashlib.sha256(json.dumps(items, sort_keys=True).encode("utf-8")).hexdigest()[:16]
    return '"%s"' % digest


@route("GET", r"/v1/conversations/([^/]+)/messages")
def history(ctx):
    uid = ctx.require_user()
    cid = urllib.parse.unquote(ctx.group(1))
    known_member(ctx, uid, cid)
    limit = int(ctx.arg("limit", "40") or 40)
    items = with_read_state(ctx, uid, cid, stored(ctx, cid))
    items.sort(key=lambda m: m.get("server_sequence", 0), reverse=True)
    before = ctx.arg("before_sequence")
    if before:
        items = [m for m in items if m.get("server_sequence", 0) < int(before)]
    page = items[:limit]
    body = {"items": page, "has_more": len(items) > limit}
    if before:
        return body
    # Only the newest page is read conditionally.
    tag = etag_of(body)
    if ctx.headers.get("if-none-match") == tag:
        return Reply(304, None, headers={"ETag": tag})
    return Reply(200, body, headers={"ETag": tag})


@route("POST", r"/v1/conversations/([^/]+)/read")
def mark_read(ctx):
    uid = ctx.require_user()
    cid = urllib.parse.unquote(ctx.group(1))
    known_member(ctx, uid, cid)
    body = ctx.json if isinstance(ctx.json, dict) else {}
    seq = body.get("through_sequence")
    if not isinstance(seq, int) or isinstance(seq, bool) or seq < 0:
        return Reply(400, {"message": "through_sequence must be a non-negative integer", "code": "BAD_REQUEST"})
    with ctx.state.lock:
        mine = reads(ctx.state).setdefault(uid, {})
        moved = seq > mine.get(cid, 0)
        mine[cid] = max(mine.get(cid, 0), seq)
    if moved:
        # The others' messages now read say so in their history: their live links hear of it.
        s = translate().social(ctx.state)
        with ctx.state.lock:
            others = [m for m in (translate().members_of(s, cid) or []) if m != uid]
        control(ctx, {"cmd": "sync_event", "id": "read:%s:%s:%d" % (uid, cid, seq), "to_users": others})
    return {"ok": True}


@route("GET", r"/v1/conversations")
def list_conversations(ctx):
    """The shared list, with each entry's unread count and read sequence for this user."""
    uid = ctx.require_user()
    answer = translate().list_conversations(ctx)
    with ctx.state.lock:
        mine = dict(reads(ctx.state).get(uid, {}))
        for item in answer["items"]:
            read = mine.get(item["id"], 0)
            msgs = ctx.state.data["messages"].get(item["id"], [])
            item["read_sequence"] = read
            item["unread_count"] = sum(1 for m in msgs if m.get("sender_id") != uid
                                       and m.get("server_sequence", 0) > read and not m.get("revoked_at"))
    return answer


def epoch_ms(text):
    try:
        return calendar.timegm(time.strptime(text, "%Y-%m-%dT%H:%M:%SZ")) * 1000
    except (TypeError, ValueError):
        return 0


def live_message(ctx, msg, revoked=False):
    s = translate().social(ctx.state)
    with ctx.state.lock:
        conv = s["conversations"].get(msg["conversation_id"], {})
        sender = ctx.state.data["users"].get(msg.get("sender_id"), {})
    live = {"id": msg["id"], "conversation_id": msg["conversation_id"],
            "chat_type": 2 if conv.get("kind") == "group" else 1,
            "sender_id": msg.get("sender_id", ""), "type_code": TYPE_CODES.get(msg.get("content_type"), 1),
            "content": msg.get("content", ""), "server_sequence": msg.get("server_sequence", 0),
            "created_at_ms": epoch_ms(msg.get("created_at", "")), "revoked": revoked,
            "sender_nickname": sender.get("display_name", "")}
    # What the stored message refers to travels with the push as it does in the history: the
    # message it answers and its attachments, whose download address the client looks up.
    if msg.get("reply_to_message_id"):
        live["reply_to"] = [{"id": msg["reply_to_message_id"]}]
    if msg.get("attachment_ids"):
        live["attachments"] = [{"id": a} for a in msg["attachment_ids"]]
    return live


def control(ctx, cmd):
    """One command to the realtime fake's control port, when there is one."""
    with ctx.state.lock:
        port = ctx.state.data.get("realtime_control")
    if not port:
        return
    try:
        with socket.create_connection(("127.0.0.1", int(port)), timeout=5) as conn:
            conn.sendall((json.dumps(cmd) + "\n").encode("utf-8"))
            conn.makefile("r").readline()
    except OSError:
        pass  # the realtime fake is gone: the history still has what changed


def realtime_command(state, cmd):
    """One command to the realtime fake's control port and its answer ({"ok": false} without
    one)."""
    with state.lock:
        port = state.data.get("realtime_control")
    if not port:
        return {"ok": False, "error": "no realtime fake"}
    with socket.create_connection(("127.0.0.1", int(port)), timeout=30) as conn:
        conn.sendall((json.dumps(cmd) + "\n").encode("utf-8"))
        return json.loads(conn.makefile("r").readline() or "{}")


def store_quietly(state, cid, sender, texts):
    """Stores texts as sender's messages of conversation cid, as sends do, but pushes nothing."""
    with state.lock:
        msgs = state.data["messages"].setdefault(cid, [])
        name = state.data["users"].get(sender, {}).get("display_name", "")
        first = max([m.get("server_sequence", 0) for m in msgs] + [0]) + 1
        now = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())
        for i, text in enumerate(texts):
            seq = first + i
            msgs.append({"id": "m-%s-%d" % (cid, seq), "conversation_id": cid, "sender_id": sender,
                         "sender_display_name": name, "content_type": "text", "content": text,
                         "client_message_id": "quiet-%s-%d" % (cid, seq), "server_sequence": seq,
                         "created_at": now})
    return {"first": first, "last": first + len(texts) - 1}


def push(ctx, live):
    s = translate().social(ctx.state)
    with ctx.state.lock:
        members = translate().members_of(s, live["conversation_id"]) or []
    # Every member's links (a fake that knows whose token is whose, the demo's); otherwise
    # the newest live link.
    control(ctx, {"cmd": "push", "message": live, "to_users": list(members)})


@route("POST", r"/v1/conversations/([^/]+)/messages")
def send_message(ctx):
    answer = translate().send_message(ctx)
    msg = answer.get("message") if isinstance(answer, dict) else None
    if msg:
        push(ctx, live_message(ctx, msg))
    return answer


@route("DELETE", r"/v1/conversations/([^/]+)/messages/([^/]+)")
def recall_message(ctx):
    answer = translate().recall_message(ctx)
    cid, mid = urllib.parse.unquote(ctx.group(1)), urllib.parse.unquote(ctx.group(2))
    with ctx.state.lock:
        msg = next((dict(m) for m in ctx.state.data["messages"].get(cid, []) if m.get("id") == mid), None)
    if msg:
        push(ctx, live_message(ctx, msg, revoked=True))
    return answer
