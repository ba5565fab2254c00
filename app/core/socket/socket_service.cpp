/*
 * Keeps one realtime link open for a session and turns its callbacks into queued Qt signals.
 * connect() and ensureConnected() start the timers and open a link through _open(); a lost link
 * goes through _scheduleReconnect() and _reconnectNow(), which may renew the token first and ends
 * in _open() again. The watchdog, the sync poll and network changes feed the same path.
 * Authentication, closing and live messages are checked against a link id, and suspended work
 * against generation_, so that results of a replaced link or an ended session are dropped. The
 * state has no locks and belongs to one thread.
 */
#include "core/socket/socket_service.h"
#include "libs/http/network_manager.h"
#include "libs/json/bounded_json.h"

#include "core/socket/jwt.h"
#include "libs/async/detach.h"
#include "libs/async/outcome.h"

#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QStringDecoder>
#include <QUrl>
#include <QCoro/QCoroSignal>

#include <coroutine>
#include <cstdio>

namespace nalvo {

using namespace std::chrono_literals;

namespace {

constexpr auto kWatchdogPeriod = 10s;
// Tested at watchdog ticks 10 s apart, so a silent link is replaced after roughly 45 to 55 s.
constexpr auto kIdleLimit = 45s;
constexpr auto kPollPeriod = 20s;
constexpr auto kPresencePeriod = 120s;
constexpr auto kReopenThrottle = 2s;
constexpr auto kProactiveWindow = 600s;
// Bounds the counter; the delay itself stops growing at attempts_ 4.
constexpr int kMaxAttempts = 6;

} // namespace

// One token refresh that every concurrent caller awaits; each waiter gets its own copy.
struct SocketService::RefreshFlight {
    bool done = false;
    std::optional<QString> result;
    std::vector<std::coroutine_handle<>> waiters;

    // Resumes the waiters inside this call, in the order they joined. done and result are set
    // first, because a resumed coroutine reads result straight away and a later co_await must pass
    // without suspending.
    void finish(std::optional<QString> value)
    {
        done = true;
        result = std::move(value);
        auto resume = std::move(waiters);
        for (auto h : resume)
            h.resume();
    }

    // Holds a plain pointer: the awaiting coroutine keeps the flight alive. (A temporary
    // awaiter with a non-trivial destructor is destroyed twice by GCC 12 in some forms.)
    struct Awaiter {
        RefreshFlight* flight;
        bool await_ready() const noexcept { return flight->done; }
        void await_suspend(std::coroutine_handle<> h) { flight->waiters.push_back(h); }
        std::optional<QString> await_resume() const { return flight->result; }
    };
};

SocketService::SocketService(TimeSource& time, RealtimeEndpoint endpoint, QObject* parent)
    : QObject(parent), time_(time), endpoint_(std::move(endpoint)), lastActivity_(time.monotonic())
{
    linkFactory_ = [this](RealtimeCallbacks callbacks) -> std::unique_ptr<RealtimeLink> {
        return std::make_unique<NalvoRealtime>(std::move(callbacks), time_, endpoint_);
    };
    attachmentLookup_ = [this](QString attachmentId, QString token) {
        return fetchAttachmentDownloadUrl(time_, endpoint_.origin, std::move(attachmentId), std::move(token));
    };
    log_ = [](const QString& line) {
        std::fputs((line.toUtf8() + '\n').constData(), stdout);
        std::fflush(stdout);
    };
}

// networkWatch_ is declared after networkSubscription_ and would be released before it by default,
// hence the explicit reset.
SocketService::~SocketService()
{
    // A subscription may refer to its watch.
    networkSubscription_.reset();
}

void SocketService::configure(SocketCallbacks callbacks)
{
    callbacks_ = std::move(callbacks);
}

std::optional<QString> SocketService::storedToken() const
{
    if (!callbacks_.tokenProvider)
        return std::nullopt;
    return callbacks_.tokenProvider();
}

void SocketService::log(const QString& line) const
{
    if (log_)
        log_(line);
}

// Queues an emitter on this object. Qt discards queued calls whose receiver is destroyed, which is
// why emitters may capture a plain this.
void SocketService::post(std::function<void()> emitter)
{
    if (disposed_)
        return;
    QMetaObject::invokeMethod(this, std::move(emitter), Qt::QueuedConnection);
}

void SocketService::requestResync()
{
    post([this] { Q_EMIT resyncSignal(); });
}

bool SocketService::isConnected() const
{
    return current_ && current_->isAuthenticated() && !current_->isClosed();
}

bool SocketService::isConnecting() const
{
    return !stopped_ && current_ && !current_->isClosed() && !current_->isAuthenticated();
}

void SocketService::retire(std::unique_ptr<RealtimeLink> link)
{
    // A link may be inside one of its own callbacks: destroy it on a later turn.
    retired_.push_back(std::move(link));
    // The first link of a batch schedules the clearing; others retired before that turn share it.
    // Two links retired in one turn are destroyed by a single queued call.
    if (retired_.size() == 1)
        QMetaObject::invokeMethod(
            this, [this] { retired_.clear(); }, Qt::QueuedConnection);
}

void SocketService::connect(const QString& accessToken)
{
    // Cleared before the rest, because _reportPresenceNow() does nothing while stopped_ is set.
    // The start methods keep a timer that is already running, so a repeated connect() does not
    // double them.
    stopped_ = false;
    attempts_ = 0;
    _startWatchdog();
    _startSyncPoll();
    _startPresenceReports();
    _startConnectivityMonitor();
    _open(accessToken);
}

void SocketService::_open(const QString& token)
{
    // Both clocks restart even when the token turns out empty: the throttle then counts this
    // attempt too, and a new link gets the full idle limit before the watchdog judges it.
    lastOpen_ = time_.monotonic();
    lastActivity_ = time_.monotonic();
    _closeSocket();
    if (token.isEmpty())
        return;

    // Ids start at 1, as 0 stands for no link. The callbacks below keep their own id, so a late
    // call from a replaced link fails isCurrent().
    const quint64 id = nextLinkId_++;
    QPointer<SocketService> self(this);
    RealtimeCallbacks cb;
    cb.onFrame = [self] {
        if (self)
            self->lastActivity_ = self->time_.monotonic();
    };
    cb.onAuthenticated = [self, id] {
        if (!self || !self->isCurrent(id))
            return;
        // The next loss starts again from the shortest delay.
        self->attempts_ = 0;
        // The token was good: no later reconnection refreshes it first on this account.
        self->refreshPending_ = false;
        self->lastActivity_ = self->time_.monotonic();
        self->log(QStringLiteral("[socket] 澜珀长连接已认证"));
        self->post([s = self.data()] { Q_EMIT s->connectionState(true); });
    };
    cb.onClosed = [self, id](bool authRejected) {
        if (!self || !self->isCurrent(id))
            return;
        // Moving the link out empties current_, so isConnected() is false from here on and the
        // watchdog sees a missing link. The link is still running this callback and must not be
        // destroyed here.
        self->retire(std::move(self->current_));
        self->log(QStringLiteral("[socket] 长连接断开 authRejected=")
                  + (authRejected ? QStringLiteral("true") : QStringLiteral("false")));
        self->post([s = self.data()] { Q_EMIT s->connectionState(false); });
        self->_scheduleReconnect(authRejected);
    };
    cb.onLiveMessage = [self, id, token](const NalvoLiveMessage& m) {
        if (!self || !self->isCurrent(id))
            return;
        // The coroutine takes the message by value, since it can outlive the callback's reference.
        // It also gets the token this link was opened with and the generation at arrival, not at
        // the end of the lookup.
        detach(self->_onLiveMessage(m, token, self->generation_), "socket: handling a live message");
    };
    cb.onFriendEvent = [self] {
        if (self)
            self->post([s = self.data()] { Q_EMIT s->friendEvents(); });
    };
    cb.onResync = [self](int) {
        if (self)
            self->requestResync();
    };

    // Stored together with its id before start(), because callbacks made from within start() are
    // accepted only if isCurrent(id) already holds.
    current_ = linkFactory_(std::move(cb));
    currentId_ = id;
    // start() may report a failure at once; the link is then no longer current, but alive.
    RealtimeLink* link = current_.get();
    link->start(token);
}

// Closes quietly: the link's onClosed is ignored, so neither connectionState(false) nor a
// reconnection comes from here. A caller that wants them must ask for them, as _forceReconnect()
// does.
void SocketService::_closeSocket()
{
    if (!current_)
        return;
    // Detached first, so that its onClosed finds it is no longer current.
    auto link = std::move(current_);
    currentId_ = 0;
    link->close();
    retire(std::move(link));
}

// Delivers one pushed message. The user's own message is not emitted but triggers a resync; a
// failed attachment lookup leaves the URL empty and the message still goes out.
QCoro::Task<> SocketService::_onLiveMessage(NalvoLiveMessage m, QString token, quint64 generation)
{
    QPointer<SocketService> self(this);
    try {
        const auto me = callbacks_.currentUserId ? callbacks_.currentUserId() : std::nullopt;
        if (me && !me->isEmpty() && m.senderId == *me) {
            requestResync();
            co_return;
        }
        QString url;
        if (!m.attachmentId.isEmpty()) {
            // A copy, so that the function object lives through the await even if the service is
            // destroyed or gets another lookup meanwhile.
            auto lookup = attachmentLookup_;
            std::exception_ptr failure;
            try {
                url = co_await lookup(m.attachmentId, token);
            } catch (...) {
                failure = std::current_exception();
            }
            if (failure)
                url.clear();
        }
        // self comes first, because after the await the members may be gone. The generation
        // catches a sign-out followed by a new connect(): stopped_ is false again, but a message
        // that arrived in generation 3 no longer matches 4.
        if (!self || disposed_ || stopped_ || generation_ != generation)
            co_return;
        const auto map = m.toClientMap(url, time_);
        // Queued before the revocation, so listeners receive the message itself first.
        post([this, map] { Q_EMIT messages(map); });
        if (m.isRevoked)
            post([this, id = m.id] { Q_EMIT revokedMessages(id); });
    } catch (...) {
        logCaught("socket: handling a pushed message");
    }
}

void SocketService::_scheduleReconnect(bool authRejected)
{
    if (stopped_)
        return;
    // Recorded before the timer check, so a refusal that arrives while a reconnection is already
    // waiting still makes that attempt refresh the token.
    if (authRejected)
        refreshPending_ = true;
    if (running(reconnectTimer_))
        return;
    // Doubles from 1 s: attempts_ 0, 1, 2, 3 give 1, 2, 4 and 8 s; from 4 on the shift gives 16 s,
    // clamped to 15 s.
    const qint64 delayMs = std::clamp<qint64>(1000LL << std::min(attempts_, 4), 1000, 15000);
    attempts_ = std::min(attempts_ + 1, kMaxAttempts);
    QPointer<SocketService> self(this);
    reconnectTimer_ = time_.singleShot(std::chrono::milliseconds(delayMs), [self, authRejected] {
        if (!self)
            return;
        const bool withRefresh = self->refreshPending_ || authRejected;
        // Taken over by this attempt; _reconnectNow() sets it again if the throttle stops it.
        self->refreshPending_ = false;
        detach(self->_reconnectNow(withRefresh, /*keepRefreshWhenThrottled=*/withRefresh), "socket: reconnecting");
    });
}

QCoro::Task<> SocketService::_reconnectNow(bool withRefresh, bool keepRefreshWhenThrottled)
{
    QPointer<SocketService> self(this);
    try {
        if (stopped_)
            co_return;
        // A throttled attempt is not rescheduled here; the watchdog or poll finds the link missing
        // and tries again. Example: a link refused 0.5 s after opening is retried 1 s later, at
        // 1.5 s, which is under 2 s; the refresh stays pending, and the next scheduled attempt
        // picks it up.
        if (lastOpen_ && time_.monotonic() - *lastOpen_ < kReopenThrottle) {
            // A refusal (or a poll tick without a link) usually comes within the throttle; the
            // attempt that follows must still refresh the token first. ensureConnected's own
            // refresh is not carried over: it would outlive the link that is opening now.
            if (keepRefreshWhenThrottled)
                refreshPending_ = true;
            co_return;
        }
        // Not reset: this may run inside the timer's own callback.
        if (reconnectTimer_)
            reconnectTimer_->cancel();
        // Read before the refresh as the fallback when that yields nothing.
        auto token = storedToken();
        if (withRefresh) {
            // A reconnection that began before a sign-out must not replace the next session's
            // link: the generation tells them apart even when connect() cleared stopped again.
            const quint64 generation = generation_;
            auto fresh = co_await _refreshToken();
            if (!self || stopped_ || generation_ != generation)
                co_return;
            if (fresh && !fresh->isEmpty())
                token = fresh;
        }
        // Without a token this still closes the old link and leaves none open.
        _open(token.value_or(QString()));
    } catch (...) {
        logCaught("socket: opening the connection");
    }
}

// Gives the refreshed token, or the stored one if refreshing fails, yields nothing or is not
// configured. Callers that arrive during a refresh join it instead of starting a second one.
QCoro::Task<std::optional<QString>> SocketService::_refreshToken()
{
    if (refreshInFlight_) {
        // The local copy keeps the flight alive: refreshInFlight_ is reset before the waiters are
        // resumed.
        const auto shared = refreshInFlight_;
        RefreshFlight::Awaiter joined{shared.get()};
        std::optional<QString> sharedResult = co_await joined;
        co_return sharedResult;
    }
    if (!callbacks_.requestTokenRefresh)
        co_return storedToken();

    auto flight = std::make_shared<RefreshFlight>();
    // Published before run starts, since a QCoro task runs at once up to its first suspension. If
    // the refresh finished within that call, a later assignment would leave a finished flight in
    // the slot.
    refreshInFlight_ = flight;
    // The lambda captures nothing and gets all it needs as parameters, which are copied into the
    // coroutine frame and outlive the closure. The refresh thus reaches finish() and wakes its
    // waiters even if the service is destroyed meanwhile.
    auto run = [](QPointer<SocketService> self, std::shared_ptr<RefreshFlight> flight,
                  std::function<QCoro::Task<std::optional<QString>>()> refresh,
                  std::function<std::optional<QString>()> provider) -> QCoro::Task<> {
        std::optional<QString> fresh;
        try {
            fresh = co_await refresh();
        } catch (...) {
            fresh.reset();
        }
        // Freed before finish(), so that a waiter asking for another refresh starts a new one
        // rather than joining this finished one.
        if (self && self->refreshInFlight_ == flight)
            self->refreshInFlight_.reset();
        if (!fresh || fresh->isEmpty()) {
            // The stored token as it stands now.
            const auto& p = self ? self->callbacks_.tokenProvider : provider;
            fresh = p ? p() : std::nullopt;
        }
        flight->finish(std::move(fresh));
    };
    detach(run(QPointer<SocketService>(this), flight, callbacks_.requestTokenRefresh, callbacks_.tokenProvider),
           "socket: refreshing the token");
    // Passes straight through if the refresh is already done. No member is touched after this
    // await, as the service may be gone by then.
    RefreshFlight::Awaiter finished{flight.get()};
    std::optional<QString> result = co_await finished;
    co_return result;
}

std::optional<std::chrono::seconds> SocketService::_jwtExpiry(const QString& token) const
{
    const auto claims = jwtClaims(token);
    if (!claims || !claims->is_object())
        return std::nullopt;
    const auto it = claims->find("exp");
    if (it == claims->end() || !it->is_number_integer())
        return std::nullopt;
    // Out-of-range claims are no expiry rather than a wrapped one.
    if (it->is_number_unsigned() && it->get<quint64>() > quint64(1) << 40)
        return std::nullopt;
    const qint64 seconds = it->get<qint64>();
    if (seconds < -(qint64(1) << 40) || seconds > (qint64(1) << 40))
        return std::nullopt;
    // Kept in seconds: the clock's own nanoseconds end in the year 2262.
    return std::chrono::seconds(seconds);
}

QCoro::Task<> SocketService::_maybeProactiveRefresh()
{
    try {
        if (!callbacks_.requestTokenRefresh)
            co_return;
        const auto token = storedToken().value_or(QString());
        if (token.isEmpty())
            co_return;
        const auto expiry = _jwtExpiry(token);
        const auto now = std::chrono::duration_cast<std::chrono::seconds>(time_.now().time_since_epoch());
        // An expired token gives a negative difference and is refreshed as well. With an expiry at
        // 1000 s, nothing happens at 300 s (700 left), but at 400 s (600 left) the refresh starts.
        // The open link is left as it is.
        if (!expiry || *expiry - now > kProactiveWindow)
            co_return;
        co_await _refreshToken();
    } catch (...) {
        logCaught("socket: refreshing the token ahead of its expiry");
    }
}

void SocketService::_reportPresenceNow()
{
    if (stopped_ || !callbacks_.reportPresence)
        return;
    detachStarted([&] { return callbacks_.reportPresence(); }, "socket: reporting presence");
}

void SocketService::_startPresenceReports()
{
    // Sent at once even when the timer is already running.
    _reportPresenceNow();
    if (running(presenceTimer_))
        return;
    QPointer<SocketService> self(this);
    presenceTimer_ = time_.every(kPresencePeriod, [self] {
        if (self)
            self->_reportPresenceNow();
    });
}

void SocketService::_startWatchdog()
{
    if (running(watchdogTimer_))
        return;
    QPointer<SocketService> self(this);
    watchdogTimer_ = time_.every(kWatchdogPeriod, [self] {
        if (!self || self->stopped_)
            return;
        // Catches the attempts that ended without a link, such as a throttled one or one without a
        // token. If a reconnection is already waiting, the call changes nothing.
        if (!self->current_) {
            self->_scheduleReconnect(false);
            return;
        }
        const auto idle = self->time_.monotonic() - self->lastActivity_;
        if (idle > kIdleLimit) {
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(idle).count();
            self->log(QStringLiteral("[socket] 链路疑似僵死(空闲%1s)，强制重连").arg(seconds));
            self->_forceReconnect();
        }
    });
}

// Silence says nothing about the token, so none is refreshed. The reopen throttle cannot stop this
// attempt: _open() sets both clocks, so an idle time above 45 s means the last opening is at least
// as old.
void SocketService::_forceReconnect()
{
    _closeSocket();
    post([this] { Q_EMIT connectionState(false); });
    detach(_reconnectNow(false), "socket: reconnecting");
}

void SocketService::_startSyncPoll()
{
    if (running(pollTimer_))
        return;
    QPointer<SocketService> self(this);
    pollTimer_ = time_.every(kPollPeriod, [self] {
        if (!self || self->stopped_)
            return;
        detach(self->_maybeProactiveRefresh(), "socket: refreshing the token ahead of its expiry");
        // The refresh callback can run within the call above and might destroy the service.
        if (!self)
            return;
        ++self->resyncTick_;
        // With a working link this is every third tick, about once a minute; without one it is
        // each tick, so that polling stands in for the missing pushes.
        if (!self->isConnected() || self->resyncTick_ % 3 == 0)
            self->requestResync();
        // Unlike the watchdog, this asks for a token refresh before reopening.
        if (!self->current_)
            self->_scheduleReconnect(true);
    });
}

void SocketService::_startConnectivityMonitor()
{
    if (networkSubscription_)
        return;
    if (!networkWatch_)
        networkWatch_ = platformNetworkWatch();
    QPointer<SocketService> self(this);
    networkSubscription_ = networkWatch_->subscribe([self](const QList<ConnectionKind>& kinds) {
        if (!self)
            return;
        // The first event after subscribing is swallowed whatever it reports. disconnect() clears
        // the flag along with the subscription, so the next subscription starts the same way.
        if (!self->networkEventSeen_) {
            self->networkEventSeen_ = true;
            return;
        }
        // Must precede ensureConnected(), which clears stopped_ and would bring a signed-out
        // session back.
        if (self->stopped_)
            return;
        // An empty list counts as offline, as does one holding nothing but none.
        const bool online =
            std::any_of(kinds.begin(), kinds.end(), [](ConnectionKind k) { return k != ConnectionKind::none; });
        if (!online)
            return;
        self->log(QStringLiteral("[socket] 网络恢复/变化，尝试重连并同步"));
        self->ensureConnected();
    });
}

// Clears stopped_ like connect(), but keeps a working link and merely probes it. A link still
// being opened does not count as connected: unless the throttle applies, it is replaced after the
// token refresh.
void SocketService::ensureConnected()
{
    stopped_ = false;
    _startWatchdog();
    _startSyncPoll();
    _startConnectivityMonitor();
    _reportPresenceNow();
    if (isConnected()) {
        detach(_maybeProactiveRefresh(), "socket: refreshing the token ahead of its expiry");
        current_->heartbeat();
        requestResync();
        return;
    }
    detach(_reconnectNow(true), "socket: reconnecting");
}

void SocketService::disconnect()
{
    stopped_ = true;
    // Invalidates work suspended in an await. stopped_ alone would not do, as the next connect()
    // clears it before that work resumes.
    ++generation_;
    NalvoRealtime::resetSyncCursors();
    refreshPending_ = false;
    networkEventSeen_ = false;
    reconnectTimer_.reset();
    watchdogTimer_.reset();
    pollTimer_.reset();
    presenceTimer_.reset();
    networkSubscription_.reset();
    _closeSocket();
}

void SocketService::dispose()
{
    disconnect();
    // Nothing sets this back, so post() drops whatever comes later.
    disposed_ = true;
}

// Each failure ends in the empty text: a refused id, a network error, a timeout, a status other
// than 200 or an unusable body. The strings are taken by value to outlive the caller's; time must
// outlive the call.
QCoro::Task<QString> fetchAttachmentDownloadUrl(TimeSource& time, QString origin, QString attachmentId,
                                                QString accessToken)
{
    QString result;
    // "." and ".." stay as they are when percent-encoded and would be resolved as dot
    // segments, sending the bearer token to another path: such an id has no URL.
    if (attachmentId.isEmpty() || attachmentId == QLatin1String(".") || attachmentId == QLatin1String(".."))
        co_return result;
    try {
        // Same-origin redirects only, no cookies, no cache.
        auto nam = http::makeNetworkManager();
        // Encoding keeps the id within one path segment: "a/b" becomes "a%2Fb".
        const QByteArray path = "/v1/attachments/" + QUrl::toPercentEncoding(attachmentId) + "/download";
        QNetworkRequest request(QUrl::fromEncoded(origin.toUtf8() + path, QUrl::StrictMode));
        request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
        request.setRawHeader("Authorization", "Bearer " + accessToken.toUtf8());
        QPointer<QNetworkReply> reply = nam->get(request);

        struct Progress {
            bool sent = false;
        };
        auto progress = std::make_shared<Progress>();
        QObject::connect(reply, &QNetworkReply::requestSent, reply, [progress] { progress->sent = true; });
        // The connection must stand within 8 s, the answer within 10 s.
        auto connectTimer = time.singleShot(8s, [reply, progress] {
            // Both limits count from the start of the request: one sent after 7 s has 3 s left for
            // its answer.
            if (reply && !progress->sent)
                reply->abort();
        });
        auto answerTimer = time.singleShot(10s, [reply] {
            if (reply)
                reply->abort();
        });
        // A reply that has already finished will not emit the signal again. abort() also finishes
        // the reply, with an error, so a timeout ends this wait and leaves the result empty.
        if (!reply->isFinished())
            co_await qCoro(reply.data(), &QNetworkReply::finished);
        connectTimer.reset();
        answerTimer.reset();
        if (reply && reply->error() == QNetworkReply::NoError
            && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200) {
            const QByteArray body = reply->readAll();
            QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            const QString text = utf8.decode(body);
            // Malformed UTF-8 rejects the whole body, instead of letting replacement characters
            // into the URL.
            if (!utf8.hasError()) {
                const auto json = json::parseBounded(text.toStdString());
                if (json.is_object()) {
                    const auto it = json.find("download_url");
                    // An integer is passed on as its digits, 42 as "42"; other types leave the
                    // result empty.
                    if (it != json.end() && it->is_string())
                        result = QString::fromStdString(it->get<std::string>());
                    else if (it != json.end() && it->is_number_integer())
                        result = QString::fromStdString(it->dump());
                }
            }
        }
    } catch (...) {
        result.clear();
    }
    co_return result;
}

} // namespace nalvo
