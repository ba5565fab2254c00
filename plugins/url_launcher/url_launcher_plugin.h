#pragma once

// Opening addresses with their default handler over the channel "nalvo/url_launcher"
// (docs/ARCHITECTURE.md).

#include "plugins/common/plugin_support.h"

#include <QObject>

extern "C" NALVO_ENGINE_EXPORT void nalvo_url_launcher_plugin_register(NalvoPluginRegistrarRef registrar);

namespace nalvo::plugins {

inline constexpr const char* kUrlLauncherPluginName = "url_launcher_plugin";
inline constexpr const char* kUrlLauncherChannel = "nalvo/url_launcher";

class UrlLauncherPlugin final : public QObject {
public:
    UrlLauncherPlugin(NalvoMessengerRef messenger, QObject* owner);

private:
    channel::MethodChannel channel_;
};

} // namespace nalvo::plugins
