#pragma once

// Screens and the cursor over the channel "nalvo/screen" (docs/ARCHITECTURE.md).

#include "plugins/common/plugin_support.h"

extern "C" NALVO_ENGINE_EXPORT void nalvo_screen_info_plugin_register(NalvoPluginRegistrarRef registrar);

namespace nalvo::plugins {

inline constexpr const char* kScreenInfoPluginName = "screen_info_plugin";
inline constexpr const char* kScreenInfoChannel = "nalvo/screen";

} // namespace nalvo::plugins
