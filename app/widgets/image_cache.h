#pragma once

// The process's network image loader (memory and disk caches) for every view.

#include "libs/images/image_loader.h"
#include "libs/reactive/providers.h"

#include <memory>

namespace nalvo {

// Caches in "image_cache" under the instance's folder (the installed path provider's
// application-support folder), or under the data root before one is installed; tests override
// it with a loader on a temporary folder.
extern const Provider<std::shared_ptr<ImageLoader>> imageLoaderProvider;

} // namespace nalvo
