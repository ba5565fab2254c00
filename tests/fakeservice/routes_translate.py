"""The /v1 calls the bridge rewrites the client's own requests into: sign-in, profile, search,
friends and requests, the blocklist, privacy settings, conversations and messages, groups and
the version check.

Everything lives in the shared state: users in "users" (enriched with the seed people below on
first use), messages in "messages", and the rest under "social" (see seed()). Each call checks
what the real service checks — the bearer, the body's types and required fields — and answers
4xx otherwise, so that a wrong translation shows up as a failed call, not only in the log.

Knobs (POST /_control/state):
  "verify_new_devices": true   a password login from a device not in "trusted_devices"
                               [user id -> list of device ids] gets a new-device challenge
  "sms_code": "…"              the code every SMS carries (default "246810")
"""

import time
import urllib.parse

from routes import Reply, bad, body_of, need_text, route

SEED_PEOPLE = {
    "u1": {"id": "u1", "username": "alice", "display_name": "Alice", "nalvo_id": "alice01",
           "phone": "+8613800000001", "avatar_url": "", "signature": "", "gender": "female"},
    "u2": {"id": "u2", "username": "bob", "display_name": "Bob", "nalvo_id": "bob02",
           "phone": "+8613800000002", "avatar_url": "https://cdn.test/bob.png", "signature": "hi"},
    "u3": {"id": "u3", "username": "carol", "display_name": "Carol", "nalvo_id": "carol03",
           "phone": "+8613800000003"},
    "u4": {"id": "u4", "username": "dave", "display_name": "Dave Stone", "nalvo_id": "dave04",
           "phone": "+8613800000004"},
}


def seed():
    return {
        "passwords": {"u1": "secret-1", "u2": "secret-2"},
        # user -> friend -> row
        "friends": {
            "u1": {"u2": {"remark": "老王", "conversation_id": "c-u1-u2", "blocked": False}},
            "u2": {"u1": {"remark": "", "conversation_id": "c-u1-u2", "blocked": False}},
        },
        "requests": [{"id": "fr1", "from": "u3", "to": "u1", "message": "你好", "status": "pending",
                      "created_at": "2026-01-02T03:04:05Z"}],
        "groups": {"g1": {"id": "g1", "name": "Team", "owner_id": "u1", "avatar_url": "",
                          "description": "", "members": {"u1": "owner", "u2": "member"}}},
        "conversations": {"c-u1-u2": {"kind": "private", "members": ["u1", "u2"]},
                          "g1": {"kind": "group", "group": "g1"}},
        "settings": {},
        "sms": {},        # challenge id -> {"phone", "code"}
        "challenges": {},  # poll token -> {"user", "status", "device_id", "sms"}
        "counter": 0,
    }


def social(st):
    with st.lock:
        users = st.data["users"]
        for uid, person in SEED_PEOPLE.items():
            merged = dict(person)
            merged.update(users.get(uid, {}))
            users[uid] = merged
        return st.data.setdefault("social", seed())


def next_id(st, prefix):
    s = social(st)
    with st.lock:
        s["counter"] += 1
        return "%s%d" % (prefix, s["counter"])


def seg(ctx, i):
    """A path segment of the match, percent-decoded: the id it names."""
    return urllib.parse.unquote(ctx.group(i))








def need_device(body):
    for key in ("device_id", "device_name", "platform"):
        need_text(body, key)


def user_obj(st, uid):
    with st.lock:
        u = dict(st.data["users"].get(uid, {"id": uid}))
    u.pop("username", None)
    return u


def issue_tokens(st, uid):
    with st.lock:
        st.data["token_counter"] += 1
        n = st.data["token_counter"]
        prefix = st.data.get("token_prefix", "")
        access, refresh = "at-%s%d" % (prefix, n), "rt-%s%d" % (prefix, n)
        st.data["access_tokens"][access] = uid
        st.data["refresh_tokens"][refresh] = uid
    return {"access_token": access, "refresh_token": refresh, "token_type": "Bearer", "expires_in": 3600}


def find_user(st, identifier):
    with st.lock:
        for uid, u in st.data["users"].items():
            if identifier in (u.get("username"), u.get("nalvo_id"), u.get("phone"), uid):
                return uid
    return None


def sms_code(st):
    with st.lock:
        return st.data.get("sms_code", "246810")


# ---- sign-in ----------------------------------------------------------------------------

@route("POST", r"/v1/auth/login/password")
def login_password(ctx):
    st = ctx.state
    s = social(st)
    body = body_of(ctx)
    identifier = need_text(body, "identifier")
    password = need_text(body, "password")
    need_device(body)
    uid = find_user(st, identifier)
    with st.lock:
        if not uid or s["passwords"].get(uid) != password:
            raise Reply(401, {"message": "账号或密码错误", "code": "INVALID_CREDENTIALS"})
        trusted = st.data.get("trusted_devices", {}).get(uid, [])
        if st.data.get("verify_new_devices") and body["device_id"] not in trusted:
            poll = "poll-%d" % (len(s["challenges"]) + 1)
            s["challenges"][poll] = {"user": uid, "status": "pending", "device_id": body["device_id"]}
            return {"status": "pending_verification",
                    "challenge": {"poll_token": poll, "qr_payload": "nalvo-login://approve?token=" + poll,
                                  "methods": ["original_device_scan", "sms"], "expires_in": 300}}
    answer = {"status": "authenticated"}
    answer.update(issue_tokens(st, uid))
    answer["user"] = user_obj(st, uid)
    return answer


@route("POST", r"/v1/auth/sms/request")
def sms_request(ctx):
    st = ctx.state
    s = social(st)
    body = body_of(ctx)
    phone = need_text(body, "phone")
    need_text(body, "captcha_ticket")
    if not phone.startswith("+"):
        raise bad("phone must be in E.164 form")
    cid = next_id(st, "sms-")
    with st.lock:
        s["sms"][cid] = {"phone": phone, "code": sms_code(st)}
    return {"challenge_id": cid, "expires_in": 300}


@route("POST", r"/v1/auth/login/sms")
def login_sms(ctx):
    st = ctx.state
    s = social(st)
    body = body_of(ctx)
    cid = need_text(body, "challenge_id")
    code = need_text(body, "code")
    need_device(body)
    with st.lock:
        entry = s["sms"].get(cid)
    if not entry or entry["code"] != code:
        raise bad("验证码错误", "INVALID_CODE")
    uid = find_user(st, entry["phone"])
    if not uid:
        raise bad("手机号未注册", "NOT_REGISTERED")
    answer = {"status": "authenticated", "tokens": issue_tokens(st, uid)}
    answer["tokens"]["user"] = user_obj(st, uid)
    return answer


@route("POST", r"/v1/auth/logout")
def logout(ctx):
    ctx.require_user()
    with ctx.state.lock:
        ctx.state.data["access_tokens"].pop(ctx.bearer(), None)
    return {"ok": True}


@route("POST", r"/v1/auth/login/challenge/poll")
def challenge_poll(ctx):
    st = ctx.state
    s = social(st)
    poll = need_text(body_of(ctx), "poll_token")
    with st.lock:
        ch = s["challenges"].get(poll)
    if not ch:
        return {"status": "expired"}
    if ch["status"] != "approved":
        return {"status": ch["status"]}
    tokens = issue_tokens(st, ch["user"])
    tokens["user"] = user_obj(st, ch["user"])
    return {"status": "authenticated", "tokens": tokens}


@route("POST", r"/v1/auth/login/challenge/approve")
def challenge_approve(ctx):
    """What the account's already signed-in device calls after scanning the code."""
    uid = ctx.require_user()
    s = social(ctx.state)
    poll = need_text(body_of(ctx), "poll_token")
    with ctx.state.lock:
        ch = s["challenges"].get(poll)
        if not ch or ch["user"] != uid:
            raise bad("no such challenge", status=404)
        ch["status"] = "approved"
    return {"ok": True}


@route("POST", r"/v1/auth/login/challenge/sms/request")
def challenge_sms_request(ctx):
    st = ctx.state
    s = social(st)
    body = body_of(ctx)
    poll = need_text(body, "poll_token")
    need_text(body, "captcha_ticket")
    with st.lock:
        ch = s["challenges"].get(poll)
    if not ch:
        raise bad("challenge expired", "CHALLENGE_EXPIRED")
    cid = next_id(st, "csms-")
    with st.lock:
        ch["sms"] = {"id": cid, "code": sms_code(st)}
    return {"challenge_id": cid}


@route("POST", r"/v1/auth/login/challenge/sms/verify")
def challenge_sms_verify(ctx):
    st = ctx.state
    s = social(st)
    body = body_of(ctx)
    poll = need_text(body, "poll_token")
    sms = need_text(body, "sms_challenge_id")
    code = need_text(body, "code")
    with st.lock:
        ch = s["challenges"].get(poll)
    if not ch or not ch.get("sms") or ch["sms"]["id"] != sms or ch["sms"]["code"] != code:
        raise bad("验证码错误", "INVALID_CODE")
    answer = {"status": "authenticated"}
    answer.update(issue_tokens(st, ch["user"]))
    answer["user"] = user_obj(st, ch["user"])
    return answer


# ---- profile, search, privacy -------------------------------------------------------------

@route("PATCH", r"/v1/auth/me")
def patch_me(ctx):
    uid = ctx.require_user()
    social(ctx.state)
    body = body_of(ctx)
    allowed = {"display_name", "signature", "gender"}
    if set(body) - allowed:
        raise bad("unknown fields: %s" % sorted(set(body) - allowed))
    with ctx.state.lock:
        ctx.state.data["users"][uid].update(body)
    return {"user": user_obj(ctx.state, uid)}


@route("GET", r"/v1/users/search")
def search_users(ctx):
    me = ctx.require_user()
    social(ctx.state)
    q = (ctx.arg("q", "") or "").strip().lower()
    limit = int(ctx.arg("limit", "20"))
    if not q:
        return {"items": []}
    with ctx.state.lock:
        hits = [uid for uid, u in ctx.state.data["users"].items()
                if uid != me and any(q in str(u.get(k, "")).lower()
                                     for k in ("username", "display_name", "nalvo_id", "phone"))]
    return {"items": [user_obj(ctx.state, uid) for uid in sorted(hits)[:limit]]}


PRIVACY_KEYS = ("search_by_phone", "add_by_nalvo_id", "search_by_group", "friend_request_need_verify",
                "show_online")


def privacy_of(s, uid):
    current = {k: True for k in PRIVACY_KEYS}
    current.update(s["settings"].get(uid, {}))
    return current


@route("GET", r"/v1/auth/me/settings")
def get_settings(ctx):
    uid = ctx.require_user()
    s = social(ctx.state)
    with ctx.state.lock:
        return privacy_of(s, uid)


@route("PATCH", r"/v1/auth/me/settings")
def patch_settings(ctx):
    uid = ctx.require_user()
    s = social(ctx.state)
    body = body_of(ctx)
    for k, v in body.items():
        if k not in PRIVACY_KEYS or not isinstance(v, bool):
            raise bad("bad setting %s" % k)
    with ctx.state.lock:
        s["settings"].setdefault(uid, {}).update(body)
        return privacy_of(s, uid)


# ---- friends, requests, blocklist -----------------------------------------------------------

# Who is online: the demo sets this to read its realtime links (a set of user ids); without it
# the state's "online_users" says (the tests' default: u2 only).
ONLINE_USERS = None


def online_users(st):
    if ONLINE_USERS is not None:
        return ONLINE_USERS()
    with st.lock:
        return set(st.data.get("online_users", ["u2"]))


def presence_of(st, fid, online):
    """The presence keys of a user's rows: online or not, and when they last reported. A user
    who switched "show_online" off is shown to others as neither online nor recently seen."""
    with st.lock:
        shown = privacy_of(social(st), fid)["show_online"]
        seen = st.data.get("last_seen", {}).get(fid)
    if not shown:
        return {"is_online": False}
    out = {"is_online": fid in online}
    if seen:
        out["last_seen_at"] = seen
    return out


def friend_rows(st, uid, blocked):
    s = social(st)
    with st.lock:
        rows = dict(s["friends"].get(uid, {}))
    out = []
    online = online_users(st)
    for fid in sorted(rows):
        row = rows[fid]
        if bool(row.get("blocked")) != blocked:
            continue
        if blocked:
            out.append(user_obj(st, fid))
        else:
            item = {"user": user_obj(st, fid), "remark": row.get("remark", ""),
                    "conversation_id": row.get("conversation_id", "")}
            item.update(presence_of(st, fid, online))
            out.append(item)
    return out


@route("GET", r"/v1/friends")
def list_friends(ctx):
    uid = ctx.require_user()
    limit = int(ctx.arg("limit", "50"))
    return {"items": friend_rows(ctx.state, uid, False)[:limit]}


@route("GET", r"/v1/friends/blocked")
def list_blocked(ctx):
    uid = ctx.require_user()
    limit = int(ctx.arg("limit", "50"))
    return {"items": friend_rows(ctx.state, uid, True)[:limit]}


def friend_row(ctx, uid, fid):
    s = social(ctx.state)
    with ctx.state.lock:
        row = s["friends"].get(uid, {}).get(fid)
    if row is None:
        raise bad("not a friend", "NOT_FRIEND", 404)
    return row


@route("PUT", r"/v1/friends/([^/]+)/settings")
def friend_settings(ctx):
    uid = ctx.require_user()
    fid = seg(ctx, 1)
    body = body_of(ctx)
    if not body or set(body) - {"remark", "blocked"}:
        raise bad("settings take remark and/or blocked")
    if "blocked" in body and not isinstance(body["blocked"], bool):
        raise bad("blocked must be a boolean")
    if "remark" in body and not isinstance(body["remark"], str):
        raise bad("remark must be a string")
    row = friend_row(ctx, uid, fid)
    with ctx.state.lock:
        row.update(body)
    return {"ok": True}


@route("DELETE", r"/v1/friends/blocked/([^/]+)")
def unblock(ctx):
    uid = ctx.require_user()
    row = friend_row(ctx, uid, seg(ctx, 1))
    with ctx.state.lock:
        row["blocked"] = False
    return {"ok": True}


@route("DELETE", r"/v1/friends/([^/]+)")
def delete_friend(ctx):
    uid = ctx.require_user()
    fid = seg(ctx, 1)
    friend_row(ctx, uid, fid)
    s = social(ctx.state)
    with ctx.state.lock:
        s["friends"].get(uid, {}).pop(fid, None)
        s["friends"].get(fid, {}).pop(uid, None)
    return {"ok": True}


@route("GET", r"/v1/friend-requests/received")
def received_requests(ctx):
    uid = ctx.require_user()
    s = social(ctx.state)
    limit = int(ctx.arg("limit", "50"))
    with ctx.state.lock:
        # Answered requests stay listed with their status ("accepted", "rejected"), as the
        # client's new-friends page shows them; only the count of waiting ones is the client's.
        mine = [r for r in s["requests"] if r["to"] == uid]
    return {"items": [{"id": r["id"], "requester": user_obj(ctx.state, r["from"]), "message": r["message"],
                       "status": r["status"], "created_at": r["created_at"]} for r in mine[:limit]]}


@route("POST", r"/v1/friend-requests")
def send_request(ctx):
    uid = ctx.require_user()
    s = social(ctx.state)
    body = body_of(ctx)
    target = need_text(body, "target_user_id")
    message = need_text(body, "message", allow_empty=True)
    with ctx.state.lock:
        if target not in ctx.state.data["users"] or target == uid:
            raise bad("no such user", "USER_NOT_FOUND", 404)
    rid = next_id(ctx.state, "fr-")
    with ctx.state.lock:
        s["requests"].append({"id": rid, "from": uid, "to": target, "message": message, "status": "pending",
                              "created_at": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())})
    return {"request": {"id": rid, "status": "pending"}}


@route("POST", r"/v1/friend-requests/([^/]+)/(accept|reject)")
def answer_request(ctx):
    uid = ctx.require_user()
    s = social(ctx.state)
    rid, action = seg(ctx, 1), seg(ctx, 2)
    with ctx.state.lock:
        req = next((r for r in s["requests"] if r["id"] == rid and r["to"] == uid), None)
        if req is None or req["status"] != "pending":
            raise bad("no such request", "REQUEST_NOT_FOUND", 404)
        req["status"] = "accepted" if action == "accept" else "rejected"
        if action == "accept":
            cid = "c-%s-%s" % tuple(sorted((uid, req["from"])))
            s["friends"].setdefault(uid, {})[req["from"]] = {"remark": "", "conversation_id": cid, "blocked": False}
            s["friends"].setdefault(req["from"], {})[uid] = {"remark": "", "conversation_id": cid, "blocked": False}
            s["conversations"][cid] = {"kind": "private", "members": sorted((uid, req["from"]))}
    return {"ok": True}


# ---- conversations and messages -------------------------------------------------------------

def members_of(s, cid):
    conv = s["conversations"].get(cid)
    if not conv:
        return None
    if conv["kind"] == "group":
        return list(s["groups"].get(conv["group"], {}).get("members", {}))
    return conv["members"]


def conversation_of(ctx, uid, cid):
    s = social(ctx.state)
    with ctx.state.lock:
        members = members_of(s, cid)
    if members is None or uid not in members:
        raise bad("no such conversation", "CONVERSATION_NOT_FOUND", 404)
    return s["conversations"][cid]


@route("GET", r"/v1/conversations")
def list_conversations(ctx):
    uid = ctx.require_user()
    s = social(ctx.state)
    out = []
    online = online_users(ctx.state)
    with ctx.state.lock:
        ids = sorted(cid for cid in s["conversations"] if uid in (members_of(s, cid) or []))
        for cid in ids:
            conv = s["conversations"][cid]
            msgs = sorted(ctx.state.data["messages"].get(cid, []), key=lambda m: m.get("server_sequence", 0))
            item = {"id": cid, "kind": conv["kind"], "unread_count": 0, "read_sequence": 0}
            if conv["kind"] == "group":
                g = s["groups"][conv["group"]]
                item["group_name"] = g["name"]
                item["group_avatar_url"] = g.get("avatar_url", "")
            else:
                peer = next(m for m in conv["members"] if m != uid)
                item["peer"] = user_obj(ctx.state, peer)
                item.update(presence_of(ctx.state, peer, online))
            if msgs:
                item["last_message"] = dict(msgs[-1])
            if conv.get("created_at"):
                item["created_at"] = conv["created_at"]
            out.append(item)
    return {"items": out[:int(ctx.arg("limit", "50"))]}


@route("POST", r"/v1/conversations/([^/]+)/messages")
def send_message(ctx):
    uid = ctx.require_user()
    cid = seg(ctx, 1)
    conversation_of(ctx, uid, cid)
    body = body_of(ctx)
    allowed = {"client_message_id", "content_type", "content", "reply_to_message_id", "attachment_ids"}
    if set(body) - allowed:
        raise bad("unknown fields: %s" % sorted(set(body) - allowed))
    need_text(body, "client_message_id")
    ctype = need_text(body, "content_type")
    if ctype not in ("text", "image", "audio", "file", "location", "system"):
        raise bad("unknown content_type " + ctype)
    need_text(body, "content")
    ids = body.get("attachment_ids", [])
    if not isinstance(ids, list) or not all(isinstance(i, str) and i for i in ids):
        raise bad("attachment_ids must be a list of ids")
    with ctx.state.lock:
        msgs = ctx.state.data["messages"].setdefault(cid, [])
        for m in msgs:
            if m.get("client_message_id") == body["client_message_id"] and m.get("sender_id") == uid:
                return {"message": dict(m)}
        seq = max([m.get("server_sequence", 0) for m in msgs] + [0]) + 1
        msg = {"id": "m-%s-%d" % (cid, seq), "conversation_id": cid, "sender_id": uid,
               "sender_display_name": ctx.state.data["users"].get(uid, {}).get("display_name", ""),
               "content_type": ctype, "content": body["content"], "client_message_id": body["client_message_id"],
               "server_sequence": seq, "created_at": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())}
        if ids:
            msg["attachment_ids"] = ids
        if body.get("reply_to_message_id"):
            msg["reply_to_message_id"] = body["reply_to_message_id"]
        msgs.append(msg)
        return {"message": dict(msg)}


@route("DELETE", r"/v1/conversations/([^/]+)/messages/([^/]+)")
def recall_message(ctx):
    uid = ctx.require_user()
    cid, mid = seg(ctx, 1), seg(ctx, 2)
    conversation_of(ctx, uid, cid)
    with ctx.state.lock:
        msg = next((m for m in ctx.state.data["messages"].get(cid, []) if m.get("id") == mid), None)
        if msg is None:
            raise bad("no such message", "MESSAGE_NOT_FOUND", 404)
        if msg.get("sender_id") != uid:
            raise bad("only the sender may recall", "FORBIDDEN", 403)
        msg["revoked_at"] = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())
    return {"ok": True}


# ---- groups ---------------------------------------------------------------------------------

def group_obj(g, uid):
    return {"id": g["id"], "name": g["name"], "owner_id": g["owner_id"], "avatar_url": g.get("avatar_url", ""),
            "description": g.get("description", ""), "member_count": len(g["members"]),
            "actor_role": g["members"].get(uid, "member")}


def group_detail(st, g, uid):
    members = []
    for mid, role in g["members"].items():
        u = user_obj(st, mid)
        members.append({"user_id": mid, "display_name": u.get("display_name", ""),
                        "avatar_url": u.get("avatar_url", ""), "nalvo_id": u.get("nalvo_id", ""), "role": role})
    return {"group": group_obj(g, uid), "members": members}


def member_ids(body):
    value = body.get("member_ids")
    # The service takes one comma-separated text, not a list.
    if not isinstance(value, str):
        raise bad("member_ids must be one comma-separated string")
    return [i for i in value.split(",") if i]


def my_group(ctx, uid, gid, owner=False):
    s = social(ctx.state)
    with ctx.state.lock:
        g = s["groups"].get(gid)
    if not g or uid not in g["members"]:
        raise bad("no such group", "GROUP_NOT_FOUND", 404)
    if owner and g["members"][uid] not in ("owner", "admin"):
        raise bad("not allowed", "FORBIDDEN", 403)
    return g


@route("GET", r"/v1/groups")
def list_groups(ctx):
    uid = ctx.require_user()
    s = social(ctx.state)
    with ctx.state.lock:
        mine = [group_obj(g, uid) for gid, g in sorted(s["groups"].items()) if uid in g["members"]]
    return {"items": mine[:int(ctx.arg("limit", "50"))]}


@route("POST", r"/v1/groups")
def create_group(ctx):
    uid = ctx.require_user()
    s = social(ctx.state)
    body = body_of(ctx)
    name = need_text(body, "name")
    ids = member_ids(body)
    if "avatar_url" in body:
        need_text(body, "avatar_url")
    gid = next_id(ctx.state, "g-")
    with ctx.state.lock:
        unknown = [i for i in ids if i not in ctx.state.data["users"]]
        if unknown:
            raise bad("unknown members %s" % unknown)
        members = {uid: "owner"}
        for i in ids:
            members.setdefault(i, "member")
        g = {"id": gid, "name": name, "owner_id": uid, "avatar_url": body.get("avatar_url", ""),
             "description": "", "members": members}
        s["groups"][gid] = g
        s["conversations"][gid] = {"kind": "group", "group": gid,
                                   "created_at": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())}
        return group_detail(ctx.state, g, uid)


@route("GET", r"/v1/groups/([^/]+)")
def get_group(ctx):
    uid = ctx.require_user()
    g = my_group(ctx, uid, seg(ctx, 1))
    with ctx.state.lock:
        return group_detail(ctx.state, g, uid)


@route("POST", r"/v1/groups/([^/]+)/members")
def add_members(ctx):
    uid = ctx.require_user()
    g = my_group(ctx, uid, seg(ctx, 1))
    ids = member_ids(body_of(ctx))
    if not ids:
        raise bad("no members")
    with ctx.state.lock:
        for i in ids:
            if i not in ctx.state.data["users"]:
                raise bad("unknown member " + i)
            g["members"].setdefault(i, "member")
    return {"ok": True}


@route("DELETE", r"/v1/groups/([^/]+)/members/([^/]+)")
def remove_member(ctx):
    uid = ctx.require_user()
    g = my_group(ctx, uid, seg(ctx, 1), owner=True)
    with ctx.state.lock:
        if g["members"].pop(seg(ctx, 2), None) is None:
            raise bad("not a member", status=404)
    return {"ok": True}


@route("POST", r"/v1/groups/([^/]+)/leave")
def leave_group(ctx):
    uid = ctx.require_user()
    g = my_group(ctx, uid, seg(ctx, 1))
    with ctx.state.lock:
        g["members"].pop(uid, None)
    return {"ok": True}


# ---- version --------------------------------------------------------------------------------

@route("GET", r"/v1/app/version")
def app_version(ctx):
    platform = ctx.arg("platform")
    current = ctx.arg("version")
    if not platform or not current:
        raise bad("platform and version are required")
    with ctx.state.lock:
        latest = ctx.state.data.get("latest_version", "1.5.1")
    return {"latest_version": latest, "download_url": "https://downloads.test/nalvo-%s.exe" % latest,
            "force_update": False, "release_notes": ""}
