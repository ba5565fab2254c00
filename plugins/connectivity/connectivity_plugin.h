#pragma once

// Network reachability and its changes over the channel "nalvo/connectivity"
// (docs/ARCHITECTURE.md). Without a network-information backend the plug-in answers
// "unknown" and sends no events.

#include "plugins/common/plugin_support.h"

#include <QObject>

extern "C" NALVO_ENGINE_EXPORT void nalvo_connectivity_plugin_register(NalvoPluginRegistrarRef registrar);

namespace nalvo::plugins {

inline constexpr const char* kConnectivityPluginName = "connectivity_plugin";
inline constexpr const char* kConnectivityChannel = "nalvo/connectivity";

class ConnectivityPlugin final : public QObject {
public:
    ConnectivityPlugin(NalvoMessengerRef messenger, QObject* owner);

    bool hasBackend() const { return backend_; }
    // Sends the "changed" event with the current state.
    void publish();

private:
    channel::MethodChannel channel_;
    bool backend_ = false;
};

} // namespace nalvo::plugins
