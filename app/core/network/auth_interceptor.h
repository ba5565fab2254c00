#pragma once

#include "core/network/token_refresher.h"
#include "core/network/token_store.h"
#include "libs/http/interceptor.h"

#include <functional>
#include <memory>
#include <optional>

namespace nalvo {

// The extra holding the token epoch a request was first stamped with.
inline constexpr const char* kAuthSessionGenerationExtra = "auth.session_generation";

// The token without a "Bearer " prefix (any case), trimmed; "" for none.
QString bareAccessToken(const std::optional<QString>& token);
// True when another refresh already stored a token different from the one the request sent.
bool accessTokenAlreadyReplaced(const std::optional<QString>& sentAuthorization,
                                const std::optional<QString>& storedAccessToken);

// Stamps every request with the token epoch and the bearer token; on a 401 refreshes once
// for all waiting requests and re-issues the failed one on the refresh client. Queued: it
// sees one request, and one failure, at a time.
class AuthInterceptor final : public http::QueuedInterceptor {
public:
    AuthInterceptor(TokenStore& storage, TokenRefresher& refresher, std::function<void()> onUnauthorized);
    ~AuthInterceptor() override;

    QCoro::Task<http::Action> onRequest(http::Request& request) override;
    QCoro::Task<http::Action> onError(http::Error& error) override;

private:
    QCoro::Task<http::Response> _retry(std::shared_ptr<http::Request> failed);

    TokenStore& storage_;
    TokenRefresher& refresher_;
    std::function<void()> onUnauthorized_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace nalvo
