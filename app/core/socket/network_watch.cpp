/*
 * Reports the kind of network connection through QNetworkInformation. subscribe loads the default
 * backend if needed and returns a QtSubscription, which listens to two change signals and passes
 * the current kind to the listener from the event loop. The first report is queued as well, so the
 * listener never runs inside subscribe.
 */
#include "core/socket/network_watch.h"

#include <QMetaObject>
#include <QNetworkInformation>
#include <QObject>
#include <QPointer>

namespace nalvo {

namespace {

QList<ConnectionKind> currentKinds(const QNetworkInformation& info)
{
    // Reachability goes first: a medium may still be named while the network is disconnected.
    if (info.reachability() == QNetworkInformation::Reachability::Disconnected)
        return {ConnectionKind::none};
    switch (info.transportMedium()) {
    case QNetworkInformation::TransportMedium::WiFi:
        return {ConnectionKind::wifi};
    case QNetworkInformation::TransportMedium::Ethernet:
        return {ConnectionKind::ethernet};
    case QNetworkInformation::TransportMedium::Cellular:
        return {ConnectionKind::mobile};
    case QNetworkInformation::TransportMedium::Bluetooth:
        return {ConnectionKind::bluetooth};
    default:
        return {ConnectionKind::other};
    }
}

class QtSubscription final : public QObject, public NetworkSubscription {
public:
    QtSubscription(QNetworkInformation* info, NetworkWatch::Listener listener)
        : info_(info), listener_(std::move(listener))
    {
        // Without a backend there is nothing to connect to, and the listener is never called.
        if (!info_)
            return;
        // Reachability and medium often change together: one delivery per loop turn.
        QObject::connect(info_, &QNetworkInformation::reachabilityChanged, this, [this] { schedule(); });
        QObject::connect(info_, &QNetworkInformation::transportMediumChanged, this, [this] { schedule(); });
        schedule();
    }

private:
    void schedule()
    {
        if (scheduled_)
            return;
        scheduled_ = true;
        // The queued call is bound to this object, so Qt drops it if the subscription is destroyed
        // first.
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Cleared before the listener runs, so that a change during the call queues
                // another report. The state is read here, not at the signal, and is therefore the
                // latest.
                scheduled_ = false;
                if (info_ && listener_)
                    listener_(currentKinds(*info_));
            },
            Qt::QueuedConnection);
    }

    QPointer<QNetworkInformation> info_;
    NetworkWatch::Listener listener_;
    bool scheduled_ = false;
};

class QtNetworkWatch final : public NetworkWatch {
public:
    std::unique_ptr<NetworkSubscription> subscribe(Listener listener) override
    {
        if (!QNetworkInformation::instance())
            QNetworkInformation::loadDefaultBackend();
        return std::make_unique<QtSubscription>(QNetworkInformation::instance(), std::move(listener));
    }
};

} // namespace

std::shared_ptr<NetworkWatch> platformNetworkWatch()
{
    return std::make_shared<QtNetworkWatch>();
}

} // namespace nalvo
