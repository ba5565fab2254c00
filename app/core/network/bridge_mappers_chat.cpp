// Conversations, messages, groups and group members, mapped from the service's answers into
// the legacy maps the client's models read. On the way they note what the request side needs
// later: each chat's server conversation id, each message's conversation and sequence, the
// highest sequence per conversation and the users seen.

#include "core/network/nalvo_bridge.h"

#include "core/network/api_endpoints.h"
#include "core/utils/json_readers.h"
#include "libs/async/worker.h"
#include "libs/json/bounded_json.h"

#include <limits>
#include <string_view>
#include <unordered_map>

namespace nalvo {

namespace {

constexpr std::chrono::seconds kDownloadUrlLifetime{180};
// Pages whose texts hold this much have them copied away from the event loop.
constexpr std::size_t kCopyAwayTextBytes = 1024 * 1024;

bool startsWith(std::string_view s, std::string_view prefix)
{
    return s.substr(0, prefix.size()) == prefix;
}

bool endsWithAny(const QString& s, std::initializer_list<const char*> suffixes)
{
    for (const char* suffix : suffixes) {
        if (s.endsWith(QLatin1String(suffix)))
            return true;
    }
    return false;
}

QString lowered(const std::string& s)
{
    return QString::fromStdString(s).toLower();
}

bool isMediaType(const std::string& type)
{
    return type == "image" || type == "voice" || type == "video" || type == "file" || type == "sticker";
}

// The text of a field, or fallback when it is absent or null.
std::string textOr(const Json& object, std::string_view key, const char* fallback)
{
    const Json* v = present(object, key);
    return v ? textOf(*v) : std::string(fallback);
}

// Present, not null and not empty as text.
bool revoked(const Json& object)
{
    const Json* v = present(object, "revoked_at");
    return v && !textOf(*v).empty();
}

} // namespace

std::string NalvoBridge::_uiType(const std::string& contentType)
{
    if (contentType == "audio")
        return "voice";
    // The service's own events are "group_event". A member may send any content type, "system"
    // too: drawn as a notice it could forge "you were removed from the group", so it stays that
    // member's text.
    if (contentType == "group_event")
        return "system";
    if (contentType.empty() || contentType == "system")
        return "text";
    return contentType;
}

std::string NalvoBridge::_displayType(const std::string& type, const std::string& content)
{
    if (content == "[sticker]")
        return "sticker";
    if (type != "image" && type != "sticker" && _looksLikeVoice(content))
        return "voice";
    if (type == "file" && _looksLikeVideo(content))
        return "video";
    return type;
}

bool NalvoBridge::_looksLikeVoice(const std::string& content)
{
    // Most messages are ruled out by their first character; blanks other than ASCII ones begin
    // with a byte of 0x80 or more and take the full path.
    const auto first = content.find_first_not_of(" \t\n\r\f\v");
    if (first == std::string::npos)
        return false;
    const auto lead = static_cast<unsigned char>(content[first]);
    if (lead < 0x80 && lead != 'v' && lead != '{')
        return false;
    const QString trimmed = QString::fromStdString(content).trimmed();
    if (trimmed.startsWith(QLatin1String("voice:")))
        return true;
    if (!trimmed.startsWith(QLatin1Char('{')))
        return false;
    const Json decoded = json::parseBounded(trimmed.toStdString());
    if (!decoded.is_object())
        return false;
    const QString name = lowered(textOf(field(decoded, "name")));
    return endsWithAny(name, {".m4a", ".aac", ".mp3", ".wav"}) || name.startsWith(QLatin1String("voice-"));
}

bool NalvoBridge::_phoneSeesVideo(const std::string& content)
{
    return content == "video" || endsWithAny(lowered(content), {".mp4", ".mov"});
}

bool NalvoBridge::_looksLikeVideo(const std::string& content)
{
    return _phoneSeesVideo(content) || endsWithAny(lowered(content), {".mkv", ".webm", ".avi", ".m4v"});
}

std::string NalvoBridge::_listPreview(const std::string& type, const std::string& content)
{
    if (type == "location")
        return "[位置]";
    if (type == "voice")
        return "[语音]";
    if (type == "video")
        return "[视频]";
    if (type == "image" || type == "sticker")
        return "[图片]";
    if (type == "file")
        return "[文件]";
    return content;
}

Json NalvoBridge::_conversations(const Json& items)
{
    ShapedConversations shaped = shapeConversations(items, *caches_.latestSequences);
    absorbConversations(shaped);
    return std::move(shaped.list);
}

void NalvoBridge::absorbConversations(ShapedConversations& shaped)
{
    (void)absorbConversationSlice(shaped, 0, std::numeric_limits<std::size_t>::max());
}

std::optional<std::size_t> NalvoBridge::absorbConversationSlice(ShapedConversations& shaped, std::size_t from,
                                                                std::size_t count)
{
    const std::size_t ids = shaped.conversationIds.size();
    const std::size_t users = shaped.users.size();
    const std::size_t total = ids + users + shaped.sequences.size();
    const std::size_t end = count >= total - std::min(from, total) ? total : from + count;
    for (std::size_t i = from; i < end; ++i) {
        if (i < ids) {
            auto& [key, id] = shaped.conversationIds[i];
            caches_.conversationIdByKey[key] = std::move(id);
        } else if (i < ids + users) {
            auto& [id, user] = shaped.users[i - ids];
            caches_.userById[id] = std::move(user);
        } else {
            const auto& [id, sequence] = shaped.sequences[i - ids - users];
            _noteSequence(id, sequence);
        }
    }
    return end < total ? std::optional<std::size_t>(end) : std::nullopt;
}

NalvoBridge::ShapedConversations
NalvoBridge::shapeConversations(const Json& items, const std::map<std::string, std::int64_t>& knownSequences)
{
    ShapedConversations out;
    Json& result = out.list;
    if (!items.is_array())
        return out;
    result.get_ref<Json::array_t&>().reserve(items.size());
    // The sequences this answer raises, over those known before it.
    std::unordered_map<std::string, std::int64_t> raised;
    const auto note = [&](const std::string& id, const Json& value) {
        const std::int64_t s = _sequenceOf(value);
        if (s <= 0)
            return;
        auto& entry = raised[id];
        if (s > entry) {
            entry = s;
            out.sequences.emplace_back(id, s);
        }
    };
    for (const Json& item : items) {
        if (!item.is_object())
            continue;
        const std::string id = textOf(field(item, "id"));
        if (id.empty())
            continue;
        const bool isGroup = textOf(field(item, "kind")) == "group";
        const Json* peer = member(item, "peer");

        Json target = Json::object();
        if (isGroup || !peer || !peer->is_object()) {
            out.conversationIds.emplace_back(_conversationKey(true, id), id);
            const std::string name = textOf(field(item, "group_name"));
            target["id"] = id;
            target["name"] = name;
            target["nickname"] = name;
            const Json* avatar = present(item, "group_avatar_url");
            target["avatar"] = avatar ? *avatar : Json("");
        } else {
            Json user = _userMap(*peer);
            _absorbPresence(user, item);
            const std::string peerId = textOf(field(user, "id"));
            target["id"] = peerId;
            target["nickname"] = field(user, "nickname");
            target["avatar"] = field(user, "avatar");
            target["tesmarId"] = field(user, "tesmarId");
            for (const char* key : {"ipCity", "lastActiveAt"}) {
                if (const Json* v = present(user, key))
                    target[key] = *v;
            }
            for (const char* key : {"isOnline", "hideIP"}) {
                if (const Json* v = member(user, key); v && v->is_boolean() && v->get<bool>())
                    target[key] = true;
            }
            if (!peerId.empty()) {
                out.conversationIds.emplace_back(_conversationKey(false, peerId), id);
                out.users.emplace_back(peerId, std::move(user));
            }
        }

        const Json* last = member(item, "last_message");
        const bool hasLast = last && last->is_object();
        if (hasLast) {
            note(id, field(*last, "server_sequence"));
            note(id, field(*last, "sequence_no"));
        }
        std::int64_t knownSeq = 0;
        if (const auto known = knownSequences.find(id); known != knownSequences.end())
            knownSeq = known->second;
        if (const auto now = raised.find(id); now != raised.end())
            knownSeq = std::max(knownSeq, now->second);
        const std::int64_t readSeq = _sequenceOf(field(item, "read_sequence"));

        Json entry = Json::object();
        entry["id"] = id;
        entry["chatType"] = isGroup ? "group" : "private";
        entry["target"] = std::move(target);
        const Json* unread = present(item, "unread_count");
        entry["unreadCount"] = unread ? *unread : Json(0);
        entry["readThrough"] = std::max(knownSeq, readSeq);
        if (hasLast) {
            // The sequence of the message the preview shows: the list decides by it whether
            // its own newer knowledge (a send just answered) or this entry is the fresher.
            entry["lastSequence"] =
                std::max(_sequenceOf(field(*last, "server_sequence")), _sequenceOf(field(*last, "sequence_no")));
            const std::string content = textOf(field(*last, "content"));
            const std::string type = _displayType(_uiType(textOr(*last, "content_type", "text")), content);
            entry["lastMessage"] = revoked(*last) ? std::string("消息已撤回") : _listPreview(type, content);
            entry["lastMessageTime"] = textOf(field(*last, "created_at"));
        } else if (const std::string since = firstNonBlankOf(item, {"updated_at", "created_at"}).toStdString();
                   !since.empty()) {
            // A chat without messages yet (a group just made) is as new as the chat itself: it
            // sorts and shows its time as such instead of sinking to the end of the list.
            entry["lastMessageTime"] = since;
        }
        result.push_back(std::move(entry));
    }
    return out;
}

// A message mapped up to its media URL, which may need a wait.
struct NalvoBridge::PendingMessage {
    Json map;
    std::string type;
    std::string content;
    std::optional<QString> attachmentId; // the first attachment, when there is one
};

// Everything of a message that needs no wait, cache writes included: whatever a wait lets
// happen meanwhile, this message's part is done.
NalvoBridge::PendingMessage NalvoBridge::prepareMessage(const Json& message, const std::string& targetId,
                                                        std::optional<std::string> content)
{
    PendingMessage p;
    const std::string id = textOf(field(message, "id"));
    const std::string conversationId = textOf(field(message, "conversation_id"));
    const Json* seqValue = present(message, "server_sequence");
    const std::int64_t sequence = NalvoBridge::_sequenceOf(seqValue ? *seqValue : field(message, "sequence_no"));
    if (!id.empty() && !conversationId.empty()) {
        caches_.conversationIdByMessageId[id] = conversationId;
        if (sequence > 0)
            caches_.messageSequences[conversationId][id] = sequence;
    }
    if (!conversationId.empty()) {
        _noteSequence(conversationId, field(message, "server_sequence"));
        _noteSequence(conversationId, field(message, "sequence_no"));
    }

    p.content = content ? std::move(*content) : textOf(field(message, "content"));
    p.type = NalvoBridge::_displayType(NalvoBridge::_uiType(textOr(message, "content_type", "text")), p.content);

    const std::string senderId = textOf(field(message, "sender_id"));
    const Json& senderDisplayName = field(message, "sender_display_name");
    const Json* cached = nullptr;
    if (!senderId.empty()) {
        auto it = caches_.userById.find(senderId);
        if (it == caches_.userById.end()) {
            _mapUser(Json{{"id", senderId}, {"display_name", senderDisplayName}});
            it = caches_.userById.find(senderId);
        }
        if (it != caches_.userById.end())
            cached = &it->second;
    }
    const QString senderName =
        NalvoBridge::_firstNonBlank({cached ? member(*cached, "nickname") : nullptr, &senderDisplayName});
    const QString senderAvatar = NalvoBridge::_firstNonBlank({cached ? member(*cached, "avatar") : nullptr});

    if (const Json* attachments = member(message, "attachment_ids");
        attachments && attachments->is_array() && !attachments->empty())
        p.attachmentId = qTextOf(attachments->front());

    const bool isGroup = targetId == conversationId;
    const std::string status = textOf(field(message, "status"));
    const bool mayHaveMedia = (p.attachmentId && !p.attachmentId->isEmpty()) || startsWith(p.content, "http");
    Json& map = p.map;
    map = Json::object();
    // Its keys are const: growing the map copies every entry, so it gets its room at once; and
    // no more than that, as a message keeps this very map for as long as its chat is held.
    const std::size_t optional = std::size_t(!senderName.isEmpty()) + std::size_t(!senderAvatar.isEmpty())
        + std::size_t(p.attachmentId && !p.attachmentId->isEmpty()) + std::size_t(!status.empty())
        + std::size_t(mayHaveMedia);
    auto& entries = map.get_ref<Json::object_t&>();
    entries.reserve(12 + optional);
    // Every key is put once into a new map: appended, without looking for it first.
    const auto put = [&entries](const char* key, Json value) {
        static_cast<Json::object_t::Container&>(entries).emplace_back(key, std::move(value));
    };
    put("id", id);
    put("conversationId", conversationId);
    put("senderId", senderId);
    put("chatType", isGroup ? "group" : "private");
    put("messageType", p.type);
    put("content", nullptr); // written once the media URL is known
    put("isRevoked", revoked(message));
    put("createdAt", textOf(field(message, "created_at")));
    put("clientMessageId", textOf(field(message, "client_message_id")));
    put("reply_to_message_id", field(message, "reply_to_message_id"));
    put("serverSequence", sequence);
    put(isGroup ? "groupId" : "receiverId", targetId);
    if (!senderName.isEmpty())
        put("senderName", senderName.toStdString());
    if (!senderAvatar.isEmpty())
        put("senderAvatar", senderAvatar.toStdString());
    // The attachment itself, not only its short-lived download address: a copy of the message
    // (a forward) must name the attachment again for the service to attach it.
    if (p.attachmentId && !p.attachmentId->isEmpty())
        put("attachmentId", p.attachmentId->toStdString());
    // Whether the peer has read it ("read") is the service's to say; the message model reads it.
    if (!status.empty())
        put("status", status);
    return p;
}

// The media URL: the attachment's download URL when there is an attachment, else the content
// when it is a link. Stickers and voice messages show a stand-in text.
Json NalvoBridge::finishMessage(PendingMessage& p, std::optional<QString> downloadUrl)
{
    std::string mediaUrl;
    if (p.attachmentId)
        mediaUrl = downloadUrl ? downloadUrl->toStdString() : std::string();
    else if (startsWith(p.content, "http"))
        mediaUrl = p.content;

    if (p.type == "sticker")
        p.map["content"] = mediaUrl.empty() ? "[表情]" : "[sticker]";
    else if (p.type == "voice")
        p.map["content"] = "[语音]";
    else
        p.map["content"] = std::move(p.content);
    if (!mediaUrl.empty() && isMediaType(p.type))
        p.map["mediaUrl"] = std::move(mediaUrl);
    return std::move(p.map);
}

QCoro::Task<Json> NalvoBridge::_messages(const Json& items, QString target, QString authorization)
{
    Json result = Json::array();
    if (!items.is_array())
        co_return result;
    result.get_ref<Json::array_t&>().reserve(items.size());
    const std::string targetId = target.toStdString();
    const int generation = sessionGeneration_;
    std::weak_ptr<bool> alive = alive_;
    // The texts of a page of long messages are copied on a worker: the copies touch as much
    // fresh memory as the page holds, which would hold the window. items outlives the wait
    // (the response being shaped holds it) and nothing changes it meanwhile.
    std::vector<std::optional<std::string>> texts(items.size());
    std::size_t textBytes = 0;
    for (const Json& item : items) {
        if (const Json* content = member(item, "content"); content && content->is_string())
            textBytes += content->get_ref<const std::string&>().size();
    }
    if (textBytes >= kCopyAwayTextBytes) {
        const Json* page = &items;
        const auto copy = [page] {
            std::vector<std::optional<std::string>> out;
            out.reserve(page->size());
            for (const Json& item : *page)
                out.emplace_back(item.is_object() ? std::optional<std::string>(textOf(field(item, "content")))
                                                  : std::nullopt);
            return out;
        };
        texts = co_await onWorker(copy);
        if (alive.expired() || generation != sessionGeneration_)
            co_return result;
    }
    std::size_t at = 0;
    for (const Json& item : items) {
        std::optional<std::string>& text = texts[at++];
        if (!item.is_object())
            continue;
        // The previous message may have waited for its download URL: a session change meanwhile
        // means the rest of this page is rejected, and must not fill the new session's caches.
        if (alive.expired() || generation != sessionGeneration_)
            co_return result;
        PendingMessage p = prepareMessage(item, targetId, std::move(text));
        std::optional<QString> url;
        // Most pages' attachments were seen before: their URLs come from the cache at once.
        if (p.attachmentId && !(url = _knownDownloadUrl(*p.attachmentId, authorization)))
            url = co_await _downloadUrl(*p.attachmentId, authorization);
        result.push_back(finishMessage(p, std::move(url)));
    }
    co_return result;
}

QCoro::Task<Json> NalvoBridge::_mapMessage(const Json& message, QString target, QString authorization)
{
    PendingMessage p = prepareMessage(message, target.toStdString());
    std::optional<QString> url;
    if (p.attachmentId)
        url = co_await _downloadUrl(*p.attachmentId, authorization);
    co_return finishMessage(p, std::move(url));
}

std::optional<QString> NalvoBridge::_knownDownloadUrl(const QString& attachmentId, const QString& authorization) const
{
    if (attachmentId.isEmpty() || authorization.isEmpty())
        return QString();
    const auto it = caches_.downloadUrls.find(attachmentId.toStdString());
    if (it == caches_.downloadUrls.end())
        return std::nullopt;
    const auto age = time_.now() - it->second.fetchedAt;
    if (age >= std::chrono::seconds(0) && age < kDownloadUrlLifetime)
        return it->second.url;
    return std::nullopt;
}

QCoro::Task<QString> NalvoBridge::_downloadUrl(QString attachmentId, QString authorization)
{
    const int generation = sessionGeneration_;
    if (std::optional<QString> known = _knownDownloadUrl(attachmentId, authorization))
        co_return std::move(*known);
    const std::string key = attachmentId.toStdString();
    const auto now = time_.now();

    std::weak_ptr<bool> alive = alive_;
    QString url;
    try {
        http::Request get = rawClient_->newRequest(
            "GET", QStringLiteral("/v1/attachments/") + encodePathSegment(attachmentId) + QStringLiteral("/download"));
        get.headers.set("Authorization", authorization);
        const http::Response r = co_await rawClient_->fetch(std::move(get));
        if (r.data.is_object())
            url = qTextOf(field(r.data, "download_url"));
    } catch (...) {
        url.clear();
    }
    // A URL fetched for a previous session is handed back but never kept.
    if (!url.isEmpty() && !alive.expired() && generation == sessionGeneration_)
        caches_.downloadUrls[key] = CachedUrl{url, now};
    co_return url;
}

Json NalvoBridge::_group(const Json& group)
{
    const std::string id = textOf(field(group, "id"));
    if (!id.empty())
        caches_.conversationIdByKey[_conversationKey(true, id)] = id;
    Json map = Json::object();
    map["id"] = id;
    map["name"] = textOf(field(group, "name"));
    map["avatar"] = textOf(field(group, "avatar_url"));
    map["ownerId"] = textOf(field(group, "owner_id"));
    const Json* count = present(group, "member_count");
    map["memberCount"] = count ? *count : Json(0);
    map["description"] = textOf(field(group, "description"));
    map["myRole"] = textOr(group, "actor_role", "member");
    return map;
}

Json NalvoBridge::_groups(const Json& items)
{
    Json result = Json::array();
    if (!items.is_array())
        return result;
    for (const Json& item : items) {
        if (item.is_object())
            result.push_back(_group(item));
    }
    return result;
}

Json NalvoBridge::_groupMembers(const Json& answer)
{
    Json result = Json::array();
    const Json* members = member(answer, "members");
    if (!members || !members->is_array())
        return result;
    for (const Json& item : *members) {
        if (!item.is_object())
            continue;
        const std::string userId = textOf(field(item, "user_id"));
        if (userId.empty())
            continue;
        const std::string name = firstNonBlankOf(item, {"display_name"}).toStdString();
        const std::string avatar = firstNonBlankOf(item, {"avatar_url"}).toStdString();
        const std::string accountId = firstNonBlankOf(item, {"nalvo_id"}).toStdString();

        if (auto it = caches_.userById.find(userId); it == caches_.userById.end()) {
            Json user = Json::object();
            user["id"] = userId;
            user["username"] = accountId;
            user["nickname"] = name;
            user["avatar"] = avatar;
            user["tesmarId"] = accountId;
            caches_.userById.emplace(userId, std::move(user));
        } else {
            if (!name.empty())
                it->second["nickname"] = name;
            if (!avatar.empty())
                it->second["avatar"] = avatar;
        }

        Json map = Json::object();
        map["id"] = userId;
        map["userId"] = userId;
        map["nickname"] = name.empty() ? std::string("澜珀用户") : name;
        map["avatar"] = avatar;
        map["tesmarId"] = accountId;
        map["role"] = textOr(item, "role", "member");
        result.push_back(std::move(map));
    }
    return result;
}

} // namespace nalvo
