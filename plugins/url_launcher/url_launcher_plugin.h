#pragma once

// Opening addresses with their default handler over the channel "nalvo/url_launcher"
// (docs/ARCHITECTURE.md).

#include "plugins/common/plugin_support.h"

extern "C" NALVO_ENGINE_EXPORT void nalvo_url_launcher_plugin_register(NalvoPluginRegistrarRef registrar);

namespace nalvo::plugins {

inline constexpr const char* kUrlLauncherPluginName = "url_launcher_plugin";
inline constexpr const char* kUrlLauncherChannel = "nalvo/url_launcher";

} // namespace nalvo::plugins
