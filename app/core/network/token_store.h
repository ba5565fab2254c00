#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace nalvo {

// What the HTTP layer needs of the token storage. The storage itself is adapted with
// TokenStoreOver, so that the network code and its tests do not depend on how tokens are
// kept.
class TokenStore {
public:
    virtual ~TokenStore() = default;
    virtual std::optional<QString> accessToken() = 0;
    virtual std::optional<QString> refreshToken() = 0;
    virtual QString deviceId() = 0;
    virtual QCoro::Task<> save(QString accessToken, std::optional<QString> refreshToken) = 0;
    // Raises the token epoch before its first wait, then removes the tokens.
    virtual QCoro::Task<> clear() = 0;
    virtual int tokenEpoch() const = 0;
};

// Adapts any storage with the same members (the application's TokenStorage).
template <typename Storage>
class TokenStoreOver final : public TokenStore {
public:
    explicit TokenStoreOver(Storage& storage) : storage_(storage) {}
    std::optional<QString> accessToken() override { return storage_.accessToken(); }
    std::optional<QString> refreshToken() override { return storage_.refreshToken(); }
    QString deviceId() override { return storage_.deviceId(); }
    QCoro::Task<> save(QString accessToken, std::optional<QString> refreshToken) override
    {
        return storage_.save(std::move(accessToken), std::move(refreshToken));
    }
    QCoro::Task<> clear() override { return storage_.clear(); }
    int tokenEpoch() const override { return storage_.tokenEpoch(); }

private:
    Storage& storage_;
};

} // namespace nalvo
