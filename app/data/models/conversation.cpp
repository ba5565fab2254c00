#include "data/models/conversation.h"

#include "core/utils/json_readers.h"
#include "core/utils/person_keys.h"

namespace nalvo {

namespace {

// Counts: a JSON integer, or a text holding a decimal integer. A real (3.0) is not a count.
std::int64_t toInt(const Json* value)
{
    if (!value)
        return 0;
    if (value->is_number_integer())
        return wholeNumber(*value).value_or(0);
    if (value->is_string())
        return parseInteger(value->get_ref<const std::string&>(), false).value_or(0);
    return 0;
}

bool online(const Json* value)
{
    return value && asOnline(*value);
}

bool boolOf(const Json* value)
{
    return value && asBool(*value);
}

// The first value that is present, looking into the target map for the keys given for it
// first, then into the entry itself.
const Json* firstOf(const Json* target, Keys targetKeys, const Json& entry, Keys entryKeys)
{
    if (target) {
        if (const Json* v = firstPresent(*target, targetKeys))
            return v;
    }
    return firstPresent(entry, entryKeys);
}

std::optional<QString> textOrNone(const Json* value)
{
    return value ? std::optional<QString>(qTextOf(*value)) : std::nullopt;
}

// The list orders and compares thousands of these times on the window's thread. A local time
// asks the C library for its offset at every conversion to epoch milliseconds (which reads the
// zone file again each time); the same wall time fixed to that instant's own offset converts by
// arithmetic. What it shows is the same local time.
std::optional<QDateTime> withItsOwnOffset(std::optional<QDateTime> t)
{
    if (!t || !t->isValid())
        return t;
    return QDateTime::fromMSecsSinceEpoch(t->toMSecsSinceEpoch(), Qt::OffsetFromUTC, t->offsetFromUtc());
}

} // namespace

Conversation Conversation::fromJson(const Json& json)
{
    const Json& m = asJsonMap(json);
    const Json* targetValue = member(m, "target");
    const Json* target = targetValue && targetValue->is_object() ? targetValue : nullptr;
    static const Json noTarget = Json::object();
    const Json& t = target ? *target : noTarget;

    const Json* lastMessage = nullptr;
    const Json* lastValue = member(m, "lastMessage");
    if (lastValue && lastValue->is_object())
        lastMessage = present(*lastValue, "content");
    else
        lastMessage = firstPresent(m, {"lastMessage", "lastContent"});

    bool isGroup = false;
    if (textOf(field(m, "chatType")) == "group")
        isGroup = true;
    else if (textOf(field(m, "type")) == "group")
        isGroup = true;
    else
        isGroup = field(m, "isGroup").is_boolean() && field(m, "isGroup").get<bool>();

    return Conversation{
        .id = firstTextOr(m, {"id", "conversationId", "_id"}),
        .targetId = textOrNone(firstOf(target, {"id"}, m, {"targetId", "peerId", "toId"})).value_or(QString()),
        .tesmarId = textOrNone(firstOf(target, person_keys::account, m, {"tesmarId"})),
        .title = textOrNone(firstOf(target, {"remark", "nickname", "name"}, m, {"title", "name", "nickname"})),
        .avatar = textOrNone(firstOf(target, {"avatar"}, m, {"avatar", "avatarUrl"})),
        .lastMessage = textOrNone(lastMessage),
        .unreadCount = toInt(firstPresent(m, {"unreadCount", "unread"})),
        .readThrough = toInt(firstPresent(m, {"readThrough", "read_through"})),
        .lastSequence = toInt(firstPresent(m, {"lastSequence", "lastMessageSequence"})),
        .updatedAt = withItsOwnOffset(dateOf(firstPresent(m, {"lastMessageTime", "updatedAt", "updateTime", "time"}))),
        .isGroup = isGroup,
        .isPinned = boolOf(firstPresent(m, {"isPinned", "pinned"})),
        .isMuted = boolOf(firstPresent(m, {"isMuted", "muted"})),
        .ipCity = cleanText(firstPresent(t, person_keys::city)),
        .isOnline = online(firstPresent(t, person_keys::online)),
        .lastActiveAt = dateOf(firstPresent(t, person_keys::lastSeen)),
        .hideIp = boolOf(firstPresent(t, person_keys::hideIp)),
    };
}

Conversation Conversation::copyWith(const Changes& c) const
{
    Conversation copy = *this;
    if (c.avatar)
        copy.avatar = c.avatar;
    if (c.isMuted)
        copy.isMuted = *c.isMuted;
    if (c.isPinned)
        copy.isPinned = *c.isPinned;
    if (c.lastMessage)
        copy.lastMessage = c.lastMessage;
    if (c.readThrough)
        copy.readThrough = *c.readThrough;
    if (c.lastSequence)
        copy.lastSequence = *c.lastSequence;
    if (c.title)
        copy.title = c.title;
    if (c.unreadCount)
        copy.unreadCount = *c.unreadCount;
    if (c.updatedAt)
        copy.updatedAt = c.updatedAt;
    return copy;
}

} // namespace nalvo
