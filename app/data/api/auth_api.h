#pragma once

// Everything around signing in: password and SMS-code login, the login SMS, sign-out, the
// profile, the new-device challenge (cancel, password, SMS, scan by the signed-in device) and
// the slide captcha.

#include "core/network/dio_client.h"
#include "data/models/auth_models.h"
#include "data/models/user.h"

#include <QCoro/QCoroTask>

#include <optional>
#include <vector>

namespace nalvo {

class AuthApi {
public:
    explicit AuthApi(DioClient& client) : client_(client) {}

    QCoro::Task<User> profile();
    // Both fail with NewDeviceVerifyRequired when the service wants this device confirmed.
    QCoro::Task<AuthResult> login(QString username, QString password);
    QCoro::Task<AuthResult> loginByCode(QString phone, QString code);
    QCoro::Task<> sendCode(QString phone, QString captchaTicket);
    QCoro::Task<> logout(std::optional<QString> refreshToken);

    QCoro::Task<> challengeCancel(QString challengeToken);
    QCoro::Task<AuthResult> challengePasswordVerify(QString challengeToken, QString password);
    // The masked phone number the code went to ("" when the answer has none).
    QCoro::Task<QString> challengeSmsSend(QString challengeToken, QString captchaTicket);
    QCoro::Task<AuthResult> challengeSmsVerify(QString challengeToken, QString code);
    QCoro::Task<LoginScanSession> challengeScanNew(QString challengeToken);
    QCoro::Task<LoginScanState> challengeScanStatus(QString scanId);
    QCoro::Task<AuthResult> challengeScanFinalize(QString challengeToken);

    QCoro::Task<SlidePuzzle> slidePuzzle();
    // The ticket that proves the check ("" when the answer has none).
    QCoro::Task<QString> slideCheck(QString challengeId, int offset, std::vector<int> trail);

    // A map as it is, anything else an empty map.
    static Json _asMap(const Json& value);
    // The login call's result, or its new-device challenge raised as NewDeviceVerifyRequired.
    static QCoro::Task<AuthResult> _challengeOr(QCoro::Task<Json> call);

private:
    DioClient& client_;
};

} // namespace nalvo
