#pragma once

// Decoding a picture that came from outside within the pixel bounds (picture_limits.h), turned
// the way its header says it shows (a phone's EXIF orientation), once, here. Header-only, so
// any area with Qt Gui can use it without linking the image loader.

#include "libs/images/picture_formats.h"
#include "libs/images/picture_limits.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageIOHandler>
#include <QImageReader>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string_view>

namespace nalvo::images {

// Sets reader to read bytes from buffer as the format their signature names, when that is one of
// allowed; false (and reader untouched) otherwise. No other reader is tried: a plug-in never
// claims the bytes by their content.
inline bool openPictureReader(QImageReader& reader, QBuffer& buffer, const QByteArray& bytes, PictureFormats allowed)
{
    const auto format = pictureFormatWithin(std::string_view(bytes.constData(), std::size_t(bytes.size())), allowed);
    if (!format)
        return false;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return false;
    reader.setAutoDetectImageFormat(false);
    reader.setDecideFormatFromContent(false);
    reader.setFormat(readerFormatName(*format));
    reader.setDevice(&buffer);
    return true;
}

// A picture's header: its format, its size as stored, the size it shows at (a quarter turn of
// its orientation swaps the sides).
struct PictureHeader {
    PictureFormat format = PictureFormat::png;
    QSize stored;
    QSize shown;
    bool turned = false; // a quarter turn: shown is stored transposed
};

// Reads the header of reader (opened by openPictureReader on bytes, set to auto-transform);
// none when it is no picture or claims more than kMaxSourcePixels.
inline std::optional<PictureHeader> readPictureHeader(QImageReader& reader, const QByteArray& bytes)
{
    const auto format = sniffPictureFormat(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    const QSize stored = reader.size();
    if (!format || !stored.isValid() || !picturePixelsWithin(stored.width(), stored.height(), kMaxSourcePixels))
        return std::nullopt;
    PictureHeader h;
    h.format = *format;
    h.stored = stored;
    h.turned = reader.autoTransform() && (reader.transformation() & QImageIOHandler::TransformationRotate90);
    h.shown = h.turned ? stored.transposed() : stored;
    return h;
}

// The size bytes in one of allowed show at, orientation applied; none when they are no such
// picture or claim more than kMaxSourcePixels. Nothing is decoded.
inline std::optional<QSize> shownPictureSize(const QByteArray& bytes, PictureFormats allowed = kShownFormats)
{
    QBuffer buffer;
    QImageReader reader;
    if (bytes.isEmpty() || !openPictureReader(reader, buffer, bytes, allowed))
        return std::nullopt;
    reader.setAutoTransform(true);
    const auto header = readPictureHeader(reader, bytes);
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

// Whether a picture of this header may be decoded at the stored size decodedStored: what is
// decoded within maxPixels, and what the decode holds at its peak (its reader's own memory
// included, as a progressive JPEG's coefficients of the whole picture) within maxHoldMiB.
inline bool mayDecode(const QByteArray& bytes, const PictureHeader& h, QSize decodedStored,
                      std::int64_t maxPixels = kMaxPicturePixels, int maxHoldMiB = kPictureAllocationLimitMiB)
{
    if (!picturePixelsWithin(decodedStored.width(), decodedStored.height(), maxPixels))
        return false;
    const auto hold =
        decodeHoldBytes(std::string_view(bytes.constData(), std::size_t(bytes.size())), h.format, h.stored.width(),
                        h.stored.height(), decodedStored.width(), decodedStored.height());
    return hold && *hold <= std::int64_t(maxHoldMiB) * 1024 * 1024;
}

// The decoded picture, turned as it shows, or a null image when the bytes are not one of the
// allowed formats, are no picture or pass the bounds (then nothing was allocated for its
// pixels). within: a size the shown picture is brought down to fit (its aspect kept); empty:
// its full size.
inline QImage decodeOutsidePicture(const QByteArray& bytes, PictureFormats allowed = kShownFormats, QSize within = {})
{
    if (bytes.isEmpty())
        return {};
    QBuffer buffer;
    QImageReader reader;
    if (!openPictureReader(reader, buffer, bytes, allowed))
        return {};
    reader.setAllocationLimit(kPictureAllocationLimitMiB);
    reader.setAutoTransform(true);
    const auto header = readPictureHeader(reader, bytes);
    if (!header)
        return {};
    const QSize shown = sizeWithin(header->shown, within);
    const QSize stored = header->turned ? shown.transposed() : shown;
    if (!mayDecode(bytes, *header, stored))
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
