#include "libs/http/http_client.h"

#include "libs/http/network_manager.h"
#include "libs/json/bounded_parse.h"
#include "libs/async/detach.h"
#include "libs/async/worker.h"

#include <QCoro/QCoroNetworkReply>
#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QSslError>

#include <algorithm>

#include <cerrno>
#include <cstring>
#include <netdb.h>

namespace nalvo::http {

// ---- Interceptor defaults ----

QCoro::Task<Action> Interceptor::onRequest(Request&)
{
    co_return Action::next();
}
QCoro::Task<Action> Interceptor::onResponse(Response&)
{
    co_return Action::next();
}
QCoro::Task<Action> Interceptor::onError(Error&)
{
    co_return Action::next();
}

// ---- Connection settings ----

namespace {
constexpr qint64 kReadAheadBytes = 512 * 1024;

ConnectionSettings& installedSettings()
{
    static ConnectionSettings settings;
    return settings;
}
} // namespace

void ConnectionOverrides::install(ConnectionSettings settings)
{
    installedSettings() = std::move(settings);
}

const ConnectionSettings& ConnectionOverrides::current()
{
    return installedSettings();
}

// ---- Classification ----

ErrorKind classifyNetworkError(int code, bool hadCertificateErrors)
{
    switch (static_cast<QNetworkReply::NetworkError>(code)) {
    case QNetworkReply::OperationCanceledError:
        return ErrorKind::cancel;
    case QNetworkReply::SslHandshakeFailedError:
        return hadCertificateErrors ? ErrorKind::badCertificate : ErrorKind::connectionError;
    case QNetworkReply::TimeoutError:
        return ErrorKind::connectionTimeout;
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::BackgroundRequestNotAllowedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
    case QNetworkReply::UnknownProxyError:
        return ErrorKind::connectionError;
    default:
        return ErrorKind::unknown;
    }
}

namespace {

bool isProxyError(QNetworkReply::NetworkError e)
{
    return e >= 101 && e <= 199;
}

// The operating system's wording for a socket failure, from the error code rather than from
// Qt's own (translated, reworded) text.
QString osMessageOf(QNetworkReply::NetworkError e)
{
    switch (e) {
    case QNetworkReply::ConnectionRefusedError:
        return QString::fromLocal8Bit(std::strerror(ECONNREFUSED));
    case QNetworkReply::HostNotFoundError:
        return QString::fromLocal8Bit(gai_strerror(EAI_NONAME));
    case QNetworkReply::TimeoutError:
        return QString::fromLocal8Bit(std::strerror(ETIMEDOUT));
    case QNetworkReply::RemoteHostClosedError:
        return QString::fromLocal8Bit(std::strerror(ECONNRESET));
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
        return QString::fromLocal8Bit(std::strerror(ENETUNREACH));
    default:
        return {};
    }
}

bool defaultStatusRule(int s)
{
    return s >= 200 && s <= 299;
}

enum class BodyProblem { none, tooDeep, tooLarge, tooMany };

// The body as the caller sees it, or why it cannot be held. A JSON answer is bounded in size
// whatever its content type says, since callers may parse a mislabelled one themselves; once
// parsed, in depth and in the values and list entries it holds.
std::optional<Json> decodeBody(const QByteArray& raw, const Headers& headers, ResponseType type, qint64 bound,
                               const json::Bounds& holds, BodyProblem& problem)
{
    problem = BodyProblem::none;
    if (type == ResponseType::text)
        return Json(QString::fromUtf8(raw).toStdString());
    if (type == ResponseType::bytes)
        return raw.isEmpty() ? Json() : Json(QString::fromUtf8(raw).toStdString());
    if (raw.size() > bound) {
        problem = BodyProblem::tooLarge;
        return std::nullopt;
    }
    const QByteArray ct = headers.value("content-type").value_or(QByteArray()).toLower();
    if (ct.contains("json")) {
        if (raw.trimmed().isEmpty())
            return Json();
        json::BoundedParse parsed =
            json::parseWithin(std::string_view(raw.constData(), std::size_t(raw.size())), holds);
        switch (parsed.overrun) {
        case json::Overrun::none:
            return std::move(parsed.value);
        case json::Overrun::depth:
            problem = BodyProblem::tooDeep;
            return std::nullopt;
        case json::Overrun::elements:
        case json::Overrun::items:
            problem = BodyProblem::tooMany;
            return std::nullopt;
        case json::Overrun::syntax:
            break; // a body that claims JSON but is not stays text
        }
    }
    if (raw.isEmpty())
        return Json();
    return Json(QString::fromUtf8(raw).toStdString());
}

QByteArray bodyBytes(const Request& r, QByteArray& contentType)
{
    if (const auto* j = jsonBody(r.body)) {
        if (j->is_string() && !contentType.toLower().contains("json"))
            return QByteArray::fromStdString(j->get<std::string>());
        return QByteArray::fromStdString(j->dump(-1, ' ', false, Json::error_handler_t::replace));
    }
    if (auto* f = formBody(r.body)) {
        contentType = f->contentType();
        return f->serialize();
    }
    if (const auto* b = std::get_if<QByteArray>(&r.body))
        return *b;
    return {};
}

} // namespace

// ---- Client ----

struct Client::Network {
    ConnectionSettings settings;
    std::unique_ptr<QNetworkAccessManager> manager;
    int inFlight = 0;
    std::unique_ptr<Timer> idle;
    TimeSource* time = nullptr;

    void begin()
    {
        ++inFlight;
        idle.reset();
    }
    void end()
    {
        if (--inFlight > 0 || !settings.idleTimeout)
            return;
        // Kept-alive connections go once nothing has been in flight for a while.
        QNetworkAccessManager* m = manager.get();
        idle = time->singleShot(*settings.idleTimeout, [this, m] {
            if (inFlight == 0)
                m->clearConnectionCache();
        });
    }
};

Client::Client(BaseOptions options, TimeSource& time) : options_(std::move(options)), time_(time)
{
    net_ = std::make_shared<Network>();
    net_->settings = ConnectionOverrides::current();
    net_->manager = makeNetworkManager(net_->settings);
    net_->time = &time_;
}

Client::~Client() = default;

int Client::inFlight() const
{
    return net_->inFlight;
}

Request Client::newRequest(QByteArray method, QString path) const
{
    Request r;
    r.method = std::move(method);
    r.baseUrl = options_.baseUrl;
    r.path = std::move(path);
    r.headers = options_.headers;
    return r;
}

QCoro::Task<Response> Client::get(QString path, Options options)
{
    auto r = newRequest("GET", std::move(path));
    r.options = std::move(options);
    co_return co_await fetch(std::move(r));
}

QCoro::Task<Response> Client::post(QString path, Body body, Options options)
{
    auto r = newRequest("POST", std::move(path));
    r.body = std::move(body);
    r.options = std::move(options);
    co_return co_await fetch(std::move(r));
}

QCoro::Task<Response> Client::put(QString path, Body body, Options options)
{
    auto r = newRequest("PUT", std::move(path));
    r.body = std::move(body);
    r.options = std::move(options);
    co_return co_await fetch(std::move(r));
}

QCoro::Task<Response> Client::del(QString path, Options options)
{
    auto r = newRequest("DELETE", std::move(path));
    r.options = std::move(options);
    co_return co_await fetch(std::move(r));
}

Error Client::hookFailure(std::exception_ptr e, const std::shared_ptr<Request>& request)
{
    try {
        std::rethrow_exception(e);
    } catch (const Error& err) {
        return err;
    } catch (const std::exception& ex) {
        const QString msg = QString::fromUtf8(ex.what());
        return Error(ErrorKind::unknown, request, msg, ErrorCause{ErrorCause::Kind::other, msg, {}, e});
    } catch (...) {
        const QString msg = QStringLiteral("unknown failure");
        return Error(ErrorKind::unknown, request, msg, ErrorCause{ErrorCause::Kind::other, msg, {}, e});
    }
}

namespace {

// Runs one hook of a (possibly queued) interceptor; an exception becomes the request's failure.
template <typename Arg, typename Call>
QCoro::Task<std::pair<Action, std::exception_ptr>> runHook(Interceptor& ic, Interceptor::Hook hook, Arg& arg,
                                                           const Call& call)
{
    AsyncFifo::Guard turn;
    if (ic.queued())
        turn = co_await ic.fifo(hook).acquire();
    std::exception_ptr failure;
    Action action;
    try {
        action = co_await call(ic, arg);
    } catch (...) {
        failure = std::current_exception();
    }
    co_return std::pair<Action, std::exception_ptr>{std::move(action), failure};
}

} // namespace

QCoro::Task<Response> Client::fetch(Request request)
{
    auto req = std::make_shared<Request>(std::move(request));
    if (req->baseUrl.isEmpty())
        req->baseUrl = options_.baseUrl;
    co_return co_await run(req);
}

QCoro::Task<Response> Client::run(std::shared_ptr<Request> req)
{
    // Nothing below touches this client after the first wait: it may be gone by then.
    const auto chain = interceptors_;
    const BaseOptions base = options_;
    const auto transport = transport_;
    const auto net = net_;
    TimeSource* time = &time_;
    // Named, not written into the awaited calls (GCC 12 mis-destroys lambdas there).
    const auto requestHook = [](Interceptor& i, Request& r) { return i.onRequest(r); };
    const auto responseHook = [](Interceptor& i, Response& r) { return i.onResponse(r); };
    const auto errorHook = [](Interceptor& i, Error& e) { return i.onError(e); };

    for (const auto& ic : chain) {
        auto [action, failure] = co_await runHook(*ic, Interceptor::Hook::request, *req, requestHook);
        if (failure)
            throw hookFailure(failure, req);
        if (action.kind == Action::Kind::resolve) {
            if (!action.response->request)
                action.response->request = req;
            co_return std::move(*action.response);
        }
        if (action.kind == Action::Kind::reject)
            throw std::move(*action.error);
    }

    std::optional<Error> failed;
    Response response;
    {
        std::exception_ptr sendFailure;
        try {
            // Header bytes are sent as they are: a line break in one would add headers of its
            // own (or a second request on a kept-alive connection).
            if (const auto bad = unsafeHeader(req->headers))
                throw Error(
                    ErrorKind::unknown, req,
                    QStringLiteral("the header %1 holds a control character; not sent").arg(QString::fromUtf8(*bad)));
            if (transport)
                response = co_await transport(req);
            else
                response = co_await sendOver(net, base, *time, req);
            if (!response.request)
                response.request = req;
        } catch (...) {
            sendFailure = std::current_exception();
        }
        if (sendFailure) {
            failed = hookFailure(sendFailure, req);
        } else {
            const StatusRule& rule = req->options.validateStatus ? req->options.validateStatus : base.validateStatus;
            const bool ok = rule ? rule(response.statusCode) : defaultStatusRule(response.statusCode);
            if (!ok)
                failed = Error(ErrorKind::badResponse, req,
                               QStringLiteral("status %1 is not accepted").arg(response.statusCode), {}, response);
        }
    }

    if (!failed) {
        for (const auto& ic : chain) {
            auto [action, failure] = co_await runHook(*ic, Interceptor::Hook::response, response, responseHook);
            if (failure)
                throw hookFailure(failure, req);
            if (action.kind == Action::Kind::resolve) {
                if (!action.response->request)
                    action.response->request = req;
                co_return std::move(*action.response);
            }
            if (action.kind == Action::Kind::reject)
                throw std::move(*action.error);
        }
        co_return response;
    }

    Error error = std::move(*failed);
    for (const auto& ic : chain) {
        auto [action, failure] = co_await runHook(*ic, Interceptor::Hook::error, error, errorHook);
        if (failure)
            throw hookFailure(failure, req);
        if (action.kind == Action::Kind::resolve) {
            if (!action.response->request)
                action.response->request = req;
            co_return std::move(*action.response);
        }
        if (action.kind == Action::Kind::reject)
            throw std::move(*action.error);
    }
    throw error;
}

QCoro::Task<Response> Client::sendOver(std::shared_ptr<Network> net, BaseOptions base, TimeSource& time,
                                       std::shared_ptr<Request> req)
{
    const ConnectionSettings& settings = net->settings;
    const QUrl url = req->url();

    if (req->options.cancelToken && req->options.cancelToken->isCancelled())
        throw Error(ErrorKind::cancel, req, req->options.cancelToken->reason());

    QByteArray contentType = req->headers.value("content-type").value_or(QByteArray());
    QByteArray payload;
    try {
        payload = bodyBytes(*req, contentType);
    } catch (const std::exception& e) {
        const QString msg = QString::fromUtf8(e.what());
        throw Error(ErrorKind::unknown, req, msg,
                    ErrorCause{ErrorCause::Kind::other, msg, {}, std::current_exception()});
    }
    if (hasBody(req->body) && contentType.isEmpty())
        contentType = base.contentType;

    // Credentials go to the service's own origin only, whatever a hook made of the address.
    const bool foreignOrigin = !req->baseUrl.isEmpty() && !sameOrigin(url, req->baseUrl);

    QNetworkRequest q(url);
    for (const auto& [name, value] : req->headers.entries()) {
        if (name.compare("content-type", Qt::CaseInsensitive) == 0)
            continue;
        if (foreignOrigin && name.compare("authorization", Qt::CaseInsensitive) == 0)
            continue;
        q.setRawHeader(name, value);
    }
    if (!contentType.isEmpty())
        q.setRawHeader("Content-Type", contentType);
    q.setAttribute(QNetworkRequest::RedirectPolicyAttribute, settings.redirectPolicy);
    q.setAttribute(QNetworkRequest::Http2AllowedAttribute, settings.http2);
    q.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    q.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // A JSON answer past its bound is abandoned as soon as its length or its bytes show it,
    // so that it is never held whole.
    const bool boundedAnswer = req->options.responseType.value_or(base.responseType) == ResponseType::json;
    const qint64 bound = std::max<qint64>(0, req->options.maxAnswerBytes.value_or(kMaxJsonAnswerBytes));
    // The toolkit refuses a compressed answer that inflates past 10 MiB at a high ratio, which
    // a page of repeated texts does. A bounded answer's bound already stops a bomb (the
    // decompressed bytes are counted), so the toolkit's check starts only past it.
    if (boundedAnswer)
        q.setDecompressedSafetyCheckThreshold(std::max<qint64>(bound, 1));
    if (url.scheme() == QLatin1String("https") && !settings.alpn.isEmpty()) {
        auto ssl = q.sslConfiguration();
        ssl.setAllowedNextProtocols(settings.alpn);
        q.setSslConfiguration(ssl);
    }

    QNetworkAccessManager* m = net->manager.get();
    const QByteArray method = req->method.toUpper();
    QNetworkReply* raw = nullptr;
    if (method == "GET" && payload.isEmpty())
        raw = m->get(q);
    else if (method == "HEAD")
        raw = m->head(q);
    else if (method == "DELETE" && payload.isEmpty())
        raw = m->deleteResource(q);
    else if (method == "POST")
        raw = m->post(q, payload);
    else if (method == "PUT")
        raw = m->put(q, payload);
    else
        raw = m->sendCustomRequest(q, method, payload);
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(raw, [](QNetworkReply* r) { r->deleteLater(); });
    // The network thread reads no further ahead of us than this. Unbounded, a fast link queues
    // a long answer's bytes faster than the loop takes them, and the loop then takes all of
    // them in one turn; bounded, each turn copies a chunk at most.
    raw->setReadBufferSize(kReadAheadBytes);

    net->begin();
    struct EndGuard {
        std::shared_ptr<Network> n;
        ~EndGuard() { n->end(); }
    } endGuard{net};

    // Our own timers: each records its kind before it aborts, so that the failure says which
    // wait ran out (an abort alone looks like a cancel).
    struct Watch {
        std::optional<ErrorKind> timedOut;
        std::unique_ptr<Timer> timer;
        bool connected = false;
        bool sent = false;
        bool sslErrors = false;
        bool tooLarge = false;
        QString sslText;
        // The answer's bytes, taken as they arrive: reading a long answer whole at the end
        // would touch all of its memory in one turn of the loop.
        QByteArray body;
    };
    auto watch = std::make_shared<Watch>();
    const auto connectTimeout = req->options.connectTimeout ? req->options.connectTimeout : base.connectTimeout;
    const auto sendTimeout = req->options.sendTimeout ? req->options.sendTimeout : base.sendTimeout;
    const auto receiveTimeout = req->options.receiveTimeout ? req->options.receiveTimeout : base.receiveTimeout;
    QPointer<QNetworkReply> guard(raw);
    auto arm = [watch, guard, &time](ErrorKind kind, std::optional<std::chrono::milliseconds> d) {
        watch->timer.reset();
        if (!d || d->count() <= 0)
            return;
        watch->timer = time.singleShot(*d, [watch, guard, kind] {
            watch->timedOut = kind;
            if (guard)
                QMetaObject::invokeMethod(guard.data(), &QNetworkReply::abort, Qt::QueuedConnection);
        });
    };
    auto onConnected = [watch, arm, sendTimeout, receiveTimeout, hasPayload = !payload.isEmpty()] {
        if (watch->connected)
            return;
        watch->connected = true;
        if (hasPayload && sendTimeout)
            arm(ErrorKind::sendTimeout, sendTimeout);
        else
            arm(ErrorKind::receiveTimeout, receiveTimeout);
    };
    auto onSent = [watch, arm, onConnected, receiveTimeout] {
        onConnected();
        if (watch->sent)
            return;
        watch->sent = true;
        arm(ErrorKind::receiveTimeout, receiveTimeout);
    };
    auto onData = [watch, arm, onSent, receiveTimeout, guard, boundedAnswer, bound] {
        onSent();
        arm(ErrorKind::receiveTimeout, receiveTimeout);
        if (!guard || watch->tooLarge)
            return;
        const QVariant length = guard->header(QNetworkRequest::ContentLengthHeader);
        if (boundedAnswer
            && ((length.isValid() && length.toLongLong() > bound)
                || watch->body.size() + guard->bytesAvailable() > bound)) {
            watch->tooLarge = true;
            watch->timer.reset();
            watch->body.clear();
            QMetaObject::invokeMethod(guard.data(), &QNetworkReply::abort, Qt::QueuedConnection);
            return;
        }
        // Room for an announced length, but never more than the bound (or 64 MiB) on its word.
        if (watch->body.isEmpty() && length.isValid() && length.toLongLong() > 0
            && length.toLongLong() <= std::max<qint64>(bound, 64 * 1024 * 1024))
            watch->body.reserve(qsizetype(length.toLongLong()));
        // Straight into the answer's buffer, without a copy of what the reply holds.
        const qint64 available = guard->bytesAvailable();
        if (available > 0) {
            const qsizetype at = watch->body.size();
            watch->body.resize(at + qsizetype(available));
            const qint64 got = guard->read(watch->body.data() + at, available);
            watch->body.resize(at + qsizetype(std::max<qint64>(0, got)));
        }
    };
    // The manager queues requests beyond its connections per host: waiting for a free one is
    // no connection attempt, so the connect time-out starts with the attempt. A request that
    // gets a kept-alive connection never attempts one and goes straight to sending. Until then
    // it is bounded by the waits that follow (sending its body, then the answer).
    std::optional<std::chrono::milliseconds> queuedBound;
    for (const auto& d : {!payload.isEmpty() ? sendTimeout : std::nullopt, receiveTimeout})
        if (d && d->count() > 0)
            queuedBound = queuedBound.value_or(std::chrono::milliseconds(0)) + *d;
    if (queuedBound)
        arm(ErrorKind::receiveTimeout, queuedBound);
    else
        arm(ErrorKind::connectionTimeout, connectTimeout);
    QObject::connect(raw, &QNetworkReply::socketStartedConnecting, raw, [watch, arm, connectTimeout] {
        if (!watch->connected)
            arm(ErrorKind::connectionTimeout, connectTimeout);
    });

    QObject::connect(raw, &QNetworkReply::encrypted, raw, onConnected);
    QObject::connect(raw, &QNetworkReply::requestSent, raw, onSent);
    QObject::connect(raw, &QNetworkReply::metaDataChanged, raw, onData);
    QObject::connect(raw, &QNetworkReply::readyRead, raw, onData);
    QObject::connect(raw, &QNetworkReply::sslErrors, raw, [watch](const QList<QSslError>& errors) {
        watch->sslErrors = !errors.isEmpty();
        QStringList texts;
        for (const auto& e : errors)
            texts << e.errorString();
        watch->sslText = texts.join(QStringLiteral("; "));
    });
    const auto onSendProgress = req->options.onSendProgress;
    QObject::connect(raw, &QNetworkReply::uploadProgress, raw,
                     [onSendProgress, onConnected](qint64 done, qint64 total) {
                         if (done > 0)
                             onConnected();
                         // A caller's progress callback must not throw into the event loop.
                         if (onSendProgress) {
                             try {
                                 onSendProgress(done, total);
                             } catch (...) {
                                 logCaught("http: a send progress callback");
                             }
                         }
                     });
    const auto onReceiveProgress = req->options.onReceiveProgress;
    if (onReceiveProgress)
        QObject::connect(raw, &QNetworkReply::downloadProgress, raw, [onReceiveProgress](qint64 done, qint64 total) {
            try {
                onReceiveProgress(done, total);
            } catch (...) {
                logCaught("http: a receive progress callback");
            }
        });

    std::optional<quint64> cancelId;
    if (req->options.cancelToken)
        cancelId = req->options.cancelToken->addListener([guard] {
            if (guard)
                QMetaObject::invokeMethod(guard.data(), &QNetworkReply::abort, Qt::QueuedConnection);
        });

    if (!raw->isFinished())
        co_await qCoro(raw).waitForFinished(std::chrono::milliseconds(-1));
    watch->timer.reset();
    raw->disconnect();
    if (cancelId)
        req->options.cancelToken->removeListener(*cancelId);

    const auto err = raw->error();
    const QVariant statusAttr = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const int status = statusAttr.isValid() ? statusAttr.toInt() : 0;
    // The status and headers of an answer whose body is not handed on.
    const auto headOnly = [&] {
        Response head;
        head.statusCode = status;
        head.statusMessage = raw->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
        for (const auto& [name, value] : raw->rawHeaderPairs())
            head.headers.set(name, value);
        head.request = req;
        return head;
    };
    if (watch->tooLarge)
        throw Error(ErrorKind::badResponse, req, QStringLiteral("the answer is larger than %1 bytes").arg(bound), {},
                    headOnly());
    // Below 400 the toolkit reports no error of the status's own: an error there means the body
    // did not arrive whole (it could not be decompressed, its chunks were malformed). What was
    // read is not the service's answer, and an empty one would pass for an empty list.
    if (status > 0 && status < 400 && err >= QNetworkReply::ContentAccessDenied) {
        const QString why = raw->errorString();
        throw Error(ErrorKind::badResponse, req, QStringLiteral("the answer could not be read: %1").arg(why),
                    ErrorCause{ErrorCause::Kind::other, why, {}, {}}, headOnly());
    }
    const bool httpLevel = status > 0 && err != QNetworkReply::OperationCanceledError
        && (err == QNetworkReply::NoError || err >= 200 || err == QNetworkReply::InsecureRedirectError
            || err == QNetworkReply::TooManyRedirectsError);
    if (!httpLevel) {
        if (err == QNetworkReply::OperationCanceledError) {
            if (watch->timedOut)
                throw Error(*watch->timedOut, req,
                            QStringLiteral("%1 after waiting").arg(errorKindName(*watch->timedOut)));
            const QString reason = req->options.cancelToken && req->options.cancelToken->isCancelled()
                ? req->options.cancelToken->reason()
                : QStringLiteral("cancelled");
            throw Error(ErrorKind::cancel, req, reason);
        }
        const ErrorKind kind = classifyNetworkError(err, watch->sslErrors);
        ErrorCause cause;
        cause.message = raw->errorString();
        if (err == QNetworkReply::SslHandshakeFailedError) {
            cause.kind = ErrorCause::Kind::tls;
            if (!watch->sslText.isEmpty())
                cause.message = watch->sslText;
        } else if (isProxyError(err)) {
            cause.kind = ErrorCause::Kind::other;
        } else if (kind == ErrorKind::connectionError || kind == ErrorKind::connectionTimeout) {
            cause.kind = ErrorCause::Kind::socket;
            cause.osMessage = osMessageOf(err);
        } else {
            cause.kind = ErrorCause::Kind::other;
        }
        throw Error(kind, req, cause.message, cause);
    }

    Response response;
    response.statusCode = status;
    response.statusMessage = raw->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    for (const auto& [name, value] : raw->rawHeaderPairs())
        response.headers.set(name, value);
    response.raw = std::move(watch->body);
    response.raw.append(raw->readAll());
    reply.reset(); // the reply's buffers go now, not with the answer's parse
    const ResponseType type = req->options.responseType.value_or(base.responseType);
    json::Bounds holds;
    holds.elements = std::max<qint64>(0, req->options.maxAnswerElements.value_or(bound / kAnswerBytesPerElement));
    holds.items = req->options.maxAnswerItems ? std::max<qint64>(0, *req->options.maxAnswerItems) : -1;
    BodyProblem problem = BodyProblem::none;
    std::optional<Json> decoded;
    if (response.raw.size() >= kParseAwayBytes) {
        // A long answer is parsed away from the event loop; the bytes are shared, not copied.
        const QByteArray bytes = response.raw;
        const Headers headers = response.headers;
        const auto parse = [bytes, headers, type, bound, holds] {
            BodyProblem p = BodyProblem::none;
            std::optional<Json> d = decodeBody(bytes, headers, type, bound, holds, p);
            return std::pair<std::optional<Json>, BodyProblem>(std::move(d), p);
        };
        std::pair<std::optional<Json>, BodyProblem> parsed = co_await onWorker(parse);
        decoded = std::move(parsed.first);
        problem = parsed.second;
    } else {
        decoded = decodeBody(response.raw, response.headers, type, bound, holds, problem);
    }
    response.request = req;
    if (!decoded) {
        // The failure carries the status and headers but no body, so callers show their usual text.
        if (problem == BodyProblem::tooLarge || problem == BodyProblem::tooMany)
            response.raw.clear();
        QString why;
        switch (problem) {
        case BodyProblem::tooLarge:
            why = QStringLiteral("the answer is larger than %1 bytes").arg(bound);
            break;
        case BodyProblem::tooMany:
            why = QStringLiteral("the answer holds more than %1 values or more than %2 entries in a list")
                      .arg(holds.elements)
                      .arg(holds.items);
            break;
        case BodyProblem::tooDeep:
        case BodyProblem::none:
            why = QStringLiteral("the answer nests deeper than %1 levels").arg(json::kMaxNesting);
            break;
        }
        throw Error(ErrorKind::badResponse, req, why, {}, response);
    }
    response.data = std::move(*decoded);
    co_return response;
}

} // namespace nalvo::http
