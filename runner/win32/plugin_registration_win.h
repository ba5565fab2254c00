#pragma once

#include "nalvo_engine.h"

namespace nalvo::runner {

// Registers the seven native plug-ins with the engine, in their fixed order.
void RegisterPlugins(NalvoEngineRef engine);

} // namespace nalvo::runner
