#pragma once

// Screens and the cursor over the channel "nalvo/screen" (docs/ARCHITECTURE.md).

#include "plugins/common/plugin_support.h"

#include <QObject>

extern "C" NALVO_ENGINE_EXPORT void nalvo_screen_info_plugin_register(NalvoPluginRegistrarRef registrar);

namespace nalvo::plugins {

inline constexpr const char* kScreenInfoPluginName = "screen_info_plugin";
inline constexpr const char* kScreenInfoChannel = "nalvo/screen";

class ScreenInfoPlugin final : public QObject {
public:
    ScreenInfoPlugin(NalvoMessengerRef messenger, QObject* owner);

private:
    channel::MethodChannel channel_;
};

} // namespace nalvo::plugins
