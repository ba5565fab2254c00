"""Image bytes for the image loader's tests.

  PUT /_images/<name>   keeps the body (any bytes) and its Content-Type
  GET /_images/<name>   serves them, or 404; ?delay_ms=N answers after N ms
"""

import time

from routes import Reply, bad, route


def images(st):
    with st.lock:
        return st.data.setdefault("images", {})


@route("PUT", r"/_images/([^/]+)")
def image_put(ctx):
    with ctx.state.lock:
        images(ctx.state)[ctx.group(1)] = (bytes(ctx.body_bytes), ctx.headers.get("content-type") or "application/octet-stream")
    return Reply(200, text="")


@route("GET", r"/_images/([^/]+)")
def image_get(ctx):
    with ctx.state.lock:
        entry = images(ctx.state).get(ctx.group(1))
    if entry is None:
        raise bad("no such image", status=404)
    delay = int(ctx.arg("delay_ms", "0") or 0)
    if delay:
        time.sleep(delay / 1000.0)
    raw, ctype = entry
    reply = Reply(200, text="", content_type=ctype)
    reply.payload = lambda: (raw, ctype)
    return reply
