#include "libs/images/image_loader.h"
#include "libs/images/picture_decode.h"
#include "support/hostile_pictures.h"
#include "support/peak_heap.h"
#include "support/phone_photos.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QImage>
#include <QPainter>
#include <QtEndian>

#include <gtest/gtest.h>

namespace nalvo {
namespace {

QByteArray png(const QImage& image)
{
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out;
}

quint32 crc32(const QByteArray& data)
{
    quint32 c = 0xFFFFFFFFu;
    for (char ch : data) {
        c ^= static_cast<quint8>(ch);
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return c ^ 0xFFFFFFFFu;
}

QByteArray be32(quint32 v)
{
    QByteArray b(4, '\0');
    qToBigEndian(v, b.data());
    return b;
}

// A PNG whose header claims width × height and whose data is a few bytes: what a hostile
// server sends to make a client allocate gigabytes.
QByteArray pngClaiming(quint32 width, quint32 height)
{
    QByteArray ihdr = QByteArray("IHDR") + be32(width) + be32(height) + QByteArray("\x08\x06\x00\x00\x00", 5);
    QByteArray idat = QByteArray("IDAT") + QByteArray::fromHex("789c030000000001");
    QByteArray iend = QByteArray("IEND");
    auto chunk = [](const QByteArray& typeAndData) {
        return be32(typeAndData.size() - 4) + typeAndData + be32(crc32(typeAndData));
    };
    return QByteArray::fromHex("89504e470d0a1a0a") + chunk(ihdr) + chunk(idat) + chunk(iend);
}

TEST(ImageDecode, CoversTheRequestedSizeKeepingTheMiddle)
{
    QImage wide(200, 100, QImage::Format_RGB32);
    wide.fill(Qt::red);
    {
        QPainter p(&wide);
        p.fillRect(90, 0, 20, 100, Qt::green); // the middle stripe survives the crop
    }
    const QImage out = ImageLoader::decode(png(wide), QSize(50, 50), {});
    EXPECT_EQ(out.size(), QSize(50, 50));
    EXPECT_EQ(QColor(out.pixel(25, 25)), QColor(Qt::green));
    EXPECT_EQ(QColor(out.pixel(2, 25)), QColor(Qt::red)); // cropped: 50 of 100 columns are left

    const QImage natural = ImageLoader::decode(png(wide), QSize(), {});
    EXPECT_EQ(natural.size(), QSize(200, 100));
}

TEST(ImageDecode, HostileOrBrokenInputIsRefusedQuickly)
{
    struct Case {
        const char* name;
        QByteArray bytes;
        QSize size;
    };
    const Case cases[] = {
        {"claims 100000 x 100000", pngClaiming(100000, 100000), QSize(64, 64)},
        {"claims 100000 x 100000, natural size", pngClaiming(100000, 100000), QSize()},
        {"claims 30000 x 1, scaled up past the limit", pngClaiming(30000, 1), QSize(2000, 2000)},
        {"not an image", QByteArray("<html>404</html>"), QSize(64, 64)},
        {"empty", QByteArray(), QSize(64, 64)},
        {"truncated", png(QImage(64, 64, QImage::Format_RGB32)).left(60), QSize(32, 32)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QElapsedTimer t;
        t.start();
        EXPECT_THROW(ImageLoader::decode(c.bytes, c.size, {}), ImageLoadError);
        EXPECT_LT(t.elapsed(), 2000);
    }
}

// A picture within the pixel bound can still need a scaled size past int to cover the wanted
// size (1 × 1 million at 2200 × 2200 is 2200 × 2.2e9): refused as too large on the header,
// never wrapped round into a small size and decoded.
TEST(ImageDecode, AScaledSizePastTheIntRangeIsRefusedAsTooLarge)
{
    const struct {
        quint32 width, height;
        QSize wanted;
    } cases[] = {
        {1, 1'000'000, QSize(2200, 2200)}, // 2200 × 2.2e9
        {1'000'000, 1, QSize(1, 3000)}, // 3e9 × 3000
        {1, 1'000'000, QSize(3000, 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        try {
            ImageLoader::decode(pngClaiming(c.width, c.height), c.wanted, {});
            ADD_FAILURE() << "decoded";
        } catch (const ImageLoadError& e) {
            EXPECT_STREQ(e.what(), "image too large");
        }
    }
}

// Found by fuzzing: this GIF's header gives its first frame's size, but it decodes at its
// logical screen, 64519 × 258. The bound holds for what is decoded, not only for the header.
TEST(ImageDecode, APictureDecodedLargerThanItsHeaderSaysIsRefused)
{
    const QByteArray gif = QByteArray::fromHex("47494638396107fc02010000002c000021d2000a1e0000004000");
    ImageLoaderOptions limits;
    limits.maxPixels = 1'000'000;
    try {
        const QImage image = ImageLoader::decode(gif, QSize(), limits);
        ADD_FAILURE() << "decoded at " << image.width() << " x " << image.height();
    } catch (const ImageLoadError& e) {
        EXPECT_STREQ(e.what(), "image too large");
    }
}

// Pictures as phones write them: a portrait stored sideways shows upright at every size asked
// for (its aspect and its content), and a 48 Mpx photo decodes scaled down, never whole; a
// picture bomb is still refused.
TEST(ImageDecode, PhonePhotosShowAsTakenAndBigOnesDecodeScaledDown)
{
    const test::PhonePhotos photos;
    ASSERT_TRUE(photos.error().isEmpty()) << photos.error().toStdString();
    const auto colour = [](const QImage& image, double x, double y) {
        return QColor(image.pixel(int(x * (image.width() - 1)), int(y * (image.height() - 1))));
    };
    const auto near = [](QColor a, QColor b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) < 60;
    };
    const QColor red(230, 20, 20), blue(20, 40, 230), yellow(240, 220, 20);
    struct Case {
        const char* file;
        QSize wanted;
        ImageFit fit;
        QSize expected; // empty: refused as too large
    };
    const Case cases[] = {
        {"portrait6.jpg", QSize(225, 300), ImageFit::cover, QSize(225, 300)}, // the bubble of a 3:4 portrait
        {"portrait8.jpg", QSize(225, 300), ImageFit::cover, QSize(225, 300)},
        {"portrait6.jpg", QSize(), ImageFit::cover, QSize(1512, 2016)},
        {"portrait8.jpg", QSize(1000, 1000), ImageFit::within, QSize(750, 1000)}, // the viewer
        {"photo48.jpg", QSize(480, 360), ImageFit::cover, QSize(480, 360)},
        {"photo48.jpg", QSize(3840, 2160), ImageFit::within, QSize(2880, 2160)},
        {"photo48.jpg", QSize(), ImageFit::cover, QSize()}, // whole, it would be 192 MB
        {"bomb.jpg", QSize(240, 240), ImageFit::cover, QSize()},
        {"bomb.jpg", QSize(240, 240), ImageFit::within, QSize()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.file << " at " << c.wanted.width() << "x" << c.wanted.height());
        const QByteArray bytes = photos.bytes(QString::fromLatin1(c.file));
        if (c.expected.isEmpty()) {
            EXPECT_THROW(ImageLoader::decode(bytes, c.wanted, {}, c.fit), ImageLoadError);
            continue;
        }
        const QImage image = ImageLoader::decode(bytes, c.wanted, {}, c.fit);
        EXPECT_EQ(image.size(), c.expected);
        EXPECT_TRUE(near(colour(image, 0.5, 0.05), red));
        if (QByteArray(c.file).startsWith("portrait")) {
            EXPECT_TRUE(near(colour(image, 0.2, 0.8), blue)) << colour(image, 0.2, 0.8).name().toStdString();
            EXPECT_TRUE(near(colour(image, 0.8, 0.8), yellow)) << colour(image, 0.8, 0.8).name().toStdString();
        }
    }
    // The header tells the shown size without decoding; a bomb tells none.
    EXPECT_EQ(images::shownPictureSize(photos.bytes(QStringLiteral("portrait6.jpg"))),
              photos.shown(QStringLiteral("portrait6.jpg")));
    EXPECT_EQ(images::shownPictureSize(photos.bytes(QStringLiteral("photo48.jpg"))), QSize(8000, 6000));
    EXPECT_FALSE(images::shownPictureSize(photos.bytes(QStringLiteral("bomb.jpg"))));
    // A reader that decodes only whole (PNG) keeps the full-size bound even for a small bubble.
    EXPECT_THROW(ImageLoader::decode(pngClaiming(8000, 6000), QSize(240, 180), {}), ImageLoadError);
}

// What a decode holds at its peak (the reader's own memory with it) stays within the bound of
// its decoder, whatever a small file's header claims: a progressive JPEG keeps every coefficient
// of the whole picture until its last scan, a lossless WebP a plane of its own, a 16-bit PNG its
// rows whole, however small the picture is brought. A real progressive photo and a 48 Mpx
// baseline one still show. The peak is counted by the allocator (every library's blocks).
TEST(ImageDecode, WhatADecodeHoldsStaysWithinItsBoundWhateverTheHeaderClaims)
{
    const test::PhonePhotos photos;
    ASSERT_TRUE(photos.error().isEmpty()) << photos.error().toStdString();
    const ImageLoaderOptions limits; // the chat's own
    const std::int64_t loaderBound = std::int64_t(limits.allocationLimitMiB) << 20;
    const std::int64_t outsideBound = std::int64_t(images::kPictureAllocationLimitMiB) << 20;
    const struct {
        const char* file;
        bool shows;
    } cases[] = {
        {"prog14000.jpg", false}, {"prog11000.jpg", false}, {"lossless4500.webp", false}, {"deep5000.png", false},
        {"prog6.jpg", true},      {"photo48.jpg", true},    {"portrait6.jpg", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const QByteArray bytes = photos.bytes(QString::fromLatin1(c.file));
        ASSERT_FALSE(bytes.isEmpty());
        test::PeakHeap heap;
        bool decoded = false;
        try {
            decoded = !ImageLoader::decode(bytes, QSize(240, 180), limits).isNull(); // a bubble
        } catch (const ImageLoadError&) {
        }
        EXPECT_EQ(decoded, c.shows);
        if (test::PeakHeap::available())
            EXPECT_LT(heap.peakBytes(), loaderBound) << heap.peakBytes() / (1 << 20) << " MiB";
        heap.restart();
        // The sender's preview and the clipboard copy decode with the outside bound.
        const QImage thumbnail = images::decodeOutsidePicture(bytes, images::kShownFormats, QSize(160, 640));
        if (c.shows)
            EXPECT_FALSE(thumbnail.isNull());
        if (test::PeakHeap::available())
            EXPECT_LT(heap.peakBytes(), outsideBound) << heap.peakBytes() / (1 << 20) << " MiB";
    }
}

// Found by fuzzing: a stuffed zero (0xFF 0x00) between the segments, which the decoder reads
// past, hid this JPEG's first frame (progressive, 14000 x 14000) from a header reading that took
// it for a segment's length and found a small frame further on: the decoder took 98 MB at once.
TEST(ImageDecode, AProgressiveFrameBehindAStuffedZeroIsStillCounted)
{
    const QByteArray jpeg = QByteArray::fromHex(
        "ffd8ffe000104a464946000100000001ffffffffffffffffffffffffffff000061100001f590ffffffffffffff0000ae2828"
        "2828282828ffc200110836b036b00301220002110103110100a40000000007fc0006ffc40015010101000000000000000000"
        "00000000000406ffda000c030100021003100000018f00000001d8e0104a4628282828282828282828282828282828282828"
        "282828282828282827ffca00110836b0040003012200021101031101ffc40015000101000000000000000000000000000000"
        "00002200020000000306ffda000c03010002100310000000031000000071000000000000005bbd6100000000ffffffffffff"
        "ffffffffff000061100001f590ffffffffffffff0000ae28282828282828ffc200110836b036b00301220002110103110100"
        "a40000000007fc0006ffc4001501010100000000000000000000000000000406ffda000c0301000210000000000000000000"
        "00b400ffda00080103f7013f017fffc40014110100000000");
    test::PeakHeap heap;
    ImageLoaderOptions limits;
    limits.maxPixels = 4'000'000;
    limits.allocationLimitMiB = 64;
    EXPECT_THROW(ImageLoader::decode(jpeg, QSize(3, 514), limits), ImageLoadError);
    if (test::PeakHeap::available())
        EXPECT_LT(heap.peakBytes(), 64 << 20) << heap.peakBytes() / (1 << 20) << " MiB";
}

QByteArray encoded(const QImage& image, const char* format)
{
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return out;
}

// Only the raster formats every receiver shows are read from outside bytes, by their
// signature; no installed plug-in claims anything else by its content. An SVG would be drawn
// with a file of this machine it names (a named pipe would hold a decoding thread for good).
TEST(ImageDecode, OnlyTheShownRasterFormatsAreReadFromOutsideBytes)
{
    QTemporaryDir dir;
    const QString secret = test::redPngIn(dir, 8);
    ASSERT_FALSE(secret.isEmpty());
    const QByteArray svg = test::svgNamingFile(secret, 64);
    QImage red(8, 8, QImage::Format_RGB32);
    red.fill(Qt::red);
    const struct {
        const char* name;
        QByteArray bytes;
    } refused[] = {
        {"svg naming a file", svg},   {"svg after a byte-order mark", "\xef\xbb\xbf" + svg},
        {"ico", encoded(red, "ICO")}, {"tiff", encoded(red, "TIFF")},
        {"bmp", encoded(red, "BMP")}, {"xpm", encoded(red, "XPM")},
        {"ppm", encoded(red, "PPM")}, {"tga", test::tgaPicture()},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.bytes.isEmpty());
        EXPECT_THROW(ImageLoader::decode(c.bytes, QSize(32, 32), {}), ImageLoadError);
        EXPECT_THROW(ImageLoader::decode(c.bytes, QSize(), {}), ImageLoadError);
        EXPECT_TRUE(images::decodeOutsidePicture(c.bytes).isNull());
        EXPECT_FALSE(images::shownPictureSize(c.bytes));
    }
    // A picture that merely ends with another format's name is read as what its bytes are.
    const QByteArray gif = QByteArray::fromHex("47494638376108000800810000ff00000000000000000000002c000000000800"
                                               "080000080f0001081c48b0a0c18308132a4c1810003b");
    for (const QByteArray& bytes : {encoded(red, "PNG"), encoded(red, "JPEG"), gif, encoded(red, "WEBP")}) {
        SCOPED_TRACE(bytes.left(4).toHex().toStdString());
        ASSERT_FALSE(bytes.isEmpty());
        EXPECT_EQ(ImageLoader::decode(bytes, QSize(4, 4), {}).size(), QSize(4, 4));
        EXPECT_EQ(images::shownPictureSize(bytes), QSize(8, 8));
    }
    // The picked formats a sender converts read as well, where asked for.
    EXPECT_EQ(images::decodeOutsidePicture(encoded(red, "BMP"), images::kPickedFormats).size(), QSize(8, 8));
    EXPECT_TRUE(images::decodeOutsidePicture(svg, images::kPickedFormats).isNull());
}

} // namespace
} // namespace nalvo
