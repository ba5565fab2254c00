#pragma once

// Decoding a picture that came from outside within the one pixel bound (picture_limits.h).
// Header-only, so any area with Qt Gui can use it without linking the image loader.

#include "libs/images/picture_limits.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>

namespace nalvo::images {

// What one decode may allocate, in MiB: the largest allowed picture at 4 bytes per pixel and
// some room for the reader's own buffers.
inline constexpr int kPictureAllocationLimitMiB = int(kMaxPicturePixels * 4 / (1024 * 1024)) + 32;

// The decoded picture, or a null image when the bytes are no picture or its header claims
// more pixels than the bound (then nothing was allocated for its pixels). format: a reader
// format such as "PNG", or null to recognise it from the bytes.
inline QImage decodeOutsidePicture(const QByteArray& bytes, const char* format = nullptr)
{
    if (bytes.isEmpty())
        return {};
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return {};
    QImageReader reader(&buffer, format ? QByteArray(format) : QByteArray());
    reader.setAllocationLimit(kPictureAllocationLimitMiB);
    const QSize size = reader.size();
    if (!size.isValid() || !picturePixelsWithin(size.width(), size.height()))
        return {};
    QImage image = reader.read();
    if (image.isNull() || !picturePixelsWithin(image.width(), image.height()))
        return {};
    return image;
}

} // namespace nalvo::images
