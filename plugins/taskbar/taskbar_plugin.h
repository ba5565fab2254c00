#pragma once

// Taskbar attention and the overlay badge over the channel "nalvo/taskbar"
// (docs/ARCHITECTURE.md). Flashing is the window system's urgency hint; the badge is drawn
// onto the window icon from an icon file of the data folder, and its count goes to the
// desktop's launcher as the launcher-entry signal that docks and panels read.

#include "plugins/common/plugin_support.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QHash>
#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

extern "C" NALVO_ENGINE_EXPORT void nalvo_taskbar_plugin_register(NalvoPluginRegistrarRef registrar);

namespace nalvo::plugins {

inline constexpr const char* kTaskbarPluginName = "taskbar_plugin";
inline constexpr const char* kTaskbarChannel = "nalvo/taskbar";

// The unread count on the desktop's launcher: the signal Update(app_uri, properties) of
// com.canonical.Unity.LauncherEntry on the session bus, which any dock or panel may listen to
// (and none needs to: without one the signal reaches nobody).
//
// Every running instance of the client speaks for the same application, and a launcher shows
// the last count it heard. So each instance sends the sum of its own count and the counts the
// other instances last sent as their own (the "x-nalvo-own" property, which launchers ignore),
// sends again when another's changes, and forgets an instance that leaves the bus.
class LauncherEntry final : public QObject {
    Q_OBJECT
public:
    LauncherEntry(QDBusConnection bus, const QString& desktopId, QObject* parent = nullptr);
    // Sends the count (with the other instances' counts added), shown when above 0. False
    // when the bus took nothing.
    bool update(qint64 count);
    const QString& appUri() const { return appUri_; }
    // What the launcher is told: this instance's count and the others'.
    qint64 total() const;

private Q_SLOTS:
    void onUpdate(const QDBusMessage& message);

private:
    bool send();
    void forget(const QString& service);

    QDBusConnection bus_;
    QString appUri_; // "application://<id>.desktop"
    QString path_;
    qint64 own_ = 0;
    bool spoken_ = false; // this instance sent a count already
    QHash<QString, qint64> others_; // an instance's unique bus name -> its own count
    QDBusServiceWatcher* watcher_ = nullptr;
};

class TaskbarPlugin final : public QObject {
public:
    // `dataFolder`: where badge icons are looked up (the executable's "data" folder).
    TaskbarPlugin(NalvoMessengerRef messenger, QWidget* window, QString dataFolder, QObject* owner);

    // What the last calls asked for, for tests and diagnostics.
    bool flashing() const { return flashing_; }
    int flashCount() const { return flashCount_; }
    // The last flash request as it arrived ("flags", "count", "timeout") and the parts of it
    // this platform cannot honour, which the answer to the call names too.
    const channel::ValueMap& lastFlash() const { return lastFlash_; }
    const QStringList& lastFlashUnsupported() const { return lastFlashUnsupported_; }
    const QString& overlay() const { return overlay_; } // the icon asked for; empty: none
    bool overlayDrawn() const { return overlayDrawn_; } // the icon was found and drawn
    const QString& overlayTooltip() const { return overlayTooltip_; }
    // The badge's count goes to the launcher entry of that bus and desktop-file id too.
    void setLauncherEntry(QDBusConnection bus, const QString& desktopId);

private:
    void handle(const MethodCall& call, MethodResult& result);
    void setOverlay(const QString& icon, MethodResult& result);
    void flash(const channel::Value& arguments, MethodResult& result);

    channel::MethodChannel channel_;
    QPointer<QWidget> window_;
    QString dataFolder_;
    bool flashing_ = false;
    int flashCount_ = 0;
    channel::ValueMap lastFlash_;
    QStringList lastFlashUnsupported_;
    QString overlay_;
    bool overlayDrawn_ = false;
    QString overlayTooltip_;
    std::unique_ptr<LauncherEntry> launcher_;
};

} // namespace nalvo::plugins
