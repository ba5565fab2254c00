#pragma once

#include "libs/async/time_source.h"
#include "libs/http/interceptor.h"

#include <QCoro/QCoroTask>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>

#include <memory>
#include <vector>

class QNetworkAccessManager;

namespace nalvo::http {

// The most a JSON answer may hold unless its request says otherwise (Options::maxAnswerBytes).
// The answers with no bound of their own are small (a profile, a page of friends); a bigger
// one is a broken or hostile service. Past its bound an answer is abandoned as it arrives, so
// no more than the bound (and one network chunk) is ever held, and it fails as a bad response
// (with no body).
inline constexpr qint64 kMaxJsonAnswerBytes = 4 * 1024 * 1024;
// Unless its request says otherwise (Options::maxAnswerElements), a JSON answer holds at most
// one value per this many bytes of its bound. The service's answers spend far more on each
// (a key, quotes, a text of some length); parsed, a value costs up to 80 bytes, so a body of
// tiny values ("[{},{},...]") would cost twenty times its bytes.
inline constexpr qint64 kAnswerBytesPerElement = 16;
// Answers at least this large are parsed on a worker thread, so that reading them never holds
// the event loop; smaller ones parse faster than the hand-over would take.
inline constexpr qint64 kParseAwayBytes = 64 * 1024;

// Process-wide connection settings every client's manager is made with. Even without
// overrides every manager speaks HTTP/1.1 only, uses the system proxy, keeps no cache and
// follows redirects only within the same origin, so credentials never travel to another host.
struct ConnectionSettings {
    bool http2 = false;
    QList<QByteArray> alpn = {QByteArrayLiteral("http/1.1")}; // empty: the platform's default offer
    std::optional<std::chrono::milliseconds> idleTimeout; // drop kept-alive connections then
    bool systemProxy = true;
    QNetworkRequest::RedirectPolicy redirectPolicy = QNetworkRequest::SameOriginRedirectPolicy;
};

// The installed settings (the application installs its own once at start-up).
class ConnectionOverrides {
public:
    static void install(ConnectionSettings settings);
    static const ConnectionSettings& current();
};

struct BaseOptions {
    QUrl baseUrl;
    std::optional<std::chrono::milliseconds> connectTimeout;
    std::optional<std::chrono::milliseconds> sendTimeout;
    std::optional<std::chrono::milliseconds> receiveTimeout;
    QByteArray contentType = "application/json";
    ResponseType responseType = ResponseType::json;
    Headers headers;
    StatusRule validateStatus; // none: 200 to 299
};

// Runs a request through the interceptor chain and the transport. Fails only with
// http::Error.
class Client {
public:
    // The transport seam: tests may answer requests without a network.
    using Transport = std::function<QCoro::Task<Response>(std::shared_ptr<Request>)>;

    explicit Client(BaseOptions options, TimeSource& time = TimeSource::system());
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    BaseOptions& options() { return options_; }
    std::vector<std::shared_ptr<Interceptor>>& interceptors() { return interceptors_; }
    void setTransport(Transport transport) { transport_ = std::move(transport); }

    // A request carrying the base URL and headers, ready to be adjusted and sent.
    Request newRequest(QByteArray method, QString path) const;

    QCoro::Task<Response> fetch(Request request);
    QCoro::Task<Response> get(QString path, Options options = {});
    QCoro::Task<Response> post(QString path, Body body = {}, Options options = {});
    QCoro::Task<Response> put(QString path, Body body = {}, Options options = {});
    QCoro::Task<Response> del(QString path, Options options = {});

    // Requests in flight on the network right now.
    int inFlight() const;

private:
    struct Network;
    QCoro::Task<Response> run(std::shared_ptr<Request> request);
    static QCoro::Task<Response> sendOver(std::shared_ptr<Network> net, BaseOptions base, TimeSource& time,
                                          std::shared_ptr<Request> request);
    static Error hookFailure(std::exception_ptr e, const std::shared_ptr<Request>& request);

    BaseOptions options_;
    TimeSource& time_;
    std::vector<std::shared_ptr<Interceptor>> interceptors_;
    Transport transport_;
    std::shared_ptr<Network> net_;
};

// Classification of a finished reply, exposed for tests of the mapping.
ErrorKind classifyNetworkError(int qtNetworkError, bool hadCertificateErrors);

} // namespace nalvo::http
