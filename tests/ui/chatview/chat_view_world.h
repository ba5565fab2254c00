/*
 * Builds message data in memory: encoded PNG and JPEG bytes, a shared JSON holder and a ready
 * conversation as a list of shared const messages. The conversation builder completes each draft
 * with an id where it has none, a time counted back from the caller's now and a raw JSON object,
 * then freezes it; its pictures come from the PNG helper. The functions keep no state between
 * calls, so equal arguments give equal ids and times. The sideways JPEG helper stands apart and is
 * not used by the conversation.
 */
#pragma once

// Messages of every kind the chat view draws, for the screens, the tests and the benchmark.

#include "data/models/message.h"

#include <QBuffer>
#include <QColor>
#include <QDateTime>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QTransform>

#include <memory>
#include <vector>

namespace nalvo::chatviewtest {

// The gradient runs from the top left corner to the bottom right. Pass opaque colours: the image's
// pixels start uninitialised, and a translucent fill would blend with whatever was there.
inline QByteArray pngBytes(int w, int h, QColor from, QColor to)
{
    QImage img(w, h, QImage::Format_ARGB32);
    QPainter p(&img);
    QLinearGradient g(0, 0, w, h);
    g.setColorAt(0, from);
    g.setColorAt(1, to);
    p.fillRect(img.rect(), g);
    // The painter must let go of the image before it is encoded.
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, "PNG");
    return bytes;
}

// A portrait photo the way a phone stores it: the pixels lie sideways and an EXIF orientation
// (6 or 8) says how to turn them. Shown upright it is w×h, sky on top, a band of ground below.
inline QByteArray sidewaysJpegBytes(int w, int h, int orientation, QColor sky, QColor ground)
{
    QImage shown(w, h, QImage::Format_RGB32);
    QPainter p(&shown);
    p.fillRect(shown.rect(), sky);
    // The height is the remainder, not h / 4, so integer division leaves no gap at the bottom: h =
    // 10 gives a band from 7 that is 3 high.
    p.fillRect(QRect(0, h * 3 / 4, w, h - h * 3 / 4), ground);
    p.setBrush(QColor(0xFFFFF3B0));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPoint(w * 3 / 4, h / 5), w / 10, w / 10); // the sun, top right
    p.end();
    // Turns the picture the opposite way to what the orientation asks of a viewer: 6 means turn
    // 90° clockwise to show, so the pixels are stored turned -90°; 8 is the reverse. A 300×400
    // picture is stored as 400×300. Any value but 8 takes the -90° branch.
    const QImage stored = shown.transformed(QTransform().rotate(orientation == 8 ? 90 : -90));
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    stored.save(&buffer, "JPEG", 90);
    // APP1 "Exif": a big-endian TIFF header and one IFD entry, Orientation (0x0112, SHORT).
    const char exif[] = {'\xFF', '\xE1', 0, 34, 'E', 'x',  'i',  'f', 0, 0, 'M', 'M', 0, 42, 0,
                         0,      0,      8, 0,  1,   0x01, 0x12, 0,   3, 0, 0,   0,   1, 0,  char(orientation),
                         0,      0,      0, 0,  0,   0};
    // The segment goes straight after the two-byte start-of-image marker, ahead of the segments
    // the encoder wrote.
    return jpeg.left(2) + QByteArray(exif, sizeof exif) + jpeg.mid(2);
}

inline std::shared_ptr<const Json> rawOf(Json j)
{
    return std::make_shared<const Json>(std::move(j));
}

// A conversation showing every bubble: text with a link, a quote, image, sticker, video, file,
// voice, failed sends with both ways out, an upload under way, a recall and a system line.
inline std::vector<MessagePtr> everyKind(bool isGroup, const QString& peer, qint64 nowMs)
{
    std::vector<MessagePtr> out;
    int n = 0;
    auto at = [&](qint64 minutesAgo) { return QDateTime::fromMSecsSinceEpoch(nowMs - minutesAgo * 60'000); };
    // Overwrites any createdAt in the draft but keeps a raw that is already set. The counter moves
    // only for drafts without an id, so q1 and the temp_ messages take no number.
    auto add = [&](Message m, qint64 minutesAgo) {
        if (m.id.isEmpty())
            m.id = QStringLiteral("k%1").arg(++n);
        m.createdAt = at(minutesAgo);
        m.raw = m.raw ? m.raw : rawOf(Json::object());
        out.push_back(std::make_shared<const Message>(std::move(m)));
    };
    // In a one-to-one chat the peer also speaks the lines that u3 says in a group.
    const QString other = isGroup ? QStringLiteral("u2") : peer;
    const QString third = QStringLiteral("u3");
    add({.id = QStringLiteral("q1"),
         .senderId = other,
         .content =
             QStringLiteral("周末有空吗？一起去爬山 ⛰️，路线在 https://example.com/route 看")},
        180);
    add({.senderId = QStringLiteral("u1"),
         .content = QStringLiteral("好啊！几点出发？"),
         .isMine = true,
         .isRead = true},
        178);
    // This reply carries just the quoted id, while the later reply to k4 brings its own
    // replyContent as well.
    add({.senderId = isGroup ? third : other,
         .content = QStringLiteral("早上七点，地铁站集合"),
         .replyToId = QStringLiteral("q1")},
        177);
    add({.senderId = other,
         .type = MessageType::image,
         .localBytes = pngBytes(800, 600, QColor(0xFF6FC2C2), QColor(0xFF3B82F6))},
        120);
    add({.senderId = QStringLiteral("u1"),
         .type = MessageType::sticker,
         .isMine = true,
         .isRead = true,
         .localBytes = pngBytes(200, 200, QColor(0xFFFFC857), QColor(0xFFFF6F61))},
        119);
    add({.senderId = other,
         .content = QStringLiteral("徒步.mp4"),
         .type = MessageType::video,
         .mediaUrl = QStringLiteral("https://files.example.com/v.mp4")},
        60);
    add({.senderId = other,
         .content = QStringLiteral("路线规划与装备清单（最终版）.pdf"),
         .type = MessageType::file,
         .mediaUrl = QStringLiteral("https://files.example.com/a.pdf")},
        59);
    add({.senderId = other, .type = MessageType::voice, .mediaUrl = QStringLiteral("https://files.example.com/a.aac")},
        58);
    add({.senderId = QStringLiteral("u1"),
         .content = QStringLiteral("预算.xlsx"),
         .type = MessageType::file,
         .isMine = true,
         .mediaUrl = QStringLiteral("https://files.example.com/b.xlsx")},
        57);
    add({.senderId = QStringLiteral("u1"),
         .content = QStringLiteral("Alice 邀请 Bob 加入了群聊"),
         .type = MessageType::system},
        30);
    add({.senderId = other, .content = QStringLiteral("x"), .isRevoked = true}, 29);
    // k4 is a counted id: adding or removing a message without an id above the sticker would make
    // this quote point elsewhere.
    add({.senderId = QStringLiteral("u1"),
         .content = QStringLiteral("我先把照片发上来"),
         .isMine = true,
         .replyToId = QStringLiteral("k4"),
         .replyContent = QStringLiteral("[图片]")},
        5);
    add({.id = QStringLiteral("temp_up1"),
         .senderId = QStringLiteral("u1"),
         .type = MessageType::image,
         .isMine = true,
         .sendStatus = SendStatus::sending,
         .localBytes = pngBytes(600, 800, QColor(0xFF9BE15D), QColor(0xFF00E3AE)),
         .uploadProgress = 0.42},
        4);
    add({.id = QStringLiteral("temp_up2"),
         .senderId = QStringLiteral("u1"),
         .content = QStringLiteral("行程.docx"),
         .type = MessageType::file,
         .isMine = true,
         .sendStatus = SendStatus::sending,
         .uploadProgress = 0.7},
        4);
    add({.id = QStringLiteral("temp_f1"),
         .senderId = QStringLiteral("u1"),
         .content = QStringLiteral("这条消息发不出去"),
         .isMine = true,
         .sendStatus = SendStatus::failed,
         .failReason = QStringLiteral("网络异常，请稍后重试")},
        3);
    add({.id = QStringLiteral("temp_f2"),
         .senderId = QStringLiteral("u1"),
         .content = QStringLiteral("还在吗？"),
         .isMine = true,
         .sendStatus = SendStatus::failed,
         .failReason = QStringLiteral("对方已将你删除"),
         .failCode = QStringLiteral("DELETED_BY_OTHER")},
        2);
    // Sending without an uploadProgress, unlike the two uploads above.
    add({.id = QStringLiteral("temp_s1"),
         .senderId = QStringLiteral("u1"),
         .content = QStringLiteral("正在发送的消息"),
         .isMine = true,
         .sendStatus = SendStatus::sending},
        1);
    return out;
}

} // namespace nalvo::chatviewtest
