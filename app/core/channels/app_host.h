#pragma once

// What the engine handed to the application's entry point: the messenger over which every
// native service is reached, and the root view. Set once by the entry point.

#include "nalvo_engine.h"

class QWidget;

namespace nalvo {

void setAppHost(const NalvoAppHost* host);
// Null before the entry point ran (and in tests that do not set it).
NalvoMessengerRef appMessenger();
QWidget* appRootView();

} // namespace nalvo
