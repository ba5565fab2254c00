#pragma once

// Which raster formats a picture from outside may be read as, told by its signature alone, and
// what decoding it holds at its peak, told by its header alone. Plain C++ on the bytes, so that
// nothing is handed to an image reader that was not first named here: an installed plug-in
// (vector documents that draw files of this machine, icon and animation containers) never gets
// to claim outside bytes by itself.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace nalvo::images {

enum class PictureFormat : unsigned { png = 1, jpeg = 2, gif = 4, webp = 8, bmp = 16, tiff = 32 };

// A set of formats (bits of PictureFormat).
using PictureFormats = unsigned;

constexpr PictureFormats operator|(PictureFormat a, PictureFormat b)
{
    return unsigned(a) | unsigned(b);
}
constexpr PictureFormats operator|(PictureFormats a, PictureFormat b)
{
    return a | unsigned(b);
}

// What every receiver shows: peers' pictures, avatars, the service's pictures.
inline constexpr PictureFormats kShownFormats =
    PictureFormat::png | PictureFormat::jpeg | PictureFormat::gif | PictureFormat::webp;
// What the user's own picked or pasted pictures may be before they are converted for sending.
inline constexpr PictureFormats kPickedFormats = kShownFormats | PictureFormat::bmp | PictureFormat::tiff;

// The format the bytes' signature names; none for anything else.
inline std::optional<PictureFormat> sniffPictureFormat(std::string_view b)
{
    const auto at = [&](std::size_t i, std::string_view sig) {
        return b.size() >= i + sig.size() && b.substr(i, sig.size()) == sig;
    };
    if (at(0, "\x89PNG\r\n\x1a\n"))
        return PictureFormat::png;
    if (at(0, "\xff\xd8\xff"))
        return PictureFormat::jpeg;
    if (at(0, "GIF87a") || at(0, "GIF89a"))
        return PictureFormat::gif;
    if (at(0, "RIFF") && at(8, "WEBP"))
        return PictureFormat::webp;
    if (at(0, "BM") && b.size() >= 26)
        return PictureFormat::bmp;
    if (at(0, std::string_view("II*\0", 4)) || at(0, std::string_view("MM\0*", 4)))
        return PictureFormat::tiff;
    return std::nullopt;
}

// The bytes' format when it is one of allowed.
inline std::optional<PictureFormat> pictureFormatWithin(std::string_view bytes, PictureFormats allowed)
{
    const auto f = sniffPictureFormat(bytes);
    if (f && (unsigned(*f) & allowed))
        return f;
    return std::nullopt;
}

// The image reader's name of a format.
constexpr const char* readerFormatName(PictureFormat f)
{
    switch (f) {
    case PictureFormat::png:
        return "png";
    case PictureFormat::jpeg:
        return "jpeg";
    case PictureFormat::gif:
        return "gif";
    case PictureFormat::webp:
        return "webp";
    case PictureFormat::bmp:
        return "bmp";
    case PictureFormat::tiff:
        return "tiff";
    }
    return "";
}

// A JPEG's frame as its markers state it: what decides how its decoder holds the picture.
struct JpegFrame {
    std::int64_t width = 0;
    std::int64_t height = 0;
    // The decoder keeps every coefficient of the whole picture until the last scan, whatever
    // scale it outputs at: progressive frames, and sequential ones whose first scan does not
    // carry every component.
    bool wholeCoefficients = false;
    // Bytes of those coefficients (0 when not kept).
    std::int64_t coefficientBytes = 0;
};

// Reads the frame header and the first scan header; none when they cannot be found.
inline std::optional<JpegFrame> readJpegFrame(std::string_view b)
{
    const auto u8 = [&](std::size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(b[i])); };
    const auto u16 = [&](std::size_t i) { return u8(i) << 8 | u8(i + 1); };
    if (b.size() < 4 || u8(0) != 0xFF || u8(1) != 0xD8)
        return std::nullopt;
    std::optional<JpegFrame> frame;
    bool progressive = false;
    unsigned components = 0;
    unsigned hs[4] = {}, vs[4] = {};
    std::size_t i = 2;
    while (i + 4 <= b.size()) {
        if (u8(i) != 0xFF) {
            ++i; // the decoder skips stray bytes between segments as well
            continue;
        }
        const unsigned marker = u8(i + 1);
        if (marker == 0xFF) {
            ++i; // fill byte
            continue;
        }
        if (marker == 0x00) {
            i += 2; // a stuffed zero is no marker: the decoder reads on for one
            continue;
        }
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            i += 2;
            continue;
        }
        if (marker == 0xD9)
            return std::nullopt; // an end before any scan
        const std::size_t length = u16(i + 2);
        if (length < 2 || i + 2 + length > b.size())
            return std::nullopt;
        const std::size_t s = i + 4; // segment data
        const bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (sof) {
            if (frame || length < 8)
                return std::nullopt;
            components = u8(s + 5);
            if (components == 0 || components > 4 || length < 8 + 3 * components)
                return std::nullopt;
            frame = JpegFrame{};
            frame->height = u16(s + 1);
            frame->width = u16(s + 3);
            progressive = marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
            for (unsigned c = 0; c < components; ++c) {
                hs[c] = std::max(1u, u8(s + 7 + 3 * c) >> 4);
                vs[c] = std::max(1u, u8(s + 7 + 3 * c) & 15);
            }
        } else if (marker == 0xDA) {
            if (!frame || frame->width == 0 || frame->height == 0 || length < 3)
                return std::nullopt;
            const unsigned inScan = u8(s);
            frame->wholeCoefficients = progressive || inScan < components;
            if (frame->wholeCoefficients) {
                const unsigned hmax = *std::max_element(hs, hs + components);
                const unsigned vmax = *std::max_element(vs, vs + components);
                std::int64_t total = 0;
                for (unsigned c = 0; c < components; ++c) {
                    // Blocks of 8 × 8 coefficients of 2 bytes, rounded up to whole MCUs.
                    const auto blocks = [](std::int64_t size, unsigned f, unsigned fmax) {
                        const std::int64_t n = (size * f + 8 * fmax - 1) / (8 * fmax);
                        return (n + f - 1) / f * f;
                    };
                    total += blocks(frame->width, hs[c], hmax) * blocks(frame->height, vs[c], vmax) * 64 * 2;
                }
                frame->coefficientBytes = total;
            }
            return frame;
        }
        i += 2 + length;
    }
    return std::nullopt;
}

// What the reader holds at its peak decoding a picture of format f, stored at storedWidth ×
// storedHeight, at the stored size outWidth × outHeight, in bytes: its decoder's own memory, the
// picture it decodes into and, when that is larger, the one it scales it to; none when the
// header does not tell. Measured per reader: some decode scaled row by row, others whole and
// scale afterwards. (What a caller makes of the result afterwards is its own.)
inline std::optional<std::int64_t> decodeHoldBytes(std::string_view bytes, PictureFormat f, std::int64_t storedWidth,
                                                   std::int64_t storedHeight, std::int64_t outWidth,
                                                   std::int64_t outHeight)
{
    const auto u8 = [&](std::size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[i])); };
    const std::int64_t whole = storedWidth * storedHeight;
    const bool scaled = outWidth < storedWidth || outHeight < storedHeight;
    const std::int64_t out = scaled ? outWidth * outHeight * 4 : 0; // the scaled picture, beside the decoded one
    switch (f) {
    case PictureFormat::jpeg: {
        const auto frame = readJpegFrame(bytes);
        if (!frame)
            return std::nullopt;
        // The decoder outputs at 1/1, 1/2, 1/4 or 1/8, the largest that still covers the size asked.
        std::int64_t denom = 1;
        if (scaled) {
            const std::int64_t r = std::min(storedWidth / std::max<std::int64_t>(1, outWidth),
                                            storedHeight / std::max<std::int64_t>(1, outHeight));
            denom = r >= 8 ? 8 : r >= 4 ? 4 : r >= 2 ? 2 : 1;
        }
        const std::int64_t decoded = ((storedWidth + denom - 1) / denom) * ((storedHeight + denom - 1) / denom) * 4;
        return frame->coefficientBytes + decoded + out;
    }
    case PictureFormat::png: {
        // Eight-bit rows are scaled as they come; sixteen-bit and interlaced ones are decoded whole.
        if (bytes.size() < 29)
            return std::nullopt;
        const bool deep = u8(24) == 16;
        const bool interlaced = u8(28) != 0;
        if (deep)
            return whole * 12 + out;
        if (interlaced || !scaled)
            return whole * 4 + out;
        return storedWidth * 16 + outWidth * outHeight * 4;
    }
    case PictureFormat::gif: {
        // Decoded at its logical screen, which may be larger than the first frame, with a copy kept
        // for frames that restore what was under them.
        if (bytes.size() < 10)
            return std::nullopt;
        const std::int64_t screen = std::int64_t(u8(6) | u8(7) << 8) * std::int64_t(u8(8) | u8(9) << 8);
        return std::max(whole, screen) * 8 + out;
    }
    case PictureFormat::webp: {
        // A plain lossy file decodes straight into the picture; a lossless one, or one with an
        // alpha plane, keeps a whole plane of its own beside it.
        const bool plainLossy = bytes.size() >= 16 && bytes.substr(12, 4) == "VP8 ";
        return whole * (plainLossy ? 4 : 8) + out;
    }
    case PictureFormat::bmp:
    case PictureFormat::tiff:
        return whole * 4 + out;
    }
    return std::nullopt;
}

} // namespace nalvo::images
