#include "plugins/notifier/notifier_plugin.h"

#include "plugins/common/first_paint_gate.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

namespace nalvo::plugins {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
// The key of the toast's own click (the body, not a button).
const QString kDefaultAction = QStringLiteral("default");
// The toast's kind among the freedesktop notification categories: a received message.
const QString kCategory = QStringLiteral("im.received");
// The size of the icon a toast names (the server scales it to its own).
constexpr int kToastIconSize = 128;

QString text(const Value& args, const char* key)
{
    return QString::fromStdString(args[key].toString());
}

// The reason codes of NotificationClosed: 1 expired, 2 dismissed by the user, 3 closed by
// CloseNotification, 4 undefined.
const char* closeReasonName(uint reason)
{
    switch (reason) {
    case 1:
        return "timedOut";
    case 2:
        return "userCanceled";
    default:
        return "unknown";
    }
}

} // namespace

NotifierDesktop NotifierDesktop::ofProcess()
{
    // Where the engine finds data/ too: beside the executable, links resolved.
    return {QCoreApplication::applicationFilePath(),
            QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("data")),
            desktop::Places::fromEnvironment()};
}

NotifierPlugin::NotifierPlugin(NalvoMessengerRef messenger, QDBusConnection bus, QObject* owner,
                               NotifierDesktop desktop)
    : QObject(owner), channel_(messenger, kNotifierChannel), bus_(std::move(bus)), desktop_(std::move(desktop))
{
    channel_.setMethodCallHandler(
        [this](const MethodCall& call, std::unique_ptr<MethodResult> result) { handle(call, std::move(result)); });
}

uint NotifierPlugin::serverId(const QString& identifier) const
{
    auto it = serverIds_.find(identifier);
    return it == serverIds_.end() ? 0 : it->second;
}

void NotifierPlugin::handle(const MethodCall& call, std::unique_ptr<MethodResult> result)
{
    if (call.method == "setup")
        setup(call.arguments, std::move(result));
    else if (call.method == "notify")
        notify(call.arguments, std::move(result));
    else if (call.method == "close")
        close(call.arguments, std::move(result));
    else
        result->notImplemented();
}

void NotifierPlugin::setup(const Value& args, std::unique_ptr<MethodResult> result)
{
    setUp_ = false;
    const QString appName = text(args, "appName");
    if (appName.isEmpty()) {
        invalidArguments(*result, "appName is missing");
        return;
    }
    takeIdentity(args, appName);
    if (!bus_.isConnected()) {
        result->error("notification_setup_failed", "no session bus");
        return;
    }
    // Only the notification server's own signals count: QtDBus follows the owner of the name.
    if (!signalsConnected_) {
        signalsConnected_ = bus_.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                                         SLOT(onActionInvoked(uint, QString)))
            && bus_.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                            SLOT(onNotificationClosed(uint, uint)));
    }
    const QDBusMessage m =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetCapabilities"));
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(m), this);
    std::shared_ptr<MethodResult> answer(std::move(result));
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, answer, appName](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusPendingReply<QStringList> reply = *w;
        if (reply.isError()) {
            answer->error("notification_setup_failed", reply.error().message().toStdString());
            return;
        }
        markup_ = reply.value().contains(QStringLiteral("body-markup"));
        appName_ = appName;
        setUp_ = true;
        answer->success(true);
    });
}

// The id names the toasts' desktop entry and icon; with the policy "requireCreate" the desktop
// is given that entry too (as a shortcut would be made elsewhere). The entry is the desktop's
// business, not the toasts': however it went, the set-up goes on.
void NotifierPlugin::takeIdentity(const Value& args, const QString& appName)
{
    const QString id = text(args, "appUserModelId");
    const QByteArray utf8 = id.toUtf8();
    desktopId_ =
        desktop::isValidDesktopFileId(std::string_view(utf8.constData(), std::size_t(utf8.size()))) ? id : QString();
    appIcon_.clear();
    if (desktopId_.isEmpty())
        return;
    const QString icons = desktop_.dataFolder + QStringLiteral("/icons");
    const QString icon = desktop::iconPath(icons, desktopId_, kToastIconSize);
    if (QFile::exists(icon))
        appIcon_ = QUrl::fromLocalFile(icon).toString(QUrl::FullyEncoded);
    if (text(args, "shortcutPolicy") != QLatin1String("requireCreate"))
        return;
    auto ensure = [self = QPointer<NotifierPlugin>(this),
                   entry = desktop::Identity{desktopId_, appName, desktop_.executable}, icons] {
        if (!self)
            return;
        self->entry_ = desktop::ensureEntry(entry, icons, self->desktop_.places);
        if (self->entry_.outcome == desktop::Outcome::failed)
            qWarning().noquote() << "notifier: no desktop entry:" << self->entry_.detail;
        else if (self->entry_.outcome == desktop::Outcome::foreign)
            qWarning().noquote() << "notifier: the desktop entry" << self->entry_.detail
                                 << "is not this client's; left as it is";
    };
    if (desktop_.later)
        desktop_.later(std::move(ensure));
    else
        ensure();
}

void NotifierPlugin::notify(const Value& args, std::unique_ptr<MethodResult> result)
{
    const QString identifier = text(args, "identifier");
    if (identifier.isEmpty()) {
        invalidArguments(*result, "identifier is missing");
        return;
    }
    if (!setUp_) {
        result->error("notification_display_failed", "not set up");
        return;
    }
    QString summary = text(args, "title");
    QString body = text(args, "body");
    if (markup_) {
        summary = summary.toHtmlEscaped();
        body = body.toHtmlEscaped();
    }
    QStringList actions{kDefaultAction, QString()};
    if (const ValueList* buttons = args["actions"].get<ValueList>()) {
        for (std::size_t i = 0; i < buttons->size(); ++i)
            actions << QString::number(i) << QString::fromStdString((*buttons)[i]["text"].toString());
    }
    QVariantMap hints;
    if (args["silent"].toBool(true))
        hints.insert(QStringLiteral("suppress-sound"), true);
    hints.insert(QStringLiteral("category"), kCategory);
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(1))); // normal; a byte on the bus
    if (!desktopId_.isEmpty())
        hints.insert(QStringLiteral("desktop-entry"), desktopId_);
    const QString appName = args["appName"].isNull() ? appName_ : text(args, "appName");

    QDBusMessage m = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    m << appName << serverId(identifier) << appIcon_ << summary << body << actions << hints << qint32(-1);
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(m), this);
    std::shared_ptr<MethodResult> answer(std::move(result));
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, answer, identifier](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusPendingReply<uint> reply = *w;
        if (reply.isError()) {
            answer->error("notification_display_failed", reply.error().message().toStdString());
            return;
        }
        const uint id = reply.value();
        const uint previous = serverId(identifier);
        if (previous != 0 && previous != id)
            identifiers_.erase(previous);
        serverIds_[identifier] = id;
        identifiers_[id] = identifier;
        answer->success(true);
        channel_.notify("onLocalNotificationShow", ValueMap{{"notificationId", Value(identifier.toStdString())}});
    });
}

void NotifierPlugin::close(const Value& args, std::unique_ptr<MethodResult> result)
{
    const uint id = serverId(text(args, "identifier"));
    if (id == 0) {
        result->success();
        return;
    }
    QDBusMessage m = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("CloseNotification"));
    m << id;
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(m), this);
    std::shared_ptr<MethodResult> answer(std::move(result));
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [answer](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusPendingReply<> reply = *w;
        if (reply.isError())
            answer->error("notification_close_failed", reply.error().message().toStdString());
        else
            answer->success();
    });
}

void NotifierPlugin::onActionInvoked(uint id, const QString& actionKey)
{
    auto it = identifiers_.find(id);
    if (it == identifiers_.end())
        return; // another application's toast, or one already closed
    const Value identifier(it->second.toStdString());
    if (actionKey == kDefaultAction) {
        channel_.notify("onLocalNotificationClick", ValueMap{{"notificationId", identifier}});
        return;
    }
    bool ok = false;
    const int index = actionKey.toInt(&ok);
    if (ok && index >= 0)
        channel_.notify("onLocalNotificationClickAction",
                        ValueMap{{"notificationId", identifier}, {"actionIndex", Value(std::int32_t(index))}});
}

void NotifierPlugin::onNotificationClosed(uint id, uint reason)
{
    auto it = identifiers_.find(id);
    if (it == identifiers_.end())
        return;
    const Value identifier(it->second.toStdString());
    forget(id);
    channel_.notify("onLocalNotificationClose",
                    ValueMap{{"notificationId", identifier}, {"closeReason", Value(closeReasonName(reason))}});
}

void NotifierPlugin::forget(uint id)
{
    auto it = identifiers_.find(id);
    if (it == identifiers_.end())
        return;
    auto s = serverIds_.find(it->second);
    if (s != serverIds_.end() && s->second == id)
        serverIds_.erase(s);
    identifiers_.erase(it);
}

} // namespace nalvo::plugins

extern "C" void nalvo_notifier_plugin_register(NalvoPluginRegistrarRef registrar)
{
    using namespace nalvo::plugins;
    NotifierDesktop desktop = NotifierDesktop::ofProcess();
    // The entry's check reads and compares files: not before the login page is on the screen.
    if (QWidget* window = viewWidget(registrar)) {
        FirstPaintGate* gate = FirstPaintGate::of(window);
        desktop.later = [gate = QPointer<FirstPaintGate>(gate)](std::function<void()> work) {
            if (gate)
                gate->run(std::move(work));
        };
    }
    new NotifierPlugin(nalvo_plugin_registrar_get_messenger(registrar), QDBusConnection::sessionBus(),
                       pluginOwner(registrar), std::move(desktop));
}
