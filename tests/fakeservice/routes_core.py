"""Sessions, presence and the message calls the bridge itself makes."""

import time

from routes import Reply, route


@route("POST", r"/v1/auth/refresh")
def refresh(ctx):
    body = ctx.json if isinstance(ctx.json, dict) else {}
    token = str(body.get("refresh_token") or "")
    st = ctx.state
    with st.lock:
        user = st.data["refresh_tokens"].get(token)
        if not user:
            raise Reply(401, {"message": "refresh token invalid", "code": "INVALID_REFRESH_TOKEN"})
        st.data["token_counter"] += 1
        n = st.data["token_counter"]
        prefix = st.data.get("token_prefix", "")
        access, new_refresh = "at-%s%d" % (prefix, n), "rt-%s%d" % (prefix, n)
        st.data["access_tokens"][access] = user
        if st.data.get("rotate_refresh", True):
            del st.data["refresh_tokens"][token]
            st.data["refresh_tokens"][new_refresh] = user
        else:
            new_refresh = token
    return {"access_token": access, "refresh_token": new_refresh, "token_type": "Bearer", "expires_in": 3600}


@route("GET", r"/v1/auth/me")
def me(ctx):
    uid = ctx.require_user()
    with ctx.state.lock:
        return {"user": dict(ctx.state.data["users"].get(uid, {"id": uid}))}


@route("POST", r"/v1/me/presence")
def presence(ctx):
    uid = ctx.require_user()
    with ctx.state.lock:
        ctx.state.data.setdefault("last_seen", {})[uid] = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())
    return {"ok": True, "online": True}


@route("GET", r"/v1/conversations/([^/]+)/messages")
def history(ctx):
    ctx.require_user()
    cid = ctx.group(1)
    limit = int(ctx.arg("limit", "40") or 40)
    with ctx.state.lock:
        items = list(ctx.state.data["messages"].get(cid, []))
    items.sort(key=lambda m: m.get("server_sequence", 0), reverse=True)
    before = ctx.arg("before_sequence")
    if before:
        items = [m for m in items if m.get("server_sequence", 0) < int(before)]
    return {"items": items[:limit], "has_more": len(items) > limit}


@route("POST", r"/v1/conversations/([^/]+)/read")
def mark_read(ctx):
    ctx.require_user()
    return {"ok": True}
