#pragma once

#include "core/utils/user_facing_error.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <optional>
#include <stdexcept>

namespace nalvo {

// The QR code cannot be made (the payload is empty or too long for any version). what() is
// the user's text (UTF-8).
class QrError final : public UserFacingError {
public:
    using UserFacingError::UserFacingError;
};

// A PNG of the QR code of text: byte mode over its UTF-8, error correction M, the smallest
// version that holds it; 8 pixels per module and a quiet zone of 4 modules, so the side is
// (modules + 8) × 8 pixels. Throws QrError when the text does not fit in version 40.
QByteArray qrPng(const QString& text);

// The login payload in the form the sibling mobile app opens, derived from a
// "nalvo-login://approve?token=…" payload; none for any other payload.
std::optional<QString> androidLoginQr(const QString& payload);

// An 8-bit greyscale PNG of width × height pixels (row by row, one byte each), written whole
// with one IDAT. Throws std::invalid_argument for sizes that are not positive, exceed the
// format, or do not match pixels.
QByteArray pngGray(std::int64_t width, std::int64_t height, QByteArrayView pixels);

// The CRC-32 of PNG chunks and zlib.
std::uint32_t pngCrc32(QByteArrayView bytes);

} // namespace nalvo
