#include "core/utils/image_normalize.h"

#include "libs/images/picture_decode.h"

#include <QBuffer>
#include <QImage>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

namespace nalvo {

namespace {

// Decodes the other raster formats a picked picture may be (never by whatever plug-in claims the
// bytes: a vector document renamed as a picture would be drawn with files of this machine) and
// encodes PNG. Runs on a worker: it touches nothing but its own copy of the bytes. The picture
// bound holds, so a header that claims absurd dimensions is refused rather than allocated.
std::optional<QByteArray> toPng(const QByteArray& bytes)
{
    try {
        const QImage image =
            images::decodeOutsidePicture(bytes, images::PictureFormat::bmp | images::PictureFormat::tiff);
        if (image.isNull())
            return std::nullopt;
        QByteArray out;
        QBuffer buffer(&out);
        if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG"))
            return std::nullopt;
        buffer.close();
        return QByteArray(out.constData(), out.size());
    } catch (...) {
        return std::nullopt;
    }
}

QString baseName(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? name : name.left(dot);
}

bool startsWith(QByteArrayView bytes, const char* sig, qsizetype n, qsizetype at = 0)
{
    return bytes.size() >= at + n && bytes.sliced(at, n) == QByteArrayView(sig, n);
}

} // namespace

std::optional<QString> sniffImageExt(QByteArrayView b)
{
    const auto byte = [&](qsizetype i) { return static_cast<unsigned char>(b[i]); };
    if (b.size() >= 8 && byte(0) == 137 && startsWith(b, "PNG", 3, 1))
        return QStringLiteral("png");
    if (b.size() >= 3 && byte(0) == 255 && byte(1) == 216 && byte(2) == 255)
        return QStringLiteral("jpg");
    if (b.size() >= 6 && startsWith(b, "GIF", 3))
        return QStringLiteral("gif");
    if (b.size() >= 12 && startsWith(b, "RIFF", 4) && startsWith(b, "WEBP", 4, 8))
        return QStringLiteral("webp");
    if (b.size() >= 2 && startsWith(b, "BM", 2))
        return QStringLiteral("bmp");
    if (b.size() >= 4 && (startsWith(b, "II*", 3) || (startsWith(b, "MM", 2) && b[3] == '*')))
        return QStringLiteral("tiff");
    return std::nullopt;
}

QCoro::Task<PreparedImage> normalizeImageForSend(QByteArray bytes, QString name)
{
    PreparedImage result{bytes, name, 0, 0};
    const auto ext = sniffImageExt(bytes);
    if (ext
        && (*ext == QLatin1String("png") || *ext == QLatin1String("jpg") || *ext == QLatin1String("gif")
            || *ext == QLatin1String("webp"))) {
        result.name = baseName(name) + QLatin1Char('.') + *ext;
    } else {
        // The worker gets its own deep copy: nothing is shared with the event loop's thread.
        // (The future is its own statement: temporaries inside a co_await expression are
        // destroyed twice by GCC 12.)
        const QByteArray input(bytes.constData(), bytes.size());
        QFuture<std::optional<QByteArray>> conversion = QtConcurrent::run(toPng, input);
        const std::optional<QByteArray> png = co_await conversion;
        if (png) {
            result.bytes = *png;
            result.name = baseName(name) + QStringLiteral(".png");
        }
    }
    // The size the picture shows at, as its header states it (a phone photo's orientation
    // applied: a portrait stored sideways is described as a portrait); nothing is decoded.
    if (const auto shown = images::shownPictureSize(result.bytes)) {
        result.width = shown->width();
        result.height = shown->height();
    }
    co_return result;
}

} // namespace nalvo
