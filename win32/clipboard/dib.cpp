/*
 * Builds the clipboard's bitmap block in memory the caller supplies. The caller asks dibBlockSize
 * first, which rejects sizes the header cannot hold, allocates exactly that many bytes and passes
 * them to writeDib. That repeats the size check before it writes a byte, then turns the rows
 * upside down and blends the alpha away.
 */
#include "win32/clipboard/dib.h"

#include <cstring>
#include <limits>

namespace nalvo::win32 {

namespace {

// Low byte first whatever the host's byte order, with no alignment needed at the address.
void put16(std::uint8_t* at, std::uint16_t v)
{
    at[0] = static_cast<std::uint8_t>(v & 0xff);
    at[1] = static_cast<std::uint8_t>(v >> 8);
}

void put32(std::uint8_t* at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<std::uint8_t>((v >> (8 * i)) & 0xff);
}

} // namespace

std::size_t dibStride(std::uint32_t width)
{
    // Width 5 takes 15 bytes of pixels: (15 + 3) / 4 * 4 = 16.
    return (static_cast<std::size_t>(width) * 3 + 3) / 4 * 4;
}

std::optional<std::size_t> dibBlockSize(std::uint32_t width, std::uint32_t height)
{
    constexpr std::uint64_t maxSide = std::numeric_limits<std::int32_t>::max();
    if (width == 0 || height == 0 || width > maxSide || height > maxSide)
        return std::nullopt;
    const std::uint64_t image = static_cast<std::uint64_t>(dibStride(width)) * height;
    // The header is taken off the limit first, so the sum returned below still fits 32 bits.
    if (image > std::numeric_limits<std::uint32_t>::max() - kDibHeaderSize)
        return std::nullopt;
    return static_cast<std::size_t>(kDibHeaderSize + image);
}

std::uint8_t blendOverWhite(std::uint8_t c, std::uint8_t a)
{
    // (c·a + 255·(255 − a)) / 255 in integers. The exact value is never a half (twice the
    // numerator is even, 255 times an odd number is odd), so (2n + 255) / 510 rounds it as
    // "halves away from zero" would.
    const unsigned n = static_cast<unsigned>(c) * a + 255u * (255u - a);
    // For c = 50 and a = 100, n is 44525 and (89050 + 255) / 510 gives 175, the exact value being
    // about 174.6.
    return static_cast<std::uint8_t>((2 * n + 255) / 510);
}

bool writeDib(std::span<std::uint8_t> block, std::uint32_t width, std::uint32_t height,
              std::span<const std::uint8_t> bgra)
{
    const auto size = dibBlockSize(width, height);
    if (!size || block.size() != *size || bgra.size() != static_cast<std::size_t>(width) * height * 4)
        return false;
    const std::size_t stride = dibStride(width);
    std::uint8_t* h = block.data();
    put32(h + 0, 40);
    put32(h + 4, width);
    put32(h + 8, height); // positive: bottom-up rows
    put16(h + 12, 1);
    put16(h + 14, 24);
    put32(h + 16, 0); // BI_RGB
    put32(h + 20, static_cast<std::uint32_t>(stride * height));
    std::memset(h + 24, 0, 16); // resolution and colour table counts
    const std::size_t padding = stride - static_cast<std::size_t>(width) * 3;
    for (std::uint32_t j = 0; j < height; ++j) {
        // Row 0 of the block comes from the last source row.
        const std::uint8_t* src = bgra.data() + static_cast<std::size_t>(height - 1 - j) * width * 4;
        std::uint8_t* dst = h + kDibHeaderSize + static_cast<std::size_t>(j) * stride;
        for (std::uint32_t x = 0; x < width; ++x, src += 4, dst += 3) {
            const std::uint8_t a = src[3];
            if (a == 255) {
                dst[0] = src[0];
                dst[1] = src[1];
                dst[2] = src[2];
            } else {
                dst[0] = blendOverWhite(src[0], a);
                dst[1] = blendOverWhite(src[1], a);
                dst[2] = blendOverWhite(src[2], a);
            }
        }
        // dst now stands just past the last pixel. The 0 to 3 bytes of padding must be written,
        // because the block may hold leftover data.
        std::memset(dst, 0, padding);
    }
    return true;
}

} // namespace nalvo::win32
