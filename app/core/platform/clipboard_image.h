#pragma once

// Putting a picture on the system clipboard so that it can be pasted into any program.

#include <QByteArray>

namespace nalvo {

// `bytes` is an image file of any common format. True when the picture is on the clipboard.
// Bytes that are no picture (or an empty one) give false and leave the clipboard unchanged.
// On Windows: a 24-bit CF_DIB, transparency blended over white, written with the system's
// image codecs (win32/clipboard). Elsewhere: the decoded image through Qt's clipboard, alpha
// kept (desktop clipboards carry it).
bool copyImageToWindowsClipboard(const QByteArray& bytes);

} // namespace nalvo
