/*
 * Decodes the protobuf fields of a pushed chat message into a NalvoLiveMessage and renders that as
 * an ordered JSON map for the client. parse walks the bytes once and fills the plain fields;
 * toClientMap reads them later without changing them. In between, uiType settles the message type
 * from the numeric code and, where the code says too little, from the content text. The map's
 * creation time goes through isoUtcWithMs, which _isoUtcWithMs makes callable from outside.
 */
#include "core/socket/live_message.h"
#include "libs/json/bounded_json.h"

#include "core/socket/proto.h"
#include "core/utils/json_readers.h"

#include <QDateTime>

namespace nalvo {

namespace {

// Field 1 (text) of a nested reference message; everything else in it is skipped.
QString nestedId(QByteArrayView bytes)
{
    ProtoReader r(bytes);
    QString id;
    // Each turn has to consume the field's value, by reading or by skipping it, or the next tag
    // would be read from the middle of that value. If field 1 repeats, the last one wins; without
    // it the result stays empty.
    while (!r.atEnd()) {
        const auto t = r.tag();
        if (t.field == 1 && t.wireType == wire::kLengthDelimited)
            id = protoText(r.bytes());
        else
            r.skip(t.wireType);
    }
    return id;
}

std::string utf8(const QString& s)
{
    return s.toStdString();
}

// What QDateTime(ms, UTC).toString(Qt::ISODateWithMs) gives ("2023-11-14T22:13:20.123Z"):
// isoUtcMillis writes it without Qt's formatting (most of a received message's cost) for the
// years 1970 to 9999; other years keep Qt's own form.
std::string isoUtcWithMs(qint64 ms)
{
    // The first millisecond of the year 10000 in UTC, itself excluded: 253'402'300'799'999 is the
    // last value with a four-digit year.
    constexpr qint64 kYear10000 = 253'402'300'800'000;
    if (ms < 0 || ms >= kYear10000)
        return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs).toStdString();
    return isoUtcMillis(ms);
}

} // namespace

std::string _isoUtcWithMs(qint64 msSinceEpoch)
{
    return isoUtcWithMs(msSinceEpoch);
}

// A field is taken only when both its number and its wire type match; that case consumes the value
// and continues with the next tag. A known number with another wire type breaks out of the switch
// to the skip at the bottom, as unknown numbers do, and leaves the member as it was. Errors from
// the reader pass through, so a half-filled message never reaches the caller.
NalvoLiveMessage NalvoLiveMessage::parse(QByteArrayView payload)
{
    NalvoLiveMessage m;
    ProtoReader r(payload);
    while (!r.atEnd()) {
        const auto t = r.tag();
        const bool isText = t.wireType == wire::kLengthDelimited;
        const bool isVarint = t.wireType == wire::kVarint;
        switch (t.field) {
        case 1:
            if (isText) {
                m.id = protoText(r.bytes());
                continue;
            }
            break;
        case 3:
            if (isText) {
                m.conversationId = protoText(r.bytes());
                continue;
            }
            break;
        case 4:
            if (isVarint) {
                // Only the value 2 marks a group; 1, for example, gives false.
                m.isGroup = r.varint() == 2;
                continue;
            }
            break;
        case 5:
            if (isText) {
                m.senderId = protoText(r.bytes());
                continue;
            }
            break;
        case 6:
            if (isVarint) {
                m.typeCode = qint64(r.varint());
                continue;
            }
            break;
        case 7:
            if (isText) {
                m.content = protoText(r.bytes());
                continue;
            }
            break;
        case 8:
            if (isVarint) {
                m.serverSequence = qint64(r.varint());
                continue;
            }
            break;
        case 9:
            if (isVarint) {
                // A varint above the signed range turns negative here, and toClientMap then treats
                // the time as absent.
                m.createdAtMs = qint64(r.varint());
                continue;
            }
            break;
        case 11:
            if (isVarint) {
                m.isRevoked = r.varint() != 0;
                continue;
            }
            break;
        case 12:
            if (isText) {
                auto ref = nestedId(r.bytes());
                // An empty nested id leaves replyToId unset, so that the client map carries null
                // instead of an empty string.
                if (!ref.isEmpty())
                    m.replyToId = std::move(ref);
                continue;
            }
            break;
        case 13:
            if (isText) {
                auto ref = nestedId(r.bytes());
                // The first non-empty id stays. The nested message is read in either case, since
                // its bytes must be consumed before the next tag.
                if (m.attachmentId.isEmpty())
                    m.attachmentId = std::move(ref);
                continue;
            }
            break;
        case 16:
            if (isText) {
                m.senderNickname = protoText(r.bytes());
                continue;
            }
            break;
        default:
            break;
        }
        r.skip(t.wireType);
    }
    return m;
}

// Two forms count as voice: text starting with "voice:", and a JSON object whose "name" ends in
// one of the audio extensions or starts with "voice-". The name is lowered first, so
// {"name":"A.M4A"} matches as "a.m4a"; the "voice:" prefix has to be lower case already.
bool NalvoLiveMessage::_looksLikeVoice(const QString& content)
{
    const auto s = content.trimmed();
    if (s.startsWith(QLatin1String("voice:")))
        return true;
    // Ordinary text leaves here, before the cost of a JSON parse.
    if (!s.startsWith(QLatin1Char('{')))
        return false;
    const auto doc = json::parseBounded(s.toStdString());
    if (doc.is_discarded() || !doc.is_object())
        return false;
    const auto it = doc.find("name");
    const auto name = it == doc.end() ? QString() : qTextOf(*it).toLower();
    for (const char* ext : {".m4a", ".aac", ".mp3", ".wav"})
        if (name.endsWith(QLatin1String(ext)))
            return true;
    return name.startsWith(QLatin1String("voice-"));
}

// The order of the tests decides. The sticker text beats every type code, the voice check comes
// next, and file names are looked at only for code 5. So code 5 with "clip.MP4" becomes "video",
// while code 5 with "notes.pdf" stays "file".
QString NalvoLiveMessage::uiType() const
{
    QString base;
    switch (typeCode) {
    case 2:
        base = QStringLiteral("image");
        break;
    case 3:
        base = QStringLiteral("video");
        break;
    case 4:
        base = QStringLiteral("voice");
        break;
    case 5:
        base = QStringLiteral("file");
        break;
    case 6:
        base = QStringLiteral("location");
        break;
    case 7:
    case 8:
        base = QStringLiteral("system");
        break;
    // Code 0, the default of a message without the field, ends here with the unlisted codes.
    default:
        base = QStringLiteral("text");
        break;
    }
    if (content == QLatin1String("[sticker]"))
        return QStringLiteral("sticker");
    // Images are exempt, so that one whose content is {"name":"voice-1.png"} is still shown as an
    // image.
    if (base != QLatin1String("image") && _looksLikeVoice(content))
        return QStringLiteral("voice");
    if (base != QLatin1String("file"))
        return base;
    if (content == QLatin1String("video"))
        return QStringLiteral("video");
    const auto lower = content.toLower();
    for (const char* ext : {".mp4", ".mov", ".mkv", ".webm", ".avi", ".m4v"})
        if (lower.endsWith(QLatin1String(ext)))
            return QStringLiteral("video");
    return base;
}

Json NalvoLiveMessage::toClientMap(const QString& mediaUrl, const TimeSource& clock) const
{
    // The type has to come from the original content; the text chosen below for stickers and voice
    // messages is only a placeholder.
    const auto type = uiType();
    QString text = content;
    if (type == QLatin1String("sticker"))
        text = mediaUrl.isEmpty() ? QStringLiteral("[表情]") : QStringLiteral("[sticker]");
    else if (type == QLatin1String("voice"))
        text = QStringLiteral("[语音]");

    // Zero, the default, and negative times take the clock's present time.
    const qint64 ms = createdAtMs < 1 ? clock.nowMs() : createdAtMs;

    // Filled in order without looking keys up (each is set once): an ordered map finds a key
    // by walking its entries.
    Json map = Json::object();
    auto& fields = map.get_ref<Json::object_t&>();
    // At most 15 entries are added below, so the storage is allocated once.
    fields.reserve(16);
    // Going to the container directly also bypasses the check for an existing key: adding a key
    // twice would leave two entries in the object.
    auto add = [&fields](const char* key, Json value) { fields.Container::emplace_back(key, std::move(value)); };
    add("id", utf8(id));
    add("conversationId", utf8(conversationId));
    add("reply_to_message_id", replyToId ? Json(utf8(*replyToId)) : Json(nullptr));
    add("senderId", utf8(senderId));
    add("chatType", isGroup ? "group" : "private");
    add("messageType", utf8(type));
    add("content", utf8(text));
    add("isRevoked", isRevoked);
    add("createdAt", isoUtcWithMs(ms));
    if (isGroup)
        add("groupId", utf8(conversationId));
    else
        add("receiverId", utf8(senderId));
    // A nickname of blanks only counts as none: senderName is left out, and the nested sender gets
    // a fixed name instead.
    const auto nickname = senderNickname.trimmed();
    if (!nickname.isEmpty())
        add("senderName", utf8(nickname));
    if (serverSequence > 0)
        add("serverSequence", serverSequence);
    add("sender",
        Json{{"id", utf8(senderId)},
             {"nickname", nickname.isEmpty() ? std::string("澜珀用户") : utf8(senderNickname)}});
    if (!mediaUrl.isEmpty())
        add("mediaUrl", utf8(mediaUrl));
    // As in a history page: the attachment, which a forward names again.
    if (!attachmentId.isEmpty())
        add("attachmentId", utf8(attachmentId));
    return map;
}

} // namespace nalvo
