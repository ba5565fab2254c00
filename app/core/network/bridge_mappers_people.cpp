// Users, friends, friend requests, search hits, blocked users and privacy settings, mapped
// from the service's answers into the legacy maps the client's models read. The service
// reports a user's whereabouts and presence under many keys, some nested
// (core/utils/person_keys.h lists them); they are gathered here into ipCity, lastActiveAt,
// isOnline and hideIP.

#include "core/network/nalvo_bridge.h"

#include "core/utils/json_readers.h"
#include "core/utils/person_keys.h"

namespace nalvo {

namespace {

std::string blankFree(const Json& object, Keys keys)
{
    return firstNonBlankOf(object, keys).toStdString();
}

// true, the number 1, "1" or "true": how the service spells a set flag.
bool flagSet(const Json& value)
{
    if (value.is_boolean())
        return value.get<bool>();
    // Numbers are compared as double, so 1 and 1.0 both count as set, while 2 or -1 do not.
    if (value.is_number())
        return value.get<double>() == 1.0;
    if (value.is_string()) {
        const auto& s = value.get_ref<const std::string&>();
        return s == "1" || s == "true";
    }
    return false;
}

// How long a fetched set of blocked ids is reused before _blockedIds asks the service again.
constexpr std::chrono::seconds kBlockedIdsWindow{30};

} // namespace

QString NalvoBridge::_firstNonBlank(std::initializer_list<const Json*> candidates)
{
    return firstNonBlank(candidates);
}

std::string NalvoBridge::_firstTime(std::initializer_list<const Json*> candidates)
{
    return firstTimeText(candidates);
}

// Widens flagSet by the word "online" in any letter case, so "Online" and 1 both mean online,
// while "offline", null or an object do not.
bool NalvoBridge::_isOnlineValue(const Json& value)
{
    if (flagSet(value))
        return true;
    return value.is_string()
        && QString::fromStdString(value.get_ref<const std::string&>()).toLower() == QLatin1String("online");
}

// Writes a key only when the source has something to say, so target keeps what an earlier source
// gave. A later source can replace ipCity and lastActiveAt, but it can only turn isOnline and
// hideIP on, never off.
void NalvoBridge::_copyPresence(Json& target, const Json& source)
{
    const std::string city = blankFree(source, person_keys::answer::city);
    if (!city.empty())
        target["ipCity"] = city;

    std::string seen;
    for (const auto key : person_keys::answer::lastSeen) {
        seen = _firstTime({member(source, key)});
        if (!seen.empty())
            break;
    }
    if (!seen.empty())
        target["lastActiveAt"] = seen;

    // Unlike hideIP below, a "no" under one key does not end the search: one online value under a
    // later key is enough.
    for (const auto key : person_keys::answer::online) {
        if (_isOnlineValue(field(source, key))) {
            target["isOnline"] = true;
            break;
        }
    }

    // The first key that is there decides, even when it says no.
    const Json* hide = firstPresent(source, person_keys::answer::hideIp);
    if (hide && flagSet(*hide))
        target["hideIP"] = true;
}

// The object's own keys are read first and its nested presence objects after them, so a city or
// time found in a nested object wins over one at the top level.
void NalvoBridge::_absorbPresence(Json& target, const Json& source)
{
    _copyPresence(target, source);
    for (const auto nested : person_keys::answer::presenceObjects) {
        if (const Json* inner = member(source, nested); inner && inner->is_object())
            _copyPresence(target, *inner);
    }
}

// Maps and remembers: GET /api/users/{id} is later answered from userById. A user without an id is
// still mapped but not cached, as an empty key would be shared by all such users.
Json NalvoBridge::_mapUser(const Json& user)
{
    Json map = _userMap(user);
    if (const auto& id = map["id"].get_ref<const std::string&>(); !id.empty())
        caches_.userById[id] = map;
    return map;
}

Json NalvoBridge::_userMap(const Json& user)
{
    const std::string accountId = blankFree(user, person_keys::answer::account);
    Json map = Json::object();
    map["id"] = textOf(field(user, "id"));
    map["username"] = accountId;
    map["nickname"] = blankFree(user, {"display_name", "nickname"});
    map["avatar"] = blankFree(user, {"avatar_url", "avatar"});
    map["phone"] = textOf(field(user, "phone"));
    map["signature"] = textOf(field(user, "signature"));
    map["tesmarId"] = accountId;
    _absorbPresence(map, user);
    return map;
}

// Takes rows that wrap the user in a "user" object, and skips rows without one. Besides the mapped
// list it fills conversationIdByKey, which sending and history need to find a friend's chat.
Json NalvoBridge::_friends(const Json& items)
{
    Json result = Json::array();
    if (!items.is_array())
        return result;
    for (const Json& row : items) {
        if (!row.is_object())
            continue;
        const Json* user = member(row, "user");
        if (!user || !user->is_object())
            continue;
        Json map = _mapUser(*user);
        // Presence may sit on the friend row instead of the user; absorbed second, the row's city
        // and time win.
        _absorbPresence(map, row);
        const std::string conversationId = textOf(field(row, "conversation_id"));
        const std::string userId = map["id"].get<std::string>();
        if (!conversationId.empty() && !userId.empty())
            caches_.conversationIdByKey[_conversationKey(false, userId)] = conversationId;
        map["remark"] = textOf(field(row, "remark"));
        // _mapUser has already cached this user, but without the remark and the row's presence;
        // the fuller map replaces that entry.
        if (!userId.empty())
            caches_.userById[userId] = map;
        result.push_back(std::move(map));
    }
    return result;
}

// Maps the entire list even for one friend, so the caches learn every valid row on the way. A user
// missing from the list is still found if some earlier answer put them into userById.
std::optional<Json> NalvoBridge::_findFriend(const Json& items, const std::string& userId)
{
    if (userId.empty())
        return std::nullopt;
    Json friends = _friends(items);
    for (Json& f : friends) {
        if (field(f, "id") == userId)
            return std::move(f);
    }
    if (const auto it = caches_.userById.find(userId); it != caches_.userById.end())
        return it->second;
    return std::nullopt;
}

// Reuses the cached set inside the window and otherwise fetches it. With no authorization, or
// after a failed or malformed answer, the caller gets the set as last known rather than an error.
QCoro::Task<std::set<std::string>> NalvoBridge::_blockedIds(QString authorization)
{
    // QCoro's Task moves from a co_returned lvalue: only copies are ever co_returned here.
    const auto current = [this] { return std::set<std::string>(caches_.blockedIdSet); };
    // Taken before the wait, so that an answer to the old session's request is not stored for a
    // new one.
    const int generation = sessionGeneration_;
    if (authorization.isEmpty())
        co_return current();
    if (caches_.blockedFetchedAt) {
        // A negative age means the clock was set back; the set then counts as stale instead of
        // staying fresh until the clock catches up.
        const auto age = time_.now() - *caches_.blockedFetchedAt;
        if (age >= std::chrono::seconds(0) && age < kBlockedIdsWindow)
            co_return current();
    }

    http::Request get = rawClient_->newRequest("GET", QStringLiteral("/v1/friends/blocked"));
    get.query = {{QStringLiteral("limit"), QStringLiteral("100")}};
    get.headers.set("Authorization", authorization);
    std::weak_ptr<bool> alive = alive_;
    std::optional<Json> answer;
    try {
        answer = (co_await rawClient_->fetch(std::move(get))).data;
    } catch (...) {
        // A failure leaves blockedFetchedAt as it was, so the next call outside the window tries
        // again.
        answer.reset();
    }
    // Has to come before any member is touched: the bridge may have been destroyed during the
    // wait.
    if (alive.expired())
        co_return std::set<std::string>{};
    const Json* items = answer ? member(*answer, "items") : nullptr;
    if (items && items->is_array() && generation == sessionGeneration_) {
        std::set<std::string> ids;
        for (const Json& item : *items) {
            if (!item.is_object())
                continue;
            std::string id = textOf(field(item, "id"));
            if (!id.empty())
                ids.insert(std::move(id));
        }
        // Set and time are stored together; an empty list is a valid answer and starts a window
        // too.
        caches_.blockedIdSet = std::move(ids);
        caches_.blockedFetchedAt = time_.now();
    }
    co_return current();
}

Json NalvoBridge::_requests(const Json& items)
{
    Json result = Json::array();
    if (!items.is_array())
        return result;
    for (const Json& row : items) {
        if (!row.is_object())
            continue;
        const Json* requester = member(row, "requester");
        // Without a requester an empty object is mapped, so fromUser and user still carry their
        // usual keys with empty text, and nothing is cached.
        const Json from = _mapUser(requester && requester->is_object() ? *requester : Json::object());
        Json map = Json::object();
        map["id"] = textOf(field(row, "id"));
        map["message"] = textOf(field(row, "message"));
        const Json* status = present(row, "status");
        // Only a missing or null status becomes "pending"; any other value is passed on as text.
        map["status"] = status ? textOf(*status) : std::string("pending");
        map["fromUser"] = from;
        map["user"] = from;
        map["createdAt"] = textOf(field(row, "created_at"));
        result.push_back(std::move(map));
    }
    return result;
}

Json NalvoBridge::_searchUsers(const Json& items)
{
    Json result = Json::array();
    if (!items.is_array())
        return result;
    for (const Json& item : items) {
        if (item.is_object())
            result.push_back(_mapUser(item));
    }
    return result;
}

Json NalvoBridge::_privacyOf(const Json& settings)
{
    // The same pairs stand in _privacyPatch for the other direction; a setting added to one table
    // needs its row in the other.
    static const std::pair<const char*, const char*> pairs[] = {
        {"searchByPhone", "search_by_phone"}, {"searchByAccount", "add_by_nalvo_id"},
        {"searchByGroup", "search_by_group"}, {"friendRequestNeedVerify", "friend_request_need_verify"},
        {"showOnlineStatus", "show_online"},
    };
    Json privacy = Json::object();
    for (const auto& [legacy, service] : pairs) {
        // A setting that is missing or not a boolean is left out, not reported as false.
        if (const Json* v = member(settings, service); v && v->is_boolean())
            privacy[legacy] = *v;
    }
    return privacy;
}

} // namespace nalvo
