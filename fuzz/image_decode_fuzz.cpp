// The image loader's decode of downloaded bytes. Bytes 0-3 give the wanted size (two 16-bit
// edges, each taken modulo 1024; 0 means the picture as stored), the rest is the picture. A
// decode either fails with ImageLoadError or gives exactly the wanted size, or (without one)
// a picture within the pixel bound. The bound is lowered here so that the fuzzer spends its
// time on the arithmetic and the readers rather than on filling large pictures.
//
// What the decode holds at its peak is counted too (every block of every library, by the
// sanitizer's allocator hooks): past the allocation bound is a finding, whatever the header
// claimed and however small the picture was asked for (a progressive JPEG's coefficients, a
// WebP's own plane). The seeds hold such pictures, and formats that must never be read (SVG,
// TIFF, ICO, TGA, XPM): those must fail.

#include "libs/images/image_loader.h"
#include "libs/images/picture_formats.h"

#include <QCoreApplication>

#include <atomic>
#include <cstddef>
#include <cstdint>

using namespace nalvo;

extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, std::size_t),
                                              void (*freeHook)(const volatile void*));
std::size_t __sanitizer_get_allocated_size(const volatile void* p);
int __sanitizer_get_ownership(const volatile void* p);
}

namespace {

std::atomic<std::int64_t> live{0};
std::atomic<std::int64_t> peak{0};

void onMalloc(const volatile void*, std::size_t size)
{
    const std::int64_t now = live.fetch_add(std::int64_t(size)) + std::int64_t(size);
    std::int64_t seen = peak.load();
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {}
}

void onFree(const volatile void* p)
{
    if (p && __sanitizer_get_ownership(p))
        live.fetch_sub(std::int64_t(__sanitizer_get_allocated_size(p)));
}

// Room beyond the bound for what is not the picture's: the reader's tables and small buffers.
constexpr std::int64_t kSlackBytes = 4 << 20;

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree);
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
    const std::int64_t start = live.load();
    peak.store(start);
    std::int64_t result = 0; // bytes of the picture decoded
    try {
        const QImage image = ImageLoader::decode(bytes, wanted, limits);
        result = image.sizeInBytes();
        if (image.isNull())
            __builtin_trap();
        if (wanted.isValid() ? image.size() != wanted : qint64(image.width()) * image.height() > limits.maxPixels)
            __builtin_trap();
        if (image.format() != QImage::Format_ARGB32_Premultiplied)
            __builtin_trap();
        // Read only as a format every receiver shows, by its signature.
        if (!images::pictureFormatWithin(std::string_view(bytes.constData(), std::size_t(bytes.size())),
                                         images::kShownFormats))
            __builtin_trap();
    } catch (const ImageLoadError&) {
    }
    // The reader within its bound; beside it only the loader's own copies of the result (brought
    // to the size asked, converted to the format it hands out).
    if (peak.load() - start > (std::int64_t(limits.allocationLimitMiB) << 20) + 2 * result + kSlackBytes)
        __builtin_trap();
    return 0;
}
