"""A crowd of chats for the client's memory benchmark (bench/client_memory_bench.cpp), made in
one call instead of one state upload of tens of megabytes.

  POST /_seed/chats {"user": "u1", "chats": N, "messages": M, "pictures": [hex, ...], "file": hex}

makes N people (p1 … pN), each a friend of the user with a private chat of M messages, oldest
first: texts of a few lengths, every tenth message a picture (the given JPEGs in turn; none when
the list is empty) and every 25th a file. Each picture and file is an attachment of its own with its own storage address, so
the client downloads and decodes each one by itself; the bytes are shared in the service's
memory. Everything counts as read. Answers {"conversations": [ids]}.
"""

import time

from routes import bad, body_of, route

TEXTS = [
    "好的",
    "明天早上七点在地铁站集合，别忘了带水和防晒 ☀️",
    "See you tomorrow 👋",
    "这是一段比较长的消息，用来看看换行：周末的路线一共十二公里，中间有两个补给点，山顶风大，记得带一件外套。"
    "如果下雨我们就改去博物馆，具体等天气预报出来再定。",
    "链接在这里 https://example.com/trip/plan?id=42 打开看看",
    "哈哈哈哈哈😂😂😂",
    "A longer English message that wraps over a few lines so that the layout has real work to do at this width.",
]


def _iso(seconds):
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(seconds))


@route("POST", r"/_seed/chats")
def seed_chats(ctx):
    import routes_translate as rt
    import routes_upload

    body = body_of(ctx)
    user = body.get("user", "u1")
    chats, count = int(body.get("chats", 0)), int(body.get("messages", 0))
    pictures = [bytes.fromhex(p).hex() for p in body.get("pictures", [])]
    file_hex = bytes.fromhex(body.get("file", "00")).hex()
    if chats <= 0 or count <= 0:
        raise bad("chats and messages are required")
    s = rt.social(ctx.state)
    data = routes_upload.store(ctx.state)
    now = time.time()
    ids = []
    with ctx.state.lock:
        me = ctx.state.data["users"].get(user, {}).get("display_name", user)
        for c in range(1, chats + 1):
            peer, cid = "p%d" % c, "c-%s-p%d" % (user, c)
            ctx.state.data["users"][peer] = {"id": peer, "username": "peer%d" % c, "display_name": "好友%d" % c,
                                            "nalvo_id": "peer%03d" % c, "avatar_url": ""}
            s["friends"].setdefault(user, {})[peer] = {"remark": "", "conversation_id": cid, "blocked": False}
            s["friends"].setdefault(peer, {})[user] = {"remark": "", "conversation_id": cid, "blocked": False}
            s["conversations"][cid] = {"kind": "private", "members": [user, peer]}
            msgs = []
            # The chats' newest messages an hour apart, the messages of a chat a minute apart.
            newest = now - 3600 * c
            for i in range(count):
                sender = user if i % 3 == 0 else peer
                msg = {"id": "m-%s-%d" % (cid, i + 1), "conversation_id": cid, "sender_id": sender,
                       "sender_display_name": me if sender == user else "好友%d" % c,
                       "content_type": "text", "content": TEXTS[i % len(TEXTS)],
                       "client_message_id": "seed-%s-%d" % (cid, i + 1), "server_sequence": i + 1,
                       "created_at": _iso(newest - 60 * (count - i))}
                if (i % 10 == 5 and pictures) or i % 25 == 12:
                    picture = i % 10 == 5
                    data["upload_counter"] += 1
                    n = data["upload_counter"]
                    token, aid = "up-%d" % n, "att-%d" % n
                    raw = pictures[(i // 10) % len(pictures)] if picture else file_hex
                    media = "image/jpeg" if picture else "application/vnd.ms-excel"
                    name = "photo-%d.jpg" % i if picture else "装备清单-%d.xlsx" % i
                    data["uploads"][token] = {"kind": "attachment", "owner": sender, "size": len(raw) // 2,
                                              "sha256": None, "media_type": media, "token": token,
                                              "uploaded": True, "bytes": raw, "attachment": aid}
                    data["attachments"][aid] = {"id": aid, "owner": sender, "token": token, "file_name": name,
                                                "media_type": media, "size": len(raw) // 2, "status": "ready"}
                    msg.update(content_type="image" if picture else "file", content=" " if picture else name,
                               attachment_ids=[aid])
                msgs.append(msg)
            ctx.state.data["messages"][cid] = msgs
            ctx.state.data.setdefault("reads", {}).setdefault(user, {})[cid] = count
            ids.append(cid)
    return {"conversations": ids}
