/*
 * Answers calls on the clipboard channel by reading the clipboard afresh each time, keeping
 * nothing between calls. A picture goes out as PNG bytes and copied files as a list of local
 * paths. An empty clipboard is a normal answer (null, false or an empty list), not an error.
 */
#include "plugins/clipboard/clipboard_plugin.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QUrl>

namespace nalvo::plugins {

namespace {

// The clipboard's picture as PNG bytes, or null when it holds none.
Value clipboardImage()
{
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    if (!mime || !mime->hasImage())
        return {};
    // An offered image may still fail to convert, which leaves a null QImage here.
    const QImage image = qvariant_cast<QImage>(mime->imageData());
    if (image.isNull())
        return {};
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        return {};
    return channel::Bytes(png.begin(), png.end());
}

Value clipboardFiles()
{
    ValueList files;
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    if (mime && mime->hasUrls())
        for (const QUrl& url : mime->urls())
            if (url.isLocalFile())
                files.push_back(Value(url.toLocalFile().toStdString()));
    return files;
}

} // namespace

namespace {

void handle(const MethodCall& call, std::unique_ptr<MethodResult> result)
{
    if (call.method == "readImage") {
        result->success(clipboardImage());
    } else if (call.method == "hasImage") {
        const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
        // Tells only that an image is offered, without decoding it; readImage can still answer
        // null afterwards.
        result->success(mime != nullptr && mime->hasImage());
    } else if (call.method == "readFiles") {
        result->success(clipboardFiles());
    } else {
        result->notImplemented();
    }
}

} // namespace

} // namespace nalvo::plugins

extern "C" void nalvo_clipboard_plugin_register(NalvoPluginRegistrarRef registrar)
{
    using namespace nalvo::plugins;
    registerChannelPlugin(registrar, kClipboardChannel, &handle);
}
