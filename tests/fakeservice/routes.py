"""The route table of the fake chat service and the pieces every route module shares.

A route module is any file named routes_*.py in this folder; the server imports each at start
and its @route functions join the table. Rules of the table: routes are tried in the order
they were registered (modules in file-name order); the first whose method and anchored
regular expression match the path answers.

A handler gets a Ctx and returns one of:
  - a JSON value (status 200),
  - (status, JSON value),
  - a Reply for anything else (headers, text bodies).
Raise Reply to stop early (ctx.require_user() raises a 401 Reply).
"""

import json
import re
import threading

ROUTES = []


def route(method, pattern):
    """Registers fn for method ("GET", ..., or "*") and the path pattern (anchored)."""
    rx = re.compile("^" + pattern + "$")

    def wrap(fn):
        ROUTES.append((method.upper(), rx, fn))
        return fn

    return wrap


class Reply(Exception):
    def __init__(self, status=200, body=None, text=None, headers=None, content_type=None):
        super().__init__(status)
        self.status = status
        self.body = body
        self.text = text
        self.headers = dict(headers or {})
        self.content_type = content_type

    def payload(self):
        if self.text is not None:
            return self.text.encode("utf-8"), self.content_type or "text/plain; charset=utf-8"
        if self.body is None and self.status in (204, 304):
            return b"", None
        return json.dumps(self.body, ensure_ascii=False).encode("utf-8"), self.content_type or "application/json"


def bad(message, code="BAD_REQUEST", status=400):
    return Reply(status, {"message": message, "code": code})


def body_of(ctx):
    """The request's JSON object, or a 400 for anything else."""
    if not isinstance(ctx.json, dict):
        raise bad("body must be a JSON object")
    return ctx.json


def need_text(body, key, allow_empty=False):
    value = body.get(key)
    if not isinstance(value, str) or (not allow_empty and not value):
        raise bad("%s must be a %sstring" % (key, "" if allow_empty else "non-empty "))
    return value


def unauthorized(message="未登录或登录已过期"):
    return Reply(401, {"message": message, "code": "UNAUTHORIZED"})


class State:
    """In-memory state of the service. Route modules keep their own data under their own keys
    of `data` (created on first use); `lock` guards every change."""

    def __init__(self):
        self.lock = threading.RLock()
        self.reset()

    def reset(self):
        with self.lock:
            self.data = default_state()

    def get(self, key, default=None):
        with self.lock:
            return self.data.setdefault(key, default)


def default_state():
    return {
        # Bearer tokens the service accepts, each naming its user.
        "access_tokens": {"at-valid": "u1"},
        # Refresh tokens the service accepts, each naming its user.
        "refresh_tokens": {"rt-valid": "u1"},
        "users": {"u1": {"id": "u1", "username": "alice", "display_name": "Alice"}},
        "token_counter": 0,
        # Conversation id -> list of message objects as the service stores them.
        "messages": {},
    }


class Ctx:
    def __init__(self, state, method, path, query, headers, body_bytes, match):
        self.state = state
        self.method = method
        self.path = path
        self.query = query  # dict of lists
        self.headers = headers  # dict, lower-case names
        self.body_bytes = body_bytes
        self.match = match
        try:
            self.json = json.loads(body_bytes.decode("utf-8")) if body_bytes else None
        except (ValueError, UnicodeDecodeError):
            self.json = None

    def arg(self, name, default=None):
        values = self.query.get(name)
        return values[0] if values else default

    def group(self, i):
        return self.match.group(i)

    def bearer(self):
        auth = self.headers.get("authorization", "")
        if auth.lower().startswith("bearer "):
            return auth[7:].strip()
        return ""

    def require_user(self):
        """The id of the user the bearer token names, else a 401."""
        with self.state.lock:
            user = self.state.data["access_tokens"].get(self.bearer())
        if not user:
            raise unauthorized()
        return user
