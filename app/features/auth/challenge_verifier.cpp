/*
 * Runs one verification at a time. _verify turns away a second start and sets the phase;
 * verifyTask then sends the request and starts a timer, both of which complete the same race, and
 * the first value to arrive decides the outcome. A token leads to the finished phase and the
 * host's verified call, everything else back to idle with a text on the host. The verifier may be
 * destroyed during the wait, so its members are touched again only after the QPointer and the host
 * have been checked.
 */
#include "features/auth/challenge_verifier.h"

#include "core/network/api_exception.h"
#include "features/auth/new_device_tabs.h"
#include "libs/async/completion.h"
#include "libs/async/time_source.h"
#include "providers.h"
#include "libs/async/detach.h"

#include <QPointer>

#include <variant>

namespace nalvo::detail {

namespace {

constexpr auto kVerifyLimit = std::chrono::milliseconds(15000);

QString u(const char* text)
{
    return QString::fromUtf8(text);
}

// Turns the end of the request, a value or an exception, into a completion of the race, so the
// waiting task sees both as data. It holds no pointer to the verifier and can therefore run on
// after the dialog has closed.
QCoro::Task<> runAction(QCoro::Task<AuthResult> task,
                        Completion<std::variant<AuthResult, std::exception_ptr, std::monostate>> done)
{
    try {
        AuthResult r = co_await std::move(task);
        done.complete(std::move(r));
    } catch (...) {
        done.complete(std::current_exception());
    }
}

} // namespace

ChallengeVerifier::ChallengeVerifier(VerifyHost& host, QObject* parent) : QObject(parent), host_(host)
{
}

ChallengeVerifier::~ChallengeVerifier()
{
    verifyTimer_.reset();
}

void ChallengeVerifier::_verify(Kind kind, QString argument, QString fallback)
{
    if (_finished() || _verifying() || host_.gone())
        return;
    // Set before the refresh and the request, so the controls already show as busy and a second
    // click is refused.
    phase_ = Phase::verifying;
    host_.setError(std::nullopt);
    host_.refreshView();
    detach(verifyTask(kind, std::move(argument), std::move(fallback)), "new device: verifying the challenge");
}

QCoro::Task<> ChallengeVerifier::verifyTask(Kind kind, QString argument, QString fallback)
{
    QPointer<ChallengeVerifier> self(this);
    using Race = std::variant<AuthResult, std::exception_ptr, std::monostate>; // monostate: the time-out
    Completion<Race> race;
    try {
        std::shared_ptr<AuthApi> api = host_.providers().read(authApiProvider);
        const QString token = host_.challenge().challengeToken;
        // Only the SMS and password calls use the argument; a scan is finalised with the token
        // alone.
        QCoro::Task<AuthResult> action = kind == Kind::finalizeScan ? api->challengeScanFinalize(token)
            : kind == Kind::sms                                     ? api->challengeSmsVerify(token, argument)
                                                                    : api->challengePasswordVerify(token, argument);
        // Whichever comes first wins: the answer, or 15 s. A late answer completes nothing.
        // Built in place: moving a fresh variant makes GCC 12 warn of its other alternatives.
        verifyTimer_ =
            host_.clock().singleShot(kVerifyLimit, [race] { race.emplace(std::in_place_type<std::monostate>); });
        detach(runAction(std::move(action), race), "new device: waiting for the verification answer");
    } catch (...) {
        // A request that could not even be started takes the same failure path as one answered
        // with an error.
        race.complete(std::current_exception());
    }
    Race outcome = co_await race.wait();
    // The verifier lives and dies with its dialog.
    if (!self || host_.gone() || _finished())
        co_return;
    if (!std::holds_alternative<std::monostate>(outcome))
        verifyTimer_.reset();

    std::exception_ptr failure;
    if (auto* result = std::get_if<AuthResult>(&outcome)) {
        if (!result->accessToken.isEmpty()) {
            // Still "verifying" to every control while the dialog closes.
            phase_ = Phase::finished;
            // The phase is already finished, so a control used while the host closes starts
            // nothing new. The verifier is not touched after this call.
            host_.verified(AuthResult(*result));
            co_return;
        }
        failure = std::make_exception_ptr(ApiException(u("登录失败：未返回 token")));
    } else if (auto* error = std::get_if<std::exception_ptr>(&outcome)) {
        failure = *error;
    } else {
        phase_ = Phase::idle;
        host_.setError(u("登录超时，请点下方重试，或关闭后重新输入密码登录"));
        host_.refreshView();
        co_return;
    }
    const QString text = friendlyError(failure, fallback);
    // Idle comes before the refresh, because the tabs read the phase to decide whether their
    // buttons are busy.
    phase_ = Phase::idle;
    // The match is on the text that friendlyError yields, so it depends on that wording. A text
    // with either mark is replaced by the advice to log in anew; any other is shown as it is.
    if (text.contains(u("已失效")) || text.contains(QStringLiteral("CHALLENGE_INVALID")))
        host_.setError(u("验证已完成，请关闭窗口后重新输入密码登录"));
    else
        host_.setError(text);
    host_.refreshView();
}

} // namespace nalvo::detail
