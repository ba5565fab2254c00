"""Uploads: attachment and avatar registration, the storage endpoint the bytes are PUT to, the
confirmation, and the attachment download lookup.

The storage address handed out is absolute and lies on the same origin as the call that asked
for it (https://<Host>/_storage/<token>). The storage endpoint takes no bearer; it records what
came with each PUT in the state's "storage_puts" list:
  {"token", "content_type", "content_length" (the header, as sent), "size" (bytes received),
   "authorization" (true when an Authorization header came along), "accepted", "reason"}
and accepts the bytes only when their size and SHA-256 are those registered.

State: "attachments" (id -> record), "uploads" (token -> record), "storage_puts".
Knobs: "storage_status": N answers every PUT with N (after recording it);
       "storage_keep_limit": N keeps objects up to N bytes for downloads (default 65536).
"""

import hashlib
import re
import urllib.parse

from routes import Reply, bad, body_of, route

HEX = re.compile(r"^[0-9a-f]+$")
UUID4 = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
AVATAR_LIMIT = 2 * 1024 * 1024




def store(st):
    with st.lock:
        st.data.setdefault("attachments", {})
        st.data.setdefault("uploads", {})
        st.data.setdefault("storage_puts", [])
        st.data.setdefault("upload_counter", 0)
        return st.data




def byte_size(body):
    value = body.get("byte_size")
    # A decimal text, not a JSON number.
    if not isinstance(value, str) or not value.isdigit():
        raise bad("byte_size must be a decimal string")
    return int(value)


def fixed_hex(body, key, digits):
    value = body.get(key)
    if not isinstance(value, str) or len(value) != digits or not HEX.match(value):
        raise bad("%s must be %d lower-case hex digits" % (key, digits))
    return value


def new_upload(ctx, record):
    data = store(ctx.state)
    host = ctx.headers.get("host", "127.0.0.1")
    with ctx.state.lock:
        data["upload_counter"] += 1
        n = data["upload_counter"]
        token = "up-%d" % n
        record = dict(record, token=token, uploaded=False)
        data["uploads"][token] = record
    return n, token, "https://%s/_storage/%s" % (host, token)


@route("POST", r"/v1/attachments/init")
def attachment_init(ctx):
    uid = ctx.require_user()
    body = body_of(ctx)
    for key in ("file_name", "media_type"):
        if not isinstance(body.get(key), str) or not body[key]:
            raise bad(key + " is required")
    size = byte_size(body)
    sha = fixed_hex(body, "sha256", 64)
    key_id = body.get("encryption_key_id")
    if not isinstance(key_id, str) or not key_id.startswith("android-") or not UUID4.match(key_id[8:]):
        raise bad("encryption_key_id must be android-<uuid4>")
    fixed_hex(body, "encryption_nonce", 24)
    fixed_hex(body, "encryption_auth_tag", 32)
    n, token, url = new_upload(ctx, {"kind": "attachment", "owner": uid, "size": size, "sha256": sha,
                                     "media_type": body["media_type"]})
    aid = "att-%d" % n
    data = store(ctx.state)
    with ctx.state.lock:
        data["uploads"][token]["attachment"] = aid
        data["attachments"][aid] = {"id": aid, "owner": uid, "token": token, "file_name": body["file_name"],
                                    "media_type": body["media_type"], "size": size, "status": "pending"}
    return {"attachment": {"id": aid, "status": "pending"}, "upload_url": url, "expires_in": 900}


@route("POST", r"/v1/attachments/([^/]+)/complete")
def attachment_complete(ctx):
    uid = ctx.require_user()
    aid = urllib.parse.unquote(ctx.group(1))
    data = store(ctx.state)
    with ctx.state.lock:
        att = data["attachments"].get(aid)
        if not att or att["owner"] != uid:
            raise bad("no such attachment", status=404)
        if not data["uploads"][att["token"]]["uploaded"]:
            raise bad("bytes not uploaded yet", status=409)
        att["status"] = "ready"
        return {"attachment": {"id": aid, "status": "ready", "byte_size": str(att["size"])}}


@route("GET", r"/v1/attachments/([^/]+)/download")
def attachment_download(ctx):
    ctx.require_user()
    aid = urllib.parse.unquote(ctx.group(1))
    data = store(ctx.state)
    host = ctx.headers.get("host", "127.0.0.1")
    with ctx.state.lock:
        att = data["attachments"].get(aid)
        if not att or att["status"] != "ready":
            raise bad("no such attachment", status=404)
        return {"download_url": "https://%s/_storage/%s" % (host, att["token"]), "expires_in": 300}


@route("POST", r"/v1/auth/me/avatar/init")
def avatar_init(ctx):
    uid = ctx.require_user()
    body = body_of(ctx)
    if set(body) != {"media_type", "byte_size"}:
        raise bad("avatar init takes media_type and byte_size")
    if not str(body["media_type"]).startswith("image/"):
        raise bad("an avatar must be an image")
    size = byte_size(body)
    if size > AVATAR_LIMIT:
        raise bad("avatar too large")
    _, token, url = new_upload(ctx, {"kind": "avatar", "owner": uid, "size": size, "sha256": None,
                                     "media_type": body["media_type"]})
    return {"upload_url": url, "avatar_key": "avatars/%s/%s" % (uid, token)}


@route("POST", r"/v1/auth/me/avatar/complete")
def avatar_complete(ctx):
    uid = ctx.require_user()
    body = body_of(ctx)
    key = body.get("avatar_key")
    if not isinstance(key, str) or not key.startswith("avatars/%s/" % uid):
        raise bad("bad avatar_key")
    if byte_size(body) < 0 or not isinstance(body.get("media_type"), str):
        raise bad("media_type is required")
    token = key.rsplit("/", 1)[1]
    data = store(ctx.state)
    host = ctx.headers.get("host", "127.0.0.1")
    with ctx.state.lock:
        up = data["uploads"].get(token)
        if not up or not up["uploaded"] or up["size"] != int(body["byte_size"]):
            raise bad("avatar bytes not uploaded", status=409)
        user = data["users"].setdefault(uid, {"id": uid})
        user["avatar_url"] = "https://%s/_storage/%s" % (host, token)
        return {"user": dict(user)}


@route("PUT", r"/_storage/([^/]+)")
def storage_put(ctx):
    token = ctx.group(1)
    data = store(ctx.state)
    body = ctx.body_bytes
    entry = {"token": token, "content_type": ctx.headers.get("content-type"),
             "content_length": ctx.headers.get("content-length"), "size": len(body),
             "authorization": "authorization" in ctx.headers, "accepted": False, "reason": ""}
    with ctx.state.lock:
        data["storage_puts"].append(entry)
        up = data["uploads"].get(token)
        forced = data.get("storage_status")
        if forced:
            entry["reason"] = "scripted"
            return Reply(forced, text="scripted")
        if entry["authorization"]:
            entry["reason"] = "credentials sent to storage"
            return Reply(400, text=entry["reason"])
        if not up:
            entry["reason"] = "unknown upload"
            return Reply(404, text=entry["reason"])
        if entry["content_type"] != up["media_type"]:
            entry["reason"] = "content type differs from the registration"
            return Reply(400, text=entry["reason"])
        if len(body) != up["size"]:
            entry["reason"] = "size differs from the registration"
            return Reply(400, text=entry["reason"])
        if up["sha256"] is not None and hashlib.sha256(body).hexdigest() != up["sha256"]:
            entry["reason"] = "sha256 mismatch"
            return Reply(400, text=entry["reason"])
        up["uploaded"] = True
        # Small objects are kept so that the download can serve them (the demo keeps more:
        # "storage_keep_limit").
        if len(body) <= data.get("storage_keep_limit", 65536):
            up["bytes"] = body.hex()
        entry["accepted"] = True
    return Reply(200, text="")


@route("GET", r"/_storage/([^/]+)")
def storage_get(ctx):
    data = store(ctx.state)
    with ctx.state.lock:
        up = data["uploads"].get(ctx.group(1))
        if not up or not up["uploaded"] or "bytes" not in up:
            raise bad("no such object", status=404)
        raw = bytes.fromhex(up["bytes"])
        ctype = up["media_type"]
    reply = Reply(200, text="", content_type=ctype)
    reply.payload = lambda: (raw, ctype)
    return reply
