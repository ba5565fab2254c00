#pragma once

// The clipboard bitmap: a BITMAPINFOHEADER followed by 24-bit rows, bottom row first, each
// row padded with zeros to a multiple of four bytes; transparency blended over white. Pure
// logic; clipboard_win.cpp decodes the picture and puts the block on the clipboard.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace nalvo::win32 {

inline constexpr std::size_t kDibHeaderSize = 40;

// (width × 3 + 3) / 4 × 4.
std::size_t dibStride(std::uint32_t width);
// 40 + stride × height; none for an empty picture or one whose sizes do not fit the header's
// signed 32-bit width and height and unsigned 32-bit image size.
std::optional<std::size_t> dibBlockSize(std::uint32_t width, std::uint32_t height);

// One channel c of a pixel with alpha a over white: c·a/255 + (1 − a/255)·255, rounded to the
// nearest integer, halves away from zero (a = 0 gives 255, a = 255 gives c).
std::uint8_t blendOverWhite(std::uint8_t c, std::uint8_t a);

// Writes the header and the rows into `block` (exactly dibBlockSize bytes) from `bgra`, rows
// top to bottom without padding, 4 bytes per pixel (blue, green, red, alpha). One pass;
// opaque pixels are copied as they are. False when the sizes do not match.
bool writeDib(std::span<std::uint8_t> block, std::uint32_t width, std::uint32_t height,
              std::span<const std::uint8_t> bgra);

// Windows only (clipboard_win.cpp): decodes a picture file of any format the system's image
// codecs know, and puts it on the clipboard as CF_DIB. False when the bytes are no picture,
// the picture holds more pixels than images::kMaxPicturePixels (checked before decoding),
// memory runs out or the clipboard cannot be opened (another program holds it); the
// clipboard is then unchanged and nothing stays allocated.
bool copyImageToWindowsClipboard(std::span<const std::uint8_t> bytes);

} // namespace nalvo::win32
