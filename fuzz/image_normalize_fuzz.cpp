// The send-side normalisation of a picture the user picked (any file may be dropped in):
// byte 0 picks the file name's extension, the rest is the file. PNG, JPEG, GIF and WebP are
// kept byte for byte; anything else becomes PNG when it decodes, within the pixel bound, or
// stays as it was. The sizes are never negative and never beyond what a header may claim
// (a kept phone photo of 48 Mpx states its own size, past the decode bound).

#include "core/utils/image_normalize.h"
#include "libs/images/picture_limits.h"

#include <QCoreApplication>

#include <QCoro/QCoroTask>

#include <cstddef>
#include <cstdint>

using namespace nalvo;

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    static const char* const names[] = {"photo.png", "photo.jpg", "photo", "photo.bmp", "a.b.tiff", ".gif"};
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    const QString name = QString::fromLatin1(names[data[0] % 6]);
    const PreparedImage out = QCoro::waitFor(normalizeImageForSend(bytes, name));
    const auto ext = sniffImageExt(bytes);
    const bool kept = ext
        && (*ext == QLatin1String("png") || *ext == QLatin1String("jpg") || *ext == QLatin1String("gif")
            || *ext == QLatin1String("webp"));
    if (kept && out.bytes != bytes)
        __builtin_trap();
    if (!kept && out.bytes != bytes && sniffImageExt(out.bytes) != QStringLiteral("png"))
        __builtin_trap();
    if (out.width < 0 || out.height < 0
        || (out.width && !images::picturePixelsWithin(out.width, out.height, images::kMaxSourcePixels)))
        __builtin_trap();
    if (out.name.isEmpty())
        __builtin_trap();
    return 0;
}
