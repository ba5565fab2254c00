#pragma once

// The process's network image loader (memory and disk caches) for every view.

#include "libs/images/image_loader.h"
#include "libs/reactive/providers.h"

#include <memory>

namespace nalvo {

// Caches under "<data root>/image_cache"; start-up may override it with the instance's own
// folder, tests with a temporary one.
extern const Provider<std::shared_ptr<ImageLoader>> imageLoaderProvider;

} // namespace nalvo
