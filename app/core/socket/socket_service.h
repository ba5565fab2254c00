#pragma once

// Keeps the signed-in session's realtime link alive and turns what arrives over it into five
// broadcast streams (Qt signals, each event delivered on a later turn of the event loop, so
// listeners connect directly; nalvo::Json is not registered for queued connections).
// connect()/disconnect() are the session's, and hide QObject's: qualify QObject::connect when
// wiring a listener to a SocketService from outside a QObject.

#include "core/socket/live_message.h"
#include "core/socket/nalvo_realtime.h"
#include "core/socket/network_watch.h"
#include "core/socket/realtime_endpoint.h"
#include "libs/async/time_source.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace nalvo {

// What the session gives the socket service; each may be left empty.
struct SocketCallbacks {
    // The stored access token at the moment of the call.
    std::function<std::optional<QString>()> tokenProvider;
    // Refreshes the access token and gives the new stored one.
    std::function<QCoro::Task<std::optional<QString>>()> requestTokenRefresh;
    // The signed-in user's id, to recognise the user's own messages coming back.
    std::function<std::optional<QString>()> currentUserId;
    // Reports the user as present; its failure is ignored.
    std::function<QCoro::Task<>()> reportPresence;
};

// The download URL of an attachment, or the empty text; never fails.
QCoro::Task<QString> fetchAttachmentDownloadUrl(TimeSource& time, QString origin, QString attachmentId,
                                                QString accessToken);

class SocketService final : public QObject {
    Q_OBJECT
public:
    using LinkFactory = std::function<std::unique_ptr<RealtimeLink>(RealtimeCallbacks)>;
    using AttachmentLookup = std::function<QCoro::Task<QString>(QString attachmentId, QString accessToken)>;

    explicit SocketService(TimeSource& time = TimeSource::system(),
                           RealtimeEndpoint endpoint = RealtimeEndpoint::fromBuild(), QObject* parent = nullptr);
    ~SocketService() override;

    void configure(SocketCallbacks callbacks);
    void connect(const QString& accessToken);
    void ensureConnected();
    void disconnect();
    // QObject's signal-wiring connect/disconnect share these names. Through this class only the
    // session's own are reachable: a call shaped like QObject's fails to compile here instead
    // of wiring or cutting signals by mistake (spell QObject::connect to wire a listener).
    template <typename A, typename B, typename... More>
    void connect(A&&, B&&, More&&...) = delete;
    template <typename A, typename... More>
    void disconnect(A&&, More&&...) = delete;
    template <typename A, typename... More>
    void disconnect(A&&, More&&...) const = delete;
    void dispose();
    bool isConnected() const;
    // A link is being opened and has not been accepted yet.
    bool isConnecting() const;
    void requestResync();

    // Seams for tests and for platforms without the defaults.
    void setLinkFactory(LinkFactory factory) { linkFactory_ = std::move(factory); }
    void setNetworkWatch(std::shared_ptr<NetworkWatch> watch) { networkWatch_ = std::move(watch); }
    void setAttachmentLookup(AttachmentLookup lookup) { attachmentLookup_ = std::move(lookup); }
    // Where the "[socket]" console lines go (standard output by default).
    void setLogSink(std::function<void(const QString&)> sink) { log_ = std::move(sink); }

Q_SIGNALS:
    void messages(const nalvo::Json& clientMap);
    void connectionState(bool connected);
    void revokedMessages(const QString& messageId);
    void resyncSignal();
    void friendEvents();

private:
    struct RefreshFlight;

    void _open(const QString& token);
    void _closeSocket();
    QCoro::Task<> _onLiveMessage(NalvoLiveMessage m, QString token, quint64 generation);
    void _scheduleReconnect(bool authRejected);
    // keepRefreshWhenThrottled: a refresh that was asked for (a refusal, a poll tick without a
    // link) stays pending when the reopen throttle stops this attempt.
    QCoro::Task<> _reconnectNow(bool withRefresh, bool keepRefreshWhenThrottled = false);
    QCoro::Task<std::optional<QString>> _refreshToken();
    QCoro::Task<> _maybeProactiveRefresh();
    // The token's "exp" as seconds since the epoch; none without a usable one.
    std::optional<std::chrono::seconds> _jwtExpiry(const QString& token) const;
    void _reportPresenceNow();
    void _startPresenceReports();
    void _startWatchdog();
    void _forceReconnect();
    void _startSyncPoll();
    void _startConnectivityMonitor();

    bool isCurrent(quint64 linkId) const { return current_ && currentId_ == linkId; }
    std::optional<QString> storedToken() const;
    void retire(std::unique_ptr<RealtimeLink> link);
    void post(std::function<void()> emitter);
    void log(const QString& line) const;
    static bool running(const std::unique_ptr<Timer>& t) { return t && t->active(); }

    TimeSource& time_;
    RealtimeEndpoint endpoint_;

    std::unique_ptr<RealtimeLink> current_;
    quint64 currentId_ = 0;
    quint64 nextLinkId_ = 1;
    std::unique_ptr<Timer> reconnectTimer_;
    std::unique_ptr<Timer> watchdogTimer_;
    std::unique_ptr<Timer> pollTimer_;
    std::unique_ptr<Timer> presenceTimer_;
    quint64 resyncTick_ = 0;
    std::chrono::steady_clock::time_point lastActivity_;
    SocketCallbacks callbacks_;
    bool stopped_ = false;
    quint64 generation_ = 0;
    int attempts_ = 0;
    std::shared_ptr<RefreshFlight> refreshInFlight_;
    bool refreshPending_ = false;
    std::optional<std::chrono::steady_clock::time_point> lastOpen_;
    bool networkEventSeen_ = false;
    std::unique_ptr<NetworkSubscription> networkSubscription_;
    bool disposed_ = false;

    LinkFactory linkFactory_;
    std::shared_ptr<NetworkWatch> networkWatch_;
    AttachmentLookup attachmentLookup_;
    std::function<void(const QString&)> log_;
    std::vector<std::unique_ptr<RealtimeLink>> retired_;
};

} // namespace nalvo
