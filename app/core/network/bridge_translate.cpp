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
    QString encoded;
    QString failure;
};
Segment segmentOf(const QString& id)
{
    try {
        return {encodePathSegment(id), {}};
    } catch (const ApiException& e) {
        return {{}, e.message()};
    }
}

struct Patterns {
    QRegularExpression friendBlock{QStringLiteral("^/api/friends/([^/]+)/block$")};
    QRegularExpression friendRemark{QStringLiteral("^/api/friends/([^/]+)/remark$")};
    QRegularExpression friendOne{QStringLiteral("^/api/friends/([^/]+)$")};
    QRegularExpression userOne{QStringLiteral("^/api/users/([^/]+)$")};
    QRegularExpression revoke{QStringLiteral("^/api/messages/([^/]+)/revoke$")};
    QRegularExpression groupMember{QStringLiteral("^/api/groups/([^/]+)/members/([^/]+)$")};
    QRegularExpression groupMembers{QStringLiteral("^/api/groups/([^/]+)/members$")};
    QRegularExpression groupQuit{QStringLiteral("^/api/groups/([^/]+)/quit$")};
    QRegularExpression groupOne{QStringLiteral("^/api/groups/([^/]+)$")};
};
const Patterns& patterns()
{
    static const Patterns p;
    return p;
}

constexpr const char* kScanStatusPrefix = "/api/users/login/challenge/scan/status/";

} // namespace

std::optional<http::Response> NalvoBridge::_translate(http::Request& request, const QString& path,
                                                      const QMap<QString, QString>& query, const Json& body)
{
    namespace k = bridge_kind;
    const QByteArray method = request.method.toUpper();
    const bool get = method == "GET", post = method == "POST", put = method == "PUT", del = method == "DELETE";
    auto is = [&path](const char* p) { return path == QLatin1String(p); };
    auto kind = [](const char* name) { return QString::fromUtf8(name); };
    auto fail = [&](const char* text) { return _failResponse(request, u8(text)); };
    auto q = [&query](const char* name) { return query.value(QString::fromUtf8(name)); };
    using Query = std::vector<std::pair<QString, QString>>;
    const QString limit100 = QStringLiteral("100");
    const auto& rx = patterns();
    QRegularExpressionMatch m;
    auto matches = [&](const QRegularExpression& r) {
        m = r.match(path);
        return m.hasMatch();
    };
    auto deviceFields = [this](Json& out) {
        out["device_id"] = deviceId_.toStdString();
        out["device_name"] = _deviceName().toStdString();
        out["platform"] = _platformName().toStdString();
    };

    // ---- sign-in ----
    if (post && is("/api/users/login")) {
        Json out = Json::object();
        out["identifier"] = _loginId(textAt(body, "username")).toStdString();
        out["password"] = textAt(body, "password").toStdString();
        deviceFields(out);
        _remote(request, "POST", QStringLiteral("/v1/auth/login/password"), std::move(out), kind(k::login));
        return std::nullopt;
    }
    if (post && is("/api/users/login/by-code")) {
        const std::string phone = _e164(textAt(body, "phone")).toStdString();
        const auto it = caches_.loginSmsChallengeByPhone.find(phone);
        if (it == caches_.loginSmsChallengeByPhone.end() || it->second.empty())
            return fail("请先获取验证码");
        Json out = Json::object();
        out["challenge_id"] = it->second;
        out["code"] = textAt(body, "code").toStdString();
        deviceFields(out);
        _remote(request, "POST", QStringLiteral("/v1/auth/login/sms"), std::move(out), kind(k::login));
        return std::nullopt;
    }
    if (is("/api/users/login/send-code")) {
        const QString phone = _e164(textAt(body, "phone"));
        if (!phone.startsWith(QLatin1Char('+')))
            return fail("验证码登录请输入手机号");
        Json out = Json::object();
        out["phone"] = phone.toStdString();
        out["captcha_ticket"] = textAt(body, "captchaTicket").toStdString();
        _remote(request, "POST", QStringLiteral("/v1/auth/sms/request"), std::move(out), kind(k::loginSms));
        return std::nullopt;
    }
    if (post && is("/api/auth/refresh")) {
        const Json* token = firstPresent(body, {"refreshToken", "refresh_token"});
        Json out = Json::object();
        out["refresh_token"] = token ? textOf(*token) : std::string();
        _remote(request, "POST", QStringLiteral("/v1/auth/refresh"), std::move(out), kind(k::tokens));
        return std::nullopt;
    }
    if (is("/api/users/logout")) {
        _remote(request, "POST", QStringLiteral("/v1/auth/logout"), Json::object(), kind(k::empty));
        return std::nullopt;
    }
    if (get && is("/api/users/profile")) {
        _remote(request, "GET", QStringLiteral("/v1/auth/me"), std::nullopt, kind(k::profile));
        return std::nullopt;
    }
    if (put && is("/api/users/profile")) {
        _remote(request, "PATCH", QStringLiteral("/v1/auth/me"), _profilePatch(body), kind(k::profile));
        return std::nullopt;
    }
    if (is("/api/users/search")) {
        _remote(request, "GET", QStringLiteral("/v1/users/search"), std::nullopt, kind(k::search),
                Query{{QStringLiteral("q"), q("keyword")}, {QStringLiteral("limit"), QStringLiteral("20")}});
        return std::nullopt;
    }
    if (is("/api/users/login/challenge/scan/new"))
        return _scanNew(request, body);
    if (path.startsWith(QLatin1String(kScanStatusPrefix))) {
        Json out = Json::object();
        out["poll_token"] = decoded(path.mid(path.lastIndexOf(QLatin1Char('/')) + 1)).toStdString();
        _remote(request, "POST", QStringLiteral("/v1/auth/login/challenge/poll"), std::move(out), kind(k::scan));
        return std::nullopt;
    }
    if (is("/api/users/login/challenge/scan/finalize"))
        return _scanFinalize(request, body);
    if (is("/api/users/login/challenge/sms/send")) {
        Json out = Json::object();
        out["poll_token"] = textAt(body, "challengeToken").toStdString();
        out["captcha_ticket"] = textAt(body, "captchaTicket").toStdString();
        _remote(request, "POST", QStringLiteral("/v1/auth/login/challenge/sms/request"), std::move(out),
                kind(k::challengeSms));
        return std::nullopt;
    }
    if (is("/api/users/login/challenge/sms/verify")) {
        const std::string poll = textAt(body, "challengeToken").toStdString();
        const auto it = caches_.smsChallengeByPoll.find(poll);
        if (it == caches_.smsChallengeByPoll.end() || it->second.empty())
            return fail("请先获取短信验证码");
        Json out = Json::object();
        out["poll_token"] = poll;
        out["sms_challenge_id"] = it->second;
        out["code"] = textAt(body, "code").toStdString();
        _remote(request, "POST", QStringLiteral("/v1/auth/login/challenge/sms/verify"), std::move(out), kind(k::login));
        return std::nullopt;
    }

    // ---- friends, requests, blocklist, privacy ----
    if (get && is("/api/friends")) {
        _remote(request, "GET", QStringLiteral("/v1/friends"), std::nullopt, kind(k::friends),
                Query{{QStringLiteral("limit"), limit100}});
        return std::nullopt;
    }
    if (is("/api/friends/requests")) {
        _remote(request, "GET", QStringLiteral("/v1/friend-requests/received"), std::nullopt, kind(k::requests),
                Query{{QStringLiteral("limit"), limit100}});
        return std::nullopt;
    }
    if (post && is("/api/friends/request")) {
        Json out = Json::object();
        out["target_user_id"] = textAt(body, "friendId").toStdString();
        out["message"] = textAt(body, "message").toStdString();
        _remote(request, "POST", QStringLiteral("/v1/friend-requests"), std::move(out), kind(k::empty));
        return std::nullopt;
    }
    if (post && is("/api/friends/handle")) {
        // Only an explicit answer is sent: an unknown or missing action must not accept.
        const QString action = textAt(body, "action");
        if (action != QLatin1String("accept") && action != QLatin1String("reject"))
            return _failResponse(request, u8(kUnsupportedText));
        const Segment id = segmentOf(textAt(body, "requestId"));
        if (!id.failure.isEmpty())
            return _failResponse(request, id.failure);
        _remote(request, "POST", QStringLiteral("/v1/friend-requests/") + id.encoded + QLatin1Char('/') + action,
                Json::object(), kind(k::empty));
        return std::nullopt;
    }
    if (get && is("/api/friends/blocklist")) {
        _remote(request, "GET", QStringLiteral("/v1/friends/blocked"), std::nullopt, kind(k::blocklist),
                Query{{QStringLiteral("limit"), limit100}});
        return std::nullopt;
    }
    if ((put || del) && matches(rx.friendBlock)) {
        const QString id = m.captured(1);
        if (put)
            _remote(request, "PUT", QStringLiteral("/v1/friends/") + id + QStringLiteral("/settings"),
                    Json{{"blocked", true}}, kind(k::blocked), {}, decoded(id));
        else
            _remote(request, "DELETE", QStringLiteral("/v1/friends/blocked/") + id, std::nullopt, kind(k::unblocked),
                    {}, decoded(id));
        return std::nullopt;
    }
    if (get && is("/api/users/privacy-settings")) {
        _remote(request, "GET", QStringLiteral("/v1/auth/me/settings"), std::nullopt, kind(k::privacy));
        return std::nullopt;
    }
    if (put && is("/api/users/privacy-settings")) {
        _remote(request, "PATCH", QStringLiteral("/v1/auth/me/settings"), _privacyPatch(body), kind(k::privacy));
        return std::nullopt;
    }
    if (put && matches(rx.friendRemark)) {
        Json out = Json::object();
        out["remark"] = textAt(body, "remark").toStdString();
        _remote(request, "PUT", QStringLiteral("/v1/friends/") + m.captured(1) + QStringLiteral("/settings"),
                std::move(out), kind(k::empty));
        return std::nullopt;
    }
    if (get && matches(rx.friendOne)) {
        _remote(request, "GET", QStringLiteral("/v1/friends"), std::nullopt, kind(k::friendOne),
                Query{{QStringLiteral("limit"), limit100}}, decoded(m.captured(1)));
        return std::nullopt;
    }
    if (del && matches(rx.friendOne)) {
        _remote(request, "DELETE", QStringLiteral("/v1/friends/") + m.captured(1), std::nullopt, kind(k::empty));
        return std::nullopt;
    }
    if (get && matches(rx.userOne)) {
        const QString id = decoded(m.captured(1));
        if (const auto it = caches_.userById.find(id.toStdString()); it != caches_.userById.end())
            return _okResponse(request, it->second);
        _remote(request, "GET", QStringLiteral("/v1/friends"), std::nullopt, kind(k::friendOne),
                Query{{QStringLiteral("limit"), limit100}}, id);
        return std::nullopt;
    }

    // ---- conversations and messages ----
    if (get && is("/api/messages/conversations")) {
        _remote(request, "GET", QStringLiteral("/v1/conversations"), std::nullopt, kind(k::conversations),
                Query{{QStringLiteral("limit"), limit100}});
        return std::nullopt;
    }
    if (get && is("/api/messages")) {
        const QString target = q("targetId");
        const bool isGroup = q("chatType") == QLatin1String("group");
        const auto conv = caches_.conversationIdByKey.find(_conversationKey(isGroup, target.toStdString()));
        if (conv == caches_.conversationIdByKey.end() || conv->second.empty())
            return fail("会话还没同步完成，请稍后再打开");
        const std::int64_t wanted = parseInteger(q("limit").toStdString()).value_or(40);
        const std::int64_t limit = std::clamp<std::int64_t>(wanted, 1, 100);
        const QString lastId = q("lastId");
        std::int64_t before = 0;
        if (!lastId.isEmpty()) {
            const auto seqs = caches_.messageSequences.find(conv->second);
            if (seqs != caches_.messageSequences.end()) {
                if (const auto s = seqs->second.find(lastId.toStdString()); s != seqs->second.end())
                    before = s->second;
            }
            if (before < 1)
                return fail("这条消息的服务器序号尚未同步，无法加载更早记录");
        }
        const Segment cid = segmentOf(QString::fromStdString(conv->second));
        if (!cid.failure.isEmpty())
            return _failResponse(request, cid.failure);
        Query out{{QStringLiteral("limit"), QString::number(limit)}};
        if (!lastId.isEmpty())
            out.emplace_back(QStringLiteral("before_sequence"), QString::number(before));
        _remote(request, "GET", QStringLiteral("/v1/conversations/") + cid.encoded + QStringLiteral("/messages"),
                std::nullopt, kind(k::messages), std::move(out), target);
        return std::nullopt;
    }
    if (post && is("/api/messages")) {
        const bool isGroup = textAt(body, "chatType") == QLatin1String("group");
        const QString target = textAt(body, isGroup ? "groupId" : "receiverId");
        const auto conv = caches_.conversationIdByKey.find(_conversationKey(isGroup, target.toStdString()));
        if (conv == caches_.conversationIdByKey.end() || conv->second.empty())
            return fail("会话还没同步完成，请稍后再发送");
        const Segment cid = segmentOf(QString::fromStdString(conv->second));
        if (!cid.failure.isEmpty())
            return _failResponse(request, cid.failure);
        _remote(request, "POST", QStringLiteral("/v1/conversations/") + cid.encoded + QStringLiteral("/messages"),
                _messagePayload(body), kind(k::message), {}, target);
        return std::nullopt;
    }
    if (del && matches(rx.revoke)) {
        const QString id = m.captured(1);
        const auto conv = caches_.conversationIdByMessageId.find(decoded(id).toStdString());
        if (conv == caches_.conversationIdByMessageId.end() || conv->second.empty())
            return fail("这条消息还不能撤回");
        const Segment cid = segmentOf(QString::fromStdString(conv->second));
        if (!cid.failure.isEmpty())
            return _failResponse(request, cid.failure);
        _remote(request, "DELETE",
                QStringLiteral("/v1/conversations/") + cid.encoded + QStringLiteral("/messages/") + id, std::nullopt,
                kind(k::empty));
        return std::nullopt;
    }
    if (is("/api/messages/search"))
        return _okResponse(request, Json::array());

    // ---- groups ----
    if (get && is("/api/groups")) {
        _remote(request, "GET", QStringLiteral("/v1/groups"), std::nullopt, kind(k::groups),
                Query{{QStringLiteral("limit"), limit100}});
        return std::nullopt;
    }
    if (post && is("/api/groups")) {
        Json out = Json::object();
        out["name"] = textAt(body, "name").toStdString();
        out["member_ids"] = _idList(field(body, "memberIds")).toStdString();
        if (const QString avatar = textAt(body, "avatar"); !avatar.isEmpty())
            out["avatar_url"] = avatar.toStdString();
        _remote(request, "POST", QStringLiteral("/v1/groups"), std::move(out), kind(k::groupDetail));
        return std::nullopt;
    }
    if (del && matches(rx.groupMember)) {
        _remote(request, "DELETE",
                QStringLiteral("/v1/groups/") + m.captured(1) + QStringLiteral("/members/") + m.captured(2),
                std::nullopt, kind(k::empty));
        return std::nullopt;
    }
    if (matches(rx.groupMembers)) {
        const QString gid = m.captured(1);
        if (post) {
            Json out = Json::object();
            out["member_ids"] = _idList(field(body, "memberIds")).toStdString();
            _remote(request, "POST", QStringLiteral("/v1/groups/") + gid + QStringLiteral("/members"), std::move(out),
                    kind(k::empty));
        } else {
            _remote(request, "GET", QStringLiteral("/v1/groups/") + gid, std::nullopt, kind(k::groupMembers));
        }
        return std::nullopt;
    }
    if (matches(rx.groupQuit)) {
        _remote(request, "POST", QStringLiteral("/v1/groups/") + m.captured(1) + QStringLiteral("/leave"),
                Json::object(), kind(k::empty));
        return std::nullopt;
    }
    if (get && matches(rx.groupOne)) {
        _remote(request, "GET", QStringLiteral("/v1/groups/") + m.captured(1), std::nullopt, kind(k::groupDetail));
        return std::nullopt;
    }

    // ---- the rest ----
    if (is("/api/app/version")) {
        QString platform = q("platform"), version = q("version");
        if (platform.isEmpty())
            platform = _platformName();
        if (version.isEmpty())
            version = QStringLiteral("1.5.1");
        _remote(request, "GET", QStringLiteral("/v1/app/version"), std::nullopt, kind(k::version),
                Query{{QStringLiteral("platform"), platform}, {QStringLiteral("version"), version}});
        return std::nullopt;
    }
    if (is("/api/users/login/challenge/cancel")) {
        const std::string poll = textAt(body, "challengeToken").toStdString();
        caches_.qrPayloadByPoll.erase(poll);
        caches_.scanAuthByPoll.erase(poll);
        caches_.smsChallengeByPoll.erase(poll);
        return _okResponse(request, Json::object());
    }

    // Anything no row names, deleting for oneself and clearing a chat among them.
    return _failResponse(request, u8(kUnsupportedText));
}

// ---- body mappers ----

Json NalvoBridge::_messagePayload(const Json& body) const
{
    const Json* typeValue = present(body, "messageType");
    const QString type = typeValue ? qTextOf(*typeValue) : QStringLiteral("text");
    const QString serverType = _serverType(type);
    const QString mediaUrl = textAt(body, "mediaUrl");
    const std::optional<QString> attachment = _attachmentId(mediaUrl);
    QString content = textAt(body, "content");
    auto blank = [](const QString& s) { return s.trimmed().isEmpty(); };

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
    if (clientMessageId.isEmpty())
        clientMessageId = _randomId();

    Json out = Json::object();
    out["client_message_id"] = clientMessageId.toStdString();
    out["content_type"] = serverType.toStdString();
    out["content"] = content.toStdString();
    if (const Json* reply = member(body, "reply_to_message_id");
        reply && reply->is_string() && !reply->get<std::string>().empty())
        out["reply_to_message_id"] = *reply;
    if (attachment)
        out["attachment_ids"] = Json::array({attachment->toStdString()});
    return out;
}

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

std::optional<QString> NalvoBridge::_attachmentId(const QString& url)
{
    static const QLatin1String prefix("nalvo-attachment:");
    if (!url.startsWith(prefix))
        return std::nullopt;
    QString rest = url.mid(prefix.size());
    if (const auto colon = rest.indexOf(QLatin1Char(':')); colon >= 0)
        rest = rest.mid(colon + 1);
    rest = rest.trimmed();
    if (rest.isEmpty())
        return std::nullopt;
    return rest;
}

QString NalvoBridge::_randomId() const
{
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(time_.now().time_since_epoch()).count();
    return QStringLiteral("c") + QString::number(us);
}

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
    if (t.size() > 10 && asciiDigits(t))
        return _e164(t);
    return t;
}

QString NalvoBridge::_e164(const QString& text)
{
    const QString t = text.trimmed();
    if (t.startsWith(QLatin1Char('+')))
        return t;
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
    if (payload.isEmpty())
        return _failResponse(request, u8("二维码已失效，请重新登录"));
    auto dataUrl = [](const QByteArray& png) { return "data:image/png;base64," + png.toBase64().toStdString(); };
    try {
        Json out = Json::object();
        out["scanId"] = poll.toStdString();
        out["qrPayload"] = payload.toStdString();
        out["qrImage"] = dataUrl(qrPng(payload));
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

http::Response NalvoBridge::_scanFinalize(const http::Request& request, const Json& body) const
{
    const auto it = caches_.scanAuthByPoll.find(textAt(body, "challengeToken").toStdString());
    if (it == caches_.scanAuthByPoll.end())
        return _failResponse(request, u8("原设备还没有确认"));
    return _okResponse(request, it->second);
}

} // namespace nalvo
