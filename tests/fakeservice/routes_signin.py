"""What the sign-in screens need beyond the plain calls of routes_direct and routes_translate,
switched on with the knob "signin_strict": true (POST /_control/state). Without it every call
below answers exactly as those modules do.

With it:
  - POST /v1/auth/captcha/slide gives a 280x148 board with a dark square gap at the answer
    ("slide_answer", default 120) and row 50, and the 48x48 piece cut from the board there.
  - POST /v1/auth/captcha/slide/check accepts only a trail that a hand could have drawn (the
    client's own rules: 8..4096 samples, the first <= 12, the last within 2 of the offset, no
    step over 116, at most 77 back in all, three different step sizes) whose offset is within 2
    of the answer. One check per puzzle; a ticket is issued once.
  - POST /v1/auth/sms/request and /v1/auth/login/challenge/sms/request want a ticket that a
    check issued (each ticket serves once), and send a fresh random six-digit code, logged in
    state["signin"]["sms_log"] as {"kind": "login" | "challenge", "phone" | "poll_token", "code"}.
  - "challenge_methods": [...] replaces the methods of a new-device challenge (the service's
    own names: "original_device_scan", "sms", "password").

Always on: the signed-in device moves a scan along with
  POST /v1/auth/login/challenge/status {"poll_token", "status"}, status one of "pending",
  "scanned", "confirmed" (the same as approving), "rejected" or "expired" (the challenge is gone).

State: state["signin"] = {"puzzles": {id: {"answer", "used"}}, "tickets": {ticket: used},
"sms_log": [...]}.
"""

import base64
import secrets

import routes
import routes_direct
import routes_translate
from routes import bad, body_of, need_text

WIDTH, HEIGHT, PIECE, PIECE_Y = 280, 148, 48, 50


def front(method, pattern):
    """Registers a route ahead of every module's: these wrap calls other modules serve."""
    def wrap(fn):
        routes.route(method, pattern)(fn)
        routes.ROUTES.insert(0, routes.ROUTES.pop())
        return fn
    return wrap


def strict(st):
    with st.lock:
        return bool(st.data.get("signin_strict"))


def signin(st):
    with st.lock:
        return st.data.setdefault("signin", {"puzzles": {}, "tickets": {}, "sms_log": [], "counter": 0})


def next_id(st, prefix):
    s = signin(st)
    with st.lock:
        s["counter"] += 1
        return "%s%d" % (prefix, s["counter"])


def board_with_gap(answer):
    """The board (with the gap darkened) and the piece cut from the undarkened board."""
    def pixel(x, y):
        return ((x * 3 + y) % 256, (y * 5 + 40) % 256, (200 - x // 2) % 256, 255)

    board = bytearray()
    for y in range(HEIGHT):
        for x in range(WIDTH):
            r, g, b, a = pixel(x, y)
            if answer <= x < answer + PIECE and PIECE_Y <= y < PIECE_Y + PIECE:
                r, g, b = r // 3, g // 3, b // 3
            board += bytes((r, g, b, a))
    chip = bytearray()
    for y in range(PIECE_Y, PIECE_Y + PIECE):
        for x in range(answer, answer + PIECE):
            chip += bytes(pixel(x, y))
    return base64.b64encode(bytes(board)).decode("ascii"), base64.b64encode(bytes(chip)).decode("ascii")


def trail_accepted(trail, offset):
    if not 8 <= len(trail) <= 4096 or trail[0] > 12 or abs(trail[-1] - offset) > 2:
        return False
    steps = [b - a for a, b in zip(trail, trail[1:]) if b != a]
    if any(abs(s) > 116 for s in steps):
        return False
    if sum(-s for s in steps if s < 0) > 77:
        return False
    return len(set(steps)) >= 3


@front("POST", r"/v1/auth/captcha/slide")
def slide_puzzle(ctx):
    st = ctx.state
    if not strict(st):
        return routes_direct.slide_puzzle(ctx)
    body_of(ctx)
    with st.lock:
        answer = int(st.data.get("slide_answer", 120))
    answer = max(0, min(WIDTH - PIECE, answer))
    cid = next_id(st, "gap-")
    with st.lock:
        signin(st)["puzzles"][cid] = {"answer": answer, "used": False}
    board, chip = board_with_gap(answer)
    return {"challenge_id": cid, "width": WIDTH, "height": HEIGHT, "piece": PIECE, "piece_y": PIECE_Y,
            "max_offset": WIDTH - PIECE, "board_rgba": board, "chip_rgba": chip}


@front("POST", r"/v1/auth/captcha/slide/check")
def slide_check(ctx):
    st = ctx.state
    if not strict(st):
        return routes_direct.slide_check(ctx)
    body = body_of(ctx)
    cid = need_text(body, "challenge_id")
    offset_text = need_text(body, "offset")
    trail_text = need_text(body, "trail", allow_empty=True)
    parts = trail_text.split(",") if trail_text else []
    if any(not p.isdigit() for p in parts) or not offset_text.lstrip("-").isdigit():
        raise bad("offset and trail must be decimal integers without blanks")
    offset, trail = int(offset_text), [int(p) for p in parts]
    with st.lock:
        puzzle = signin(st)["puzzles"].get(cid)
        if not puzzle or puzzle["used"]:
            raise bad("验证已失效，请重试", "CAPTCHA_EXPIRED")
        puzzle["used"] = True
        if abs(offset - puzzle["answer"]) > 2 or not trail_accepted(trail, offset):
            raise bad("验证失败，请重试", "CAPTCHA_FAILED")
    ticket = next_id(st, "slide-ticket-")
    with st.lock:
        signin(st)["tickets"][ticket] = False
    return {"ticket": ticket}


def take_ticket(st, body):
    ticket = need_text(body, "captcha_ticket")
    with st.lock:
        tickets = signin(st)["tickets"]
        if ticket not in tickets or tickets[ticket]:
            raise bad("请先完成安全验证", "CAPTCHA_REQUIRED")
        tickets[ticket] = True


def fresh_code():
    return "%06d" % secrets.randbelow(1000000)


@front("POST", r"/v1/auth/sms/request")
def sms_request(ctx):
    st = ctx.state
    if not strict(st):
        return routes_translate.sms_request(ctx)
    take_ticket(st, body_of(ctx))
    answer = routes_translate.sms_request(ctx)
    code = fresh_code()
    s = routes_translate.social(st)
    with st.lock:
        entry = s["sms"][answer["challenge_id"]]
        entry["code"] = code
        signin(st)["sms_log"].append({"kind": "login", "phone": entry["phone"], "code": code})
    return answer


@front("POST", r"/v1/auth/login/challenge/sms/request")
def challenge_sms_request(ctx):
    st = ctx.state
    if not strict(st):
        return routes_translate.challenge_sms_request(ctx)
    take_ticket(st, body_of(ctx))
    answer = routes_translate.challenge_sms_request(ctx)
    poll = ctx.json["poll_token"]
    code = fresh_code()
    s = routes_translate.social(st)
    with st.lock:
        s["challenges"][poll]["sms"]["code"] = code
        signin(st)["sms_log"].append({"kind": "challenge", "poll_token": poll, "code": code})
    return answer


@front("POST", r"/v1/auth/login/password")
def login_password(ctx):
    answer = routes_translate.login_password(ctx)
    st = ctx.state
    with st.lock:
        methods = st.data.get("challenge_methods")
    if isinstance(answer, dict) and answer.get("status") == "pending_verification" and methods is not None:
        answer["challenge"]["methods"] = list(methods)
    return answer


@routes.route("POST", r"/v1/auth/login/challenge/status")
def challenge_status(ctx):
    """What the account's signed-in device reports while it handles the scanned code."""
    uid = ctx.require_user()
    st = ctx.state
    s = routes_translate.social(st)
    body = body_of(ctx)
    poll = need_text(body, "poll_token")
    status = need_text(body, "status")
    if status not in ("pending", "scanned", "confirmed", "rejected", "expired"):
        raise bad("status must be pending, scanned, confirmed, rejected or expired")
    with st.lock:
        ch = s["challenges"].get(poll)
        if not ch or ch["user"] != uid:
            raise bad("no such challenge", status=404)
        if status == "expired":
            del s["challenges"][poll]
        else:
            ch["status"] = "approved" if status == "confirmed" else status
    return {"ok": True}
