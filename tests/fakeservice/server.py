"""The fake chat service: HTTPS on 127.0.0.1 for the client's tests.

Start:  /usr/bin/python3 server.py --workdir DIR
        /usr/bin/python3 server.py --demo --workdir DIR    the local demo (see demo.py)
It makes (or reuses) test certificates in DIR with tls.py, listens on free ports of
127.0.0.1 only, and prints ONE JSON line on standard output once it is ready:

  {"https_port": N,        the service (certificate for 127.0.0.1 and localhost, signed by ca)
   "alt_https_port": N,    the same service on a second port: https://localhost:<alt> is
                           another origin than https://127.0.0.1:<https_port>
   "selfsigned_port": N,   the same service with a self-signed certificate
   "wronghost_port": N,    the same service with a certificate for another host name
   "h2_port": N,           the same service, but its TLS prefers "h2" when a client offers it
                           (it speaks only HTTP/1.1, so a client that offers h2 breaks there)
   "silent_port": N,       accepts TCP connections and never sends a byte (no TLS either)
   "closed_port": N,       a port nobody listens on
   "ca": "DIR/ca.crt"}     the test CA to trust

Everything is in memory and every port shares it. SIGTERM ends the process.

Control API (on any service port; never logged):
  GET  /_control/log       {"requests": [entry, ...]} in arrival order; an entry is
                           {"method", "path" (as sent, percent-encoding kept), "query" (the raw
                           query text), "args" (decoded: name -> list of values), "headers"
                           (lower-case name -> value), "body" (text), "json" (parsed body or
                           null), "port", "client_port" (the client's TCP port: one
                           per connection), "alpn" (the negotiated protocol or null)}
  POST /_control/reset     empties the log and the scripts and restores the default state
  POST /_control/script    {"rules": [rule, ...]} appends rules; {"clear": true} drops them
  GET  /_control/state     the in-memory state (see routes.default_state)
  POST /_control/state     merges the posted map into the state (top-level keys replaced)
  POST /_control/messages  {"conversation", "sender", "texts": [...]} stores those messages
                           as the sender's, one after the other, pushing none of them (what a
                           client whose link is down misses); {"first", "last"}: their sequences
  POST /_control/realtime  a command for the realtime fake's control channel (the demo's, or
                           any whose port the state's "realtime_control" names); its answer

A rule answers a matching request before the route table does. Rules are tried in order;
each matches on "method" (omitted: any), and one of "path" (exact), "path_prefix" or
"path_regex" (anchored); optionally on "query_regex" (searched in the raw query) and "user"
(the account whose bearer token the request carries); "times" is how many requests it answers
(default 1; 0 means forever). What it does, in this order:
  "delay_ms": N       wait first (then answer as below, or fall through to the routes when
                      the rule gives nothing else)
  "silent": true      accept the request and never answer (the connection stays open)
  "close": true       close the connection without an answer
  "routed_status": N  let the routes act on the request (a send is stored), then answer N
                      with "json" (or no body) in place of their answer
  "redirect": URL     answer "status" (default 302) with Location: URL
  "status": N         answer N with "json" (a JSON value), or "text" (with "content_type",
                      default text/plain) or no body; "headers" adds response headers.
                      "etag": "x" answers 304 when If-None-Match is "x", else the given answer
                      with the ETag header.

Routes: the /v1 calls live in routes_*.py modules (see routes.py), imported at start. Add a
module of your own for new calls rather than growing this file.
"""

import argparse
import glob
import http.server
import importlib
import json
import os
import re
import signal
import socket
import ssl
import sys
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import tls  # noqa: E402
import routes  # noqa: E402
from routes import Ctx, Reply, State  # noqa: E402


class Service:
    def __init__(self):
        self.state = State()
        self.log = []
        self.rules = []
        self.lock = threading.RLock()
        self.stopping = threading.Event()

    def reset(self):
        with self.lock:
            self.log = []
            self.rules = []
        self.state.reset()

    def user_of(self, headers):
        auth = headers.get("authorization", "")
        token = auth[len("Bearer "):] if auth.startswith("Bearer ") else ""
        with self.state.lock:
            return self.state.data.get("access_tokens", {}).get(token)

    def take_rule(self, method, path, query="", headers=None):
        with self.lock:
            for rule in self.rules:
                if rule.get("method") and rule["method"].upper() != method:
                    continue
                if "path" in rule and rule["path"] != path:
                    continue
                if "path_prefix" in rule and not path.startswith(rule["path_prefix"]):
                    continue
                if "path_regex" in rule and not re.fullmatch(rule["path_regex"], path):
                    continue
                if "query_regex" in rule and not re.search(rule["query_regex"], query):
                    continue
                if "user" in rule and self.user_of(headers or {}) != rule["user"]:
                    continue
                times = rule.get("times", 1)
                if times != 0:
                    if rule.get("_used", 0) >= times:
                        continue
                    rule["_used"] = rule.get("_used", 0) + 1
                return dict(rule)
        return None


def make_handler(service, port_name):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        server_version = "FakeChat/1"

        def log_message(self, fmt, *args):  # quiet
            pass

        def do_GET(self):
            self.handle_any()

        do_POST = do_PUT = do_PATCH = do_DELETE = do_HEAD = do_OPTIONS = do_GET

        def send_reply(self, reply):
            if getattr(reply, "writer", None):  # a route that writes its answer itself
                return reply.writer(self)
            data, ctype = reply.payload()
            self.send_response(reply.status)
            if ctype:
                self.send_header("Content-Type", ctype)
            for k, v in reply.headers.items():
                self.send_header(k, v)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            if self.command != "HEAD" and data:
                self.wfile.write(data)

        def handle_any(self):
            split = urllib.parse.urlsplit(self.path)
            path, query = split.path, split.query
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length) if length > 0 else b""
            method = self.command.upper()
            if path.startswith("/_control/"):
                return self.send_reply(self.control(method, path, body))
            headers = {k.lower(): v for k, v in self.headers.items()}
            args = urllib.parse.parse_qs(query, keep_blank_values=True)
            try:
                parsed = json.loads(body.decode("utf-8")) if body else None
            except (ValueError, UnicodeDecodeError):
                parsed = None
            with service.lock:
                service.log.append({"method": method, "path": path, "query": query, "args": args,
                                    "headers": headers, "body": body.decode("utf-8", "replace"),
                                    "json": parsed, "port": port_name,
                                    "client_port": self.client_address[1],
                                    "alpn": self.connection.selected_alpn_protocol()})
            rule = service.take_rule(method, path, query, headers)
            if rule is not None:
                if rule.get("delay_ms"):
                    time.sleep(rule["delay_ms"] / 1000.0)
                if rule.get("silent"):
                    while not service.stopping.wait(1.0):
                        pass
                    return
                if rule.get("close"):
                    self.close_connection = True
                    try:
                        self.connection.shutdown(socket.SHUT_RDWR)
                    except OSError:
                        pass
                    return
                if "routed_status" in rule:
                    self.dispatch(method, path, args, headers, body)
                    reply = Reply(rule["routed_status"], rule.get("json"))
                    if "json" not in rule:
                        reply.text = ""
                    return self.send_reply(reply)
                if "redirect" in rule:
                    return self.send_reply(Reply(rule.get("status", 302), None, text="",
                                                 headers={"Location": rule["redirect"]}))
                if "status" in rule:
                    extra = dict(rule.get("headers") or {})
                    if "etag" in rule:
                        if headers.get("if-none-match") == rule["etag"]:
                            return self.send_reply(Reply(304, None, headers={"ETag": rule["etag"]}))
                        extra["ETag"] = rule["etag"]
                    if "text" in rule:
                        reply = Reply(rule["status"], text=rule["text"], headers=extra,
                                      content_type=rule.get("content_type"))
                    else:
                        reply = Reply(rule["status"], rule.get("json"), headers=extra)
                        if "json" not in rule:
                            reply.text = ""
                    return self.send_reply(reply)
            self.send_reply(self.dispatch(method, path, args, headers, body))

        def dispatch(self, method, path, args, headers, body):
            for m, rx, fn in routes.ROUTES:
                if m not in ("*", method):
                    continue
                match = rx.match(path)
                if not match:
                    continue
                ctx = Ctx(service.state, method, path, args, headers, body, match)
                try:
                    result = fn(ctx)
                except Reply as r:
                    return r
                if isinstance(result, Reply):
                    return result
                if isinstance(result, tuple):
                    return Reply(result[0], result[1])
                return Reply(200, result)
            return Reply(404, {"message": "no such call: %s %s" % (method, path), "code": "NOT_FOUND"})

        def control(self, method, path, body):
            try:
                data = json.loads(body.decode("utf-8")) if body else {}
            except ValueError:
                return Reply(400, {"message": "bad control body"})
            if path == "/_control/log" and method == "GET":
                with service.lock:
                    return Reply(200, {"requests": list(service.log)})
            if path == "/_control/reset" and method == "POST":
                service.reset()
                return Reply(200, {"ok": True})
            if path == "/_control/script" and method == "POST":
                with service.lock:
                    if data.get("clear"):
                        service.rules = []
                    service.rules.extend(data.get("rules", []))
                return Reply(200, {"ok": True})
            if path == "/_control/messages" and method == "POST":
                import routes_chat
                return Reply(200, routes_chat.store_quietly(service.state, data["conversation"], data["sender"],
                                                            data.get("texts", [])))
            if path == "/_control/realtime" and method == "POST":
                import routes_chat
                return Reply(200, routes_chat.realtime_command(service.state, data))
            if path == "/_control/state":
                with service.state.lock:
                    if method == "POST":
                        service.state.data.update(data)
                    return Reply(200, service.state.data)
            return Reply(404, {"message": "no such control call"})

    return Handler


class TlsServer(http.server.ThreadingHTTPServer):
    daemon_threads = True
    # A service started again on its port (the demo's --port) takes it at once, while the
    # connections of the process before still linger (TIME_WAIT, or FIN_WAIT2 towards a client
    # that has not closed yet). The accepted connections inherit the option, so it must be set
    # on every start. Two live listeners on one port stay impossible.
    allow_reuse_address = True

    def __init__(self, address, handler, context):
        self.context = context
        super().__init__(address, handler)

    def finish_request(self, request, client_address):
        # The handshake runs in the connection's own thread, so a client that never finishes
        # it holds up nobody else.
        try:
            request.settimeout(30)
            tls_sock = self.context.wrap_socket(request, server_side=True)
            tls_sock.settimeout(None)
        except (ssl.SSLError, OSError):
            return
        try:
            super().finish_request(tls_sock, client_address)
        except (ssl.SSLError, OSError):
            pass


def tls_context(crt, key, alpn=("http/1.1",)):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(crt, key)
    ctx.set_alpn_protocols(list(alpn))
    return ctx


def start_server(service, name, crt, key, alpn=("http/1.1",), port=0):
    server = TlsServer(("127.0.0.1", port), make_handler(service, name), tls_context(crt, key, alpn))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server.server_address[1]


def start_silent():
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    held = []

    def loop():
        while True:
            conn, _ = listener.accept()
            held.append(conn)  # never read, never answered, never closed

    threading.Thread(target=loop, daemon=True).start()
    return listener.getsockname()[1]


def closed_port():
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def load_route_modules():
    here = os.path.dirname(os.path.abspath(__file__))
    for path in sorted(glob.glob(os.path.join(here, "routes_*.py"))):
        importlib.import_module(os.path.splitext(os.path.basename(path))[0])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--workdir", required=True)
    parser.add_argument("--demo", action="store_true", help="the local demo service (demo.py)")
    parser.add_argument("--port", type=int, default=0, help="demo: the HTTPS port (0: any free one)")
    parser.add_argument("--realtime-port", type=int, default=0, help="demo: the realtime port (0: any)")
    args = parser.parse_args()
    load_route_modules()
    service = Service()
    if args.demo:
        return run_demo(service, args)
    certs = tls.make_certs(args.workdir)
    ready = {
        "https_port": start_server(service, "main", certs["server_crt"], certs["server_key"]),
        "alt_https_port": start_server(service, "alt", certs["server_crt"], certs["server_key"]),
        "selfsigned_port": start_server(service, "selfsigned", certs["selfsigned_crt"], certs["selfsigned_key"]),
        "wronghost_port": start_server(service, "wronghost", certs["wronghost_crt"], certs["wronghost_key"]),
        "h2_port": start_server(service, "h2", certs["server_crt"], certs["server_key"], ("h2", "http/1.1")),
        "silent_port": start_silent(),
        "closed_port": closed_port(),
        "ca": certs["ca"],
    }
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    print(json.dumps(ready), flush=True)
    try:
        while True:
            time.sleep(3600)
    except KeyboardInterrupt:
        pass
    service.stopping.set()


def run_demo(service, args):
    import demo
    try:
        ready = demo.run(service, args.workdir, args.port, args.realtime_port, start_server)
    except OSError as e:
        print(json.dumps({"error": "cannot listen: %s" % e}), flush=True)
        sys.exit(2)
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    signal.signal(signal.SIGINT, lambda *_: os._exit(0))
    print(json.dumps(ready), flush=True)
    print(demo.describe(ready), file=sys.stderr, flush=True)
    while True:
        time.sleep(3600)


if __name__ == "__main__":
    main()
