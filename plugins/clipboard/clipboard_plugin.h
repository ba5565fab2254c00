#pragma once

// Reading the clipboard's image and files over the channel "nalvo/clipboard"
// (docs/ARCHITECTURE.md).

#include "plugins/common/plugin_support.h"

extern "C" NALVO_ENGINE_EXPORT void nalvo_clipboard_plugin_register(NalvoPluginRegistrarRef registrar);

namespace nalvo::plugins {

inline constexpr const char* kClipboardPluginName = "clipboard_plugin";
inline constexpr const char* kClipboardChannel = "nalvo/clipboard";

} // namespace nalvo::plugins
