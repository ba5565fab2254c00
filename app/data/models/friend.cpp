#include "data/models/friend.h"

#include "core/utils/json_readers.h"

namespace nalvo {

namespace {

std::optional<QString> friendText(const Json* value)
{
    return cleanText(value);
}

bool friendOnline(const Json* value)
{
    return value && asOnline(*value);
}

// A presence time: an epoch number (seconds or milliseconds) or an ISO-8601 text. Text times
// keep the zone they were written in; display converts them.
std::optional<QDateTime> friendTime(const Json* value)
{
    if (!value || value->is_null())
        return std::nullopt;
    if (value->is_number()) {
        // A number beyond what the time type holds reads as none: the card stays usable.
        const auto n = truncatedNumber(*value);
        if (!n || *n <= 0)
            return std::nullopt;
        const auto ms = epochMsFromNumber(*n);
        if (!ms)
            return std::nullopt;
        return QDateTime::fromMSecsSinceEpoch(*ms, Qt::LocalTime);
    }
    const QString text = qTextOf(*value).trimmed();
    if (text.isEmpty() || text == QLatin1String("null"))
        return std::nullopt;
    return parseIsoDateTime(text);
}

} // namespace

Friend Friend::fromJson(const Json& json)
{
    const Json& m = asJsonMap(json);
    const Json* mutual = member(m, "isMutualFriend");
    const Json* isFriend = member(m, "isFriend");
    const Json* hideIp = firstPresent(m, {"hideIP", "hideIp", "hide_ip"});
    return Friend{
        .id = firstTextOr(m, {"id", "userId", "_id"}),
        .username = firstText(m, {"username"}),
        .nickname = firstText(m, {"nickname", "nickName", "display_name", "name"}),
        .avatar = firstText(m, {"avatar", "avatarUrl", "avatar_url"}),
        .signature = firstText(m, {"signature"}),
        .remark = firstText(m, {"remark"}),
        .tesmarId = firstText(m, {"tesmarId", "tesmarID", "nalvo_id", "account"}),
        .ipCity = friendText(firstPresent(m, {"ipCity", "ip_city", "ip_region", "region", "city", "ip"})),
        .isOnline = friendOnline(firstPresent(m, {"isOnline", "is_online", "online"})),
        .lastActiveAt = friendTime(firstPresent(m,
                                                {"lastActiveAt", "last_active_at", "last_seen_at", "lastSeenAt",
                                                 "last_online_at", "lastOnlineAt", "online_at", "last_seen"})),
        .hideIp = hideIp && asBool(*hideIp),
        .isVip = asBool(field(m, "isVip")),
        // These two test whether the key exists: a key holding null is present and false.
        .isMutualFriend = mutual ? asBool(*mutual) : true,
        .isFriend = isFriend ? asBool(*isFriend) : (mutual ? asBool(*mutual) : false),
    };
}

QString Friend::displayName() const
{
    for (const auto* candidate : {&remark, &nickname, &username}) {
        if (*candidate) {
            const QString t = (*candidate)->trimmed();
            if (!t.isEmpty())
                return t;
        }
    }
    return id;
}

Friend Friend::copyWith(const Changes& changes) const
{
    Friend copy = *this;
    if (changes.isFriend)
        copy.isFriend = *changes.isFriend;
    if (changes.remark)
        copy.remark = *changes.remark;
    return copy;
}

FriendRequest FriendRequest::fromJson(const Json& json)
{
    const Json& m = asJsonMap(json);
    const Json* user = firstPresent(m, {"user", "sender", "fromUser"});
    const Json* status = present(m, "status");
    std::optional<QDateTime> createdAt;
    if (const auto text = firstText(m, {"createdAt", "createTime"})) {
        if (auto parsed = parseIsoDateTime(*text))
            createdAt = parsed->toLocalTime();
    }
    return FriendRequest{
        .id = firstTextOr(m, {"id", "_id", "requestId"}),
        .user = Friend::fromJson(user && user->is_object() ? *user : Json::object()),
        .message = firstText(m, {"message", "requestMessage"}),
        .status = (status ? qTextOf(*status) : QStringLiteral("pending")).toLower(),
        .createdAt = createdAt,
    };
}

} // namespace nalvo
