/*
 * Checks how a picture becomes a 24-bit, bottom-up bitmap block with its alpha blended over white.
 * The size arithmetic, the blending and the refusals are tested alone. Whole pictures go through
 * bgraOf for their pixels and dibOf, which sizes the block and calls writeDib. The last test wraps
 * such a block as a BMP file and has a Python script compare it with the source picture saved as
 * PNG.
 */
#include "win32/clipboard/dib.h"

#include "referee.h"

#include <QFile>
#include <QJsonArray>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace nalvo::win32 {
namespace {

using test::le32;

// The result is packed with no gaps, top row first, width * 4 bytes a row; turning the rows upside
// down is left to writeDib.
std::vector<std::uint8_t> bgraOf(const QImage& image)
{
    // Qt's ARGB32 is B, G, R, A in memory on a little-endian machine, straight alpha.
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    std::vector<std::uint8_t> out;
    for (int y = 0; y < argb.height(); ++y) {
        const auto* line = argb.constScanLine(y);
        out.insert(out.end(), line, line + argb.width() * 4);
    }
    return out;
}

// The picture must have a size that dibBlockSize accepts, because its result is dereferenced at
// once. The block gets exactly that size, as writeDib refuses a shorter one.
std::vector<std::uint8_t> dibOf(const QImage& image)
{
    const auto w = static_cast<std::uint32_t>(image.width());
    const auto h = static_cast<std::uint32_t>(image.height());
    std::vector<std::uint8_t> block(*dibBlockSize(w, h));
    EXPECT_TRUE(writeDib(block, w, h, bgraOf(image)));
    return block;
}

TEST(Dib, StrideAndBlockSizeFollowTheFourByteRule)
{
    // A row is width * 3 bytes rounded up to a multiple of 4: width 3 needs 9 and takes 12, width
    // 5 needs 15 and takes 16, width 4 fits 12 exactly.
    const std::pair<std::uint32_t, std::size_t> strides[] = {{1, 4}, {2, 8}, {3, 12}, {4, 12}, {5, 16}, {7, 24}};
    for (const auto& [w, s] : strides)
        EXPECT_EQ(dibStride(w), s) << w;
    // A 40-byte header plus two rows of 12.
    EXPECT_EQ(dibBlockSize(3, 2), 64u);
    EXPECT_FALSE(dibBlockSize(0, 5));
    EXPECT_FALSE(dibBlockSize(5, 0));
    EXPECT_FALSE(dibBlockSize(0x80000000u, 1)); // no longer a positive LONG
    // A row takes 120000 bytes, so 40000 rows make 4,800,000,000, more than 4,294,967,295.
    EXPECT_FALSE(dibBlockSize(40000, 40000)); // image size past 32 bits
    EXPECT_TRUE(dibBlockSize(10000, 10000));
}

TEST(Dib, BlendsOverWhiteRoundingHalvesAway)
{
    EXPECT_EQ(blendOverWhite(0, 0), 255);
    EXPECT_EQ(blendOverWhite(123, 0), 255);
    EXPECT_EQ(blendOverWhite(123, 255), 123);
    // (1 - 128/255) * 255 is 127, the share of white that shows through.
    EXPECT_EQ(blendOverWhite(0, 128), 127); // red at alpha 128: blue and green 127
    EXPECT_EQ(blendOverWhite(255, 128), 255); // ...and red 255
    // Goes through all 65,536 pairs against the floating-point formula. ASSERT stops at the first
    // mismatch, so a broken blend gives one message and not thousands.
    for (int c = 0; c < 256; ++c)
        for (int a = 0; a < 256; ++a) {
            const double exact = c * a / 255.0 + (1 - a / 255.0) * 255;
            ASSERT_EQ(blendOverWhite(static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(a)), std::lround(exact))
                << c << "," << a;
        }
}

TEST(Dib, AThreeByTwoOpaquePictureIsSixtyFourBytesBottomRowFirst)
{
    QImage image(3, 2, QImage::Format_RGB32);
    // Every channel value is different, so swapped channels, columns or rows all show up in the
    // byte comparison.
    const QRgb top[] = {qRgb(1, 2, 3), qRgb(4, 5, 6), qRgb(7, 8, 9)};
    const QRgb bottom[] = {qRgb(10, 11, 12), qRgb(13, 14, 15), qRgb(16, 17, 18)};
    for (int x = 0; x < 3; ++x) {
        image.setPixel(x, 0, top[x]);
        image.setPixel(x, 1, bottom[x]);
    }
    const auto dib = dibOf(image);
    ASSERT_EQ(dib.size(), 64u);
    EXPECT_EQ(le32(dib, 0), 40u);
    EXPECT_EQ(le32(dib, 4), 3u);
    EXPECT_EQ(le32(dib, 8), 2u);
    // Offset 20 holds the image size: two rows of 12 bytes, header not counted.
    EXPECT_EQ(le32(dib, 20), 24u);
    const std::vector<std::uint8_t> rows(dib.begin() + 40, dib.end());
    // The bottom row comes first and each pixel is stored blue, green, red, so qRgb(10, 11, 12)
    // becomes 12, 11, 10. Three zero bytes fill each 9-byte row up to 12.
    const std::vector<std::uint8_t> want = {12, 11, 10, 15, 14, 13, 18, 17, 16, 0, 0, 0,
                                            3,  2,  1,  6,  5,  4,  9,  8,  7,  0, 0, 0};
    EXPECT_EQ(rows, want);
}

TEST(Dib, RefusesBuffersOfTheWrongSize)
{
    // 64 bytes is exactly right for 3 by 2. Each refusal below breaks one side of that: a height
    // the buffers do not match, a block one byte short, then pixels one byte short.
    std::vector<std::uint8_t> block(64);
    const std::vector<std::uint8_t> pixels(3 * 2 * 4);
    EXPECT_TRUE(writeDib(block, 3, 2, pixels));
    EXPECT_FALSE(writeDib(block, 3, 3, pixels));
    std::vector<std::uint8_t> small(63);
    EXPECT_FALSE(writeDib(small, 3, 2, pixels));
    EXPECT_FALSE(writeDib(block, 3, 2, {pixels.data(), pixels.size() - 1}));
}

TEST(Dib, PilReadsTheBitmapAsThePictureOverWhite)
{
    // 7 wide (three padding bytes a row), 5 high, every alpha class present.
    QImage image(7, 5, QImage::Format_ARGB32);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x) {
            // The alphas shift by one column on each row, so every class meets different colours.
            // qRgba keeps the low 8 bits of each channel: at x = 6, y = 4 the red is 266 and is
            // stored as 10.
            const int alphas[] = {255, 0, 128, 1, 254, 64, 255};
            image.setPixel(x, y, qRgba(37 * x + 11 * y, 255 - 29 * x, 50 * y + 3, alphas[(x + y) % 7]));
        }
    const auto dib = dibOf(image);

    QTemporaryDir dir;
    const QString png = dir.filePath(QStringLiteral("source.png"));
    // PNG keeps colour and alpha without loss, so the script can do its own blending from the same
    // pixels.
    ASSERT_TRUE(image.save(png));
    // A BMP file is a 14-byte file header followed by exactly this block.
    const QString bmp = dir.filePath(QStringLiteral("clip.bmp"));
    {
        // The inner scope closes the file, and so writes it out fully, before the script opens it.
        QFile f(bmp);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        const auto total = static_cast<std::uint32_t>(14 + dib.size());
        // The total size is stored low byte first. 54 is where the pixels start: 14 bytes of file
        // header plus the 40-byte block header.
        const unsigned char fileHeader[14] = {'B',
                                              'M',
                                              static_cast<unsigned char>(total),
                                              static_cast<unsigned char>(total >> 8),
                                              static_cast<unsigned char>(total >> 16),
                                              static_cast<unsigned char>(total >> 24),
                                              0,
                                              0,
                                              0,
                                              0,
                                              54,
                                              0,
                                              0,
                                              0};
        f.write(reinterpret_cast<const char*>(fileHeader), 14);
        f.write(reinterpret_cast<const char*>(dib.data()), static_cast<qint64>(dib.size()));
    }
    const auto r = test::runReferee(QStringLiteral("dib_referee.py"), {bmp, png});
    EXPECT_EQ(r["format"].toString(), "BMP");
    EXPECT_EQ(r["mode"].toString(), "RGB");
    EXPECT_EQ(r["biSize"].toInt(), 40);
    EXPECT_EQ(r["biWidth"].toInt(), 7);
    EXPECT_EQ(r["biHeight"].toInt(), 5);
    EXPECT_EQ(r["biPlanes"].toInt(), 1);
    EXPECT_EQ(r["biBitCount"].toInt(), 24);
    EXPECT_EQ(r["biCompression"].toInt(), 0);
    // 7 * 3 = 21 bytes, rounded up to 24, for each of 5 rows.
    EXPECT_EQ(r["biSizeImage"].toInt(), 24 * 5);
    EXPECT_EQ(r["tail"].toArray(), QJsonArray({0, 0, 0, 0}));
    EXPECT_EQ(r["bytes_after_header"].toInt(), 24 * 5);
    // The default of -1 makes a missing key fail; the plain default of 0 would look like a perfect
    // match.
    EXPECT_EQ(r["mismatches"].toInt(-1), 0);
    EXPECT_EQ(r["padding_nonzero"].toInt(-1), 0);
    EXPECT_TRUE(r["row_order_ok"].toBool());
}

} // namespace
} // namespace nalvo::win32
