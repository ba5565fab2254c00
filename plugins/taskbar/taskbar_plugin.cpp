#include "plugins/taskbar/taskbar_plugin.h"

#include "engine/qt/engine_internal.h"
#include "win32/identity/app_identity.h"

#include <QApplication>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusArgument>
#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QPixmap>

#include <algorithm>
#include <cstdint>

namespace nalvo::plugins {

namespace {

const QString kLauncherInterface = QStringLiteral("com.canonical.Unity.LauncherEntry");
const QString kOwnKey = QStringLiteral("x-nalvo-own");

} // namespace

LauncherEntry::LauncherEntry(QDBusConnection bus, const QString& desktopId, QObject* parent)
    : QObject(parent), bus_(std::move(bus)),
      appUri_(QStringLiteral("application://") + desktopId + QStringLiteral(".desktop"))
{
    // One object per application below the launcher API's usual path, numbered by a hash of
    // the application's address.
    quint32 hash = 5381;
    for (const char c : appUri_.toUtf8())
        hash = hash * 33 + quint32(uchar(c));
    path_ = QStringLiteral("/com/canonical/unity/launcherentry/%1").arg(hash);
    if (!bus_.isConnected())
        return;
    // The other instances' counts, from whichever object they send them.
    bus_.connect(QString(), QString(), kLauncherInterface, QStringLiteral("Update"), this,
                 SLOT(onUpdate(QDBusMessage)));
    watcher_ = new QDBusServiceWatcher(this);
    watcher_->setConnection(bus_);
    watcher_->setWatchMode(QDBusServiceWatcher::WatchForUnregistration);
    connect(watcher_, &QDBusServiceWatcher::serviceUnregistered, this, &LauncherEntry::forget);
}

qint64 LauncherEntry::total() const
{
    qint64 sum = own_;
    for (const qint64 count : others_)
        sum += count;
    return sum;
}

bool LauncherEntry::update(qint64 count)
{
    own_ = std::max<qint64>(count, 0);
    spoken_ = true;
    return send();
}

bool LauncherEntry::send()
{
    if (!bus_.isConnected())
        return false;
    QDBusMessage signal = QDBusMessage::createSignal(path_, kLauncherInterface, QStringLiteral("Update"));
    const qint64 shown = total();
    const QVariantMap properties{{QStringLiteral("count"), QVariant::fromValue(shown)},
                                 {QStringLiteral("count-visible"), shown > 0},
                                 {kOwnKey, QVariant::fromValue(own_)}};
    signal << appUri_ << properties;
    return bus_.send(signal);
}

void LauncherEntry::onUpdate(const QDBusMessage& message)
{
    const QString sender = message.service();
    if (sender.isEmpty() || sender == bus_.baseService())
        return;
    const QVariantList args = message.arguments();
    if (args.size() < 2 || args[0].toString() != appUri_)
        return;
    const QVariantMap properties = qdbus_cast<QVariantMap>(args[1]);
    const auto own = properties.constFind(kOwnKey);
    bool ok = false;
    const qint64 count = own == properties.constEnd() ? 0 : own->toLongLong(&ok);
    // Another program's count for this application (an instance without the sum) is not one
    // of ours to add.
    if (!ok || count < 0)
        return;
    const auto known = others_.constFind(sender);
    if (known != others_.constEnd() && *known == count)
        return;
    if (known == others_.constEnd())
        watcher_->addWatchedService(sender);
    others_.insert(sender, count);
    // The launcher heard the other's sum last; the new one holds this instance's count too.
    if (spoken_)
        send();
}

void LauncherEntry::forget(const QString& service)
{
    watcher_->removeWatchedService(service);
    if (others_.remove(service) && spoken_)
        send();
}

TaskbarPlugin::TaskbarPlugin(NalvoMessengerRef messenger, QWidget* window, QString dataFolder, QObject* owner)
    : QObject(owner), channel_(messenger, kTaskbarChannel), window_(window), dataFolder_(std::move(dataFolder))
{
    channel_.setMethodCallHandler(
        [this](const MethodCall& call, std::unique_ptr<MethodResult> result) { handle(call, *result); });
}

void TaskbarPlugin::handle(const MethodCall& call, MethodResult& result)
{
    if (call.method == "flash") {
        flash(call.arguments, result);
    } else if (call.method == "stopFlash") {
        // The toolkit has no call to withdraw the hint; activation withdraws it.
        flashing_ = false;
        result.success();
    } else if (call.method == "setOverlayIcon") {
        // The badge's text has no place on this platform's window icon: kept for inspection.
        overlayTooltip_ = QString::fromStdString(call.arguments["tooltip"].toString());
        const QString icon = QString::fromStdString(call.arguments["icon"].toString());
        setOverlay(icon, result);
        if (launcher_) {
            // The exact count, which the badge's picture shows only up to 9; no icon: none.
            const channel::Value& count = call.arguments["count"];
            const bool integer =
                count.type() == channel::Value::Type::Int32 || count.type() == channel::Value::Type::Int64;
            launcher_->update(!icon.isEmpty() && integer ? count.toInt() : 0);
        }
    } else {
        result.notImplemented();
    }
}

// The request speaks of the taskbar's flash flags: 1 caption, 2 button, 4 on until stopped, 8
// (with 4) stopped by the window coming to the front, a number of flashes and their rate. This
// platform has one urgency hint for the whole window: it is set until the window is activated,
// or for as long as the counted flashes would last; what the hint cannot express is named in
// the answer as "unsupported".
void TaskbarPlugin::flash(const channel::Value& arguments, MethodResult& result)
{
    auto number = [&](const char* key, std::int64_t fallback) {
        const channel::Value& v = arguments[key];
        const bool integer = v.type() == channel::Value::Type::Int32 || v.type() == channel::Value::Type::Int64;
        return integer ? v.toInt() : fallback;
    };
    // A bare request (an older caller) means what it always did: until the window is in front.
    const std::int64_t flags = number("flags", 15);
    const std::int64_t count = number("count", 0);
    const std::int64_t timeout = number("timeout", 0);
    if (flags < 0 || count < 0 || timeout < 0 || count > 1000 || timeout > 60'000) {
        result.error("invalid_arguments", "flags, count and timeout must be small non-negative integers");
        return;
    }
    lastFlash_ = channel::ValueMap{
        {"flags", channel::Value(flags)}, {"count", channel::Value(count)}, {"timeout", channel::Value(timeout)}};
    QStringList unsupported;
    if (flags == 0) {
        // Stop: the toolkit cannot withdraw the hint; activating the window does.
        flashing_ = false;
        unsupported << QStringLiteral("stop");
    } else {
        const bool caption = flags & 1;
        const bool button = flags & 2;
        const bool untilStopped = flags & 4;
        if (caption != button)
            unsupported << (caption ? QStringLiteral("caption only") : QStringLiteral("button only"));
        if (untilStopped && !(flags & 8))
            unsupported << QStringLiteral("until stopped"); // the hint always ends at activation
        if (untilStopped && count > 0)
            unsupported << QStringLiteral("count"); // the hint is on, not a counted blink
        if (timeout > 0)
            unsupported << QStringLiteral("timeout"); // the blink rate is the desktop's
        // Lasting: until activation (0). Counted: as long as that many flashes at the
        // requested rate, or at a typical half-second one.
        const int duration = untilStopped ? 0 : int(std::max<std::int64_t>(1, count) * (timeout > 0 ? timeout : 500));
        if (window_)
            QApplication::alert(window_, duration);
        flashing_ = true;
        ++flashCount_;
    }
    lastFlashUnsupported_ = unsupported;
    channel::ValueList names;
    for (const QString& name : unsupported)
        names.push_back(channel::Value(name.toStdString()));
    result.success(channel::ValueMap{{"unsupported", channel::Value(std::move(names))}});
}

void TaskbarPlugin::setLauncherEntry(QDBusConnection bus, const QString& desktopId)
{
    launcher_ = std::make_unique<LauncherEntry>(std::move(bus), desktopId, this);
}

void TaskbarPlugin::setOverlay(const QString& icon, MethodResult& result)
{
    overlay_ = icon;
    overlayDrawn_ = false;
    if (icon.isEmpty()) {
        if (window_)
            window_->setWindowIcon(QGuiApplication::windowIcon()); // the application's icon again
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
    // The badge goes on the application's icon as it is now: the launcher sets that icon after
    // the first frame, after this plug-in was made.
    const QIcon plain = QGuiApplication::windowIcon();
    QPixmap base = plain.isNull() ? QPixmap() : plain.pixmap(64, 64);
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
    const QString data =
        QDir(QString::fromStdString(nalvo::engine::executableFolder())).filePath(QStringLiteral("data"));
    auto* plugin = new TaskbarPlugin(nalvo_plugin_registrar_get_messenger(registrar), viewWidget(registrar), data,
                                     pluginOwner(registrar));
    plugin->setLauncherEntry(QDBusConnection::sessionBus(), QString::fromLatin1(nalvo::win32::kAppUserModelId));
}
