#pragma once

#include "core/network/token_store.h"
#include "libs/async/shared_result.h"
#include "libs/http/http_client.h"

#include <QCoro/QCoroTask>

#include <memory>

namespace nalvo {

enum class RefreshOutcome { success, invalid, transient };

// "RefreshOutcome.success" and so on.
QString toString(RefreshOutcome outcome);

// Refreshes the access token as a single flight: everyone who asks while a refresh runs
// shares its outcome.
class TokenRefresher {
public:
    TokenRefresher(TokenStore& storage, http::Client& refreshClient);
    ~TokenRefresher();

    // Never fails.
    QCoro::Task<RefreshOutcome> refresh();
    // Sign-out: a running refresh ends invalid without storing anything, and so does every
    // refresh until enable().
    void disable();
    void enable();

    bool disabled() const { return disabled_; }
    int refreshEpoch() const { return refreshEpoch_; }
    http::Client& client() { return client_; }

private:
    QCoro::Task<RefreshOutcome> _run();

    TokenStore& storage_;
    http::Client& client_;
    SharedResult<RefreshOutcome> inFlight_;
    bool disabled_ = false;
    int refreshEpoch_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace nalvo
