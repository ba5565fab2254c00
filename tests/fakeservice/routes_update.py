"""The update calls: the desktop and client version addresses (routes_translate.py serves
/v1/app/version) and installer downloads.

Knobs (POST /_control/state):
  "update_answer": JSON     the answer of /v1/desktop/version and /v1/client/version
                            (default: version 1.6.0 with a download under /_downloads/)
  "download_size": N        bytes of every /_downloads/<name> answer (default 2 MiB)
  "download_chunked": true  send it chunked, without Content-Length
  "download_announce": N    announce N as Content-Length (send min(N, size) bytes, then close)
"""

from routes import Reply, route

MIB = 1024 * 1024


@route("GET", r"/v1/(desktop|client)/version")
def version(ctx):
    with ctx.state.lock:
        answer = ctx.state.data.get("update_answer")
    if answer is None:
        host = ctx.headers.get("host", "127.0.0.1")
        answer = {"version": "1.6.0", "url": "https://%s/_downloads/setup.exe" % host,
                  "notes": "修复若干问题"}
    return answer


def body_bytes(size):
    return (b"MZ" + bytes(range(256)) * (size // 256 + 1))[:size]


@route("GET", r"/_downloads/([A-Za-z0-9._-]+)")
def download(ctx):
    with ctx.state.lock:
        size = int(ctx.state.data.get("download_size", 2 * MIB))
        chunked = bool(ctx.state.data.get("download_chunked", False))
        announce = ctx.state.data.get("download_announce")
    data = body_bytes(size)

    def write(handler):
        handler.send_response(200)
        handler.send_header("Content-Type", "application/octet-stream")
        if chunked:
            handler.send_header("Transfer-Encoding", "chunked")
            handler.end_headers()
            for i in range(0, len(data), 65536):
                piece = data[i:i + 65536]
                handler.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
            handler.wfile.write(b"0\r\n\r\n")
            return
        length = len(data) if announce is None else int(announce)
        handler.send_header("Content-Length", str(length))
        handler.end_headers()
        handler.wfile.write(data[:length])
        if length != len(data):
            handler.close_connection = True

    reply = Reply(200)
    reply.writer = write
    return reply
