#pragma once

// Decoding a picture that came from outside within the pixel bounds (picture_limits.h), turned
// the way its header says it shows (a phone's EXIF orientation), once, here. Header-only, so
// any area with Qt Gui can use it without linking the image loader.

#include "libs/images/picture_limits.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageIOHandler>
#include <QImageReader>

#include <algorithm>
#include <cmath>
#include <optional>

namespace nalvo::images {

// What one decode may allocate, in MiB: the largest picture allowed at full size at 4 bytes per
// pixel and some room for the reader's own buffers.
inline constexpr int kPictureAllocationLimitMiB = int(kMaxPicturePixels * 4 / (1024 * 1024)) + 32;

// A picture's header: its size as stored, the size it shows at (a quarter turn of its
// orientation swaps the sides), and whether its reader decodes at a smaller size without
// holding the whole picture.
struct PictureHeader {
    QSize stored;
    QSize shown;
    bool turned = false; // a quarter turn: shown is stored transposed
    bool decodesScaled = false;
};

// Reads the header of reader (set to auto-transform); none when it is no picture or claims
// more than kMaxSourcePixels.
inline std::optional<PictureHeader> readPictureHeader(QImageReader& reader)
{
    const QSize stored = reader.size();
    if (!stored.isValid() || !picturePixelsWithin(stored.width(), stored.height(), kMaxSourcePixels))
        return std::nullopt;
    PictureHeader h;
    h.stored = stored;
    h.turned = reader.autoTransform() && (reader.transformation() & QImageIOHandler::TransformationRotate90);
    h.shown = h.turned ? stored.transposed() : stored;
    h.decodesScaled = reader.supportsOption(QImageIOHandler::ScaledSize);
    return h;
}

// The size bytes show at, orientation applied; none when they are no picture or claim more
// than kMaxSourcePixels. Nothing is decoded.
inline std::optional<QSize> shownPictureSize(const QByteArray& bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    if (bytes.isEmpty() || !buffer.open(QIODevice::ReadOnly))
        return std::nullopt;
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    const auto header = readPictureHeader(reader);
    if (!header)
        return std::nullopt;
    return header->shown;
}

// The shown size of a picture of shown size natural brought down to fit within bound (never
// up; each side at least 1).
inline QSize sizeWithin(QSize natural, QSize bound)
{
    if (!bound.isValid() || bound.isEmpty() || (natural.width() <= bound.width() && natural.height() <= bound.height()))
        return natural;
    const double f = std::min(double(bound.width()) / natural.width(), double(bound.height()) / natural.height());
    return QSize(std::max(1, int(std::lround(natural.width() * f))),
                 std::max(1, int(std::lround(natural.height() * f))));
}

// Whether a picture of this header may be decoded at the stored size decodedStored: at full
// size only within kMaxPicturePixels; smaller only by a reader that never holds the whole
// picture, or when the whole picture is within the bound anyway.
inline bool mayDecode(const PictureHeader& h, QSize decodedStored)
{
    if (!picturePixelsWithin(decodedStored.width(), decodedStored.height()))
        return false;
    return h.decodesScaled || picturePixelsWithin(h.stored.width(), h.stored.height());
}

// The decoded picture, turned as it shows, or a null image when the bytes are no picture or
// pass the bounds (then nothing was allocated for its pixels). format: a reader format such as
// "PNG", or null to recognise it from the bytes. within: a size the shown picture is brought
// down to fit (its aspect kept); empty: its full size.
inline QImage decodeOutsidePicture(const QByteArray& bytes, const char* format = nullptr, QSize within = {})
{
    if (bytes.isEmpty())
        return {};
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return {};
    QImageReader reader(&buffer, format ? QByteArray(format) : QByteArray());
    reader.setAllocationLimit(kPictureAllocationLimitMiB);
    reader.setAutoTransform(true);
    const auto header = readPictureHeader(reader);
    if (!header)
        return {};
    const QSize shown = sizeWithin(header->shown, within);
    const QSize stored = header->turned ? shown.transposed() : shown;
    if (!mayDecode(*header, stored))
        return {};
    if (stored != header->stored)
        reader.setScaledSize(stored); // the reader scales as stored; the turn comes after
    QImage image = reader.read();
    // Some readers state one size in the header and decode another (a GIF's first frame
    // against its logical screen): the bound holds for what was decoded as well.
    if (image.isNull() || !picturePixelsWithin(image.width(), image.height()))
        return {};
    return image;
}

} // namespace nalvo::images
