/*
 * Checks that copyImageToWindowsClipboard puts encoded picture bytes on the Qt clipboard, and that
 * it returns false and changes nothing when the bytes are refused. Pictures are drawn in memory
 * and encoded as PNG before the call. The refusal tests first plant a text, so a cleared or
 * replaced clipboard would show.
 */
#include "core/platform/clipboard_image.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>

#include <gtest/gtest.h>

namespace nalvo {
namespace {

QByteArray pngOf(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

TEST(ClipboardImage, APictureLandsOnTheClipboardPixelForPixel)
{
    QImage image(4, 3, QImage::Format_ARGB32);
    // Column 0 is opaque and columns 1 to 3 have alpha 40, 80 and 120, so a copy that drops
    // transparency fails.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            image.setPixel(x, y, qRgba(60 * x, 80 * y, 200, x == 0 ? 255 : 40 * x));
    ASSERT_TRUE(copyImageToWindowsClipboard(pngOf(image)));
    const QImage got = QGuiApplication::clipboard()->image().convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(got.size(), image.size());
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(got.pixel(x, y), image.pixel(x, y)) << x << "," << y;
}

TEST(ClipboardImage, BytesThatAreNoPictureLeaveTheClipboardAlone)
{
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    QByteArray cut = pngOf(QImage(5, 5, QImage::Format_RGB32));
    // Twenty bytes keep the 8-byte PNG signature but end inside the header chunk: it looks like a
    // PNG and cannot be decoded.
    cut.truncate(20);
    for (const QByteArray& bad : {QByteArray("not an image"), QByteArray(), cut})
        EXPECT_FALSE(copyImageToWindowsClipboard(bad)) << bad.size();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
}

// A peer's picture above the chat's pixel bound is refused here too, before it is decoded.
TEST(ClipboardImage, APictureAboveThePixelBoundLeavesTheClipboardAlone)
{
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    // 36,006,000 pixels, just over 36 million, at one byte each.
    QImage big(6001, 6000, QImage::Format_Grayscale8);
    big.fill(0);
    EXPECT_FALSE(copyImageToWindowsClipboard(pngOf(big)));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
}

} // namespace
} // namespace nalvo
