#pragma once

// The seven native plug-ins of the Windows runner: one DLL each, each exporting only its
// registration function. The runner imports them by name at link time, so a missing DLL
// stops the process from starting.

#include "nalvo_engine.h"

#if defined(NALVO_PLUGIN_BUILD)
#define NALVO_PLUGIN_EXPORT __declspec(dllexport)
#else
#define NALVO_PLUGIN_EXPORT __declspec(dllimport)
#endif

// Registration names, as each plug-in defines it for itself.
#define NALVO_CONNECTIVITY_PLUGIN_NAME "connectivity_plugin"
#define NALVO_TOAST_PLUGIN_NAME "toast_plugin"
#define NALVO_CLIPBOARD_PLUGIN_NAME "clipboard_plugin"
#define NALVO_SCREEN_INFO_PLUGIN_NAME "screen_info_plugin"
#define NALVO_URL_LAUNCHER_PLUGIN_NAME "url_launcher_plugin"
#define NALVO_WINDOW_MANAGER_PLUGIN_NAME "window_manager_plugin"
#define NALVO_TASKBAR_PLUGIN_NAME "taskbar_plugin"

#ifdef __cplusplus
extern "C" {
#endif

NALVO_PLUGIN_EXPORT void nalvo_connectivity_plugin_register(NalvoPluginRegistrarRef registrar);
NALVO_PLUGIN_EXPORT void nalvo_toast_plugin_register(NalvoPluginRegistrarRef registrar);
NALVO_PLUGIN_EXPORT void nalvo_clipboard_plugin_register(NalvoPluginRegistrarRef registrar);
NALVO_PLUGIN_EXPORT void nalvo_screen_info_plugin_register(NalvoPluginRegistrarRef registrar);
NALVO_PLUGIN_EXPORT void nalvo_url_launcher_plugin_register(NalvoPluginRegistrarRef registrar);
NALVO_PLUGIN_EXPORT void nalvo_window_manager_plugin_register(NalvoPluginRegistrarRef registrar);
NALVO_PLUGIN_EXPORT void nalvo_taskbar_plugin_register(NalvoPluginRegistrarRef registrar);

#ifdef __cplusplus
}
#endif
