/*
 * Walks one constant table of names and register functions, both to hand the engine its plug-ins
 * and to list their names. Since both functions read the same table, the list matches what is
 * registered, and a plug-in is added by one new row.
 */
#include "runner/linux/plugin_registrant.h"

#include "plugins/clipboard/clipboard_plugin.h"
#include "plugins/connectivity/connectivity_plugin.h"
#include "plugins/notifier/notifier_plugin.h"
#include "plugins/screen_info/screen_info_plugin.h"
#include "plugins/taskbar/taskbar_plugin.h"
#include "plugins/url_launcher/url_launcher_plugin.h"
#include "plugins/window_manager/window_manager_plugin.h"

namespace nalvo::runner {

namespace {

struct Plugin {
    const char* name;
    NalvoPluginRegisterFunction registerWith;
};

// Row order is registration order. A name must stand beside its own register function, because the
// engine is asked for a registrar under that name.
const Plugin kPlugins[] = {
    {plugins::kConnectivityPluginName, &nalvo_connectivity_plugin_register},
    {plugins::kNotifierPluginName, &nalvo_notifier_plugin_register},
    {plugins::kClipboardPluginName, &nalvo_clipboard_plugin_register},
    {plugins::kScreenInfoPluginName, &nalvo_screen_info_plugin_register},
    {plugins::kUrlLauncherPluginName, &nalvo_url_launcher_plugin_register},
    {plugins::kWindowManagerPluginName, &nalvo_window_manager_plugin_register},
    {plugins::kTaskbarPluginName, &nalvo_taskbar_plugin_register},
};

} // namespace

void registerPlugins(NalvoEngineRef engine)
{
    for (const Plugin& p : kPlugins)
        p.registerWith(nalvo_engine_get_plugin_registrar(engine, p.name));
}

std::vector<std::string> pluginNames()
{
    std::vector<std::string> names;
    for (const Plugin& p : kPlugins)
        names.emplace_back(p.name);
    return names;
}

} // namespace nalvo::runner
