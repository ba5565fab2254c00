/*
 * Turns the loosely keyed map of a chat message into one Message and answers later questions about
 * it, such as its full media URL. A field may be looked up under several keys; the type and media
 * reference are then adjusted from the sender, the content and each other, so those steps depend
 * on their order. Both fromJson overloads end in one parser that keeps the source map as raw,
 * while fromOwnedJson runs that parser first and thins out the same map afterwards. Later changes
 * go through copyWith, which leaves the original untouched.
 */
#include "data/models/message.h"

#include "core/config/app_config.h"
#include "core/utils/json_readers.h"

#include <QRegularExpression>

#include <bitset>
#include <string_view>
#include <unordered_set>

namespace nalvo {

namespace {

// The keys fromJson reads, each field's in the order it tries them.
const Keys kSenderKeys{"senderId", "fromId", "from"};
const Keys kReceiverKeys{"receiverId", "groupId", "targetId", "toId"};
const Keys kContentKeys{"content", "text", "body"};
const Keys kTypeKeys{"messageType", "type"};
const Keys kMediaKeys{"mediaUrl", "media_url", "url"};
const Keys kIdKeys{"id", "message_id", "messageId", "_id"};
const Keys kTimeKeys{"createdAt", "createTime", "time"};
const Keys kReadKeys{"isRead", "read"};
constexpr std::string_view kStatusKey = "status";
const Keys kRevokedKeys{"isRevoked", "revoked"};
constexpr std::string_view kReplyKey = "reply_to_message_id";
const Keys kThumbnailKeys{"thumbnailUrl", "thumbnail_url"};
const Keys kClientIdKeys{"clientMessageId", "client_message_id"};

// The keys fromJson reads that no other reader looks up in raw. "groupId" is parsed too but
// stays: the notification centre reads it.
bool parsedOnly(std::string_view key)
{
    // Built once from the same lists the parser uses, so a key added to one of them is also
    // dropped from raw by fromOwnedJson. A key that another reader needs has to be erased here, as
    // "groupId" is.
    static const std::unordered_set<std::string_view> keys = [] {
        std::unordered_set<std::string_view> all{kStatusKey, kReplyKey};
        for (const Keys list : {kSenderKeys, kReceiverKeys, kContentKeys, kTypeKeys, kMediaKeys, kIdKeys, kTimeKeys,
                                kReadKeys, kRevokedKeys, kThumbnailKeys, kClientIdKeys})
            all.insert(list.begin(), list.end());
        all.erase("groupId");
        return all;
    }();
    return keys.contains(key);
}

// Joins with exactly one slash when each side has at most one: origin "host/" and reference
// "a/b.png" give "host/a/b.png", and so do "host" and "/a/b.png". An empty reference counts as
// none.
std::optional<QString> fullUrl(const std::optional<QString>& reference, QStringView origin)
{
    if (!reference || reference->isEmpty())
        return std::nullopt;
    if (reference->startsWith(QLatin1String("http")))
        return *reference;
    QString base = origin.toString();
    if (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    if (reference->startsWith(QLatin1Char('/')))
        return base + *reference;
    return base + QLatin1Char('/') + *reference;
}

// A reply reference is a text or nothing; a numeric id is taken as its text, anything else
// (a map, a list, a boolean, a real) as nothing.
std::optional<QString> replyReference(const Json* value)
{
    if (!value || !(value->is_string() || value->is_number_integer()))
        return std::nullopt;
    return qTextOf(*value);
}

} // namespace

QString toString(MessageType type)
{
    // Indexed by the enum's value, so the names must keep the order of MessageType and cover every
    // value.
    static const char* const names[] = {"text", "image",    "sticker", "voice",  "video",
                                        "file", "location", "card",    "system", "unknown"};
    return QStringLiteral("MessageType.") + QLatin1String(names[static_cast<int>(type)]);
}

QString toString(SendStatus status)
{
    static const char* const names[] = {"sending", "sent", "failed"};
    return QStringLiteral("SendStatus.") + QLatin1String(names[static_cast<int>(status)]);
}

MessageType messageTypeFromString(const std::optional<QString>& text)
{
    if (!text)
        return MessageType::unknown;
    // Several names share one type, and "1" and "2" are the only numeric codes known here: "gif"
    // gives sticker, "2" gives image, "3" falls through to unknown.
    static const struct {
        const char* name;
        MessageType type;
    } table[] = {
        {"text", MessageType::text},         {"1", MessageType::text},          {"image", MessageType::image},
        {"2", MessageType::image},           {"sticker", MessageType::sticker}, {"emoji", MessageType::sticker},
        {"face", MessageType::sticker},      {"gif", MessageType::sticker},     {"voice", MessageType::voice},
        {"audio", MessageType::voice},       {"video", MessageType::video},     {"file", MessageType::file},
        {"location", MessageType::location}, {"card", MessageType::card},       {"system", MessageType::system},
    };
    for (const auto& row : table) {
        if (*text == QLatin1String(row.name))
            return row.type;
    }
    return MessageType::unknown;
}

bool isServiceNotice(MessageType type, QStringView senderId)
{
    return type == MessageType::system && senderId.trimmed().isEmpty();
}

bool looksLikeImageUrl(const QString& text)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return false;
    for (const QChar c : t) {
        if (c.isSpace())
            return false;
    }
    // Lowercasing first makes the prefix checks accept any case.
    const QString lower = t.toLower();
    if (!lower.startsWith(QLatin1String("http://")) && !lower.startsWith(QLatin1String("https://"))
        && !lower.startsWith(QLatin1String("/uploads/")))
        return false;
    // Only a query may follow the extension: "/uploads/a.JPG?w=2" passes, "/uploads/a.png#x" and
    // "/uploads/a.png/x" do not.
    static const QRegularExpression imageTail(QStringLiteral("\\.(png|jpe?g|gif|webp|bmp)(\\?.*)?$"),
                                              QRegularExpression::CaseInsensitiveOption
                                                  | QRegularExpression::DotMatchesEverythingOption);
    return imageTail.match(lower).hasMatch();
}

Message Message::fromJson(const Json& json, const std::optional<QString>& currentUserId)
{
    return fromJson(std::make_shared<const Json>(json), currentUserId);
}

Message Message::fromOwnedJson(Json json, const std::optional<QString>& currentUserId)
{
    // Held as non-const here while the message sees it as const, so the map behind msg.raw can
    // still be edited once parsing has read every key.
    auto map = std::make_shared<Json>(std::move(json));
    Message msg = fromJson(std::shared_ptr<const Json>(map), currentUserId);
    if (!map->is_object())
        return msg;
    auto& entries = static_cast<Json::object_t::Container&>(map->get_ref<Json::object_t&>());
    // A client message map has a score of keys; a map far larger is left as it is.
    std::bitset<64> kept;
    // Each entry needs its own bit: 64 entries still fit, 65 leave raw whole.
    if (entries.size() > kept.size())
        return msg;
    for (std::size_t i = 0; i < entries.size(); ++i)
        kept[i] = !parsedOnly(entries[i].first);
    Json::object_t::Container lighter;
    lighter.reserve(kept.count());
    // Values are moved, not copied, and the survivors keep their order. With 20 entries of which
    // 12 are parser-only, 8 remain.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (kept[i])
            lighter.emplace_back(entries[i].first, std::move(entries[i].second));
    }
    // msg.raw points at this same map, so the message sees the lighter entries without being
    // touched.
    entries = std::move(lighter);
    return msg;
}

Message Message::fromJson(std::shared_ptr<const Json> json, const std::optional<QString>& currentUserId)
{
    // A null pointer becomes an empty map, so the lookups have something to read and raw is not
    // null.
    if (!json)
        json = std::make_shared<const Json>(Json::object());
    const Json& m = asJsonMap(*json);

    Message msg;
    msg.senderId = firstTextOr(m, kSenderKeys);
    msg.receiverId = firstText(m, kReceiverKeys);
    msg.content = firstTextOr(m, kContentKeys);
    msg.type = messageTypeFromString(firstText(m, kTypeKeys));
    // Needs senderId, so it comes after that is read. A system message from "42" becomes text; one
    // whose sender is blank stays system.
    if (msg.type == MessageType::system && !isServiceNotice(msg.type, msg.senderId))
        msg.type = MessageType::text;
    msg.mediaUrl = firstText(m, kMediaKeys);

    const bool noMedia = !msg.mediaUrl || msg.mediaUrl->isEmpty();
    // An image link sent as plain content becomes the media. Only text and unknown turn into
    // sticker; an image keeps its type. A system message just turned into text can become a
    // sticker here too.
    if (noMedia && looksLikeImageUrl(msg.content)) {
        msg.mediaUrl = msg.content.trimmed();
        if (msg.type == MessageType::text || msg.type == MessageType::unknown)
            msg.type = MessageType::sticker;
    }
    // A sticker still without media takes its trimmed content as the reference, even if that does
    // not look like an image URL.
    if (msg.type == MessageType::sticker && (!msg.mediaUrl || msg.mediaUrl->isEmpty())) {
        const QString trimmed = msg.content.trimmed();
        if (!trimmed.isEmpty())
            msg.mediaUrl = trimmed;
    }

    msg.id = firstTextOr(m, kIdKeys);
    msg.createdAt = dateOf(firstPresent(m, kTimeKeys));
    msg.isMine = currentUserId && msg.senderId == *currentUserId;
    const Json* read = firstPresent(m, kReadKeys);
    // A false flag does not settle it: isRead false with status "read" still counts as read, and
    // so does "delivered".
    if (read && asBool(*read)) {
        msg.isRead = true;
    } else {
        const Json* status = present(m, kStatusKey);
        const std::string s = status ? textOf(*status) : std::string();
        msg.isRead = s == "delivered" || s == "read";
    }
    const Json* revoked = firstPresent(m, kRevokedKeys);
    msg.isRevoked = revoked && asBool(*revoked);
    msg.replyToId = replyReference(present(m, kReplyKey));
    msg.thumbnailUrl = firstText(m, kThumbnailKeys);
    msg.clientMessageId = firstText(m, kClientIdKeys);
    msg.sendStatus = SendStatus::sent;
    msg.raw = std::move(json);
    return msg;
}

Message Message::copyWith(const Changes& c) const
{
    Message copy = *this;
    if (c.isRead)
        copy.isRead = *c.isRead;
    if (c.isRevoked)
        copy.isRevoked = *c.isRevoked;
    if (c.replyContent)
        copy.replyContent = c.replyContent;
    if (c.replySenderName)
        copy.replySenderName = c.replySenderName;
    if (c.replyToId)
        copy.replyToId = c.replyToId;
    if (c.sendStatus)
        copy.sendStatus = *c.sendStatus;
    if (c.uploadProgress)
        copy.uploadProgress = c.uploadProgress;
    // An unset sendStatus compares unequal to sending and takes the other branch. Elsewhere an
    // unset field means "keep", so this is the only way copyWith empties a field, as when a failed
    // message is sent again.
    if (c.sendStatus == SendStatus::sending) {
        copy.failReason.reset();
        copy.failCode.reset();
    } else {
        if (c.failReason)
            copy.failReason = c.failReason;
        if (c.failCode)
            copy.failCode = c.failCode;
    }
    return copy;
}

bool Message::canReply() const
{
    // With clientMessageId "c1", the ids "c1" and "temp_c1" are refused, while "981" passes once
    // sent.
    return !id.isEmpty() && !id.startsWith(QLatin1String("temp_")) && (!clientMessageId || id != *clientMessageId)
        && sendStatus == SendStatus::sent;
}

std::optional<QString> Message::mediaFullUrl(QStringView serviceOrigin) const
{
    return fullUrl(mediaUrl, serviceOrigin);
}

std::optional<QString> Message::mediaFullUrl() const
{
    // Worked out at the first call and kept for the process. Stripping the path means a path in
    // the configured origin does not end up in media URLs.
    static const QString origin =
        AppConfig::serviceOrigin()
            .adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo)
            .toString();
    return fullUrl(mediaUrl, origin);
}

} // namespace nalvo
