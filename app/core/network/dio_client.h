#pragma once

// The one door through which the client's REST calls reach the service.

#include "core/network/api_exception.h"
#include "core/network/auth_interceptor.h"
#include "core/network/nalvo_bridge.h"
#include "core/network/token_refresher.h"
#include "core/network/token_store.h"
#include "libs/http/http_client.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace nalvo {

struct CachedResponse {
    std::optional<Json> data; // none when the service said "not modified"
    std::optional<QString> etag;
    bool notModified = false;
};

struct PostOptions {
    std::optional<int> expectedSessionGeneration;
    http::Progress onSendProgress;
    std::optional<std::chrono::milliseconds> receiveTimeout;
    std::optional<std::chrono::milliseconds> sendTimeout;
};

// Where the clients go and what times them; the defaults are the built-in origin and the
// system's clock.
struct DioClientSettings {
    QUrl origin;
    TimeSource* time = nullptr;
};

class DioClient {
public:
    DioClient(std::function<void()> onUnauthorized, TokenStore& storage,
              DioClientSettings settings = DioClientSettings());
    ~DioClient();
    DioClient(const DioClient&) = delete;
    DioClient& operator=(const DioClient&) = delete;

    // Each returns the unwrapped body and fails only with ApiException.
    QCoro::Task<Json> get(QString path);
    QCoro::Task<Json> post(QString path, http::Body data = {}, PostOptions options = {});
    QCoro::Task<Json> put(QString path, http::Body data = {});
    QCoro::Task<Json> del(QString path);
    // The conditional read of the message history.
    QCoro::Task<CachedResponse> getCached(std::optional<QString> etag, std::vector<std::pair<QString, QString>> query);

    int sessionGeneration() const { return bridge_->sessionGeneration(); }
    void resetSession() { bridge_->resetSession(); }

    TokenRefresher& refresher() { return *refresher_; }
    NalvoBridge& bridge() { return *bridge_; }
    http::Client& mainClient() { return *client_; }
    http::Client& refreshClient() { return *refreshClient_; }

    static constexpr const char* kPlatform = "windows";

    // The legacy envelope opened: its data, or the ApiException it carries.
    static Json _unwrap(http::Response response);
    // The user text of a failure of the HTTP client.
    static QString messageFromDio(const http::Error& failure);
    static std::optional<QString> _networkHint(const http::ErrorCause* cause);
    // The failure of the HTTP client as the caller sees it.
    static ApiException toApiException(const http::Error& failure);
    // Whether the request may have been carried out although it failed (ApiException's
    // outcomeUnknown).
    static bool outcomeUnknown(const http::Error& failure);

private:
    static QCoro::Task<Json> _wrap(QCoro::Task<http::Response> request);

    std::unique_ptr<http::Client> client_;
    std::unique_ptr<http::Client> refreshClient_;
    std::unique_ptr<TokenRefresher> refresher_;
    std::shared_ptr<NalvoBridge> bridge_;
    std::shared_ptr<AuthInterceptor> auth_;
};

} // namespace nalvo
