// The response side of the bridge: each translated answer reshaped, by its kind, into the
// envelope the client's API classes read. Shaping also feeds the caches the request side
// relies on later (sign-in challenges, conversation ids, sequences, users, blocked users).

#include "core/network/bridge_kinds.h"
#include "core/network/nalvo_bridge.h"

#include "core/config/app_config.h"
#include "core/utils/json_readers.h"
#include "core/utils/version_payload.h"
#include "libs/async/completion.h"
#include "libs/async/worker.h"

#include <QCoreApplication>

#include <stdexcept>
#include <string_view>
#include <unordered_map>

namespace nalvo {

namespace {

// Lists this long are shaped away from the event loop; a short one shapes faster than the
// hand-over to a worker would take.
constexpr std::size_t kShapeAwayItems = 200;
// Cache entries a long list's answer writes in one turn of the event loop (a few milliseconds).
constexpr std::size_t kAbsorbSlice = 4000;

// Resumes in a later turn of the event loop, after what is queued now.
QCoro::Task<> nextTurn()
{
    Completion<bool> turn;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [turn] { turn.complete(true); }, Qt::QueuedConnection);
    co_await turn.wait();
}

const Json& emptyList()
{
    static const Json list = Json::array();
    return list;
}

// The answer's "items" when it is a list; mappers take nothing else as a list.
const Json& itemsOf(const Json& answer)
{
    const Json* items = member(answer, "items");
    return items && items->is_array() ? *items : emptyList();
}

// The value unchanged, or the fallback when it is absent or null.
Json valueOr(const Json& object, std::string_view key, Json fallback)
{
    const Json* v = present(object, key);
    return v ? *v : std::move(fallback);
}

// The text of a field of the translated request's JSON body; "" when the body is not a map.
QString requestBodyText(const http::Response& response, std::string_view key)
{
    if (!response.request)
        return {};
    const Json* body = http::jsonBody(response.request->body);
    return body ? qTextOf(field(*body, key)) : QString();
}

QString targetOf(const http::Response& response)
{
    return response.request ? response.request->headers.text(kTargetHeader).value_or(QString()) : QString();
}

} // namespace

enum class bridge_kind::Kind : int {
    login,
    tokens,
    profile,
    search,
    friends,
    blocklist,
    blocked,
    unblocked,
    privacy,
    friendOne,
    requests,
    conversations,
    messages,
    message,
    groups,
    groupDetail,
    groupMembers,
    version,
    scan,
    challengeSms,
    loginSms,
    empty
};

namespace {

using bridge_kind::Kind;

std::optional<Kind> kindNamed(const QString& name)
{
    namespace k = bridge_kind;
    static const std::unordered_map<std::string, Kind> byName = {
        {k::login, Kind::login},
        {k::tokens, Kind::tokens},
        {k::profile, Kind::profile},
        {k::search, Kind::search},
        {k::friends, Kind::friends},
        {k::blocklist, Kind::blocklist},
        {k::blocked, Kind::blocked},
        {k::unblocked, Kind::unblocked},
        {k::privacy, Kind::privacy},
        {k::friendOne, Kind::friendOne},
        {k::requests, Kind::requests},
        {k::conversations, Kind::conversations},
        {k::messages, Kind::messages},
        {k::message, Kind::message},
        {k::groups, Kind::groups},
        {k::groupDetail, Kind::groupDetail},
        {k::groupMembers, Kind::groupMembers},
        {k::version, Kind::version},
        {k::scan, Kind::scan},
        {k::challengeSms, Kind::challengeSms},
        {k::loginSms, Kind::loginSms},
        {k::empty, Kind::empty},
    };
    const auto it = byName.find(name.toStdString());
    if (it == byName.end())
        return std::nullopt;
    return it->second;
}

} // namespace

Json NalvoBridge::_ok(Json data)
{
    Json envelope = Json::object();
    envelope["success"] = true;
    envelope["data"] = std::move(data);
    return envelope;
}

Json NalvoBridge::_fail(const QString& message, std::optional<QString> code, Json data)
{
    Json envelope = Json::object();
    envelope["success"] = false;
    envelope["message"] = message.toStdString();
    if (code)
        envelope["code"] = code->toStdString();
    envelope["data"] = std::move(data);
    return envelope;
}

QString NalvoBridge::_authOf(const http::Response& response)
{
    return response.request ? response.request->headers.text("Authorization").value_or(QString()) : QString();
}

QString NalvoBridge::_pollOf(const http::Response& response)
{
    return requestBodyText(response, "poll_token");
}

Json NalvoBridge::_authData(const Json& source)
{
    const Json* access_ = present(source, "access_token");
    const Json* refresh_ = present(source, "refresh_token");
    const std::string access = textOf(access_ ? *access_ : field(source, "token"));
    const std::string refresh = textOf(refresh_ ? *refresh_ : field(source, "refreshToken"));
    Json data = Json::object();
    data["token"] = access;
    data["accessToken"] = access;
    data["access_token"] = access;
    data["refreshToken"] = refresh;
    data["refresh_token"] = refresh;
    if (const Json* user = member(source, "user"); user && user->is_object())
        data["user"] = _mapUser(*user);
    return data;
}

Json NalvoBridge::_loginResult(const Json& answer)
{
    if (textOf(field(answer, "status")) != "pending_verification") {
        const Json* tokens = member(answer, "tokens");
        return _ok(_authData(tokens && tokens->is_object() ? *tokens : answer));
    }

    const Json& challenge = asJsonMap(field(answer, "challenge"));
    const std::string poll = textOf(field(challenge, "poll_token"));
    if (!poll.empty())
        caches_.qrPayloadByPoll[poll] = textOf(field(challenge, "qr_payload"));

    Json allowed = Json::array();
    if (const Json* methods = member(challenge, "methods"); methods && methods->is_array()) {
        for (const Json& m : *methods) {
            if (!m.is_string())
                continue;
            if (m.get_ref<const std::string&>() == "original_device_scan")
                allowed.push_back("scan");
            else if (m.get_ref<const std::string&>() == "sms")
                allowed.push_back("sms_code");
        }
    }

    Json data = Json::object();
    data["challengeToken"] = poll;
    data["loginMethod"] = "password";
    data["allowedMethods"] = std::move(allowed);
    data["expiresIn"] = valueOr(challenge, "expires_in", 300);
    return _fail(QStringLiteral("这台设备需要验证"), QStringLiteral("NEW_DEVICE_VERIFY_REQUIRED"), std::move(data));
}

Json NalvoBridge::_scanResult(const http::Response& response, const Json& answer)
{
    const std::string poll = _pollOf(response).toStdString();
    if (textOf(field(answer, "status")) != "authenticated")
        return _ok(Json{{"status", "pending"}});
    const Json* tokens = member(answer, "tokens");
    // Stored even under an empty poll token: the finalize step asks with whatever it was given.
    caches_.scanAuthByPoll[poll] = _authData(tokens && tokens->is_object() ? *tokens : answer);
    return _ok(Json{{"status", "confirmed"}});
}

// The kinds that need no wait, shaped as a plain call.
Json NalvoBridge::shapeNow(Kind kind, const http::Response& response, const Json& answer, const QString& target)
{
    switch (kind) {
    case Kind::login:
        return _loginResult(answer);
    case Kind::tokens:
        return NalvoBridge::_ok(_authData(answer));
    case Kind::profile: {
        const Json* user = member(answer, "user");
        return NalvoBridge::_ok(_mapUser(user && user->is_object() ? *user : answer));
    }
    case Kind::search:
        return NalvoBridge::_ok(Json{{"users", _searchUsers(itemsOf(answer))}});
    case Kind::blocklist: {
        Json users = _searchUsers(itemsOf(answer));
        std::set<std::string> ids;
        for (const Json& u : users) {
            std::string id = textOf(field(u, "id"));
            if (!id.empty())
                ids.insert(std::move(id));
        }
        caches_.blockedIdSet = std::move(ids);
        caches_.blockedFetchedAt = time_.now();
        return NalvoBridge::_ok(std::move(users));
    }
    case Kind::blocked: {
        // Replaced, never changed in place: a friends answer may be iterating the old set.
        if (!target.isEmpty()) {
            std::set<std::string> next = caches_.blockedIdSet;
            next.insert(target.toStdString());
            caches_.blockedIdSet = std::move(next);
        }
        return NalvoBridge::_ok(Json::object());
    }
    case Kind::unblocked: {
        std::set<std::string> next = caches_.blockedIdSet;
        next.erase(target.toStdString());
        caches_.blockedIdSet = std::move(next);
        return NalvoBridge::_ok(Json::object());
    }
    case Kind::privacy:
        return NalvoBridge::_ok(NalvoBridge::_privacyOf(answer));
    case Kind::friendOne: {
        if (auto found = _findFriend(itemsOf(answer), target.toStdString()))
            return NalvoBridge::_ok(std::move(*found));
        return NalvoBridge::_fail(QStringLiteral("没有找到这个用户"));
    }
    case Kind::requests:
        return NalvoBridge::_ok(Json{{"received", _requests(itemsOf(answer))}});
    case Kind::conversations:
        return NalvoBridge::_ok(_conversations(itemsOf(answer)));
    case Kind::groups:
        return NalvoBridge::_ok(_groups(itemsOf(answer)));
    case Kind::groupDetail: {
        const Json members = _groupMembers(answer);
        Json group = Json::object();
        if (const Json* g = member(answer, "group"); g && g->is_object()) {
            group = _group(*g);
            group["memberCount"] = members.size();
        }
        return NalvoBridge::_ok(Json{{"group", std::move(group)}});
    }
    case Kind::groupMembers:
        return NalvoBridge::_ok(_groupMembers(answer));
    case Kind::version: {
        QString current;
        if (response.request) {
            for (const auto& [k, v] : response.request->queryItems()) {
                if (k == QLatin1String("version")) {
                    current = v;
                    break;
                }
            }
        }
        if (current.isEmpty())
            current = QString::fromUtf8(AppConfig::version);
        return NalvoBridge::_ok(normalizeVersionPayload(answer, current));
    }
    case Kind::scan:
        return _scanResult(response, answer);
    case Kind::challengeSms: {
        const std::string poll = NalvoBridge::_pollOf(response).toStdString();
        const std::string challenge = textOf(field(answer, "challenge_id"));
        if (!poll.empty() && !challenge.empty())
            caches_.smsChallengeByPoll[poll] = challenge;
        Json data = Json::object();
        data["expiresIn"] = valueOr(answer, "expires_in", 60);
        data["phoneMasked"] = "";
        return NalvoBridge::_ok(std::move(data));
    }
    case Kind::loginSms: {
        const std::string phone = requestBodyText(response, "phone").toStdString();
        const std::string challenge = textOf(field(answer, "challenge_id"));
        if (!phone.empty() && !challenge.empty())
            caches_.loginSmsChallengeByPhone[phone] = challenge;
        return NalvoBridge::_ok(Json{{"expiresIn", valueOr(answer, "expires_in", 300)}});
    }
    case Kind::empty:
    case Kind::friends:
    case Kind::messages:
    case Kind::message:
        break;
    }
    return NalvoBridge::_ok(Json::object());
}

QCoro::Task<Json> NalvoBridge::_shape(const http::Response& response, const QString& kindName)
{
    const std::optional<Kind> kind = kindNamed(kindName);
    // A kind without a shaping of its own: the service's body as it came.
    if (!kind)
        co_return response.data;

    // The service's body is only read, never changed, so it is not copied. The response
    // outlives the shaping: the response hook holds it until this task is done.
    static const Json emptyObject = Json::object();
    // A history page or conversation list that is no JSON object is an answer cut short (or
    // not the service's): shaped as an empty list it would read as "nothing here" and hide
    // the failure, so it fails and the screen offers a retry. (A 304 has no body by right.)
    if (!response.data.is_object() && response.statusCode != 304
        && (*kind == Kind::messages || *kind == Kind::conversations))
        throw std::runtime_error("the list answer is not a JSON object");
    const Json& answer = response.data.is_object() ? response.data : emptyObject;
    const QString target = targetOf(response);
    const QString authorization = _authOf(response);

    if (*kind == Kind::friends) {
        const int generation = sessionGeneration_;
        std::weak_ptr<bool> alive = alive_;
        const Json& items = itemsOf(answer);
        const std::set<std::string> blocked = co_await _blockedIds(authorization);
        // A session change while the blocked ids were fetched: the answer is rejected by the
        // caller, and its users and chat keys must not enter the new session's caches.
        if (alive.expired() || generation != sessionGeneration_)
            co_return _ok(Json::array());
        Json shaped = Json::array();
        for (Json& f : _friends(items)) {
            if (!blocked.count(textOf(field(f, "id"))))
                shaped.push_back(std::move(f));
        }
        co_return _ok(std::move(shaped));
    }
    if (*kind == Kind::messages) {
        const Json* more = member(answer, "has_more");
        const std::optional<bool> hasMore =
            more && more->is_boolean() ? std::optional<bool>(more->get<bool>()) : std::nullopt;
        Json data = Json::object();
        // Room for both keys at once: growing a map copies its entries (their keys are const),
        // and a copy of the page here would touch as much memory as the page holds.
        data.get_ref<Json::object_t&>().reserve(2);
        data["items"] = co_await _messages(itemsOf(answer), target, authorization);
        if (hasMore)
            data["has_more"] = *hasMore;
        co_return _ok(std::move(data));
    }
    if (*kind == Kind::conversations && itemsOf(answer).size() >= kShapeAwayItems) {
        // A long list is shaped on a worker thread from a snapshot of the sequences; what it
        // teaches the caches is written here, unless the session changed meanwhile (the
        // answer is then refused by the caller).
        const int generation = sessionGeneration_;
        std::weak_ptr<bool> alive = alive_;
        // The worker lets go of its snapshot when done, so that the loop's next write of a
        // sequence need not copy the map.
        using Sequences = std::shared_ptr<const std::map<std::string, std::int64_t>>;
        auto known = std::make_shared<Sequences>(caches_.latestSequences);
        const Json* items = &itemsOf(answer);
        const auto shape = [items, known] {
            const Sequences snapshot = std::exchange(*known, nullptr);
            return shapeConversations(*items, *snapshot);
        };
        ShapedConversations shaped = co_await onWorker(shape);
        // Written in slices, between which the window goes on: a long list teaches the caches
        // an entry or three per conversation.
        std::optional<std::size_t> next = 0;
        while (true) {
            if (alive.expired() || generation != sessionGeneration_)
                co_return _ok(Json::array());
            next = absorbConversationSlice(shaped, *next, kAbsorbSlice);
            if (!next)
                break;
            co_await nextTurn();
        }
        Json list = std::move(shaped.list);
        releaseOnWorker(std::move(shaped));
        co_return _ok(std::move(list));
    }
    if (*kind == Kind::message) {
        const Json* inner = member(answer, "message");
        co_return _ok(co_await _mapMessage(inner && inner->is_object() ? *inner : answer, target, authorization));
    }
    co_return shapeNow(*kind, response, answer, target);
}

} // namespace nalvo
