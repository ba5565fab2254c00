#pragma once

// Copying a chat image to the clipboard and saving it to disk. Both take the picture's bytes
// from the network image cache the bubbles fill (under the address's stable key), so an image
// already shown is never downloaded again.

#include "libs/reactive/providers.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace nalvo {

class ProviderContainer;

// What the system save dialog is asked for.
struct SaveFileRequest {
    QString title;
    QString filter;
    QString suggestedName;
    bool confirmOverwrite = true; // the dialog asks before an existing file is replaced
};

// The platform facilities behind the export; tests replace them.
struct ImageExportPlatform {
    // The chosen path, or none when the dialog was cancelled. Never blocks the loop.
    std::function<QCoro::Task<std::optional<QString>>(QWidget* context, SaveFileRequest request)> chooseSavePath;
    // True when the picture is on the clipboard.
    std::function<bool(const QByteArray& bytes)> copyImage;
};
extern const Provider<ImageExportPlatform> imageExportPlatformProvider;

// "png", "jpg", "gif" or "webp": the picture's own format, told by its bytes (a storage address
// seldom ends in one); for bytes of no such format, by what the address contains (in lower
// case), "jpg" when it contains none.
QString imageExtensionFor(const QByteArray& bytes, const QString& url);
// "image_" + the time in milliseconds since the epoch + "." + the extension.
QString proposedImageName(const QByteArray& bytes, const QString& url, qint64 nowMs);

// The picture's bytes from the cache (downloaded into it when missing); none on any failure.
QCoro::Task<std::optional<QByteArray>> _fetchImageBytes(ProviderContainer& providers, QString url);
// The saved file's path; none when nothing was saved (no bytes, cancelled, or the write
// failed). The file is replaced whole or not at all.
QCoro::Task<std::optional<QString>> _saveImageToDisk(ProviderContainer& providers, QPointer<QWidget> context,
                                                     QString url);
QCoro::Task<bool> _copyImageToClipboard(ProviderContainer& providers, QString url);

} // namespace nalvo
