/*
 * Asks the engine for a registrar under each plug-in's name and passes it straight to that
 * plug-in's register function. EngineWindow calls this once its view controller has given an
 * engine and before it asks for the first frame, so the plug-ins are in place by then.
 */
#include "runner/win32/plugin_registration_win.h"

#include "plugins/win32/nalvo_plugins_win.h"

namespace nalvo::runner {

void RegisterPlugins(NalvoEngineRef engine)
{
    nalvo_connectivity_plugin_register(nalvo_engine_get_plugin_registrar(engine, NALVO_CONNECTIVITY_PLUGIN_NAME));
    nalvo_toast_plugin_register(nalvo_engine_get_plugin_registrar(engine, NALVO_TOAST_PLUGIN_NAME));
    nalvo_clipboard_plugin_register(nalvo_engine_get_plugin_registrar(engine, NALVO_CLIPBOARD_PLUGIN_NAME));
    nalvo_screen_info_plugin_register(nalvo_engine_get_plugin_registrar(engine, NALVO_SCREEN_INFO_PLUGIN_NAME));
    nalvo_url_launcher_plugin_register(nalvo_engine_get_plugin_registrar(engine, NALVO_URL_LAUNCHER_PLUGIN_NAME));
    nalvo_window_manager_plugin_register(nalvo_engine_get_plugin_registrar(engine, NALVO_WINDOW_MANAGER_PLUGIN_NAME));
    nalvo_taskbar_plugin_register(nalvo_engine_get_plugin_registrar(engine, NALVO_TASKBAR_PLUGIN_NAME));
}

} // namespace nalvo::runner
