"""The fake service's realtime endpoint: a TLS socket on loopback that speaks the link's
length-prefixed frames, encoded and decoded by python3-protobuf from proto/realtime.proto
(compiled with protoc at start-up into a temporary folder, so nothing generated is kept).

Besides the socket it serves two loopback endpoints:
- a control channel (plain TCP, one JSON object per line each way) through which a test
  pushes messages, sends hand-made envelopes or raw bytes, injects faults (one link, or every
  link on a schedule: "cut_links") and reads the log;
- a small HTTPS origin for the attachment download lookup (/v1/attachments/<id>/download).

Run standalone it prints one ready line, {"socket_port", "control_port", "https_port", "ca"}.
It can also be imported: RealtimeFake(state) runs on an asyncio loop of the caller's choosing,
so that another fake can host it in the same process and share `state`.
"""

import argparse
import asyncio
import importlib
import json
import os
import re
import shutil
import ssl
import subprocess
import sys
import tempfile
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
MAX_FRAME = 1048576


def load_proto():
    """Compiles proto/realtime.proto into a temporary folder and imports it."""
    out = tempfile.mkdtemp(prefix="nalvo-proto-")
    subprocess.run(["protoc", "--proto_path=" + os.path.join(HERE, "proto"), "--python_out=" + out,
                    os.path.join(HERE, "proto", "realtime.proto")], check=True)
    sys.path.insert(0, out)
    try:
        return importlib.import_module("realtime_pb2")
    finally:
        sys.path.remove(out)
        shutil.rmtree(out, ignore_errors=True)


pb = load_proto()


def _fill(msg, spec):
    """Fills a protobuf message from a JSON-ish dict. Bytes fields take a text (UTF-8) or
    {"hex": "..."}; message fields take dicts, repeated ones lists."""
    for key, value in spec.items():
        field = msg.DESCRIPTOR.fields_by_name[key]
        repeated = field.label == field.LABEL_REPEATED
        values = value if repeated else [value]
        for v in values:
            if field.type == field.TYPE_MESSAGE:
                target = getattr(msg, key).add() if repeated else getattr(msg, key)
                target.SetInParent()
                _fill(target, v)
            else:
                if field.type == field.TYPE_BYTES:
                    v = bytes.fromhex(v["hex"]) if isinstance(v, dict) else v.encode("utf-8")
                if repeated:
                    getattr(msg, key).append(v)
                else:
                    setattr(msg, key, v)
    return msg


def envelope(spec):
    env = pb.Envelope(version=1, request_id=b"00000000-0000-4000-8000-000000000000",
                      sent_at=int(time.time() * 1000))
    return _fill(env, spec).SerializeToString()


def frame(payload):
    return len(payload).to_bytes(4, "big") + payload


UUID4 = re.compile(rb"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")


class Conn:
    def __init__(self, number, reader, writer):
        self.number = number
        self.reader = reader
        self.writer = writer
        self.authenticated = False
        self.silent = False
        self.closed = False
        self.token = None

    async def write(self, data, chunks=None, pause=0.02):
        if self.closed:
            return False
        try:
            if not chunks:
                self.writer.write(data)
                await self.writer.drain()
            else:
                # Each piece goes out in its own TLS record, a little apart.
                at = 0
                for size in list(chunks) + [len(data)]:
                    piece = data[at:at + size] if size < len(data) - at else data[at:]
                    if piece:
                        self.writer.write(piece)
                        await self.writer.drain()
                        await asyncio.sleep(pause)
                    at += len(piece)
                    if at >= len(data):
                        break
            return True
        except (ConnectionError, ssl.SSLError, RuntimeError):
            self.closed = True
            return False

    def abort(self):
        self.closed = True
        try:
            self.writer.transport.abort()
        except Exception:
            pass


class RealtimeFake:
    def __init__(self, certs, state=None, host="127.0.0.1", token_owner=None):
        """token_owner (optional): maps an access token to its user id, or None for a token
        the service does not know. With it, authentication refuses unknown tokens and a push
        naming "to_users" reaches every live link of those users (the demo service, where
        several clients are signed in at once); without it a push goes to the newest live
        link."""
        self.certs = certs
        self.host = host
        self.token_owner = token_owner
        self.state = state if state is not None else {}
        self.state.setdefault("messages", [])  # the store: every message pushed, with its seq
        self.conns = []
        self.count = 0
        self.log = {"connections": 0, "auths": [], "acks": [], "syncs": [], "heartbeats": 0,
                    "frames": 0, "bad_frames": 0, "bad_request_ids": 0, "bad_versions": 0,
                    "downloads": [], "kinds": [], "refused": [], "cuts": 0}
        self._cutter = None
        self.refuse_auth = 0
        self.silent_next = 0
        self.auto_sync = True
        self.answer_auth = True
        # The service answers each heartbeat with one of its own, so a live link is never idle
        # for the client's watchdog; a silent link answers nothing.
        self.answer_heartbeats = True
        self.attachments = {}

    # --- the realtime socket -------------------------------------------------------------
    def online_users(self):
        """The owners of the authenticated links that are open now (with token_owner only)."""
        if self.token_owner is None:
            return set()
        return {self.token_owner(c.token) for c in list(self.conns)
                if c.authenticated and not c.closed} - {None}

    def live(self):
        for c in reversed(self.conns):
            if c.authenticated and not c.closed:
                return c
        return None

    async def _serve(self, reader, writer):
        self.count += 1
        conn = Conn(self.count, reader, writer)
        self.conns.append(conn)
        self.log["connections"] += 1
        try:
            while True:
                header = await reader.readexactly(4)
                n = int.from_bytes(header, "big")
                if n == 0 or n > MAX_FRAME:
                    break
                await self._on_frame(conn, await reader.readexactly(n))
        except (asyncio.IncompleteReadError, ConnectionError, ssl.SSLError, OSError):
            pass
        finally:
            conn.closed = True
            try:
                writer.close()
            except Exception:
                pass

    async def _on_frame(self, conn, data):
        self.log["frames"] += 1
        try:
            env = pb.Envelope.FromString(data)
        except Exception:
            self.log["bad_frames"] += 1
            return
        if env.version != 1:
            self.log["bad_versions"] += 1
        if not UUID4.match(env.request_id):
            self.log["bad_request_ids"] += 1
        kinds = [f.number for f, _ in env.ListFields() if f.number >= 10]
        self.log["kinds"].append(kinds[-1] if kinds else 0)
        if env.HasField("auth"):
            await self._on_auth(conn, env.auth.token.decode("utf-8", "replace"))
        elif env.HasField("sync_request"):
            self.log["syncs"].append([conn.number, env.sync_request.cursor, env.sync_request.page_size])
            if self.auto_sync and not conn.silent:
                await self._answer_sync(conn, env.sync_request.cursor, env.sync_request.page_size or 50)
        elif env.HasField("ack"):
            a = env.ack
            self.log["acks"].append([a.conversation_id.decode("utf-8", "replace"),
                                     a.message_id.decode("utf-8", "replace"), a.flag])
        elif env.HasField("heartbeat"):
            self.log["heartbeats"] += 1
            if self.answer_heartbeats and conn.authenticated and not conn.silent:
                await conn.write(frame(envelope({"heartbeat": {"now_ms": int(time.time() * 1000)}})))

    async def _on_auth(self, conn, token):
        self.log["auths"].append(token)
        conn.token = token
        if not self.answer_auth:
            return
        if self.token_owner is not None and self.token_owner(token) is None:
            self.log["refused"].append(token)
            await conn.write(frame(envelope({"auth_result": {"errors": [{"code": 401, "message": "token expired"}]}})))
            return
        if self.refuse_auth > 0:
            self.refuse_auth -= 1
            self.log["refused"].append(token)
            await conn.write(frame(envelope({"auth_result": {"errors": [{"code": 401, "message": "token expired"}]}})))
            return
        conn.authenticated = True
        await conn.write(frame(envelope({"auth_result": {}})))
        if self.silent_next > 0:
            self.silent_next -= 1
            conn.silent = True

    async def _answer_sync(self, conn, cursor, size):
        store = self.state["messages"]
        newer = [m for m in store if m["seq"] > cursor]
        page = newer[:size]
        new_cursor = page[-1]["seq"] if page else max([cursor] + [m["seq"] for m in store])
        result = {"cursor": new_cursor, "has_more": len(newer) > len(page),
                  "items": [{"id": m["id"]} for m in page]}
        await conn.write(frame(envelope({"sync_result": result})))

    def _store(self, message):
        seq = len(self.state["messages"]) + 1
        message = dict(message)
        message.setdefault("server_sequence", seq)
        self.state["messages"].append({"seq": seq, "id": message.get("id", "")})
        return seq, message

    # --- control commands ----------------------------------------------------------------
    async def command(self, cmd):
        name = cmd.get("cmd")
        conn = self.live()
        if name == "state":
            return {"log": self.log, "live": conn is not None,
                    "open": sum(1 for c in self.conns if not c.closed)}
        if name == "summary":
            return {"live": conn is not None, "connections": self.log["connections"],
                    "auths": len(self.log["auths"]), "acks": len(self.log["acks"])}
        if name == "store":
            return {"messages": self.state["messages"]}
        if name == "config":
            for key in ("auto_sync", "answer_auth", "answer_heartbeats", "refuse_auth", "silent_next"):
                if key in cmd:
                    setattr(self, key, cmd[key])
            return {}
        if name == "attachment":
            self.attachments[cmd["id"]] = {"status": cmd.get("status", 200), "body": cmd.get("body", ""),
                                           "delay": cmd.get("delay", 0)}
            return {}
        if name == "push":
            # Stored whether or not it reaches a client: a client that missed it learns of it
            # from the next sync result.
            seq, message = self._store(cmd["message"])
            delivered = False
            if self.token_owner is not None and "to_users" in cmd:
                data = frame(envelope({"live_message": message}))
                for c in list(self.conns):
                    if c.authenticated and not c.closed and not c.silent \
                            and self.token_owner(c.token) in cmd["to_users"]:
                        delivered = await c.write(data) or delivered
            elif conn and not conn.silent:
                data = frame(envelope({"live_message": message}))
                delivered = await conn.write(data, cmd.get("chunks"))
            return {"seq": seq, "delivered": delivered}
        if name == "sync_event":
            # Something changed that is no message (a read marker): it joins the sync stream,
            # and the links of the users it concerns get a sync result naming it, so their
            # clients fetch again what it changed. Only a fake that knows whose link is whose
            # (the demo's) has anyone to tell.
            if self.token_owner is None:
                return {"seq": 0, "delivered": False}
            seq = len(self.state["messages"]) + 1
            self.state["messages"].append({"seq": seq, "id": cmd.get("id", "event-%d" % seq)})
            result = {"cursor": seq, "has_more": False, "items": [{"id": self.state["messages"][-1]["id"]}]}
            data = frame(envelope({"sync_result": result}))
            delivered = False
            for c in list(self.conns):
                if c.authenticated and not c.closed and not c.silent \
                        and self.token_owner(c.token) in cmd.get("to_users", []):
                    delivered = await c.write(data) or delivered
            return {"seq": seq, "delivered": delivered}
        if name == "send":
            # Hand-made envelopes, written together (coalesced) or cut at the given sizes.
            data = b"".join(frame(envelope(e)) for e in cmd.get("envelopes", []))
            data += bytes.fromhex(cmd.get("raw_hex", ""))
            if "sized_friend_event" in cmd:
                data += self._sized_friend_event(cmd["sized_friend_event"])
            target = conn if cmd.get("live_only", True) else (self.conns[-1] if self.conns else None)
            ok = bool(target) and await target.write(data, cmd.get("chunks"))
            if cmd.get("close") and target:
                await asyncio.sleep(0.05)
                target.abort()
            return {"sent": ok, "bytes": len(data)}
        if name == "fault":
            return await self._fault(cmd, conn)
        if name == "cut_links":
            # Every open link is cut every "every_ms" (0 stops the cuts), "count" times at most
            # (default: until stopped); the clients reconnect as they would after a network fault.
            if self._cutter is not None:
                self._cutter.cancel()
                self._cutter = None
            every = cmd.get("every_ms", 0)
            if every > 0:
                self._cutter = asyncio.ensure_future(self._cut_links(every / 1000.0, cmd.get("count", 0)))
            return {"cuts": self.log["cuts"]}
        raise ValueError("unknown command " + str(name))

    async def _cut_links(self, every, count):
        done = 0
        while count <= 0 or done < count:
            await asyncio.sleep(every)
            for c in list(self.conns):
                if not c.closed:
                    c.abort()
            done += 1
            self.log["cuts"] += 1

    def _sized_friend_event(self, size):
        """A frame whose envelope is exactly `size` bytes (the length prefix says so)."""
        pad = max(0, size - 64)
        for _ in range(8):
            body = envelope({"friend_event": {"note": {"hex": "61" * pad}}})
            if len(body) == size:
                return frame(body)
            pad += size - len(body)
        raise ValueError("cannot build an envelope of %d bytes" % size)

    async def _fault(self, cmd, conn):
        kind = cmd["kind"]
        if kind == "refuse_auth":
            self.refuse_auth += cmd.get("count", 1)
            return {}
        if kind == "silent_next":
            self.silent_next += cmd.get("count", 1)
            return {}
        if conn is None:
            return {"applied": False}
        if kind == "silent":
            conn.silent = True
        elif kind == "drop":
            conn.abort()
        elif kind == "close_mid_frame":
            seq, message = self._store(cmd["message"])
            data = frame(envelope({"live_message": message}))
            await conn.write(data[:max(5, len(data) // 2)])
            await asyncio.sleep(0.02)
            conn.abort()
            return {"applied": True, "seq": seq}
        elif kind == "oversize":
            await conn.write((MAX_FRAME + 1).to_bytes(4, "big") + b"\x00" * 32)
        elif kind == "zero_length":
            await conn.write(b"\x00\x00\x00\x00" + frame(envelope({"friend_event": {}})))
        else:
            raise ValueError("unknown fault " + kind)
        return {"applied": True}

    async def _control(self, reader, writer):
        try:
            while True:
                line = await reader.readline()
                if not line:
                    break
                try:
                    reply = {"ok": True}
                    reply.update(await self.command(json.loads(line)))
                except Exception as e:  # a bad command is the test's fault; say so
                    reply = {"ok": False, "error": repr(e)}
                writer.write((json.dumps(reply) + "\n").encode())
                await writer.drain()
        except (ConnectionError, OSError):
            pass
        finally:
            writer.close()

    # --- the HTTPS origin for attachment lookups -----------------------------------------
    async def _https(self, reader, writer):
        try:
            head = await reader.readuntil(b"\r\n\r\n")
            lines = head.decode("latin-1").split("\r\n")
            method, raw_path, _ = lines[0].split(" ", 2)
            headers = {}
            for l in lines[1:]:
                if ":" in l:
                    k, v = l.split(":", 1)
                    headers[k.strip().lower()] = v.strip()
            self.log["downloads"].append([raw_path, headers.get("authorization", "")])
            m = re.match(r"^/v1/attachments/([^/]+)/download$", raw_path)
            status, body, delay = 404, '{"error":"not found"}', 0
            if method == "GET" and m:
                script = self.attachments.get(urllib.parse.unquote(m.group(1)))
                if script:
                    status, body, delay = script["status"], script["body"], script["delay"]
            if delay:
                await asyncio.sleep(delay)
            data = body.encode("utf-8")
            writer.write(("HTTP/1.1 %d X\r\nContent-Type: application/json\r\nContent-Length: %d\r\n"
                          "Connection: close\r\n\r\n" % (status, len(data))).encode() + data)
            await writer.drain()
        except (asyncio.IncompleteReadError, ConnectionError, ssl.SSLError, OSError, ValueError):
            pass
        finally:
            writer.close()

    async def start(self, socket_port=0):
        ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        ctx.load_cert_chain(self.certs["server_crt"], self.certs["server_key"])
        self._socket = await asyncio.start_server(self._serve, self.host, socket_port, ssl=ctx)
        self._https_server = await asyncio.start_server(self._https, self.host, 0, ssl=ctx)
        # A command carries a whole message: a line may be as long as a frame's text, and longer.
        self._control_server = await asyncio.start_server(self._control, self.host, 0, limit=4 * MAX_FRAME)
        return {"socket_port": self._socket.sockets[0].getsockname()[1],
                "https_port": self._https_server.sockets[0].getsockname()[1],
                "control_port": self._control_server.sockets[0].getsockname()[1],
                "ca": self.certs["ca"]}


def main():
    sys.path.insert(0, HERE)
    import tls
    parser = argparse.ArgumentParser()
    parser.add_argument("--certdir", default=None)
    # "wronghost" or "selfsigned" serve a certificate the client must reject.
    parser.add_argument("--cert", default="server", choices=["server", "wronghost", "selfsigned"])
    args = parser.parse_args()
    certdir = args.certdir or tempfile.mkdtemp(prefix="nalvo-certs-")

    async def run():
        certs = dict(tls.make_certs(certdir))
        certs["server_crt"], certs["server_key"] = certs[args.cert + "_crt"], certs[args.cert + "_key"]
        fake = RealtimeFake(certs)
        ready = await fake.start()
        print(json.dumps(ready), flush=True)
        await asyncio.Event().wait()

    try:
        asyncio.run(run())
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
