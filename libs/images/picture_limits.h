#pragma once

// The bounds on pictures that come from outside (peers' images, the service's pictures, files
// the user picks, the clipboard copy). A compressed file of a few kilobytes can claim
// 32000 × 32000 pixels; the bounds are checked on the header, before any pixel memory is
// taken. Plain C++: the Windows clipboard code uses them as well.

#include <cstdint>

namespace nalvo::images {

// What one picture decoded at its full size may hold: 36 million pixels (6000 × 6000, about
// 144 MiB at 4 bytes each), far below what makes a decode run out of memory.
inline constexpr std::int64_t kMaxPicturePixels = 36'000'000;

// What a picture's header may claim when it is decoded scaled down: the photos phones take
// (48 Mpx is common, 200 Mpx the largest), and nothing a picture bomb claims. Within it, what
// the decode holds is bounded on its own (picture_formats.h): a baseline JPEG decoded scaled
// holds little, a progressive one every coefficient of the whole picture.
inline constexpr std::int64_t kMaxSourcePixels = 200'000'000;

// What one decode may allocate, in MiB: the largest picture allowed at full size at 4 bytes per
// pixel and some room for the reader's own buffers.
inline constexpr int kPictureAllocationLimitMiB = int(kMaxPicturePixels * 4 / (1024 * 1024)) + 32;

// True for a picture of width × height with both positive and at most maxPixels in all,
// computed without overflow for any 64-bit sizes.
constexpr bool picturePixelsWithin(std::int64_t width, std::int64_t height, std::int64_t maxPixels = kMaxPicturePixels)
{
    return width > 0 && height > 0 && width <= maxPixels && height <= maxPixels / width;
}

} // namespace nalvo::images
