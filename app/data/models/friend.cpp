/*
 * Builds person cards and received friend requests from JSON whose keys vary between answers.
 * FriendRequest::fromJson passes its nested user to Friend::fromJson, so a sender is read by the
 * same rules as any other card. Presence times go through friendTime, while a request's creation
 * time is parsed separately and turned into local time.
 */
#include "data/models/friend.h"

#include "core/utils/json_readers.h"
#include "core/utils/person_keys.h"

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
        // Zero and negative numbers mean that no time is known, not a date in 1970 or earlier.
        if (!n || *n <= 0)
            return std::nullopt;
        const auto ms = epochMsFromNumber(*n);
        if (!ms)
            return std::nullopt;
        return QDateTime::fromMSecsSinceEpoch(*ms, Qt::LocalTime);
    }
    const QString text = qTextOf(*value).trimmed();
    // A JSON null has already returned above; this catches the word "null" sent as a string.
    if (text.isEmpty() || text == QLatin1String("null"))
        return std::nullopt;
    return parseIsoDateTime(text);
}

} // namespace

Friend Friend::fromJson(const Json& json)
{
    const Json& m = asJsonMap(json);
    const Json* mutual = member(m, "isMutualFriend");
    // Without isFriend, isMutualFriend decides: a map with only isMutualFriend true gives true for
    // both, while a map with neither key gives isMutualFriend true and isFriend false.
    const Json* isFriend = member(m, "isFriend");
    const Json* hideIp = firstPresent(m, person_keys::hideIp);
    return Friend{
        .id = firstTextOr(m, person_keys::id),
        .username = firstText(m, {"username"}),
        .nickname = firstText(m, person_keys::nickname),
        .avatar = firstText(m, person_keys::avatar),
        .signature = firstText(m, {"signature"}),
        .remark = firstText(m, {"remark"}),
        .tesmarId = firstText(m, person_keys::account),
        .ipCity = friendText(firstPresent(m, person_keys::city)),
        .isOnline = friendOnline(firstPresent(m, person_keys::online)),
        .lastActiveAt = friendTime(firstPresent(m, person_keys::lastSeen)),
        .hideIp = hideIp && asBool(*hideIp),
        .isVip = asBool(field(m, "isVip")),
        // These two test whether the key exists: a key holding null is present and false.
        .isMutualFriend = mutual ? asBool(*mutual) : true,
        .isFriend = isFriend ? asBool(*isFriend) : (mutual ? asBool(*mutual) : false),
    };
}

QString Friend::displayName() const
{
    // A blank remark does not hide the names after it: remark "  " with nickname " sky " gives
    // "sky".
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
    // An empty text still counts as a change: it replaces the old remark, and displayName then
    // falls through to the nickname.
    if (changes.remark)
        copy.remark = *changes.remark;
    return copy;
}

FriendRequest FriendRequest::fromJson(const Json& json)
{
    const Json& m = asJsonMap(json);
    // If the first key holding something is not an object, the request still parses, with a card
    // read from an empty map.
    const Json* user = firstPresent(m, {"user", "sender", "fromUser"});
    const Json* status = present(m, "status");
    std::optional<QDateTime> createdAt;
    if (const auto text = firstText(m, {"createdAt", "createTime"})) {
        // A text that does not parse leaves createdAt at none and keeps the request.
        if (auto parsed = parseIsoDateTime(*text))
            createdAt = parsed->toLocalTime();
    }
    // A missing status counts as pending, and lower-casing lets "PENDING" satisfy isPending.
    return FriendRequest{
        .id = firstTextOr(m, {"id", "_id", "requestId"}),
        .user = Friend::fromJson(user && user->is_object() ? *user : Json::object()),
        .message = firstText(m, {"message", "requestMessage"}),
        .status = (status ? qTextOf(*status) : QStringLiteral("pending")).toLower(),
        .createdAt = createdAt,
    };
}

} // namespace nalvo
