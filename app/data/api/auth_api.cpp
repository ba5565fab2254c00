/*
 * Turns each sign-in operation into one HTTP request and reads the JSON answer into a model.
 * Nearly every operation is a plain function that builds its body at once and hands the pending
 * call to read, done or _challengeOr, which wait for it; challengeScanStatus awaits its call
 * itself. The two logins go through _challengeOr, so a refusal that carries a new-device challenge
 * surfaces as NewDeviceVerifyRequired. The caller then settles that challenge with the challenge
 * operations, by password, SMS or scan, each started with the challenge's token.
 */
#include "data/api/auth_api.h"

#include "core/network/api_endpoints.h"
#include "core/utils/json_readers.h"

#include <QStringList>

namespace nalvo {

using namespace std::chrono_literals;

namespace {

// Every value becomes a JSON string, even a number or an empty text, so no field is ever left out.
// logout needs an optional field and therefore builds its body by hand.
Json texts(std::initializer_list<std::pair<const char*, QString>> fields)
{
    Json body = Json::object();
    for (const auto& [key, value] : fields)
        body[key] = value.toStdString();
    return body;
}

// The call's answer, read as a map by reader. The operations below only build requests, so
// that no request body is assembled across a wait.
template <typename T, typename Reader>
QCoro::Task<T> read(QCoro::Task<Json> call, Reader reader)
{
    // The map that reader gets is a temporary living until the end of the co_return expression, so
    // a reader must return a value of its own and never a reference or pointer into the map.
    const Json answer = co_await std::move(call);
    co_return reader(AuthApi::_asMap(answer));
}

// Drops the answer's content, but a failed call still throws out of the await and fails this task.
QCoro::Task<> done(QCoro::Task<Json> call)
{
    co_await std::move(call);
}

} // namespace

Json AuthApi::_asMap(const Json& value)
{
    return value.is_object() ? value : Json::object();
}

QCoro::Task<AuthResult> AuthApi::_challengeOr(QCoro::Task<Json> call)
{
    // The handler only records what happened, and the throwing is done after it. The exception_ptr
    // keeps the caught exception alive beyond the handler, so it can be passed on with its message
    // and data unchanged. Exceptions that are not an ApiException bypass all this and reach the
    // caller directly.
    std::exception_ptr failure;
    std::optional<LoginChallenge> challenge;
    try {
        const Json answer = co_await std::move(call);
        co_return AuthResult::fromJson(_asMap(answer));
    } catch (const ApiException& e) {
        failure = std::current_exception();
        // An error without data is tried as JSON null. When no challenge comes out of it, the
        // original failure goes on.
        challenge = LoginChallenge::tryParse(e.data().value_or(Json()));
    }
    if (challenge)
        throw NewDeviceVerifyRequired(std::move(*challenge));
    // Reached only through the handler, since the try block otherwise returns or lets another
    // exception out. So failure is set here, which rethrow_exception requires.
    std::rethrow_exception(failure);
}

QCoro::Task<User> AuthApi::profile()
{
    return read<User>(client_.get(QStringLiteral("/api/users/profile")),
                      [](const Json& m) { return User::fromJson(m); });
}

// Not a coroutine: the parameters end when the call returns, so the body must hold its own copies
// of them, which texts makes.
QCoro::Task<AuthResult> AuthApi::login(QString username, QString password)
{
    return _challengeOr(
        client_.post(QStringLiteral("/api/users/login"), texts({{"username", username}, {"password", password}})));
}

QCoro::Task<AuthResult> AuthApi::loginByCode(QString phone, QString code)
{
    return _challengeOr(
        client_.post(QStringLiteral("/api/users/login/by-code"), texts({{"phone", phone}, {"code", code}})));
}

QCoro::Task<> AuthApi::sendCode(QString phone, QString captchaTicket)
{
    return done(client_.post(QStringLiteral("/api/users/login/send-code"),
                             texts({{"phone", phone}, {"captchaTicket", captchaTicket}})));
}

QCoro::Task<> AuthApi::logout(std::optional<QString> refreshToken)
{
    Json body = Json::object();
    // A missing or empty token leaves the key out, and the request then posts an empty map.
    if (refreshToken && !refreshToken->isEmpty())
        body["refreshToken"] = refreshToken->toStdString();
    PostOptions options;
    // Bounds how long an unresponsive service can keep the task waiting for its answer.
    options.receiveTimeout = 5s;
    return done(client_.post(QStringLiteral("/api/users/logout"), std::move(body), std::move(options)));
}

QCoro::Task<> AuthApi::challengeCancel(QString challengeToken)
{
    return done(
        client_.post(QStringLiteral("/api/users/login/challenge/cancel"), texts({{"challengeToken", challengeToken}})));
}

// Goes through read and not _challengeOr, so a failure here reaches the caller as it was thrown,
// never turned into a new challenge.
QCoro::Task<AuthResult> AuthApi::challengePasswordVerify(QString challengeToken, QString password)
{
    return read<AuthResult>(client_.post(QStringLiteral("/api/users/login/challenge/password/verify"),
                                         texts({{"challengeToken", challengeToken}, {"password", password}})),
                            &AuthResult::fromJson);
}

QCoro::Task<QString> AuthApi::challengeSmsSend(QString challengeToken, QString captchaTicket)
{
    return read<QString>(client_.post(QStringLiteral("/api/users/login/challenge/sms/send"),
                                      texts({{"challengeToken", challengeToken}, {"captchaTicket", captchaTicket}})),
                         [](const Json& m) { return firstTextOr(m, {"phoneMasked"}); });
}

QCoro::Task<AuthResult> AuthApi::challengeSmsVerify(QString challengeToken, QString code)
{
    return read<AuthResult>(client_.post(QStringLiteral("/api/users/login/challenge/sms/verify"),
                                         texts({{"challengeToken", challengeToken}, {"code", code}})),
                            &AuthResult::fromJson);
}

// The scan runs in three steps: this call opens the session, challengeScanStatus asks about it by
// scan id, and challengeScanFinalize trades the challenge token, not the scan id, for the login
// result.
QCoro::Task<LoginScanSession> AuthApi::challengeScanNew(QString challengeToken)
{
    return read<LoginScanSession>(client_.post(QStringLiteral("/api/users/login/challenge/scan/new"),
                                               texts({{"challengeToken", challengeToken}})),
                                  &LoginScanSession::fromJson);
}

QCoro::Task<LoginScanState> AuthApi::challengeScanStatus(QString scanId)
{
    // A coroutine so that an unusable id fails the task rather than the call.
    const QString path = ApiEndpoints::loginChallengeScanStatus(scanId);
    const Json answer = co_await client_.get(path);
    co_return LoginScanState::fromJson(_asMap(answer));
}

QCoro::Task<AuthResult> AuthApi::challengeScanFinalize(QString challengeToken)
{
    return read<AuthResult>(client_.post(QStringLiteral("/api/users/login/challenge/scan/finalize"),
                                         texts({{"challengeToken", challengeToken}})),
                            &AuthResult::fromJson);
}

QCoro::Task<SlidePuzzle> AuthApi::slidePuzzle()
{
    return read<SlidePuzzle>(client_.post(QStringLiteral("/v1/auth/captcha/slide"), Json::object()),
                             &SlidePuzzle::fromJson);
}

QCoro::Task<QString> AuthApi::slideCheck(QString challengeId, int offset, std::vector<int> trail)
{
    // The offset and the trail travel as decimal texts, the trail in its given order: {0, 12, 30}
    // becomes "0,12,30" and an empty trail "".
    QStringList samples;
    for (const int s : trail)
        samples.append(QString::number(s));
    return read<QString>(client_.post(QStringLiteral("/v1/auth/captcha/slide/check"),
                                      texts({{"challenge_id", challengeId},
                                             {"offset", QString::number(offset)},
                                             {"trail", samples.join(QLatin1Char(','))}})),
                         [](const Json& m) { return firstTextOr(m, {"ticket"}); });
}

} // namespace nalvo
