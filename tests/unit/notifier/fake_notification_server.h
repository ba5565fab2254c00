/*
 * Runs a session bus for one test and a scripted server on it, so that calls and signals travel
 * over real D-Bus. The bus has to exist first: tests open named connections through PrivateBus and
 * hand one to FakeServer, which holds the object path and service name for its lifetime. Incoming
 * calls go through handleMessage, which stores them in public vectors and replies, while the emit
 * methods send signals over the same connection. The server must be destroyed before its
 * connection and the bus.
 */
#pragma once

// A small freedesktop notification server for tests, on its own connection to a private
// session bus: it records every Notify and CloseNotification call and emits the server's
// ActionInvoked and NotificationClosed signals on demand.

#include "support/private_bus.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QStringList>
#include <QVariantMap>

#include <vector>

namespace nalvo::test {

inline const QString kService = QStringLiteral("org.freedesktop.Notifications");
inline const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
inline const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

// A private session bus with no activatable services, so no real server can answer.
class PrivateBus {
public:
    explicit PrivateBus(const QString& folder)
        : address_(QString::fromUtf8(test::startPrivateSessionBus(daemon_, folder)))
    {
    }
    ~PrivateBus()
    {
        daemon_.kill();
        daemon_.waitForFinished(5000);
    }
    QDBusConnection connect(const QString& name) { return QDBusConnection::connectToBus(address_, name); }
    const QString& address() const { return address_; }

private:
    // Declared before address_, whose initializer already uses it to start the bus.
    QProcess daemon_;
    QString address_;
};

// The fields follow the order of the eight Notify arguments, because handleMessage fills them by
// position.
struct NotifyCall {
    QString appName;
    uint replacesId = 0;
    QString appIcon;
    QString summary;
    QString body;
    QStringList actions;
    QVariantMap hints;
    int timeout = 0;
};

class FakeServer final : public QDBusVirtualObject {
public:
    FakeServer(QDBusConnection bus, QStringList capabilities)
        : bus_(std::move(bus)), capabilities_(std::move(capabilities))
    {
        // The object is registered before the name, so a client that sees the service also finds
        // the object.
        bus_.registerVirtualObject(kPath, this);
        bus_.registerService(kService);
    }
    ~FakeServer() override
    {
        bus_.unregisterService(kService);
        bus_.unregisterObject(kPath);
    }
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& m, const QDBusConnection& bus) override
    {
        const QList<QVariant> a = m.arguments();
        if (m.member() == QLatin1String("GetCapabilities"))
            return bus.send(m.createReply(capabilities_));
        if (m.member() == QLatin1String("Notify") && a.size() == 8) {
            // The hints arrive still marshalled, hence qdbus_cast; it keeps their D-Bus types,
            // which the tests check.
            NotifyCall c{a[0].toString(),
                         a[1].toUInt(),
                         a[2].toString(),
                         a[3].toString(),
                         a[4].toString(),
                         a[5].toStringList(),
                         qdbus_cast<QVariantMap>(a[6]),
                         a[7].toInt()};
            notifies.push_back(c);
            // A replacement keeps its number; new toasts get 41, 42 and so on.
            return bus.send(m.createReply(c.replacesId != 0 ? c.replacesId : nextId_++));
        }
        if (m.member() == QLatin1String("CloseNotification") && a.size() == 1) {
            closed.push_back(a[0].toUInt());
            bus.send(m.createReply());
            // Reason 3 is the specification's value for a close requested by a call. The reply
            // goes out before the signal.
            emitClosed(a[0].toUInt(), 3);
            return true;
        }
        // False makes QtDBus answer with an error.
        return false;
    }
    void emitClosed(uint id, uint reason)
    {
        QDBusMessage s = QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("NotificationClosed"));
        s << id << reason;
        bus_.send(s);
    }
    void emitAction(uint id, const QString& key)
    {
        QDBusMessage s = QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("ActionInvoked"));
        s << id << key;
        bus_.send(s);
    }

    std::vector<NotifyCall> notifies;
    std::vector<uint> closed;

private:
    QDBusConnection bus_;
    QStringList capabilities_;
    uint nextId_ = 41;
};

} // namespace nalvo::test
