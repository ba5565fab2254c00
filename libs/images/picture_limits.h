#pragma once

// The one bound on pictures that come from outside (peers' images, the service's pictures,
// files the user picks, the clipboard copy): a decoded picture may hold at most this many
// pixels. A compressed file of a few kilobytes can claim 32000 × 32000 pixels; the bound is
// checked on the header, before any pixel memory is taken. Plain C++: the Windows clipboard
// code uses it as well.

#include <cstdint>

namespace nalvo::images {

// 36 million pixels (6000 × 6000, about 144 MiB at 4 bytes each): far above any photo a
// phone takes, far below what makes a decode run out of memory.
inline constexpr std::int64_t kMaxPicturePixels = 36'000'000;

// True for a picture of width × height with both positive and at most maxPixels in all,
// computed without overflow for any 64-bit sizes.
constexpr bool picturePixelsWithin(std::int64_t width, std::int64_t height, std::int64_t maxPixels = kMaxPicturePixels)
{
    return width > 0 && height > 0 && width <= maxPixels && height <= maxPixels / width;
}

} // namespace nalvo::images
