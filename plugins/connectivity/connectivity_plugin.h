#pragma once

// Network reachability and its changes over the channel "nalvo/connectivity"
// (docs/ARCHITECTURE.md). Without a network-information backend the plug-in answers
// "unknown" and sends no events. The backend is loaded by the first call on the channel;
// changes are sent from then on.

#include "plugins/common/plugin_support.h"

#include <QObject>

extern "C" NALVO_ENGINE_EXPORT void nalvo_connectivity_plugin_register(NalvoPluginRegistrarRef registrar);

namespace nalvo::plugins {

inline constexpr const char* kConnectivityPluginName = "connectivity_plugin";
inline constexpr const char* kConnectivityChannel = "nalvo/connectivity";

class ConnectivityPlugin final : public QObject {
public:
    ConnectivityPlugin(NalvoMessengerRef messenger, QObject* owner);

    // Loads the backend if no call has yet.
    bool hasBackend();
    // Sends the "changed" event with the current state.
    void publish();

private:
    void ensureBackend();

    channel::MethodChannel channel_;
    bool backendTried_ = false;
    bool backend_ = false;
};

} // namespace nalvo::plugins
