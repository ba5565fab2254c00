/*
 * Builds the two HTTP clients with their interceptors and turns each REST call into either opened
 * JSON or an ApiException. The main client runs with content type, auth and bridge; the refresh
 * client leaves auth out. Ordinary calls go through _wrap, which awaits the client, converts
 * http::Error with toApiException and opens the envelope with _unwrap. getCached repeats those
 * steps itself because it has to see a 304 first. Both clients share one bridge, and with it one
 * session generation and one set of caches.
 */
#include "core/network/dio_client.h"

#include "core/config/app_config.h"
#include "core/utils/json_readers.h"
#include "libs/http/content_type.h"

#include <cerrno>
#include <cstring>

namespace nalvo {

namespace {

const char* const kTimeoutText = "网络超时，请检查网络后重试";
const char* const kBadCertificateText = "安全证书校验失败，请检查系统时间是否正确，或暂时关闭杀毒软件的 HTTPS 扫描";
const char* const kTlsText = "安全连接失败，请检查系统时间是否正确，或暂时关闭杀毒软件的 HTTPS 扫描";
const char* const kConnectionText = "网络连接失败，请检查网络或关闭代理后重试";
const char* const kUnknownText = "网络异常，请检查网络、系统时间或代理设置后重试";
const char* const kEnvelopeFailureText = "请求失败";

QString u8(const char* s)
{
    return QString::fromUtf8(s);
}

} // namespace

DioClient::DioClient(std::function<void()> onUnauthorized, TokenStore& storage, DioClientSettings settings)
{
    // Without a clock in the settings the system's is used; the same object goes to both clients
    // and the bridge.
    TimeSource& time = settings.time ? *settings.time : TimeSource::system();
    const QString platform = QString::fromUtf8(kPlatform);

    http::Headers headers;
    headers.set("User-Agent", AppConfig::userAgent(platform));
    // Read once: the default headers and the bridge get the same value.
    const QString deviceId = storage.deviceId();
    headers.set("x-device-id", deviceId);
    headers.set("x-platform", platform);
    headers.set("x-app-version", QByteArray(AppConfig::version));
    headers.set("x-client-version", QByteArray(AppConfig::version));

    http::BaseOptions base;
    base.baseUrl = settings.origin.isEmpty() ? AppConfig::serviceOrigin() : settings.origin;
    base.connectTimeout = std::chrono::seconds(15);
    base.receiveTimeout = std::chrono::seconds(20);
    base.contentType = "application/json";
    base.responseType = http::ResponseType::json;
    base.headers = headers;
    client_ = std::make_unique<http::Client>(base, time);

    // Same origin, timeouts and headers, but a separate client, so that it can have an interceptor
    // list of its own.
    http::BaseOptions refreshBase = base;
    refreshBase.headers = headers;
    refreshClient_ = std::make_unique<http::Client>(refreshBase, time);

    refresher_ = std::make_unique<TokenRefresher>(storage, *refreshClient_);

    // The lambdas below hold plain pointers and the bridge keeps the lambdas, so the store must
    // outlive this object and the bridge must not be used after either is gone.
    TokenStore* store = &storage;
    TokenRefresher* refresher = refresher_.get();
    // A missing and an empty token both give nullopt, so a bare "Bearer " is not sent as a
    // credential.
    auto currentBearer = [store]() -> std::optional<QString> {
        const auto token = store->accessToken();
        if (!token || token->isEmpty())
            return std::nullopt;
        return QStringLiteral("Bearer ") + *token;
    };
    // The outcome carries no token, so the store is read again after the refresh. Success with an
    // empty store still gives nullopt.
    auto refreshBearer = [store, refresher]() -> QCoro::Task<std::optional<QString>> {
        const RefreshOutcome outcome = co_await refresher->refresh();
        if (outcome != RefreshOutcome::success)
            co_return std::nullopt;
        const auto token = store->accessToken();
        if (!token || token->isEmpty())
            co_return std::nullopt;
        co_return QStringLiteral("Bearer ") + *token;
    };
    bridge_ =
        std::make_shared<NalvoBridge>(currentBearer, deviceId, refreshBearer, BridgeSettings{base.baseUrl, &time});

    auth_ = std::make_shared<AuthInterceptor>(storage, *refresher_, std::move(onUnauthorized));
    auto contentType = std::make_shared<http::ContentTypeInterceptor>();
    // The bridge copies the request's Authorization header into calls of its own, so that header
    // has to be set before the bridge runs.
    client_->interceptors() = {contentType, auth_, bridge_};
    refreshClient_->interceptors() = {contentType, bridge_};
}

DioClient::~DioClient() = default;

// Sorts the body into cases. With "success" present, that field alone decides. Without it, the
// body counts as an envelope only if it has "data" together with "code" or "message"; everything
// else is returned whole. So {"data":[1]} comes back unchanged, while {"code":0,"data":[1]} gives
// [1].
Json DioClient::_unwrap(http::Response response)
{
    // The answer is handed over, not copied: a history page is most of what a chat holds.
    Json& body = response.data;
    if (!body.is_object())
        return std::move(body);

    bool failed = false;
    if (const Json* success = member(body, "success")) {
        // Only the boolean true counts as success; the number 1 or the string "true" leads to the
        // exception.
        if (success->is_boolean() && success->get<bool>()) {
            if (Json* data = member(body, "data"))
                return std::move(*data);
            return std::move(body);
        }
        failed = true;
    } else {
        Json* data = member(body, "data");
        if (!data)
            return std::move(body);
        if (!hasKey(body, "code") && !hasKey(body, "message"))
            return std::move(body);
        // An absent code passes, as do the numbers 0 and 200 and the string "0". The string "200"
        // does not.
        const Json* code = present(body, "code");
        const bool okCode = !code || (code->is_number() && (code->get<double>() == 0 || code->get<double>() == 200))
            || (code->is_string() && code->get<std::string>() == "0");
        if (okCode)
            return std::move(*data);
        failed = true;
    }
    Q_UNUSED(failed);
    const Json* message = present(body, "message");
    // The status is the HTTP one and may well be 200 here, as it is for the bridge's
    // _failResponse. The final false says the call was not cancelled.
    throw ApiException(message ? qTextOf(*message) : u8(kEnvelopeFailureText), response.statusCode, body, false);
}

// A tls or socket cause always gets a text. Other kinds are searched for key words and may end in
// nullopt, which leaves the choice of text to the caller.
std::optional<QString> DioClient::_networkHint(const http::ErrorCause* cause)
{
    if (!cause || cause->kind == http::ErrorCause::Kind::none)
        return std::nullopt;
    if (cause->kind == http::ErrorCause::Kind::tls)
        return u8(kTlsText);
    if (cause->kind == http::ErrorCause::Kind::socket) {
        // Both texts are searched in lower case, so an osMessage of "Connection refused" matches
        // "connection refused". The space keeps a match from forming across the join.
        const QString text = cause->message.toLower() + QLatin1Char(' ') + cause->osMessage.toLower();
        auto has = [&](const char* s) { return text.contains(QLatin1String(s)); };
        if (has("failed host lookup") || has("name or service not known") || has("getaddrinfo"))
            return u8("无法解析服务器地址，请检查网络或 DNS");
        if (has("connection refused"))
            return u8("无法连接服务器，请稍后重试");
        if (has("timed out") || has("timeout"))
            return u8(kTimeoutText);
        if (has("network is unreachable") || has("no route to host"))
            return u8("当前网络不可用，请切换网络后重试");
        return u8(kConnectionText);
    }
    // The order matters when several words occur: "proxy handshake failed" gets the TLS text, not
    // the proxy one.
    const QString text = cause->message.toLower();
    auto has = [&](const char* s) { return text.contains(QLatin1String(s)); };
    if (has("certificate") || has("handshake") || has("ssl") || has("tls"))
        return u8(kTlsText);
    if (has("proxy"))
        return u8("代理连接失败，请关闭系统代理或 VPN 后重试");
    return std::nullopt;
}

// Picks the text by kind of failure. For a bad response the server's own message comes first and
// the status only decides when there is none.
QString DioClient::messageFromDio(const http::Error& failure)
{
    using K = http::ErrorKind;
    switch (failure.kind()) {
    case K::connectionTimeout:
    case K::sendTimeout:
    case K::receiveTimeout:
        return u8(kTimeoutText);
    case K::badCertificate:
        return u8(kBadCertificateText);
    case K::cancel:
        return u8("请求已取消");
    case K::badResponse: {
        const auto& response = failure.response();
        if (response && response->data.is_object()) {
            if (const Json* m = present(response->data, "message")) {
                // A message of blanks counts as none, so a 403 with "  " falls through to the text
                // for 403.
                const QString t = qTextOf(*m).trimmed();
                if (!t.isEmpty())
                    return t;
            }
        }
        // 0 stands for a failure without a response and ends in the plain server error text; a 404
        // without a message reads "服务器错误(404)".
        const int status = response ? response->statusCode : 0;
        if (status == 403)
            return u8("请求被拒绝，请更新到最新版本后重试");
        if (status == 401)
            return u8("登录已失效，请重新登录");
        if (status == 429)
            return u8("操作太频繁，请稍后再试");
        if (status >= 500)
            return u8("服务器繁忙，请稍后重试");
        if (status <= 0)
            return u8("服务器错误");
        return u8("服务器错误(") + QString::number(status) + u8(")");
    }
    case K::connectionError:
        return _networkHint(&failure.cause()).value_or(u8(kConnectionText));
    case K::unknown:
        break;
    }
    // For an unknown failure the hint from the cause comes before the failure's own message, and
    // the general text is the last resort.
    if (auto hint = _networkHint(&failure.cause()))
        return *hint;
    const QString own = failure.message().trimmed();
    return own.isEmpty() ? u8(kUnknownText) : own;
}

// Status and data stay empty when no response arrived, so a caller can tell that case from an
// answer with an error status.
ApiException DioClient::toApiException(const http::Error& failure)
{
    std::optional<int> status;
    std::optional<Json> data;
    if (failure.response()) {
        status = failure.response()->statusCode;
        data = failure.response()->data;
    }
    return ApiException(messageFromDio(failure), status, data, failure.kind() == http::ErrorKind::cancel,
                        outcomeUnknown(failure));
}

// A true result warns the caller that repeating the request could carry it out twice. Timeouts
// while sending or receiving count as unknown because the connection already stood.
bool DioClient::outcomeUnknown(const http::Error& failure)
{
    using K = http::ErrorKind;
    switch (failure.kind()) {
    case K::sendTimeout:
    case K::receiveTimeout:
    case K::unknown:
        return true;
    case K::badResponse: {
        // A gateway that gave up waiting or got a broken answer, or a server that failed
        // midway: none of them says the request was not carried out.
        const int status = failure.response() ? failure.response()->statusCode : 0;
        // Other statuses give false, 503 and the 4xx range among them, and so does a failure
        // without a response.
        return status == 500 || status == 502 || status == 504;
    }
    // A reset is recognised by its text, which must equal what strerror gives for ECONNRESET in
    // the local encoding. Any other connection error gives false.
    case K::connectionError:
        // Dropped by the other side: possibly after it took the request. (Refused, not found,
        // unreachable and TLS failures never got as far.)
        return failure.cause().kind == http::ErrorCause::Kind::socket
            && failure.cause().osMessage == QString::fromLocal8Bit(std::strerror(ECONNRESET));
    // A cancelled request gives false too; toApiException reports the cancellation in a flag of
    // its own.
    case K::connectionTimeout:
    case K::badCertificate:
    case K::cancel:
        return false;
    }
    return false;
}

// Converts only http::Error. The ApiException of _unwrap is thrown outside the try block and
// reaches the caller as it is.
QCoro::Task<Json> DioClient::_wrap(QCoro::Task<http::Response> request)
{
    std::optional<http::Response> response;
    std::optional<ApiException> failure;
    try {
        response = co_await std::move(request);
    } catch (const http::Error& e) {
        failure = toApiException(e);
    }
    if (failure)
        throw *failure;
    co_return _unwrap(std::move(*response));
}

// The path is taken by value because the coroutine may still need it after the caller's own string
// is gone.
QCoro::Task<Json> DioClient::get(QString path)
{
    co_return co_await _wrap(client_->get(std::move(path)));
}

QCoro::Task<Json> DioClient::post(QString path, http::Body data, PostOptions options)
{
    http::Request r = client_->newRequest("POST", std::move(path));
    r.body = std::move(data);
    // With none of the three given, the request keeps the options newRequest put there. Once one
    // is given, both timeouts are assigned, so the one left out is written as empty.
    if (options.expectedSessionGeneration || options.receiveTimeout || options.sendTimeout) {
        r.options.receiveTimeout = options.receiveTimeout;
        r.options.sendTimeout = options.sendTimeout;
        // The bridge compares this number with its current generation and rejects the request if
        // the session has been reset in between.
        if (options.expectedSessionGeneration)
            r.extras[kExpectedSessionGenerationExtra] = *options.expectedSessionGeneration;
    }
    r.options.onSendProgress = std::move(options.onSendProgress);
    co_return co_await _wrap(client_->fetch(std::move(r)));
}

QCoro::Task<Json> DioClient::put(QString path, http::Body data)
{
    co_return co_await _wrap(client_->put(std::move(path), std::move(data)));
}

QCoro::Task<Json> DioClient::del(QString path)
{
    co_return co_await _wrap(client_->del(std::move(path)));
}

QCoro::Task<CachedResponse> DioClient::getCached(std::optional<QString> etag,
                                                 std::vector<std::pair<QString, QString>> query)
{
    http::Request r = client_->newRequest("GET", QStringLiteral("/api/messages"));
    r.query = std::move(query);
    // An empty tag is treated like none, which makes the read unconditional.
    const bool conditional = etag && !etag->isEmpty();
    if (conditional) {
        r.headers.set("If-None-Match", *etag);
        r.headers.set("X-If-None-Match", *etag);
    }
    // 304 has to pass as a valid status, or the not-modified branch below would not be reached.
    r.options.validateStatus = [](int s) { return (s >= 200 && s <= 299) || s == 304; };

    std::optional<http::Response> response;
    std::optional<ApiException> failure;
    try {
        response = co_await client_->fetch(std::move(r));
    } catch (const http::Error& e) {
        failure = toApiException(e);
    }
    if (failure)
        throw *failure;
    // There is no body to open here. The caller's own tag is handed back, since it still describes
    // the data the caller holds.
    if (response->statusCode == 304)
        co_return CachedResponse{std::nullopt, etag, true};
    // The tag must be read before the response is moved into _unwrap.
    std::optional<QString> tag = response->headers.text("etag");
    co_return CachedResponse{_unwrap(std::move(*response)), std::move(tag), false};
}

} // namespace nalvo
