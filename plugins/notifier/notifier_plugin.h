#pragma once

// Desktop toasts over the channel "toast_bridge", drawn by the freedesktop notification
// service on the session bus (org.freedesktop.Notifications). Toasts are named by the
// application's identifiers on the channel and by the server's numbers on the bus; this
// plug-in keeps the mapping and turns the server's ActionInvoked and NotificationClosed
// signals into the channel's click and close reports.

#include "plugins/common/plugin_support.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <map>
#include <memory>

extern "C" NALVO_ENGINE_EXPORT void nalvo_notifier_plugin_register(NalvoPluginRegistrarRef registrar);

namespace nalvo::plugins {

inline constexpr const char* kNotifierPluginName = "notifier_plugin";
inline constexpr const char* kNotifierChannel = "toast_bridge";

class NotifierPlugin final : public QObject {
    Q_OBJECT
public:
    // `bus`: the session bus, or a private one in tests.
    NotifierPlugin(NalvoMessengerRef messenger, QDBusConnection bus, QObject* owner);

    // The server's number of a shown toast, 0 when none.
    uint serverId(const QString& identifier) const;
    bool bodyMarkup() const { return markup_; }

private Q_SLOTS:
    void onActionInvoked(uint id, const QString& actionKey);
    void onNotificationClosed(uint id, uint reason);

private:
    void handle(const MethodCall& call, std::unique_ptr<MethodResult> result);
    void setup(const Value& args, std::unique_ptr<MethodResult> result);
    void notify(const Value& args, std::unique_ptr<MethodResult> result);
    void close(const Value& args, std::unique_ptr<MethodResult> result);
    void forget(uint id);

    channel::MethodChannel channel_;
    QDBusConnection bus_;
    bool signalsConnected_ = false;
    bool setUp_ = false;
    bool markup_ = false; // the server renders markup in bodies: other users' text is escaped
    QString appName_;
    std::map<QString, uint> serverIds_;
    std::map<uint, QString> identifiers_;
};

} // namespace nalvo::plugins
