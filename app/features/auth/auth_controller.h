#pragma once

// The client's sign-in state for the whole process: restores a stored session at start, runs
// password and SMS-code logins, adopts a login result (also one the new-device check
// produced), keeps the realtime socket connected for the session, and signs out, resetting
// everything that belonged to the previous account.

#include "features/auth/auth_state.h"
#include "features/auth/login_outcome.h"
#include "libs/async/shared_result.h"
#include "libs/reactive/providers.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace nalvo {

class AuthApi;
class DioClient;
class SocketService;
class TimeSource;
class TokenRefresher;
class TokenStorage;

class AuthController final : public Notifier<AuthState> {
public:
    // Made by authControllerProvider; restores a stored session before it returns.
    static std::shared_ptr<AuthController> create(Ref ref);

    // Never throw: every failure is a LoginFailed.
    QCoro::Task<LoginOutcome> loginWithPassword(QString account, QString password);
    QCoro::Task<LoginOutcome> loginWithCode(QString phone, QString code);
    // Adopts a login. A failure to store the tokens reaches the caller, and the client is then
    // signed out with nothing of the login kept.
    QCoro::Task<> completeLogin(AuthResult result);
    // Its failure reaches the caller unchanged.
    QCoro::Task<> sendCode(QString phone, QString captchaTicket);
    // Never throws; a second call while one runs does nothing. reason says why the session
    // ends when the user did not ask for it ("登录已失效，请重新登录"); the login page shows it.
    QCoro::Task<> logout(QString reason = {});

    // Why the last session ended, when the user did not end it; empty once a new one began.
    const QString& signOutReason() const { return signOutReason_; }
    // The account the last session signed in with (as it was typed, also at an earlier start,
    // else the user's account name or phone), so that the login page need not ask for it again.
    const QString& lastAccount() const { return lastAccount_; }

    // Next to the preference file; present while a sign-out may have left tokens on disk.
    static QString signOutMarkPath(const QString& preferenceFile);

    // Bumped by every completeLogin and logout: work that began under an older value drops
    // its result.
    int generation() const { return generation_; }
    bool loggingOut() const { return loggingOut_; }
    // From the end of a sign-out until the next sign-in: the account-scoped state was let go
    // of, and nothing may be loaded again for nobody.
    bool signedOut() const { return signedOut_; }

private:
    explicit AuthController(Ref ref);

    void _init();
    QCoro::Task<> _loadProfile();
    void _connectSocket(const QString& accessToken);
    QCoro::Task<LoginOutcome> _run(QString account, std::function<QCoro::Task<AuthResult>()> operation);
    void rememberAccountOf(const UserPtr& user);
    void _resetAccountScopedState();
    std::shared_ptr<AuthController> self();

    Ref ref_;
    std::shared_ptr<TokenStorage> storage_;
    std::shared_ptr<DioClient> dio_;
    std::shared_ptr<TokenRefresher> refresher_;
    std::shared_ptr<SocketService> socket_;
    std::shared_ptr<AuthApi> api_;
    TimeSource* time_;
    QString markPath_;

    int generation_ = 0;
    bool loggingOut_ = false;
    bool signedOut_ = false;
    QString signOutReason_;
    QString lastAccount_;
    QString attemptedAccount_; // of the login running or waiting for the new-device check
    SharedResult<bool> pendingTokenSave_;
    SharedResult<bool> pendingStartupClear_;
};

extern const NotifierProvider<AuthController> authControllerProvider;
// The signed-in user's id, none while signed out or before the profile is known. Changes only
// when the id does, so what is built over it is not rebuilt by other sign-in changes.
extern const Provider<std::optional<QString>> currentUserIdProvider;
// The same id as a text, "" while none is known.
extern const Provider<QString> signedInUserIdProvider;

} // namespace nalvo
