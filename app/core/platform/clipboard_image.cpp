#include "core/platform/clipboard_image.h"

#ifdef _WIN32
#include "win32/clipboard/dib.h"
#else
#include "libs/images/picture_decode.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#endif

namespace nalvo {

bool copyImageToWindowsClipboard(const QByteArray& bytes)
{
#ifdef _WIN32
    return win32::copyImageToWindowsClipboard(
        {reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size())});
#else
    // A peer's picture: decoded within the same pixel bound as in the chat.
    const QImage image = images::decodeOutsidePicture(bytes);
    if (image.isNull())
        return false;
    // Without a GUI application there is no clipboard to reach.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return false;
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return false;
    clipboard->setImage(image);
    return true;
#endif
}

} // namespace nalvo
