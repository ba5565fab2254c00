/*
 * Holds tokens in public members that a test can set or read directly, and counts saves and
 * clears. Both coroutines finish without waiting on anything.
 */
#pragma once

// An in-memory token store for tests of the HTTP layer.

#include "core/network/token_store.h"

namespace nalvo::test {

class FakeTokenStore final : public TokenStore {
public:
    std::optional<QString> access;
    std::optional<QString> refresh;
    QString device = QStringLiteral("nalvo-00112233445566778899aabbccddeeff");
    int epoch = 0;
    int clears = 0;
    int saves = 0;

    std::optional<QString> accessToken() override { return access; }
    std::optional<QString> refreshToken() override { return refresh; }
    QString deviceId() override { return device; }
    QCoro::Task<> save(QString accessToken, std::optional<QString> refreshToken) override
    {
        ++saves;
        access = std::move(accessToken);
        // A save without a refresh token keeps the earlier one.
        if (refreshToken)
            refresh = std::move(refreshToken);
        co_return;
    }
    QCoro::Task<> clear() override
    {
        // Clearing moves the epoch but saving does not, so a changed epoch means the tokens were
        // dropped in between.
        ++epoch;
        ++clears;
        access.reset();
        refresh.reset();
        co_return;
    }
    int tokenEpoch() const override { return epoch; }
};

} // namespace nalvo::test
