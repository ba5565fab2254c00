#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

namespace nalvo {

// An image ready to send: its bytes, a file name whose extension matches them, and the size it
// shows at, its orientation applied (0 × 0 when the bytes are no picture).
struct PreparedImage {
    QByteArray bytes;
    QString name;
    int width = 0;
    int height = 0;
};

// The real format of image bytes by their signature: "png", "jpg", "gif", "webp", "bmp",
// "tiff", or none.
std::optional<QString> sniffImageExt(QByteArrayView bytes);

// Keeps PNG, JPEG, GIF and WebP exactly as they are (animations and JPEG quality untouched)
// and converts anything else to PNG on a worker thread; the name's extension is made to match
// the content. Bytes that no decoder reads come back unchanged under the unchanged name.
// Never fails.
QCoro::Task<PreparedImage> normalizeImageForSend(QByteArray bytes, QString name);

} // namespace nalvo
