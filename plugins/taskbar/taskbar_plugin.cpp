#include "plugins/taskbar/taskbar_plugin.h"

#include "engine/qt/engine_internal.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QPixmap>

namespace nalvo::plugins {

TaskbarPlugin::TaskbarPlugin(NalvoMessengerRef messenger, QWidget* window, QString dataFolder, QObject* owner)
    : QObject(owner)
    , channel_(messenger, kTaskbarChannel)
    , window_(window)
    , dataFolder_(std::move(dataFolder))
{
    if (window_)
        plainIcon_ = window_->windowIcon();
    channel_.setMethodCallHandler(
        [this](const MethodCall& call, std::unique_ptr<MethodResult> result) { handle(call, *result); });
}

void TaskbarPlugin::handle(const MethodCall& call, MethodResult& result)
{
    if (call.method == "flash") {
        // Until the window comes to the front: the window system clears the hint then.
        if (window_)
            QApplication::alert(window_, 0);
        flashing_ = true;
        ++flashCount_;
        result.success();
    } else if (call.method == "stopFlash") {
        // The toolkit has no call to withdraw the hint; activation withdraws it.
        flashing_ = false;
        result.success();
    } else if (call.method == "setOverlayIcon") {
        // The badge's text has no place on this platform's window icon: kept for inspection.
        overlayTooltip_ = QString::fromStdString(call.arguments["tooltip"].toString());
        setOverlay(QString::fromStdString(call.arguments["icon"].toString()), result);
    } else {
        result.notImplemented();
    }
}

void TaskbarPlugin::setOverlay(const QString& icon, MethodResult& result)
{
    overlay_ = icon;
    overlayDrawn_ = false;
    if (icon.isEmpty()) {
        if (window_)
            window_->setWindowIcon(plainIcon_);
        result.success(false);
        return;
    }
    // Only files inside the data folder: the name comes from the application, never a path
    // of its choosing elsewhere.
    const QString root = QDir(dataFolder_).canonicalPath();
    const QString file = QFileInfo(QDir(dataFolder_).filePath(icon)).canonicalFilePath();
    if (QDir::isAbsolutePath(icon) || root.isEmpty() || file.isEmpty() || !file.startsWith(root + QLatin1Char('/'))) {
        // Recorded, nothing drawn: a missing badge is no failure of the caller's action.
        result.success(false);
        return;
    }
    const QPixmap badge(file);
    if (badge.isNull() || !window_) {
        result.success(false);
        return;
    }
    QPixmap base = plainIcon_.isNull() ? QPixmap() : plainIcon_.pixmap(64, 64);
    if (base.isNull()) {
        base = QPixmap(64, 64);
        base.fill(Qt::transparent);
    }
    {
        QPainter p(&base);
        const int side = base.width() / 2;
        p.drawPixmap(QRect(base.width() - side, base.height() - side, side, side), badge);
    }
    window_->setWindowIcon(QIcon(base));
    overlayDrawn_ = true;
    result.success(true);
}

} // namespace nalvo::plugins

extern "C" void nalvo_taskbar_plugin_register(NalvoPluginRegistrarRef registrar)
{
    using namespace nalvo::plugins;
    const QString data
        = QDir(QString::fromStdString(nalvo::engine::executableFolder())).filePath(QStringLiteral("data"));
    new TaskbarPlugin(
        nalvo_plugin_registrar_get_messenger(registrar), viewWidget(registrar), data, pluginOwner(registrar));
}
