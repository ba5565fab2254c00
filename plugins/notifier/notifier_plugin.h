#pragma once

// Desktop toasts over the channel "toast_bridge", drawn by the freedesktop notification
// service on the session bus (org.freedesktop.Notifications). Toasts are named by the
// application's identifiers on the channel and by the server's numbers on the bus; this
// plug-in keeps the mapping and turns the server's ActionInvoked and NotificationClosed
// signals into the channel's click and close reports.
//
// The set-up's application user-model id is the desktop-file id: every toast names it in its
// desktop-entry hint and carries the application's icon, and the shortcut policy
// "requireCreate" makes sure the desktop has the entry of that id (plugins/desktop).

#include "plugins/common/plugin_support.h"
#include "plugins/desktop/desktop_entry.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <memory>

extern "C" NALVO_ENGINE_EXPORT void nalvo_notifier_plugin_register(NalvoPluginRegistrarRef registrar);

namespace nalvo::plugins {

inline constexpr const char* kNotifierPluginName = "notifier_plugin";
inline constexpr const char* kNotifierChannel = "toast_bridge";

// What the set-up needs to give the desktop an entry that starts this client.
struct NotifierDesktop {
    QString executable; // the program the entry starts
    QString dataFolder; // the bundle's data/, whose icons/ hold the application's icon
    desktop::Places places;
    // Runs the desktop entry's check when the first frame no longer waits for it (the launcher
    // passes its window's first-paint gate); unset: at once.
    std::function<void(std::function<void()>)> later;
    // The running executable, the data/ beside it and the environment's folders.
    static NotifierDesktop ofProcess();
};

class NotifierPlugin final : public QObject {
    Q_OBJECT
public:
    // `bus`: the session bus, or a private one in tests.
    NotifierPlugin(NalvoMessengerRef messenger, QDBusConnection bus, QObject* owner,
                   NotifierDesktop desktop = NotifierDesktop::ofProcess());

    // The server's number of a shown toast, 0 when none.
    uint serverId(const QString& identifier) const;
    bool bodyMarkup() const { return markup_; }
    // What the last "requireCreate" set-up found or did about the desktop entry.
    const desktop::Result& desktopEntry() const { return entry_; }

private Q_SLOTS:
    void onActionInvoked(uint id, const QString& actionKey);
    void onNotificationClosed(uint id, uint reason);

private:
    void handle(const MethodCall& call, std::unique_ptr<MethodResult> result);
    void setup(const Value& args, std::unique_ptr<MethodResult> result);
    void notify(const Value& args, std::unique_ptr<MethodResult> result);
    void close(const Value& args, std::unique_ptr<MethodResult> result);
    void forget(uint id);
    void takeIdentity(const Value& args, const QString& appName);

    channel::MethodChannel channel_;
    QDBusConnection bus_;
    bool signalsConnected_ = false;
    bool setUp_ = false;
    bool markup_ = false; // the server renders markup in bodies: other users' text is escaped
    QString appName_;
    NotifierDesktop desktop_;
    desktop::Result entry_;
    QString desktopId_; // the set-up's id when it is a desktop-file id
    QString appIcon_; // a file URI of the application's icon, or empty
    std::map<QString, uint> serverIds_;
    std::map<uint, QString> identifiers_;
};

} // namespace nalvo::plugins
