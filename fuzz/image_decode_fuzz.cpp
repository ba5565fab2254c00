// The image loader's decode of downloaded bytes. Bytes 0-3 give the wanted size (two 16-bit
// edges, each taken modulo 1024; 0 means the picture as stored), the rest is the picture. A
// decode either fails with ImageLoadError or gives exactly the wanted size, or (without one)
// a picture within the pixel bound. The bound is lowered here so that the fuzzer spends its
// time on the arithmetic and the readers rather than on filling large pictures.

#include "libs/images/image_loader.h"

#include <QCoreApplication>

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
    if (size < 4)
        return 0;
    const int w = (data[0] | data[1] << 8) % 1024;
    const int h = (data[2] | data[3] << 8) % 1024;
    const QSize wanted = w && h ? QSize(w, h) : QSize();
    ImageLoaderOptions limits;
    limits.maxPixels = 4'000'000;
    limits.allocationLimitMiB = 64;
    const QByteArray bytes(reinterpret_cast<const char*>(data + 4), static_cast<qsizetype>(size - 4));
    try {
        const QImage image = ImageLoader::decode(bytes, wanted, limits);
        if (image.isNull())
            __builtin_trap();
        if (wanted.isValid() ? image.size() != wanted : qint64(image.width()) * image.height() > limits.maxPixels)
            __builtin_trap();
        if (image.format() != QImage::Format_ARGB32_Premultiplied)
            __builtin_trap();
    } catch (const ImageLoadError&) {
    }
    return 0;
}
