// Conversations, messages, groups and group members, mapped from the service's answers into
// the legacy maps the client's models read. On the way they note what the request side needs
// later: each chat's server conversation id, each message's conversation and sequence, the
// highest sequence per conversation and the users seen.

#include "core/network/nalvo_bridge.h"

#include "core/network/api_endpoints.h"
#include "core/utils/json_readers.h"

#include <string_view>

namespace nalvo {

namespace {

constexpr std::chrono::seconds kDownloadUrlLifetime{180};

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool endsWithAny(const QString& s, std::initializer_list<const char*> suffixes)
{
    for (const char* suffix : suffixes) {
        if (s.endsWith(QLatin1String(suffix)))
            return true;
    }
    return false;
}

QString lowered(const std::string& s) { return QString::fromStdString(s).toLower(); }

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
    if (contentType == "group_event")
        return "system";
    if (contentType.empty())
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
    const QString trimmed = QString::fromStdString(content).trimmed();
    if (trimmed.startsWith(QLatin1String("voice:")))
        return true;
    if (!trimmed.startsWith(QLatin1Char('{')))
        return false;
    const Json decoded = Json::parse(trimmed.toStdString(), nullptr, /*allow_exceptions=*/false);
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
    Json result = Json::array();
    if (!items.is_array())
        return result;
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
            _conversationIdByKey[_conversationKey(true, id)] = id;
            const std::string name = textOf(field(item, "group_name"));
            target["id"] = id;
            target["name"] = name;
            target["nickname"] = name;
            const Json* avatar = present(item, "group_avatar_url");
            target["avatar"] = avatar ? *avatar : Json("");
        } else {
            Json user = _mapUser(*peer);
            _absorbPresence(user, item);
            const std::string peerId = textOf(field(user, "id"));
            if (!peerId.empty()) {
                _conversationIdByKey[_conversationKey(false, peerId)] = id;
                _userById[peerId] = user;
            }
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
        }

        const Json* last = member(item, "last_message");
        const bool hasLast = last && last->is_object();
        if (hasLast) {
            _noteSequence(id, field(*last, "server_sequence"));
            _noteSequence(id, field(*last, "sequence_no"));
        }
        const auto known = _latestSequences.find(id);
        const std::int64_t knownSeq = known == _latestSequences.end() ? 0 : known->second;
        const std::int64_t readSeq = _sequenceOf(field(item, "read_sequence"));

        Json entry = Json::object();
        entry["id"] = id;
        entry["chatType"] = isGroup ? "group" : "private";
        entry["target"] = std::move(target);
        const Json* unread = present(item, "unread_count");
        entry["unreadCount"] = unread ? *unread : Json(0);
        entry["readThrough"] = std::max(knownSeq, readSeq);
        if (hasLast) {
            const std::string content = textOf(field(*last, "content"));
            const std::string type = _displayType(_uiType(textOr(*last, "content_type", "text")), content);
            entry["lastMessage"] = revoked(*last) ? std::string("消息已撤回") : _listPreview(type, content);
            entry["lastMessageTime"] = textOf(field(*last, "created_at"));
        }
        result.push_back(std::move(entry));
    }
    return result;
}

QCoro::Task<Json> NalvoBridge::_messages(Json items, QString target, QString authorization)
{
    Json result = Json::array();
    if (!items.is_array())
        co_return result;
    const int generation = sessionGeneration;
    std::weak_ptr<bool> alive = alive_;
    for (Json& item : items) {
        if (!item.is_object())
            continue;
        // The previous message may have waited for its download URL: a session change meanwhile
        // means the rest of this page is rejected, and must not fill the new session's caches.
        if (alive.expired() || generation != sessionGeneration)
            co_return result;
        result.push_back(co_await _mapMessage(std::move(item), target, authorization));
    }
    co_return result;
}

QCoro::Task<Json> NalvoBridge::_mapMessage(Json message, QString target, QString authorization)
{
    // Every cache write happens before the wait for the download URL.
    const std::string id = textOf(field(message, "id"));
    const std::string conversationId = textOf(field(message, "conversation_id"));
    const Json* seqValue = present(message, "server_sequence");
    const std::int64_t sequence = _sequenceOf(seqValue ? *seqValue : field(message, "sequence_no"));
    if (!id.empty() && !conversationId.empty()) {
        _conversationIdByMessageId[id] = conversationId;
        if (sequence > 0)
            _messageSequences[conversationId][id] = sequence;
    }
    if (!conversationId.empty()) {
        _noteSequence(conversationId, field(message, "server_sequence"));
        _noteSequence(conversationId, field(message, "sequence_no"));
    }

    const std::string content = textOf(field(message, "content"));
    const std::string type = _displayType(_uiType(textOr(message, "content_type", "text")), content);

    const std::string senderId = textOf(field(message, "sender_id"));
    const Json& senderDisplayName = field(message, "sender_display_name");
    const Json* cached = nullptr;
    if (!senderId.empty()) {
        auto it = _userById.find(senderId);
        if (it == _userById.end()) {
            _mapUser(Json{{"id", senderId}, {"display_name", senderDisplayName}});
            it = _userById.find(senderId);
        }
        if (it != _userById.end())
            cached = &it->second;
    }
    const std::string senderName =
        _firstNonBlank({cached ? member(*cached, "nickname") : nullptr, &senderDisplayName}).toStdString();
    const std::string senderAvatar = _firstNonBlank({cached ? member(*cached, "avatar") : nullptr}).toStdString();
    cached = nullptr; // the cache may change during the wait below

    std::string mediaUrl;
    const Json* attachments = member(message, "attachment_ids");
    if (attachments && attachments->is_array() && !attachments->empty()) {
        mediaUrl = (co_await _downloadUrl(qTextOf(attachments->front()), authorization)).toStdString();
    } else if (startsWith(content, "http")) {
        mediaUrl = content;
    }
    // Nothing below touches the bridge: it may be gone by now.

    std::string shownContent = content;
    if (type == "sticker")
        shownContent = mediaUrl.empty() ? "[表情]" : "[sticker]";
    else if (type == "voice")
        shownContent = "[语音]";

    const std::string targetId = target.toStdString();
    const bool isGroup = targetId == conversationId;
    Json map = Json::object();
    map["id"] = id;
    map["conversationId"] = conversationId;
    map["senderId"] = senderId;
    map["chatType"] = isGroup ? "group" : "private";
    map["messageType"] = type;
    map["content"] = std::move(shownContent);
    map["isRevoked"] = revoked(message);
    map["createdAt"] = textOf(field(message, "created_at"));
    map["clientMessageId"] = textOf(field(message, "client_message_id"));
    map["reply_to_message_id"] = field(message, "reply_to_message_id");
    map["serverSequence"] = sequence;
    map[isGroup ? "groupId" : "receiverId"] = targetId;
    if (!senderName.empty())
        map["senderName"] = senderName;
    if (!senderAvatar.empty())
        map["senderAvatar"] = senderAvatar;
    if (!mediaUrl.empty() && isMediaType(type))
        map["mediaUrl"] = std::move(mediaUrl);
    co_return map;
}

QCoro::Task<QString> NalvoBridge::_downloadUrl(QString attachmentId, QString authorization)
{
    const int generation = sessionGeneration;
    if (attachmentId.isEmpty() || authorization.isEmpty())
        co_return QString();
    const std::string key = attachmentId.toStdString();
    const auto now = _time.now();
    if (const auto it = _downloadUrls.find(key); it != _downloadUrls.end()) {
        const auto age = now - it->second.fetchedAt;
        if (age >= std::chrono::seconds(0) && age < kDownloadUrlLifetime)
            co_return QString(it->second.url); // a copy: QCoro would move from the cache
    }

    std::weak_ptr<bool> alive = alive_;
    QString url;
    try {
        http::Request get = _rawClient->newRequest(
            "GET", QStringLiteral("/v1/attachments/") + encodePathSegment(attachmentId) + QStringLiteral("/download"));
        get.headers.set("Authorization", authorization);
        const http::Response r = co_await _rawClient->fetch(std::move(get));
        if (r.data.is_object())
            url = qTextOf(field(r.data, "download_url"));
    } catch (...) {
        url.clear();
    }
    // A URL fetched for a previous session is handed back but never kept.
    if (!url.isEmpty() && !alive.expired() && generation == sessionGeneration)
        _downloadUrls[key] = CachedUrl{url, now};
    co_return url;
}

Json NalvoBridge::_group(const Json& group)
{
    const std::string id = textOf(field(group, "id"));
    if (!id.empty())
        _conversationIdByKey[_conversationKey(true, id)] = id;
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

        if (auto it = _userById.find(userId); it == _userById.end()) {
            Json user = Json::object();
            user["id"] = userId;
            user["username"] = accountId;
            user["nickname"] = name;
            user["avatar"] = avatar;
            user["tesmarId"] = accountId;
            _userById.emplace(userId, std::move(user));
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
