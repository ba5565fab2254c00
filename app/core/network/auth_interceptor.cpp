#include "core/network/auth_interceptor.h"

#include "core/utils/json_readers.h"
#include "libs/async/detach.h"
#include "libs/async/outcome.h"

namespace nalvo {

QString bareAccessToken(const std::optional<QString>& token)
{
    const QString t = token.value_or(QString()).trimmed();
    if (t.size() > 6 && t.toLower().startsWith(QLatin1String("bearer ")))
        return t.mid(7).trimmed();
    return t;
}

bool accessTokenAlreadyReplaced(const std::optional<QString>& sentAuthorization,
                                const std::optional<QString>& storedAccessToken)
{
    const QString stored = bareAccessToken(storedAccessToken);
    return !stored.isEmpty() && stored != bareAccessToken(sentAuthorization);
}

namespace {

std::optional<std::int64_t> stampOf(const Json& extras)
{
    const Json* v = present(extras, kAuthSessionGenerationExtra);
    if (!v)
        return std::nullopt;
    return asInt(*v);
}

// Paths whose 401 means "wrong credentials", not "expired session".
bool isAuthCall(const QString& path)
{
    static const char* const calls[] = {"/api/auth/refresh", "/v1/auth/refresh", "/api/users/login", "/v1/auth/login",
                                        "/v1/auth/register", "/v1/auth/sms",     "/v1/auth/captcha"};
    for (const char* c : calls)
        if (path.contains(QLatin1String(c)))
            return true;
    return false;
}

} // namespace

AuthInterceptor::AuthInterceptor(TokenStore& storage, TokenRefresher& refresher, std::function<void()> onUnauthorized)
    : storage_(storage), refresher_(refresher), onUnauthorized_(std::move(onUnauthorized))
{
}

AuthInterceptor::~AuthInterceptor() = default;

QCoro::Task<http::Action> AuthInterceptor::onRequest(http::Request& request)
{
    // The client's calls name paths of the service; a whole address there would take the
    // bearer token wherever it points.
    if (http::isAbsoluteAddress(request.path)) {
        auto refused = std::make_shared<http::Request>(request);
        co_return http::Action::reject(http::Error(http::ErrorKind::unknown, std::move(refused),
                                                   QStringLiteral("an address where a path is expected")));
    }
    if (!present(request.extras, kAuthSessionGenerationExtra))
        request.extras[kAuthSessionGenerationExtra] = storage_.tokenEpoch();
    const auto token = storage_.accessToken();
    if (token && !token->isEmpty() && http::sameOrigin(request.url(), request.baseUrl))
        request.headers.set("Authorization", QStringLiteral("Bearer ") + *token);
    co_return http::Action::next();
}

QCoro::Task<http::Action> AuthInterceptor::onError(http::Error& error)
{
    const auto request = error.request();
    if (!request)
        co_return http::Action::next();
    const auto stamp = stampOf(request->extras);
    if (stamp && *stamp != storage_.tokenEpoch())
        co_return http::Action::next();
    if (!error.response() || error.response()->statusCode != 401)
        co_return http::Action::next();
    if (isAuthCall(request->encodedPath()) || isAuthCall(request->path))
        co_return http::Action::next();

    std::weak_ptr<bool> alive = alive_;
    const auto sent = request->headers.text("Authorization");
    // Sent with no session and none stored since: there is no session to end. Signalling it
    // would sign out again, and a list rebuilt after that sign-out would ask and signal anew.
    // A stored refresh token is a session all the same (one whose access token was lost or
    // never written): it is refreshed like any other.
    if (bareAccessToken(sent).isEmpty() && bareAccessToken(storage_.accessToken()).isEmpty()
        && storage_.refreshToken().value_or(QString()).trimmed().isEmpty())
        co_return http::Action::next();
    if (!accessTokenAlreadyReplaced(sent, storage_.accessToken())) {
        const RefreshOutcome outcome = co_await refresher_.refresh();
        if (alive.expired())
            co_return http::Action::next();
        if (stamp && *stamp != storage_.tokenEpoch())
            co_return http::Action::next();
        if (outcome == RefreshOutcome::transient)
            co_return http::Action::next();
        if (outcome == RefreshOutcome::invalid) {
            std::exception_ptr clearFailure = co_await failureOf(storage_.clear());
            if (alive.expired())
                co_return http::Action::next();
            // A failed clear still ends the session: the user has to sign in again either way.
            if (onUnauthorized_) {
                try {
                    onUnauthorized_();
                } catch (...) {
                    logCaught("auth: the unauthorized handler");
                }
            }
            co_return http::Action::next();
        }
    }

    std::optional<http::Response> answer;
    try {
        answer = co_await _retry(request);
    } catch (...) {
        answer.reset();
    }
    if (answer)
        co_return http::Action::resolve(std::move(*answer));
    co_return http::Action::next();
}

QCoro::Task<http::Response> AuthInterceptor::_retry(std::shared_ptr<http::Request> failed)
{
    // The very request as it left (its options, progress callbacks and cancel token included),
    // with only the bearer changed: copied field by field, whatever a later field adds is lost.
    http::Request again = *failed;
    const auto token = storage_.accessToken();
    if (token && !token->isEmpty())
        again.headers.set("Authorization", QStringLiteral("Bearer ") + *token);
    co_return co_await refresher_.client().fetch(std::move(again));
}

} // namespace nalvo
