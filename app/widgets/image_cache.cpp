/*
 * Builds the shared image loader, giving it a disk folder under the data root and the clock from
 * the service settings.
 */
#include "widgets/image_cache.h"

#include "providers.h"

#include <QDir>

namespace nalvo {

const Provider<std::shared_ptr<ImageLoader>> imageLoaderProvider{[](Ref ref) {
    ImageLoaderOptions options;
    options.cacheDir = QDir(ref.read(dataRootProvider)).filePath(QStringLiteral("image_cache"));
    options.time = &ref.read(serviceSettingsProvider).clock();
    return std::make_shared<ImageLoader>(options);
}};

} // namespace nalvo
