/*
 * Runs the friend, request, blocking and user-search calls and reads their answers into Friend and
 * FriendRequest values. Each operation is a coroutine that takes its arguments by value, so they
 * stay valid while it waits. Nothing is cached between calls, and no failure is caught here, so
 * whatever the client throws reaches the awaiting caller. Changes such as a block or a new remark
 * return no updated friend; a caller who needs one has to ask again.
 */
#include "data/api/friend_api.h"

#include "core/network/api_endpoints.h"
#include "core/utils/json_readers.h"
#include "data/api/api_support.h"

namespace nalvo {

namespace {

// Leaves isFriend as Friend::fromJson read it, because search results and blocked users need not
// be friends. friends() has its own loop for that reason.
std::vector<Friend> friendsOf(const Json& list)
{
    std::vector<Friend> out;
    for (const Json& element : asJsonList(list))
        out.push_back(Friend::fromJson(asJsonMap(element)));
    return out;
}

} // namespace

QCoro::Task<std::vector<Friend>> FriendApi::friends()
{
    const QString path = QStringLiteral("/api/friends");
    const Json answer = co_await client_.get(path);
    std::vector<Friend> out;
    // The flag is set over whatever fromJson read, so an entry counts as a friend even if the
    // answer does not say so.
    for (const Json& element : asJsonList(answer))
        out.push_back(Friend::fromJson(asJsonMap(element)).copyWith({.isFriend = true}));
    co_return out;
}

QCoro::Task<Friend> FriendApi::detail(QString friendId)
{
    // The id is encoded so that it stays a single path segment.
    const QString path = QStringLiteral("/api/friends/") + encodePathSegment(friendId);
    const Json answer = co_await client_.get(path);
    co_return Friend::fromJson(asJsonMap(answer));
}

QCoro::Task<Friend> FriendApi::publicProfile(QString userId)
{
    const QString path = ApiEndpoints::userById(userId);
    const Json answer = co_await client_.get(path);
    co_return Friend::fromJson(asJsonMap(answer));
}

QCoro::Task<std::vector<Friend>> FriendApi::searchUsers(QString keyword)
{
    const QString path = ApiEndpoints::userSearch(keyword);
    const Json answer = co_await client_.get(path);
    // map and list may point into answer, so answer must stay alive and unchanged until friendsOf
    // has read the entries.
    const Json& map = asJsonMap(answer);
    const Json* list = present(map, "users");
    if (!list)
        list = present(map, "list");
    // "users" is tried before "list". With neither, the answer itself is read as the list, which
    // covers a bare array.
    co_return friendsOf(list ? *list : answer);
}

QCoro::Task<> FriendApi::sendRequest(QString userId, std::optional<QString> message)
{
    Json body = Json::object();
    // "42" goes as the number 42, while "u42" stays a text.
    body["friendId"] = api::idAsNumber(userId);
    // A message of blanks only is left out, and "  hi " is sent as "hi".
    if (message && !message->trimmed().isEmpty())
        body["message"] = message->trimmed().toStdString();
    body["source"] = "search";
    const QString path = QStringLiteral("/api/friends/request");
    co_await client_.post(path, std::move(body));
}

QCoro::Task<std::vector<FriendRequest>> FriendApi::requests()
{
    const QString path = QStringLiteral("/api/friends/requests");
    const Json answer = co_await client_.get(path);
    std::vector<FriendRequest> out;
    for (const Json& element : asJsonList(field(asJsonMap(answer), "received")))
        out.push_back(FriendRequest::fromJson(asJsonMap(element)));
    co_return out;
}

QCoro::Task<> FriendApi::handleRequest(QString requestId, bool accept)
{
    Json body = Json::object();
    body["requestId"] = api::idAsNumber(requestId);
    body["action"] = accept ? "accept" : "reject";
    const QString path = QStringLiteral("/api/friends/handle");
    co_await client_.post(path, std::move(body));
}

QCoro::Task<> FriendApi::setRemark(QString friendId, QString remark)
{
    Json body = Json::object();
    // An empty remark is sent as "" and not left out, unlike the message in sendRequest.
    body["remark"] = remark.toStdString();
    const QString path = ApiEndpoints::friendRemark(friendId);
    co_await client_.put(path, std::move(body));
}

QCoro::Task<> FriendApi::blockFriend(QString userId)
{
    const QString path = ApiEndpoints::friendBlock(userId);
    co_await client_.put(path);
}

// Shares its path with blockFriend; only the HTTP method tells them apart, PUT to block and DELETE
// to unblock.
QCoro::Task<> FriendApi::unblock(QString userId)
{
    const QString path = ApiEndpoints::friendBlock(userId);
    co_await client_.del(path);
}

QCoro::Task<> FriendApi::deleteFriend(QString friendId)
{
    const QString path = ApiEndpoints::friendDelete(friendId);
    co_await client_.del(path);
}

QCoro::Task<std::vector<Friend>> FriendApi::blocklist()
{
    const QString path = QStringLiteral("/api/friends/blocklist");
    const Json answer = co_await client_.get(path);
    co_return friendsOf(answer);
}

} // namespace nalvo
