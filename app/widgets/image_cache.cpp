#include "widgets/image_cache.h"

#include "core/platform/path_provider.h"
#include "providers.h"

#include <QDir>

namespace nalvo {

const Provider<std::shared_ptr<ImageLoader>> imageLoaderProvider{[](Ref ref) {
    ImageLoaderOptions options;
    // The instance's own folder once start-up installed its paths; the data root before.
    QString base;
    if (auto paths = installedPathProvider()) {
        try {
            base = paths->getApplicationSupportPath();
        } catch (...) {
            base.clear();
        }
    }
    if (base.isEmpty())
        base = ref.read(dataRootProvider);
    options.cacheDir = QDir(base).filePath(QStringLiteral("image_cache"));
    options.time = &ref.read(serviceSettingsProvider).clock();
    return std::make_shared<ImageLoader>(options);
}};

} // namespace nalvo
