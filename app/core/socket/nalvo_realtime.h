#pragma once

// One connection attempt of the realtime link: TLS, framing, authentication, heartbeats,
// sync and acknowledgements. Once closed it is never reused; the socket service makes a new
// one for every (re)connection.

#include "core/socket/live_message.h"
#include "core/socket/realtime_endpoint.h"
#include "libs/async/time_source.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QSslSocket;

namespace nalvo {

struct RealtimeCallbacks {
    std::function<void(const NalvoLiveMessage&)> onLiveMessage;
    std::function<void()> onAuthenticated;
    // Exactly once per link, however it ends.
    std::function<void(bool authRejected)> onClosed;
    // Every complete frame, before it is handled.
    std::function<void()> onFrame;
    std::function<void()> onFriendEvent;
    std::function<void(int count)> onResync;
};

// What the socket service needs of a link; lets its tests drive a link by hand.
class RealtimeLink {
public:
    virtual ~RealtimeLink() = default;
    virtual void start(const QString& accessToken) = 0;
    virtual void close() = 0;
    virtual void heartbeat() = 0;
    virtual bool isAuthenticated() const = 0;
    virtual bool isClosed() const = 0;
};

class NalvoRealtime final : public QObject, public RealtimeLink {
    Q_OBJECT
public:
    static constexpr quint32 kMaxFrame = 1'048'576;

    explicit NalvoRealtime(RealtimeCallbacks callbacks, TimeSource& time = TimeSource::system(),
                           RealtimeEndpoint endpoint = RealtimeEndpoint::fromBuild());
    ~NalvoRealtime() override;

    // Connects, authenticates and arms the authentication time-out. Never fails towards the
    // caller: every failure ends in close().
    void start(const QString& accessToken) override;
    void close() override;
    void heartbeat() override;
    bool isAuthenticated() const override { return authenticated_; }
    bool isClosed() const override { return closed_; }

    // Forgets the sync cursors of every account (at sign-out).
    static void resetSyncCursors();
    // The value of the last length-delimited field with that number.
    static std::optional<QByteArrayView> frameField(QByteArrayView bytes, quint64 number);
    // The number of the last length-delimited field numbered 10 or more; 0 when none.
    static quint64 envelopeKind(QByteArrayView bytes);
    // Both at once, in one pass: the kind and the value of the last field of that kind.
    struct Envelope {
        quint64 kind = 0;
        QByteArrayView payload;
    };
    static Envelope readEnvelope(QByteArrayView bytes);

private:
    void onEncrypted();
    void onReadyRead();
    void _send(const QByteArray& envelope);
    QByteArray _envelope(quint64 kind, const QByteArray& payload) const;
    static QString _uuid();
    static QString _accountOf(const QString& token);
    void _onData(QByteArrayView chunk);
    void _handle(QByteArrayView frame);
    void _onSyncResult(QByteArrayView payload);
    void _syncRequest(qint64 cursor);
    static bool _authFailed(QByteArrayView payload);
    qint64 _cursor() const;
    void _setCursor(qint64 cursor);

    friend struct NalvoRealtimeTestAccess;

    RealtimeCallbacks callbacks_;
    TimeSource& time_;
    RealtimeEndpoint endpoint_;
    QString token_;
    QPointer<QSslSocket> socket_;
    // The socket is kept (sends go out) only once the TLS session stands.
    bool kept_ = false;
    bool started_ = false;
    std::unique_ptr<Timer> connectTimer_;
    std::unique_ptr<Timer> authTimer_;
    std::unique_ptr<Timer> heartbeatTimer_;
    QByteArray buffer_;
    bool authenticated_ = false;
    bool closed_ = false;
    bool authRejected_ = false;
    int followUpPages_ = 0;
    QString accountKey_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace nalvo
