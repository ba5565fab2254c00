/*
 * Runs one TLS connection from connecting to closing. start opens the socket, onEncrypted sends
 * the token, and received bytes pass through onReadyRead to _onData, which cuts them into
 * length-prefixed frames for _handle. An accepted authentication starts the sync and the heartbeat
 * timer. Callbacks may close or even destroy the object, so code that goes on after one first
 * checks a weak_ptr to alive_, closed_ or both. The sync cursors sit in one static map without a
 * lock, so links belong on one thread.
 */
#include "core/socket/nalvo_realtime.h"

#include "core/socket/jwt.h"
#include "core/socket/proto.h"

#include <QHash>
#include <QRandomGenerator>
#include <QSslSocket>
#include <QtEndian>

#include <array>
#include <cstring>

namespace nalvo {

namespace {

// These kinds double as protobuf field numbers: an envelope carries its payload in the field
// numbered like its kind, so authentication goes out as field 31 and its result comes back as
// field 32.
constexpr quint64 kHeartbeat = 10;
constexpr quint64 kAuth = 31;
constexpr quint64 kAuthResult = 32;
constexpr quint64 kFriendEvent = 44;
constexpr quint64 kLiveMessage = 52;
constexpr quint64 kSyncRequest = 53;
constexpr quint64 kSyncResult = 54;
constexpr quint64 kAck = 55;
constexpr quint64 kSyncPageSize = 50;
// Counted after the first request: one authentication leads to at most 1 + 3 = 4 requests, for up
// to 4 * 50 = 200 entries.
constexpr int kMaxFollowUpPages = 3;

constexpr auto kConnectTimeout = std::chrono::seconds(10);
constexpr auto kAuthTimeout = std::chrono::seconds(12);
constexpr auto kHeartbeatPeriod = std::chrono::seconds(20);

// Class-wide: the cursors outlive every connection, so a reconnection resumes where the
// last one stopped.
QHash<QString, qint64>& cursors()
{
    static QHash<QString, qint64> map;
    return map;
}

// Callbacks are optional; calling an empty std::function would throw std::bad_function_call.
template <typename F, typename... A>
void call(const F& f, A&&... args)
{
    if (f)
        f(std::forward<A>(args)...);
}

} // namespace

NalvoRealtime::NalvoRealtime(RealtimeCallbacks callbacks, TimeSource& time, RealtimeEndpoint endpoint)
    : callbacks_(std::move(callbacks)), time_(time), endpoint_(std::move(endpoint))
{
}

NalvoRealtime::~NalvoRealtime()
{
    *alive_ = false;
    if (socket_) {
        // Detached before abort, which can emit disconnected: that would run close() and report
        // onClosed from an object under destruction.
        socket_->disconnect(this);
        socket_->abort();
        delete socket_.data();
    }
}

void NalvoRealtime::resetSyncCursors()
{
    cursors().clear();
}

qint64 NalvoRealtime::_cursor() const
{
    // 0 stands for an account without a cursor; _onSyncResult relies on this to recognise a first
    // sync.
    return cursors().value(accountKey_, 0);
}

void NalvoRealtime::_setCursor(qint64 cursor)
{
    if (!accountKey_.isEmpty())
        cursors().insert(accountKey_, cursor);
}

QString NalvoRealtime::_uuid()
{
    std::array<quint32, 4> words{};
    QRandomGenerator::system()->fillRange(words.data(), int(words.size()));
    std::array<quint8, 16> b{};
    std::memcpy(b.data(), words.data(), b.size());
    // Sets the version 4 and variant bits of a random UUID and keeps the other bits: a byte 6 of
    // 0xAB becomes 0x4B, a byte 8 of 0xFF becomes 0xBF.
    b[6] = quint8((b[6] & 0x0F) | 0x40);
    b[8] = quint8((b[8] & 0x3F) | 0x80);
    const auto hex = QByteArray(reinterpret_cast<const char*>(b.data()), int(b.size())).toHex();
    return QString::fromLatin1(hex.left(8) + '-' + hex.mid(8, 4) + '-' + hex.mid(12, 4) + '-' + hex.mid(16, 4) + '-'
                               + hex.mid(20, 12));
}

QString NalvoRealtime::_accountOf(const QString& token)
{
    // The account key is the token's "sub" claim. An unreadable token, or a "sub" that is missing,
    // empty or not a string, falls through to a random key.
    if (const auto claims = jwtClaims(token); claims && claims->is_object()) {
        const auto it = claims->find("sub");
        if (it != claims->end() && it->is_string() && !it->get<std::string>().empty())
            return QString::fromStdString(it->get<std::string>());
    }
    // Unknown account: a key of its own, so this connection shares no cursor.
    return _uuid();
}

void NalvoRealtime::start(const QString& accessToken)
{
    // A link starts once: a second start, or a start after close(), does nothing.
    if (started_ || closed_)
        return;
    started_ = true;
    token_ = accessToken;
    accountKey_ = _accountOf(accessToken);

    auto* socket = new QSslSocket(this);
    socket_ = socket;
    connect(socket, &QSslSocket::encrypted, this, &NalvoRealtime::onEncrypted);
    connect(socket, &QSslSocket::connected, this, [this] { connectTimer_.reset(); });
    connect(socket, &QSslSocket::readyRead, this, &NalvoRealtime::onReadyRead);
    // One failure can raise both this signal and disconnected; close() acts on the first and
    // ignores the other.
    connect(socket, &QAbstractSocket::errorOccurred, this, [this] { close(); });
    connect(socket, &QAbstractSocket::disconnected, this, [this] { close(); });
    // The timer callback holds only a weak_ptr, which expires with this object, so a late call
    // finds out before it touches a member.
    std::weak_ptr<bool> alive = alive_;
    connectTimer_ = time_.singleShot(kConnectTimeout, [this, alive] {
        if (alive.lock() && !closed_)
            close();
    });
    // The host is the peer name; the default configuration's trust and verification apply.
    socket->connectToHostEncrypted(endpoint_.host, endpoint_.port);
}

void NalvoRealtime::onEncrypted()
{
    if (closed_ || !socket_)
        return;
    connectTimer_.reset();
    socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // Has to come before the send below, because _send drops everything while kept_ is false.
    kept_ = true;

    ProtoWriter auth;
    auth.str(1, token_);
    _send(_envelope(kAuth, auth.toBytes()));
    // A failed write closes the link inside _send; arming the timer after that would leave it
    // running on a closed link.
    if (closed_)
        return;
    std::weak_ptr<bool> alive = alive_;
    authTimer_ = time_.singleShot(kAuthTimeout, [this, alive] {
        if (alive.lock() && !authenticated_ && !closed_)
            close();
    });
}

void NalvoRealtime::close()
{
    if (closed_)
        return;
    // Set before anything else, so that a nested call returns at once and onClosed is reported a
    // single time.
    closed_ = true;
    kept_ = false;
    connectTimer_.reset();
    authTimer_.reset();
    heartbeatTimer_.reset();
    buffer_.clear();
    if (auto* socket = socket_.data()) {
        // Cleared and detached before abort, whose signals would otherwise come back into this
        // object.
        socket_ = nullptr;
        socket->disconnect(this);
        socket->abort();
        // We may be inside one of its signals.
        socket->deleteLater();
    }
    // Comes last because the callback may destroy this object; no member is touched after it.
    call(callbacks_.onClosed, authRejected_);
}

void NalvoRealtime::heartbeat()
{
    // Callers need not know the state of the link: before the TLS session stands, or after
    // closing, nothing is sent.
    if (closed_ || !kept_)
        return;
    ProtoWriter w;
    w.uint(1, quint64(time_.nowMs()));
    _send(_envelope(kHeartbeat, w.toBytes()));
}

QByteArray NalvoRealtime::_envelope(quint64 kind, const QByteArray& payload) const
{
    ProtoWriter w;
    w.uint(1, 1);
    // Each envelope gets a fresh id and the time of its making; the payload goes into the field
    // numbered by kind, which is where readEnvelope looks for both.
    w.str(2, _uuid());
    w.uint(3, quint64(time_.nowMs()));
    w.bytes(kind, payload);
    return w.toBytes();
}

void NalvoRealtime::_send(const QByteArray& envelope)
{
    if (closed_ || !kept_ || !socket_)
        return;
    char header[4];
    // The prefix counts the envelope without itself, most significant byte first: 300 bytes give
    // 00 00 01 2C. A short write closes the link, since the peer could no longer tell where the
    // next frame starts.
    qToBigEndian(quint32(envelope.size()), header);
    if (socket_->write(header, 4) != 4 || socket_->write(envelope) != envelope.size())
        close();
}

void NalvoRealtime::onReadyRead()
{
    std::weak_ptr<bool> alive = alive_;
    // Qt does not emit readyRead recursively, so bytes that arrive while a chunk is being handled
    // are picked up by another turn of this loop.
    while (alive.lock() && !closed_ && socket_ && socket_->bytesAvailable() > 0) {
        const QByteArray chunk = socket_->readAll();
        _onData(chunk);
    }
}

void NalvoRealtime::_onData(QByteArrayView chunk)
{
    if (closed_)
        return;
    std::weak_ptr<bool> alive = alive_;
    buffer_.append(chunk.data(), chunk.size());
    // The frames below are views into this block, which nothing touches until the loop ends.
    const QByteArray data = std::exchange(buffer_, QByteArray());
    qsizetype p = 0;
    while (data.size() - p >= 4) {
        const quint32 n = qFromBigEndian<quint32>(data.constData() + p);
        // After an impossible length the next frame boundary cannot be found, so the link ends
        // instead of skipping. A length of exactly kMaxFrame is still accepted.
        if (n == 0 || n > kMaxFrame) {
            close();
            return;
        }
        // The frame is not complete yet. p still points at its length prefix, which is read again
        // when more bytes have come.
        if (quint64(data.size() - p - 4) < n)
            break;
        const QByteArrayView frame(data.constData() + p + 4, qsizetype(n));
        p += 4 + qsizetype(n);
        call(callbacks_.onFrame);
        if (!alive.lock() || closed_)
            return;
        // An unreadable authentication result is dropped as well; the authentication time-out then
        // ends the link. Exceptions thrown by callbacks that _handle runs are caught here too.
        try {
            _handle(frame);
        } catch (...) {
            // A frame that cannot be read is dropped; the link stays up.
        }
        if (!alive.lock() || closed_)
            return;
    }
    // Keeps the unfinished rest for the next chunk. With 10 bytes and a first length of 3, p ends
    // at 4 + 3 = 7 and the last 3 bytes stay.
    buffer_ = p == 0 ? data : data.sliced(p);
}

// The result is a view into the given bytes and lives no longer than they do. The whole input is
// walked even after a match, so damage further on still throws.
std::optional<QByteArrayView> NalvoRealtime::frameField(QByteArrayView bytes, quint64 number)
{
    ProtoReader r(bytes);
    std::optional<QByteArrayView> value;
    while (!r.atEnd()) {
        const auto t = r.tag();
        if (t.wireType == wire::kLengthDelimited) {
            const auto v = r.bytes();
            if (t.field == number)
                value = v;
        } else {
            r.skip(t.wireType);
        }
    }
    return value;
}

quint64 NalvoRealtime::envelopeKind(QByteArrayView bytes)
{
    ProtoReader r(bytes);
    quint64 kind = 0;
    while (!r.atEnd()) {
        const auto t = r.tag();
        if (t.wireType == wire::kLengthDelimited) {
            r.bytes();
            if (t.field >= 10)
                kind = t.field;
        } else {
            r.skip(t.wireType);
        }
    }
    return kind;
}

// The payload is a view into the frame, not a copy. Without a matching field the kind stays 0,
// which _handle ignores.
NalvoRealtime::Envelope NalvoRealtime::readEnvelope(QByteArrayView bytes)
{
    // The last length-delimited field numbered 10 or more is both the kind and its payload.
    ProtoReader r(bytes);
    Envelope e;
    while (!r.atEnd()) {
        const auto t = r.tag();
        if (t.wireType == wire::kLengthDelimited) {
            const auto v = r.bytes();
            if (t.field >= 10) {
                e.kind = t.field;
                e.payload = v;
            }
        } else {
            r.skip(t.wireType);
        }
    }
    return e;
}

// Refused means that a field 2 holds a nested message with a non-zero code or a text that is not
// blank. A field 2 with code 0 and an empty text does not count, and one refusal among several is
// enough.
bool NalvoRealtime::_authFailed(QByteArrayView payload)
{
    ProtoReader r(payload);
    bool refused = false;
    while (!r.atEnd()) {
        const auto t = r.tag();
        if (t.field != 2 || t.wireType != wire::kLengthDelimited) {
            r.skip(t.wireType);
            continue;
        }
        ProtoReader e(r.bytes());
        quint64 code = 0;
        QString message;
        while (!e.atEnd()) {
            const auto et = e.tag();
            if (et.field == 1 && et.wireType == wire::kVarint)
                code = e.varint();
            else if (et.field == 2 && et.wireType == wire::kLengthDelimited)
                message = protoText(e.bytes());
            else
                e.skip(et.wireType);
        }
        if (code != 0 || !message.trimmed().isEmpty())
            refused = true;
    }
    return refused;
}

void NalvoRealtime::_handle(QByteArrayView frame)
{
    const auto [kind, payload] = readEnvelope(frame);
    std::weak_ptr<bool> alive = alive_;
    switch (kind) {
    case kAuthResult:
        if (_authFailed(payload)) {
            // Set before close(), which hands it to onClosed.
            authRejected_ = true;
            close();
            return;
        }
        authenticated_ = true;
        authTimer_.reset();
        // Each successful authentication gets a new allowance of follow-up pages.
        followUpPages_ = 0;
        _syncRequest(_cursor());
        // The sync request may have failed to send and closed the link; no heartbeat timer may
        // start after that.
        if (closed_)
            return;
        heartbeatTimer_ = time_.every(kHeartbeatPeriod, [this, alive] {
            if (alive.lock())
                heartbeat();
        });
        call(callbacks_.onAuthenticated);
        return;
    case kFriendEvent:
        call(callbacks_.onFriendEvent);
        return;
    case kLiveMessage: {
        const auto m = NalvoLiveMessage::parse(payload);
        call(callbacks_.onLiveMessage, m);
        // Only destruction has to be checked here, as _send does nothing on a closed link. The
        // acknowledgement follows the callback, so a message whose callback throws is not
        // acknowledged.
        if (!alive.lock())
            return;
        if (!m.conversationId.isEmpty() && !m.id.isEmpty()) {
            ProtoWriter ack;
            ack.str(1, m.conversationId);
            ack.str(2, m.id);
            ack.uint(3, 1);
            _send(_envelope(kAck, ack.toBytes()));
        }
        return;
    }
    case kSyncResult:
        _onSyncResult(payload);
        return;
    default:
        return;
    }
}

void NalvoRealtime::_syncRequest(qint64 cursor)
{
    ProtoWriter w;
    w.uint(1, quint64(cursor));
    w.uint(2, kSyncPageSize);
    _send(_envelope(kSyncRequest, w.toBytes()));
}

void NalvoRealtime::_onSyncResult(QByteArrayView payload)
{
    ProtoReader r(payload);
    qint64 cursor = 0;
    bool hasMore = false;
    int items = 0;
    while (!r.atEnd()) {
        const auto t = r.tag();
        if (t.field == 1 && t.wireType == wire::kVarint)
            cursor = qint64(r.varint());
        else if (t.field == 2 && t.wireType == wire::kVarint)
            hasMore = r.varint() != 0;
        else if (t.field == 3 && t.wireType == wire::kLengthDelimited) {
            // The entries are counted, not decoded; onResync passes on their number alone.
            r.bytes();
            ++items;
        } else
            r.skip(t.wireType);
    }
    // Read before it is overwritten, because the test below needs the old value. With 120 stored,
    // a result with cursor 170 and 50 entries reports onResync(50); with 0 stored, the same result
    // reports nothing.
    const qint64 previous = _cursor();
    if (cursor > 0)
        _setCursor(cursor);
    std::weak_ptr<bool> alive = alive_;
    if (items > 0 && previous != 0) {
        call(callbacks_.onResync, items);
        if (!alive.lock() || closed_)
            return;
    }
    // A further page needs a positive cursor to continue from; without one the same request would
    // be repeated.
    if (hasMore && cursor > 0 && followUpPages_ < kMaxFollowUpPages) {
        ++followUpPages_;
        _syncRequest(cursor);
    }
}

} // namespace nalvo
