#pragma once

// Writes Windows icon files: one directory entry per picture, each stored as a 32-bit
// bottom-up device-independent bitmap with its AND mask (what every icon reader takes).

#include <QByteArray>
#include <QImage>

#include <vector>

namespace nalvo::icons {

// The icon file holding the pictures in the given order. Each must be square, 1 to 256
// pixels on a side; others are refused with an empty result.
QByteArray writeIco(const std::vector<QImage>& pictures);

// The badge of an unread count: a red disc with the white text ("1" … "9", or "9+").
QImage paintBadge(const QString& text, int size);

} // namespace nalvo::icons
