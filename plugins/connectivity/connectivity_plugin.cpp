/*
 * Reports the network's reachability and transport as a map of two strings, on request and
 * whenever either changes. Both channel methods first go through ensureBackend(), which makes one
 * attempt to load Qt's backend and hooks up its change signals. The answer and the "changed" event
 * are both built by state(), so they have the same shape.
 */
#include "plugins/connectivity/connectivity_plugin.h"

#include <QNetworkInformation>

namespace nalvo::plugins {

namespace {

const char* reachabilityName(QNetworkInformation::Reachability r)
{
    switch (r) {
    case QNetworkInformation::Reachability::Disconnected:
        return "disconnected";
    case QNetworkInformation::Reachability::Local:
        return "local";
    case QNetworkInformation::Reachability::Site:
        return "site";
    case QNetworkInformation::Reachability::Online:
        return "online";
    case QNetworkInformation::Reachability::Unknown:
        break;
    }
    // Unknown and any value without a case of its own end up here.
    return "unknown";
}

const char* transportName(QNetworkInformation::TransportMedium t)
{
    switch (t) {
    case QNetworkInformation::TransportMedium::Ethernet:
        return "ethernet";
    case QNetworkInformation::TransportMedium::Cellular:
        return "cellular";
    case QNetworkInformation::TransportMedium::WiFi:
        return "wifi";
    case QNetworkInformation::TransportMedium::Bluetooth:
        return "bluetooth";
    case QNetworkInformation::TransportMedium::Unknown:
        break;
    }
    return "unknown";
}

Value state()
{
    QNetworkInformation* info = QNetworkInformation::instance();
    // There is no instance until a backend is loaded, so the map keeps both its keys and says
    // "unknown" for each.
    if (!info)
        return ValueMap{{"reachability", Value("unknown")}, {"transport", Value("unknown")}};
    return ValueMap{{"reachability", Value(reachabilityName(info->reachability()))},
                    {"transport", Value(transportName(info->transportMedium()))}};
}

} // namespace

ConnectivityPlugin::ConnectivityPlugin(NalvoMessengerRef messenger, QObject* owner)
    : QObject(owner), channel_(messenger, kConnectivityChannel)
{
    channel_.setMethodCallHandler([this](const MethodCall& call, std::unique_ptr<MethodResult> result) {
        if (call.method == "check") {
            // Must come before state(), which would otherwise find no instance on the first call
            // and answer "unknown".
            ensureBackend();
            result->success(state());
        } else if (call.method == "hasBackend") {
            result->success(hasBackend());
        } else {
            result->notImplemented();
        }
    });
}

bool ConnectivityPlugin::hasBackend()
{
    ensureBackend();
    return backend_;
}

void ConnectivityPlugin::ensureBackend()
{
    // Loading the backend loads its plug-in and asks the system's network service over D-Bus:
    // done at the first call on the channel, not while the window's first frame waits.
    if (backendTried_)
        return;
    // Set before the attempt, so a failed load is not repeated and the signals are not connected
    // twice.
    backendTried_ = true;
    // An instance that already exists counts as a backend, and loading is then skipped.
    backend_ = QNetworkInformation::instance() != nullptr || QNetworkInformation::loadDefaultBackend();
    if (QNetworkInformation* info = QNetworkInformation::instance()) {
        // With this plug-in as the context object, the connections end when it is destroyed.
        connect(info, &QNetworkInformation::reachabilityChanged, this, [this] { publish(); });
        connect(info, &QNetworkInformation::transportMediumChanged, this, [this] { publish(); });
    }
}

void ConnectivityPlugin::publish()
{
    // Carries the whole state, so a change of both values can send two events.
    channel_.notify("changed", state());
}

} // namespace nalvo::plugins

extern "C" void nalvo_connectivity_plugin_register(NalvoPluginRegistrarRef registrar)
{
    using namespace nalvo::plugins;
    // Not leaked: the owner passed in is the QObject parent and deletes it.
    new ConnectivityPlugin(nalvo_plugin_registrar_get_messenger(registrar), pluginOwner(registrar));
}
