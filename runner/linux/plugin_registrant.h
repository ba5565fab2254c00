#pragma once

#include "nalvo_engine.h"

#include <string>
#include <vector>

namespace nalvo::runner {

// Registers the Linux plug-ins with the engine in their fixed order: connectivity,
// desktop notifications, clipboard, screen information, URL launcher, window manager,
// taskbar. No result is looked at in between.
void registerPlugins(NalvoEngineRef engine);

// The registration names in that order.
std::vector<std::string> pluginNames();

} // namespace nalvo::runner
