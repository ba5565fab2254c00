#pragma once

#include "data/models/auth_models.h"

#include <QString>

#include <variant>

namespace nalvo {

// The login was adopted.
struct LoginOk {};
inline constexpr LoginOk kLoginOk{};

// The login failed or was refused; text is what the login page shows. notice: it did not
// fail but never ran or was overtaken (another login or a sign-out runs), so it is told as
// information, not as a failure.
struct LoginFailed {
    QString text;
    bool notice = false;
};

// The service wants this device confirmed first.
struct LoginNeedsVerify {
    LoginChallenge challenge;
};

using LoginOutcome = std::variant<LoginOk, LoginFailed, LoginNeedsVerify>;

} // namespace nalvo
