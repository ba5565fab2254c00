#pragma once

// The features' side of what the shared widgets read (widgets/widget_sources.h): overrides
// that replace the widgets' neutral defaults with the features' own providers. The client's
// root container starts with them; a test of the screens above the widgets starts with them too.

#include "libs/reactive/provider_container.h"

#include <vector>

namespace nalvo {

// The official ids from the friends list, the groups' member briefs, the friends list as the
// known people, the shell's link state.
std::vector<Override> widgetSourceOverrides();

} // namespace nalvo
