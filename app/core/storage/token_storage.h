#pragma once

// The signed-in session as kept between starts: the tokens (always in protected form on
// disk), the user's profile as last seen, the installation's device id, and the in-memory
// token epoch that tells answers of an earlier sign-in apart.

#include "libs/prefs/preference_store.h"
#include "libs/protect/secret_protector.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>

namespace nalvo {

using Json = nlohmann::ordered_json;

class TokenStorage {
public:
    static constexpr const char* kAccessTokenKey = "accessToken";
    static constexpr const char* kRefreshTokenKey = "refreshToken";
    static constexpr const char* kCachedUserKey = "cachedUser";
    static constexpr const char* kDeviceIdKey = "deviceId";
    // The account name or number as the user typed it at the last sign-in; kept across
    // sign-outs and restarts so that the login page can offer it again.
    static constexpr const char* kLastLoginAccountKey = "lastLoginAccount";

    TokenStorage(PreferenceStore& prefs, SecretProtector& protector);
    ~TokenStorage();
    TokenStorage(const TokenStorage&) = delete;
    TokenStorage& operator=(const TokenStorage&) = delete;

    // None when nothing is stored or the stored value cannot be unprotected. A plain value
    // left by an older client is returned as it is and stored back protected at once.
    std::optional<QString> accessToken();
    std::optional<QString> refreshToken();
    // "desktop-" + 32 lower-case hex digits, made on first use and kept in memory at once
    // (the file write is not awaited). Never fails.
    QString deviceId();
    // The stored profile when it decodes to a JSON object; none otherwise.
    std::optional<Json> cachedUser() const;
    // Empty when none was stored.
    QString lastLoginAccount() const;

    // Stores the access token and (only when given and not empty) the refresh token, in one
    // write of the preference file, so that the file never holds one of them without the other.
    // Fails when a token cannot be protected or the preference file cannot be written.
    QCoro::Task<> save(QString accessToken, std::optional<QString> refreshToken);
    QCoro::Task<> saveUser(const Json& user);
    QCoro::Task<> saveLastLoginAccount(QString account);
    // Raises the epoch before anything else, then removes both tokens and the cached user in
    // one write. The device id and the last login account stay.
    QCoro::Task<> clear();
    int tokenEpoch() const { return epoch_; }

private:
    std::optional<QString> readToken(const char* key);

    PreferenceStore& prefs_;
    SecretProtector& protector_;
    int epoch_ = 0;
};

} // namespace nalvo
