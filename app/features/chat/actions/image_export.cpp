/*
 * Gets a chat picture's bytes through the image loader and either writes them to a file the user
 * picks or puts them on the clipboard. Both routes start with the same fetch, and the save and
 * clipboard steps come from a provider, so they can be replaced. Each exported coroutine turns an
 * exception into an empty or false result, so callers test the result and need no handler. The
 * container is held by reference across the waits and must outlive the tasks.
 */
#include "features/chat/actions/image_export.h"

#include "core/network/api_endpoints.h"
#include "core/platform/clipboard_image.h"
#include "libs/async/completion.h"
#include "libs/images/picture_formats.h"
#include "providers.h"
#include "widgets/file_dialogs.h"
#include "widgets/image_cache.h"
#include "libs/async/worker.h"

#include <QFileDialog>
#include <QSaveFile>

namespace nalvo {

namespace {

// The dialog opens window-modal with open(): the loop keeps running and the wait ends with
// its answer (or with the window going away).
QCoro::Task<std::optional<QString>> qtSavePath(QWidget* context, SaveFileRequest request)
{
    QWidget* window = context ? context->window() : nullptr;
    auto* dialog =
        makeFileDialog(window, request.title, request.suggestedName, request.filter, QStandardPaths::PicturesLocation);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setOption(QFileDialog::DontConfirmOverwrite, !request.confirmOverwrite);
    // The three handlers share this one result through their copies, and more than one can fire
    // for a dialog: a chosen file is followed later by the destruction. The first answer is the
    // one that must count.
    Completion<std::optional<QString>> chosen;
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [chosen](const QString& path) {
        chosen.complete(path.isEmpty() ? std::nullopt : std::optional(path));
    });
    QObject::connect(dialog, &QDialog::rejected, dialog, [chosen] { chosen.complete(std::nullopt); });
    // Covers a dialog deleted along with its window, which need not emit either signal above.
    // Without it the coroutine would stay suspended.
    QObject::connect(dialog, &QObject::destroyed, [chosen] { chosen.complete(std::nullopt); });
    dialog->open();
    std::optional<QString> path = co_await chosen.wait();
    co_return path;
}

bool writeWhole(const QString& path, const QByteArray& bytes)
{
    // Written beside the target and renamed over it: a failed write leaves the old file.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // A short count or -1 both mean the data is incomplete. Cancelling discards the temporary
    // file.
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    // The target is replaced only here, so a false result also covers a rename that failed.
    return file.commit();
}

} // namespace

const Provider<ImageExportPlatform> imageExportPlatformProvider{[](Ref) {
    return ImageExportPlatform{
        .chooseSavePath = qtSavePath,
        .copyImage = [](const QByteArray& bytes) { return copyImageToWindowsClipboard(bytes); },
    };
}};

// The bytes outrank the address: JPEG data behind an address containing ".png" gives "jpg". A
// recognised format without a case here falls through to the address test.
QString imageExtensionFor(const QByteArray& bytes, const QString& url)
{
    using images::PictureFormat;
    if (const auto format =
            images::sniffPictureFormat(std::string_view(bytes.constData(), std::size_t(bytes.size())))) {
        switch (*format) {
        case PictureFormat::png:
            return QStringLiteral("png");
        case PictureFormat::jpeg:
            return QStringLiteral("jpg");
        case PictureFormat::gif:
            return QStringLiteral("gif");
        case PictureFormat::webp:
            return QStringLiteral("webp");
        default:
            break;
        }
    }
    // The match may be anywhere in the address, so a query after the name does no harm:
    // "A.PNG?w=200" gives "png".
    const QString lower = url.toLower();
    if (lower.contains(QLatin1String(".png")))
        return QStringLiteral("png");
    if (lower.contains(QLatin1String(".gif")))
        return QStringLiteral("gif");
    if (lower.contains(QLatin1String(".webp")))
        return QStringLiteral("webp");
    return QStringLiteral("jpg");
}

// With PNG bytes and nowMs 1700000000000 the name is "image_1700000000000.png".
QString proposedImageName(const QByteArray& bytes, const QString& url, qint64 nowMs)
{
    return QStringLiteral("image_") + QString::number(nowMs) + QLatin1Char('.') + imageExtensionFor(bytes, url);
}

// The url is taken by value because a reference could dangle once the coroutine suspends. The
// shared pointer likewise keeps the loader alive during the download.
QCoro::Task<std::optional<QByteArray>> _fetchImageBytes(ProviderContainer& providers, QString url)
{
    try {
        std::shared_ptr<ImageLoader> loader = providers.read(imageLoaderProvider);
        const QUrl address(url);
        const QString key = stableImageCacheKey(url);
        QByteArray bytes = co_await loader->fileBytes(address, key);
        co_return std::optional<QByteArray>(bytes);
    } catch (...) {
        co_return std::nullopt;
    }
}

QCoro::Task<std::optional<QString>> _saveImageToDisk(ProviderContainer& providers, QPointer<QWidget> context,
                                                     QString url)
{
    try {
        const std::optional<QByteArray> bytes = co_await _fetchImageBytes(providers, url);
        // The widget may have been destroyed during the fetch, so it is tested only now, just
        // before it is needed as the dialog's parent.
        if (!bytes || bytes->isEmpty() || !context)
            co_return std::nullopt;
        const qint64 now = providers.read(serviceSettingsProvider).clock().nowMs();
        SaveFileRequest request{
            .title = QStringLiteral("保存图片"),
            .filter = QStringLiteral("所有文件 (*)"),
            .suggestedName = proposedImageName(*bytes, url, now),
            .confirmOverwrite = true,
        };
        // Held as a local so that the function object behind chooseSavePath lives until the dialog
        // has answered.
        const ImageExportPlatform platform = providers.read(imageExportPlatformProvider);
        const std::optional<QString> path = co_await platform.chooseSavePath(context.data(), request);
        if (!path || path->isEmpty())
            co_return std::nullopt;
        const QString target = *path;
        const QByteArray data = *bytes;
        // The lambda owns its path and bytes, so the worker thread never reads the coroutine's
        // locals. Copying the byte array only shares its buffer.
        auto write = [target, data] { return writeWhole(target, data); };
        const bool written = co_await onWorker(write);
        if (!written)
            co_return std::nullopt;
        co_return std::optional<QString>(target);
    } catch (...) {
        co_return std::nullopt;
    }
}

QCoro::Task<bool> _copyImageToClipboard(ProviderContainer& providers, QString url)
{
    try {
        const std::optional<QByteArray> bytes = co_await _fetchImageBytes(providers, url);
        // Empty bytes count as a failure, so the clipboard is left as it was.
        if (!bytes || bytes->isEmpty())
            co_return false;
        const ImageExportPlatform platform = providers.read(imageExportPlatformProvider);
        co_return platform.copyImage(*bytes);
    } catch (...) {
        co_return false;
    }
}

} // namespace nalvo
