"""The /v1 calls the client makes directly, without the bridge rewriting them: the slide
captcha and abuse reports.

State (under "direct", created on first use):
  "puzzles": challenge id -> {"answer": offset, "used": bool}
  "tickets": tickets issued by a passed check
  "reports": the reports filed, in order
Knobs (POST /_control/state): "slide_answer": N fixes the offset that solves every new puzzle
(default 120); "slide_tolerance": N how far off a check may be (default 4).
"""

import base64

from routes import Reply, bad, body_of, need_text, route

WIDTH, HEIGHT, PIECE = 280, 148, 48


def direct(st):
    with st.lock:
        return st.data.setdefault("direct", {"puzzles": {}, "tickets": [], "reports": [], "counter": 0})


def next_id(st, prefix):
    d = direct(st)
    with st.lock:
        d["counter"] += 1
        return "%s%d" % (prefix, d["counter"])








def rgba(width, height, seed):
    """Raw pixels, four bytes each, rows from the top: a gradient that differs per puzzle."""
    out = bytearray()
    for y in range(height):
        for x in range(width):
            out += bytes(((x + seed) % 256, (y * 3) % 256, (x ^ y) % 256, 255))
    return base64.b64encode(bytes(out)).decode("ascii")


@route("POST", r"/v1/auth/captcha/slide")
def slide_puzzle(ctx):
    st = ctx.state
    d = direct(st)
    body_of(ctx)
    cid = next_id(st, "slide-")
    with st.lock:
        answer = int(st.data.get("slide_answer", 120))
        d["puzzles"][cid] = {"answer": answer, "used": False}
    return {"challenge_id": cid, "width": WIDTH, "height": HEIGHT, "piece": PIECE, "piece_y": 50,
            "max_offset": WIDTH - PIECE, "board_rgba": rgba(WIDTH, HEIGHT, len(cid)),
            "chip_rgba": rgba(PIECE, PIECE, 7)}


@route("POST", r"/v1/auth/captcha/slide/check")
def slide_check(ctx):
    st = ctx.state
    d = direct(st)
    body = body_of(ctx)
    cid = need_text(body, "challenge_id")
    offset_text = need_text(body, "offset")
    trail_text = need_text(body, "trail", allow_empty=True)
    try:
        offset = int(offset_text, 10)
        trail = [int(t, 10) for t in trail_text.split(",")] if trail_text else []
    except ValueError:
        raise bad("offset and trail must be decimal integers")
    if any(t.strip() != t for t in trail_text.split(",")):
        raise bad("trail must not hold blanks")
    with st.lock:
        puzzle = d["puzzles"].get(cid)
        tolerance = int(st.data.get("slide_tolerance", 4))
        if not puzzle or puzzle["used"]:
            raise bad("验证已失效，请重试", "CAPTCHA_EXPIRED")
        puzzle["used"] = True
        if abs(offset - puzzle["answer"]) > tolerance or len(trail) < 2:
            raise bad("验证失败，请重试", "CAPTCHA_FAILED")
    ticket = next_id(st, "ticket-")
    with st.lock:
        d["tickets"].append(ticket)
    return {"ticket": ticket}


@route("POST", r"/v1/reports")
def report(ctx):
    uid = ctx.require_user()
    st = ctx.state
    d = direct(st)
    body = body_of(ctx)
    allowed = {"target_type", "target_id", "category", "detail"}
    if set(body) != allowed:
        raise bad("fields must be exactly %s" % sorted(allowed))
    if need_text(body, "target_type") not in ("user", "group"):
        raise bad("target_type must be user or group")
    need_text(body, "target_id")
    need_text(body, "category")
    need_text(body, "detail", allow_empty=True)
    rid = next_id(st, "report-")
    with st.lock:
        entry = dict(body)
        entry.update({"id": rid, "reporter": uid})
        d["reports"].append(entry)
    return {"id": rid, "status": "received"}
