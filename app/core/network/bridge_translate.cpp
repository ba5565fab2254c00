// The request side of the bridge: which legacy request becomes which service call. Rows are
// tried in order; the first that matches decides (the search before the user lookup, the
// fixed friend paths before the friend lookup, a group's members before the group).
//
// Paths arrive percent-encoded. An id captured from the legacy path is copied into the
// service path as it stands (it already is one encoded segment), and decoded wherever it is
// used as a value: a cache key, a target header, a body field. Ids that come from a body, a
// query or a cache are encoded as one segment before they enter a path.

#include "core/network/api_endpoints.h"
#include "core/network/api_exception.h"
#include "core/network/bridge_kinds.h"
#include "core/network/nalvo_bridge.h"

#include "core/utils/json_readers.h"
#include "core/utils/qr_png.h"

#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <functional>

namespace nalvo {

namespace {

QString u8(const char* s)
{
    return QString::fromUtf8(s);
}

// The value of key as text: "" when absent or null, the text itself, a number's digits.
QString textAt(const Json& body, std::string_view key)
{
    return qTextOf(field(body, key));
}

QString decoded(const QString& segment)
{
    return QUrl::fromPercentEncoding(segment.toUtf8());
}

// An id as one path segment; the failure text when it cannot be one (empty, "." or "..").
struct Segment {
    // Exactly one outcome is meant to be used: callers test failure first and put encoded into a
    // path only when failure is empty.
    QString encoded;
    QString failure;
};
Segment segmentOf(const QString& id)
{
    // encodePathSegment reports a bad id by throwing. The exception is turned into text here so
    // that a handler can give it back as an ordinary failed answer.
    try {
        return {encodePathSegment(id), {}};
    } catch (const ApiException& e) {
        return {{}, e.message()};
    }
}

constexpr const char* kScanStatusPrefix = "/api/users/login/challenge/scan/status/";

} // namespace

// What a row's handler is given: the request and its parts, the row's captures, and the ways
// to answer (a service call written into the request, or a local answer).
struct NalvoBridge::Call {
    using Query = std::vector<std::pair<QString, QString>>;
    using Answer = std::optional<http::Response>;

    // The references belong to the _translate call in progress, so a Call must not be kept beyond
    // its handler.
    NalvoBridge& bridge;
    http::Request& request;
    const QString& path;
    const QMap<QString, QString>& query;
    const Json& body;
    // Filled by takes for pattern rows only; exact and prefix rows have no captures to read.
    QRegularExpressionMatch match;

    bool post() const { return request.method.toUpper() == "POST"; }
    bool put() const { return request.method.toUpper() == "PUT"; }
    // The row's n-th capture as it stands in the path: one encoded segment.
    QString at(int n) const { return match.captured(n); }
    QString q(const char* name) const { return query.value(QString::fromUtf8(name)); }
    QString text(std::string_view key) const { return textAt(body, key); }

    // Rewrites the request into the service call; the bridge sends it on.
    Answer remote(const char* method, const QString& to, std::optional<Json> out, const char* kind, Query q = {},
                  std::optional<QString> target = std::nullopt)
    {
        // Returning no response is the signal that the request, now rewritten in place, is to be
        // sent. The kind chooses how _shape will treat the answer, and the target, when given, is
        // the decoded id or chat that shaping needs to know.
        bridge._remote(request, method, to, std::move(out), QString::fromUtf8(kind), std::move(q), std::move(target));
        return std::nullopt;
    }
    Answer fail(const char* message) const { return bridge._failResponse(request, u8(message)); }
    Answer fail(const QString& message) const { return bridge._failResponse(request, message); }
    Answer ok(Json data) const { return bridge._okResponse(request, std::move(data)); }
    // Sent with the calls that can sign this device in: by password and by SMS code.
    void addDevice(Json& out) const
    {
        out["device_id"] = bridge.deviceId_.toStdString();
        out["device_name"] = _deviceName().toStdString();
        out["platform"] = _platformName().toStdString();
    }
};

// One row: the methods it takes, the path it takes (one text, a text's start, or a pattern
// whose captures the handler reads), and what it makes of the request.
struct NalvoBridge::Route {
    // One bit per method, so a row can take several, as put | del does for blocking. The value any
    // also admits methods that have no bit, which _translate checks separately.
    enum Verb : unsigned { get = 1, post = 2, put = 4, del = 8, any = 15 };
    enum class Match { exact, prefix, pattern };
    unsigned verbs;
    Match match;
    // Used by exact and prefix rows; pattern rows leave it empty and fill the expression below
    // instead.
    QString text;
    QRegularExpression pattern;
    std::function<Call::Answer(Call&)> handle;
};

namespace {

using Route = NalvoBridge::Route;
using Call = NalvoBridge::Call;
using Handler = std::function<Call::Answer(Call&)>;

Route exact(unsigned verbs, const char* path, Handler handle)
{
    return {verbs, Route::Match::exact, QString::fromUtf8(path), {}, std::move(handle)};
}
Route prefix(unsigned verbs, const char* path, Handler handle)
{
    return {verbs, Route::Match::prefix, QString::fromUtf8(path), {}, std::move(handle)};
}
Route pattern(unsigned verbs, const char* path, Handler handle)
{
    return {verbs, Route::Match::pattern, {}, QRegularExpression(QString::fromUtf8(path)), std::move(handle)};
}

// A call with no body of the service's own: the same kind for every answer, an optional query.
Handler forward(const char* method, const char* to, const char* kind, Call::Query query = {})
{
    // The lambda keeps the pointers, not copies of the texts, so method, to and kind must outlive
    // the route table; string literals do. The query is copied for each call because the handler
    // is used again and again.
    return [=](Call& c) { return c.remote(method, QString::fromUtf8(to), std::nullopt, kind, query); };
}

Call::Query limit100()
{
    return {{QStringLiteral("limit"), QStringLiteral("100")}};
}

// The result is 0 for a method without a bit, such as PATCH; only rows marked any can then match.
// Letter case does not matter.
unsigned verbOf(const QByteArray& method)
{
    const QByteArray m = method.toUpper();
    if (m == "GET")
        return Route::get;
    if (m == "POST")
        return Route::post;
    if (m == "PUT")
        return Route::put;
    if (m == "DELETE")
        return Route::del;
    return 0;
}

// An exact row compares the entire path, so a trailing slash is enough to miss it. The patterns
// are anchored with ^ and $ and capture with [^/]+, which keeps a capture to one non-empty
// segment.
bool takes(const Route& route, const QString& path, QRegularExpressionMatch& match)
{
    switch (route.match) {
    case Route::Match::exact:
        return path == route.text;
    case Route::Match::prefix:
        return path.startsWith(route.text);
    case Route::Match::pattern:
        // The caller's match object is overwritten even when the pattern fails; the handler runs
        // right after the row that matched, so it sees that row's captures.
        match = route.pattern.match(path);
        return match.hasMatch();
    }
    return false;
}

} // namespace

const std::vector<NalvoBridge::Route>& NalvoBridge::_routes()
{
    namespace k = bridge_kind;
    using R = Route;
    // Built once and shared by all bridges. The handlers therefore hold no bridge of their own and
    // reach caches and device data through the Call they are given.
    static const std::vector<Route> rows{
        // ---- sign-in ----
        exact(R::post, "/api/users/login",
              [](Call& c) {
                  Json out = Json::object();
                  // A phone number is brought into international form, other account names are
                  // only trimmed; see _loginId.
                  out["identifier"] = _loginId(c.text("username")).toStdString();
                  out["password"] = c.text("password").toStdString();
                  c.addDevice(out);
                  return c.remote("POST", QStringLiteral("/v1/auth/login/password"), std::move(out), k::login);
              }),
        exact(R::post, "/api/users/login/by-code",
              [](Call& c) {
                  // The key must be written as send-code wrote it. Both go through _e164, and
                  // shaping stores the challenge under the phone of the translated body, so
                  // 13900000000 and +8613900000000 find the same entry.
                  const std::string phone = _e164(c.text("phone")).toStdString();
                  const auto& challenges = c.bridge.caches_.loginSmsChallengeByPhone;
                  const auto it = challenges.find(phone);
                  // The service wants the id of the challenge it issued, which is only known once
                  // a code has been requested; without it the request is answered here.
                  if (it == challenges.end() || it->second.empty())
                      return c.fail("请先获取验证码");
                  Json out = Json::object();
                  out["challenge_id"] = it->second;
                  out["code"] = c.text("code").toStdString();
                  c.addDevice(out);
                  return c.remote("POST", QStringLiteral("/v1/auth/login/sms"), std::move(out), k::login);
              }),
        exact(R::any, "/api/users/login/send-code",
              [](Call& c) {
                  const QString phone = _e164(c.text("phone"));
                  // _e164 gives back text it cannot convert unchanged, so a missing plus sign
                  // means that this was no recognised phone number, for instance an account name.
                  if (!phone.startsWith(QLatin1Char('+')))
                      return c.fail("验证码登录请输入手机号");
                  Json out = Json::object();
                  out["phone"] = phone.toStdString();
                  out["captcha_ticket"] = c.text("captchaTicket").toStdString();
                  return c.remote("POST", QStringLiteral("/v1/auth/sms/request"), std::move(out), k::loginSms);
              }),
        exact(R::post, "/api/auth/refresh",
              [](Call& c) {
                  // Either spelling is accepted, in this order. Without a token an empty one is
                  // sent and the service decides.
                  const Json* token = firstPresent(c.body, {"refreshToken", "refresh_token"});
                  Json out = Json::object();
                  out["refresh_token"] = token ? textOf(*token) : std::string();
                  return c.remote("POST", QStringLiteral("/v1/auth/refresh"), std::move(out), k::tokens);
              }),
        exact(R::any, "/api/users/logout",
              [](Call& c) { return c.remote("POST", QStringLiteral("/v1/auth/logout"), Json::object(), k::empty); }),
        exact(R::get, "/api/users/profile", forward("GET", "/v1/auth/me", k::profile)),
        exact(R::put, "/api/users/profile",
              [](Call& c) {
                  return c.remote("PATCH", QStringLiteral("/v1/auth/me"), _profilePatch(c.body), k::profile);
              }),
        exact(R::any, "/api/users/search",
              [](Call& c) {
                  return c.remote(
                      "GET", QStringLiteral("/v1/users/search"), std::nullopt, k::search,
                      {{QStringLiteral("q"), c.q("keyword")}, {QStringLiteral("limit"), QStringLiteral("20")}});
              }),
        exact(R::any, "/api/users/login/challenge/scan/new",
              [](Call& c) -> Call::Answer { return c.bridge._scanNew(c.request, c.body); }),
        prefix(R::any, kScanStatusPrefix,
               [](Call& c) {
                   Json out = Json::object();
                   // The legacy path carries the token as its last segment, while the service
                   // wants it in the body. Shaping reads poll_token back from that body to file
                   // the sign-in data under it, where _scanFinalize looks it up.
                   out["poll_token"] = decoded(c.path.mid(c.path.lastIndexOf(QLatin1Char('/')) + 1)).toStdString();
                   return c.remote("POST", QStringLiteral("/v1/auth/login/challenge/poll"), std::move(out), k::scan);
               }),
        exact(R::any, "/api/users/login/challenge/scan/finalize",
              [](Call& c) -> Call::Answer { return c.bridge._scanFinalize(c.request, c.body); }),
        exact(R::any, "/api/users/login/challenge/sms/send",
              [](Call& c) {
                  Json out = Json::object();
                  // Shaping reads poll_token back from this body and stores the returned challenge
                  // id under it, ready for the verify row below.
                  out["poll_token"] = c.text("challengeToken").toStdString();
                  out["captcha_ticket"] = c.text("captchaTicket").toStdString();
                  return c.remote("POST", QStringLiteral("/v1/auth/login/challenge/sms/request"), std::move(out),
                                  k::challengeSms);
              }),
        exact(R::any, "/api/users/login/challenge/sms/verify",
              [](Call& c) {
                  const std::string poll = c.text("challengeToken").toStdString();
                  const auto& challenges = c.bridge.caches_.smsChallengeByPoll;
                  // Ties the two SMS steps together: the send step must have been answered for
                  // this same challenge token before a code can be checked.
                  const auto it = challenges.find(poll);
                  if (it == challenges.end() || it->second.empty())
                      return c.fail("请先获取短信验证码");
                  Json out = Json::object();
                  out["poll_token"] = poll;
                  out["sms_challenge_id"] = it->second;
                  out["code"] = c.text("code").toStdString();
                  return c.remote("POST", QStringLiteral("/v1/auth/login/challenge/sms/verify"), std::move(out),
                                  k::login);
              }),

        // ---- friends, requests, blocklist, privacy ----
        exact(R::get, "/api/friends", forward("GET", "/v1/friends", k::friends, limit100())),
        exact(R::any, "/api/friends/requests", forward("GET", "/v1/friend-requests/received", k::requests, limit100())),
        exact(R::post, "/api/friends/request",
              [](Call& c) {
                  Json out = Json::object();
                  out["target_user_id"] = c.text("friendId").toStdString();
                  out["message"] = c.text("message").toStdString();
                  return c.remote("POST", QStringLiteral("/v1/friend-requests"), std::move(out), k::empty);
              }),
        exact(R::post, "/api/friends/handle",
              [](Call& c) {
                  // Only an explicit answer is sent: an unknown or missing action must not accept.
                  const QString action = c.text("action");
                  if (action != QLatin1String("accept") && action != QLatin1String("reject"))
                      return c.fail(kUnsupportedText);
                  const Segment id = segmentOf(c.text("requestId"));
                  if (!id.failure.isEmpty())
                      return c.fail(id.failure);
                  return c.remote("POST",
                                  QStringLiteral("/v1/friend-requests/") + id.encoded + QLatin1Char('/') + action,
                                  Json::object(), k::empty);
              }),
        exact(R::get, "/api/friends/blocklist", forward("GET", "/v1/friends/blocked", k::blocklist, limit100())),
        pattern(R::put | R::del, "^/api/friends/([^/]+)/block$",
                [](Call& c) {
                    // Kept encoded for the path and decoded for the target: shaping adds the
                    // target to the blocked ids or removes it, and those are compared with plain
                    // ids.
                    const QString id = c.at(1);
                    // The two directions go to different places: blocking is a setting of the
                    // friend, unblocking removes an entry from the blocked list.
                    if (c.put())
                        return c.remote("PUT", QStringLiteral("/v1/friends/") + id + QStringLiteral("/settings"),
                                        Json{{"blocked", true}}, k::blocked, {}, decoded(id));
                    return c.remote("DELETE", QStringLiteral("/v1/friends/blocked/") + id, std::nullopt, k::unblocked,
                                    {}, decoded(id));
                }),
        exact(R::get, "/api/users/privacy-settings", forward("GET", "/v1/auth/me/settings", k::privacy)),
        exact(R::put, "/api/users/privacy-settings",
              [](Call& c) {
                  return c.remote("PATCH", QStringLiteral("/v1/auth/me/settings"), _privacyPatch(c.body), k::privacy);
              }),
        pattern(R::put, "^/api/friends/([^/]+)/remark$",
                [](Call& c) {
                    Json out = Json::object();
                    out["remark"] = c.text("remark").toStdString();
                    return c.remote("PUT", QStringLiteral("/v1/friends/") + c.at(1) + QStringLiteral("/settings"),
                                    std::move(out), k::empty);
                }),
        pattern(R::get, "^/api/friends/([^/]+)$",
                [](Call& c) {
                    // The friend is picked from the list of friends: _findFriend searches the
                    // answer for the target id, then falls back on the users already cached.
                    return c.remote("GET", QStringLiteral("/v1/friends"), std::nullopt, k::friendOne, limit100(),
                                    decoded(c.at(1)));
                }),
        pattern(R::del, "^/api/friends/([^/]+)$",
                [](Call& c) {
                    return c.remote("DELETE", QStringLiteral("/v1/friends/") + c.at(1), std::nullopt, k::empty);
                }),
        pattern(R::get, "^/api/users/([^/]+)$",
                [](Call& c) {
                    // Cache keys are plain ids, so the captured segment is decoded before the
                    // lookup.
                    const QString id = decoded(c.at(1));
                    const auto& users = c.bridge.caches_.userById;
                    // A user seen in an earlier answer is returned from the cache without a
                    // service call, with presence as it was then. For an unknown id the friends
                    // list is fetched and searched, as in the friend lookup above.
                    if (const auto it = users.find(id.toStdString()); it != users.end())
                        return c.ok(it->second);
                    return c.remote("GET", QStringLiteral("/v1/friends"), std::nullopt, k::friendOne, limit100(), id);
                }),

        // ---- conversations and messages ----
        exact(R::get, "/api/messages/conversations", forward("GET", "/v1/conversations", k::conversations, limit100())),
        exact(R::get, "/api/messages", [](Call& c) { return c.bridge._messagesPage(c); }),
        exact(R::post, "/api/messages",
              [](Call& c) {
                  // Any chatType other than "group", a missing one included, is taken as a private
                  // chat and addressed by receiverId.
                  const bool isGroup = c.text("chatType") == QLatin1String("group");
                  const QString target = c.text(isGroup ? "groupId" : "receiverId");
                  const auto& conversations = c.bridge.caches_.conversationIdByKey;
                  // The legacy client addresses a chat by user or group, the service by
                  // conversation id. The cache is filled while friends and other lists are shaped,
                  // so sending has to wait until such an answer has named the chat.
                  const auto conv = conversations.find(_conversationKey(isGroup, target.toStdString()));
                  if (conv == conversations.end() || conv->second.empty())
                      return c.fail("会话还没同步完成，请稍后再发送");
                  const Segment cid = segmentOf(QString::fromStdString(conv->second));
                  if (!cid.failure.isEmpty())
                      return c.fail(cid.failure);
                  // The target goes along undecoded because it comes from the body, not from a
                  // path; shaping hands it to _mapMessage.
                  return c.remote("POST",
                                  QStringLiteral("/v1/conversations/") + cid.encoded + QStringLiteral("/messages"),
                                  c.bridge._messagePayload(c.body), k::message, {}, target);
              }),
        pattern(R::del, "^/api/messages/([^/]+)/revoke$",
                [](Call& c) {
                    const QString id = c.at(1);
                    const auto& conversations = c.bridge.caches_.conversationIdByMessageId;
                    // The legacy path names only the message, but the service also needs its
                    // conversation. A message whose conversation is not cached cannot be revoked
                    // through this row.
                    const auto conv = conversations.find(decoded(id).toStdString());
                    if (conv == conversations.end() || conv->second.empty())
                        return c.fail("这条消息还不能撤回");
                    const Segment cid = segmentOf(QString::fromStdString(conv->second));
                    if (!cid.failure.isEmpty())
                        return c.fail(cid.failure);
                    return c.remote("DELETE",
                                    QStringLiteral("/v1/conversations/") + cid.encoded + QStringLiteral("/messages/")
                                        + id,
                                    std::nullopt, k::empty);
                }),
        exact(R::any, "/api/messages/search", [](Call& c) { return c.ok(Json::array()); }),

        // ---- groups ----
        exact(R::get, "/api/groups", forward("GET", "/v1/groups", k::groups, limit100())),
        exact(R::post, "/api/groups",
              [](Call& c) {
                  Json out = Json::object();
                  out["name"] = c.text("name").toStdString();
                  // The service takes the members as one comma-separated text, not as an array;
                  // see _idList.
                  out["member_ids"] = _idList(field(c.body, "memberIds")).toStdString();
                  // The key is left out when no avatar was chosen, rather than sent as empty text.
                  if (const QString avatar = c.text("avatar"); !avatar.isEmpty())
                      out["avatar_url"] = avatar.toStdString();
                  return c.remote("POST", QStringLiteral("/v1/groups"), std::move(out), k::groupDetail);
              }),
        pattern(R::del, "^/api/groups/([^/]+)/members/([^/]+)$",
                [](Call& c) {
                    return c.remote("DELETE",
                                    QStringLiteral("/v1/groups/") + c.at(1) + QStringLiteral("/members/") + c.at(2),
                                    std::nullopt, k::empty);
                }),
        pattern(R::any, "^/api/groups/([^/]+)/members$",
                [](Call& c) {
                    const QString gid = c.at(1);
                    // The service reports members as part of the group itself, so reading fetches
                    // the group and the kind groupMembers takes the members out of it. Only POST
                    // adds people; any other method reads.
                    if (!c.post())
                        return c.remote("GET", QStringLiteral("/v1/groups/") + gid, std::nullopt, k::groupMembers);
                    Json out = Json::object();
                    out["member_ids"] = _idList(field(c.body, "memberIds")).toStdString();
                    return c.remote("POST", QStringLiteral("/v1/groups/") + gid + QStringLiteral("/members"),
                                    std::move(out), k::empty);
                }),
        pattern(R::any, "^/api/groups/([^/]+)/quit$",
                [](Call& c) {
                    return c.remote("POST", QStringLiteral("/v1/groups/") + c.at(1) + QStringLiteral("/leave"),
                                    Json::object(), k::empty);
                }),
        pattern(R::get, "^/api/groups/([^/]+)$",
                [](Call& c) {
                    return c.remote("GET", QStringLiteral("/v1/groups/") + c.at(1), std::nullopt, k::groupDetail);
                }),

        // ---- the rest ----
        exact(R::any, "/api/app/version",
              [](Call& c) {
                  // Shaping reads the version back from this query as the client's current one, so
                  // what is sent here also decides what the answer is compared with.
                  QString platform = c.q("platform"), version = c.q("version");
                  if (platform.isEmpty())
                      platform = _platformName();
                  if (version.isEmpty())
                      version = QStringLiteral("1.5.1");
                  return c.remote("GET", QStringLiteral("/v1/app/version"), std::nullopt, k::version,
                                  {{QStringLiteral("platform"), platform}, {QStringLiteral("version"), version}});
              }),
        exact(R::any, "/api/users/login/challenge/cancel",
              [](Call& c) {
                  // Drops the QR payload, the sign-in data and the SMS challenge held under this
                  // token; afterwards neither finalize nor verify finds anything for it. The
                  // service is not told. Erasing a missing key does nothing, so cancelling twice
                  // is harmless.
                  const std::string poll = c.text("challengeToken").toStdString();
                  auto& caches = c.bridge.caches_;
                  caches.qrPayloadByPoll.erase(poll);
                  caches.scanAuthByPoll.erase(poll);
                  caches.smsChallengeByPoll.erase(poll);
                  return c.ok(Json::object());
              }),
    };
    return rows;
}

// Gives a response when the request is answered locally, and no response when it was rewritten and
// has to be sent. The first matching row ends the search even if its handler then fails.
std::optional<http::Response> NalvoBridge::_translate(http::Request& request, const QString& path,
                                                      const QMap<QString, QString>& query, const Json& body)
{
    const unsigned verb = verbOf(request.method);
    Call call{*this, request, path, query, body, {}};
    for (const Route& route : _routes()) {
        // The comparison with any is needed besides the bit test: a method without a bit has verb
        // 0, and 0 & 15 would refuse it even on rows open to all methods.
        if ((route.verbs & verb || route.verbs == Route::any) && takes(route, path, call.match))
            return route.handle(call);
    }
    // Anything no row names, deleting for oneself and clearing a chat among them.
    return _failResponse(request, u8(kUnsupportedText));
}

// A page of a chat's history: the conversation from the cache, the page's start by the
// sequence of the oldest message already shown.
std::optional<http::Response> NalvoBridge::_messagesPage(Call& c)
{
    namespace k = bridge_kind;
    const QString target = c.q("targetId");
    const bool isGroup = c.q("chatType") == QLatin1String("group");
    // Uses the same key as sending a message, so both depend on the same lists having been shaped
    // before.
    const auto conv = caches_.conversationIdByKey.find(_conversationKey(isGroup, target.toStdString()));
    if (conv == caches_.conversationIdByKey.end() || conv->second.empty())
        return c.fail("会话还没同步完成，请稍后再打开");
    // A missing or unreadable limit becomes 40, and the result is kept within 1 to 100: a limit of
    // 500 asks for 100, and 0 asks for 1.
    const std::int64_t wanted = parseInteger(c.q("limit").toStdString()).value_or(40);
    const std::int64_t limit = std::clamp<std::int64_t>(wanted, 1, 100);
    const QString lastId = c.q("lastId");
    // Zero stands for "not known". The oldest message's sequence must come from the cache, because
    // the client knows only its id.
    std::int64_t before = 0;
    if (!lastId.isEmpty()) {
        const auto seqs = caches_.messageSequences.find(conv->second);
        if (seqs != caches_.messageSequences.end()) {
            if (const auto s = seqs->second.find(lastId.toStdString()); s != seqs->second.end())
                before = s->second;
        }
        // Without a known sequence the call would have to go out with no start and bring the
        // newest page again, so it is refused.
        if (before < 1)
            return c.fail("这条消息的服务器序号尚未同步，无法加载更早记录");
    }
    const Segment cid = segmentOf(QString::fromStdString(conv->second));
    if (!cid.failure.isEmpty())
        return c.fail(cid.failure);
    // For a last message with sequence 57 and no limit given, the query is limit=40 and
    // before_sequence=57; the first page has no lastId and sends the limit alone.
    Call::Query out{{QStringLiteral("limit"), QString::number(limit)}};
    if (!lastId.isEmpty())
        out.emplace_back(QStringLiteral("before_sequence"), QString::number(before));
    return c.remote("GET", QStringLiteral("/v1/conversations/") + cid.encoded + QStringLiteral("/messages"),
                    std::nullopt, k::messages, std::move(out), target);
}

// ---- body mappers ----

Json NalvoBridge::_messagePayload(const Json& body) const
{
    // A missing or null type means text. The legacy type is kept beside the service's, since video
    // and sticker lose their own name in _serverType yet still decide the content below.
    const Json* typeValue = present(body, "messageType");
    const QString type = typeValue ? qTextOf(*typeValue) : QStringLiteral("text");
    const QString serverType = _serverType(type);
    const QString mediaUrl = textAt(body, "mediaUrl");
    // Media already uploaded arrives as an attachment reference and is sent in attachment_ids; any
    // other media address can travel only inside the content.
    const std::optional<QString> attachment = _attachmentId(mediaUrl);
    QString content = textAt(body, "content");
    auto blank = [](const QString& s) { return s.trimmed().isEmpty(); };

    // Comes before the placeholders below, so that an ordinary media address fills a blank content
    // first. Text typed by the user is never replaced by it.
    if (blank(content) && !blank(mediaUrl) && !attachment)
        content = mediaUrl;
    if (blank(content)) {
        if (serverType == QLatin1String("file")) {
            content = type == QLatin1String("video") ? QStringLiteral("video") : u8("文件");
        } else if (serverType == QLatin1String("audio")) {
            const Json* duration = present(body, "mediaDuration");
            content = QStringLiteral("voice:") + (duration ? qTextOf(*duration) : QStringLiteral("0"));
        } else if (serverType == QLatin1String("image")) {
            content = type == QLatin1String("sticker") ? QStringLiteral("[sticker]") : QStringLiteral(" ");
        } else {
            content = QStringLiteral(" ");
        }
    }
    // The phone shows a video only when the content names one (or is the word itself).
    if (type == QLatin1String("video") && !_phoneSeesVideo(content.trimmed().toStdString()))
        content = QStringLiteral("video");
    QString clientMessageId = textAt(body, "clientMessageId");
    // An id from the client is kept as given; one is made here only when there is none.
    if (clientMessageId.isEmpty())
        clientMessageId = _randomId();

    Json out = Json::object();
    out["client_message_id"] = clientMessageId.toStdString();
    out["content_type"] = serverType.toStdString();
    out["content"] = content.toStdString();
    // The reply is sent only as a non-empty string; a null or a number leaves the key out.
    if (const Json* reply = member(body, "reply_to_message_id");
        reply && reply->is_string() && !reply->get<std::string>().empty())
        out["reply_to_message_id"] = *reply;
    if (attachment)
        out["attachment_ids"] = Json::array({attachment->toStdString()});
    return out;
}

// Folds the legacy types into the service's smaller set: voice becomes audio, video and music
// become file, sticker becomes image. Types that both sides share pass unchanged, blank means
// text, and an unknown type is sent as a file.
QString NalvoBridge::_serverType(const QString& legacyType)
{
    if (legacyType.trimmed().isEmpty())
        return QStringLiteral("text");
    if (legacyType == QLatin1String("voice"))
        return QStringLiteral("audio");
    if (legacyType == QLatin1String("video") || legacyType == QLatin1String("music"))
        return QStringLiteral("file");
    if (legacyType == QLatin1String("sticker"))
        return QStringLiteral("image");
    for (const char* same : {"location", "image", "audio", "text", "file", "system"})
        if (legacyType == QLatin1String(same))
            return legacyType;
    return QStringLiteral("file");
}

// Reads the id out of a reference with the nalvo-attachment scheme, and gives nothing for other
// addresses or a blank id. A part before the next colon is dropped: "nalvo-attachment:image:42"
// and "nalvo-attachment:42" both give "42".
std::optional<QString> NalvoBridge::_attachmentId(const QString& url)
{
    static const QLatin1String prefix("nalvo-attachment:");
    if (!url.startsWith(prefix))
        return std::nullopt;
    QString rest = url.mid(prefix.size());
    // Only the first colon of the rest cuts, so an id that contains colons itself stays whole when
    // a part stands before it.
    if (const auto colon = rest.indexOf(QLatin1Char(':')); colon >= 0)
        rest = rest.mid(colon + 1);
    rest = rest.trimmed();
    if (rest.isEmpty())
        return std::nullopt;
    return rest;
}

// The letter c followed by the bridge clock's microseconds since the epoch: a clock at 1.5 seconds
// gives c1500000. It goes through time_, so a replaced time source decides the id.
QString NalvoBridge::_randomId() const
{
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(time_.now().time_since_epoch()).count();
    return QStringLiteral("c") + QString::number(us);
}

// Only keys the body holds are sent, so fields the user did not touch stay out of the PATCH.
// Values are copied with their type as they are, and keys outside the table are dropped.
Json NalvoBridge::_profilePatch(const Json& body)
{
    Json out = Json::object();
    static const std::pair<const char*, const char*> keys[] = {
        {"nickname", "display_name"}, {"signature", "signature"}, {"gender", "gender"}};
    for (const auto& [legacy, v1] : keys)
        if (const Json* v = member(body, legacy))
            out[v1] = *v;
    return out;
}

// The reverse of _privacyOf, with the same pairs. Only real booleans pass, so a "true" in quotes
// or a null is left out instead of changing a setting.
Json NalvoBridge::_privacyPatch(const Json& body)
{
    Json out = Json::object();
    static const std::pair<const char*, const char*> keys[] = {
        {"searchByPhone", "search_by_phone"}, {"searchByAccount", "add_by_nalvo_id"},
        {"searchByGroup", "search_by_group"}, {"friendRequestNeedVerify", "friend_request_need_verify"},
        {"showOnlineStatus", "show_online"},
    };
    for (const auto& [legacy, v1] : keys)
        if (const Json* v = member(body, legacy); v && v->is_boolean())
            out[v1] = *v;
    return out;
}

// An array such as [7, " 8 ", ""] becomes "7,8": numbers and texts are both taken, trimmed, and
// blanks dropped. A value that is no array is taken as a ready list and only trimmed at its ends.
QString NalvoBridge::_idList(const Json& value)
{
    if (!value.is_array())
        return qTextOf(value).trimmed();
    QStringList ids;
    for (const Json& element : value) {
        const QString id = qTextOf(element).trimmed();
        if (!id.isEmpty())
            ids << id;
    }
    return ids.join(QLatin1Char(','));
}

namespace {
// Plain 0 to 9 only; QChar::isDigit would also accept the digits of other scripts. An empty text
// passes, so the caller checks the length itself.
bool asciiDigits(const QString& s)
{
    for (const QChar c : s)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}
} // namespace

QString NalvoBridge::_loginId(const QString& text)
{
    const QString t = text.trimmed();
    // More than ten digits and nothing else is treated as a phone number; a shorter number stays
    // as typed, since it may be an account name. Text with spaces or dashes inside is not
    // converted here, although _e164 could read it.
    if (t.size() > 10 && asciiDigits(t))
        return _e164(t);
    return t;
}

// Brings mainland China numbers into +86 form. "139-0000-0000" has 11 digits starting with 1 and
// becomes +8613900000000; 8613900000000 only gains the plus sign. Whatever starts with a plus is
// kept as it is, apart from trimming.
QString NalvoBridge::_e164(const QString& text)
{
    const QString t = text.trimmed();
    if (t.startsWith(QLatin1Char('+')))
        return t;
    // The digits are collected only to recognise the number; when no shape fits, the trimmed
    // original is returned with its other characters, and callers can tell by the missing plus
    // sign.
    QString digits;
    for (const QChar c : t)
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            digits += c;
    if (digits.size() == 11 && digits.startsWith(QLatin1Char('1')))
        return QStringLiteral("+86") + digits;
    if (digits.size() == 13 && digits.startsWith(QLatin1String("86")))
        return QStringLiteral("+") + digits;
    return t;
}

// Also the default platform in the version query, so a change here affects both that query and the
// sign-in data.
QString NalvoBridge::_platformName()
{
    return QStringLiteral("windows");
}

QString NalvoBridge::_deviceName()
{
    return QStringLiteral("Windows");
}

// ---- the scan by the account's signed-in device, answered here ----

http::Response NalvoBridge::_scanNew(const http::Request& request, const Json& body) const
{
    const QString poll = textAt(body, "challengeToken");
    const auto it = caches_.qrPayloadByPoll.find(poll.toStdString());
    const QString payload = it == caches_.qrPayloadByPoll.end() ? QString() : QString::fromStdString(it->second);
    // A token that was never stored and one stored with an empty payload are handled alike: there
    // is nothing to draw.
    if (payload.isEmpty())
        return _failResponse(request, u8("二维码已失效，请重新登录"));
    auto dataUrl = [](const QByteArray& png) { return "data:image/png;base64," + png.toBase64().toStdString(); };
    try {
        Json out = Json::object();
        out["scanId"] = poll.toStdString();
        out["qrPayload"] = payload.toStdString();
        out["qrImage"] = dataUrl(qrPng(payload));
        // The second picture is added only when the payload has an Android form; otherwise the key
        // is absent.
        if (const auto android = androidLoginQr(payload))
            out["qrImageAndroid"] = dataUrl(qrPng(*android));
        out["status"] = "pending";
        return _okResponse(request, std::move(out));
    } catch (const QrError& e) {
        // A payload too long for any QR code cannot be scanned: say so instead of failing
        // the request with an internal error.
        return _failResponse(request, e.text());
    }
}

// Last step of the scan: hands over the sign-in data that _scanResult stored when a status poll
// came back authenticated. Until then there is no entry and the client is told that the other
// device has not confirmed. The entry stays in the cache, so asking again gives the same answer
// until it is removed.
http::Response NalvoBridge::_scanFinalize(const http::Request& request, const Json& body) const
{
    const auto it = caches_.scanAuthByPoll.find(textAt(body, "challengeToken").toStdString());
    if (it == caches_.scanAuthByPoll.end())
        return _failResponse(request, u8("原设备还没有确认"));
    return _okResponse(request, it->second);
}

} // namespace nalvo
