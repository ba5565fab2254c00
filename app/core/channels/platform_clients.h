#pragma once

// Typed clients of the native plug-ins. Screens use only these interfaces (through their
// providers); the channel implementations speak the plug-ins' channels, the fakes record
// what was asked for tests.
//
// A failed call throws channel::PlatformError (the plug-in's error) or
// channel::NotImplementedError (no plug-in answers the method).

#include "engine/channel/method_channel.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>

namespace nalvo {

using channel::NotImplementedError;
using channel::PlatformError;

// --- Window manager -----------------------------------------------------------------------

class WindowManager : public QObject {
    Q_OBJECT
public:
    ~WindowManager() override = default;

    virtual QCoro::Task<void> setTitle(QString title) = 0;
    // Hidden: the window is drawn without the system's title bar and frame.
    virtual QCoro::Task<void> setTitleBarHidden(bool hidden) = 0;
    virtual QCoro::Task<void> setSize(QSize size) = 0;
    virtual QCoro::Task<QSize> size() = 0;
    virtual QCoro::Task<void> setMinimumSize(QSize size) = 0;
    // Not resizable: the window keeps its current (or next set) size exactly.
    virtual QCoro::Task<void> setResizable(bool resizable) = 0;
    // Centres the window on the screen that holds the cursor.
    virtual QCoro::Task<void> center() = 0;
    // Moves the window's top-left corner to this screen position (logical pixels).
    virtual QCoro::Task<void> setPosition(QPoint position) = 0;
    virtual QCoro::Task<void> show() = 0;
    virtual QCoro::Task<void> hide() = 0;
    virtual QCoro::Task<void> focus() = 0;
    virtual QCoro::Task<bool> isVisible() = 0;
    virtual QCoro::Task<bool> isFocused() = 0;
    virtual QCoro::Task<bool> isMinimized() = 0;
    virtual QCoro::Task<bool> isMaximized() = 0;
    // Full screen covers the whole display without frame or panels; leaving it gives back
    // the state the window had before (normal or maximised).
    virtual QCoro::Task<bool> isFullScreen() = 0;
    virtual QCoro::Task<void> setFullScreen(bool fullScreen) = 0;
    virtual QCoro::Task<void> minimize() = 0;
    virtual QCoro::Task<void> maximize() = 0;
    virtual QCoro::Task<void> restore() = 0;
    virtual QCoro::Task<void> close() = 0;
    virtual QCoro::Task<void> setAlwaysOnTop(bool onTop) = 0;
    // The window system moves or resizes the window with the pressed button.
    virtual QCoro::Task<bool> startDragging() = 0;
    virtual QCoro::Task<bool> startResizing(Qt::Edges edges) = 0;

Q_SIGNALS:
    void focused();
    void blurred();
    void minimized();
    void maximized();
    void unmaximized();
    void restored();
};

// --- Screens ------------------------------------------------------------------------------

struct ScreenDetails {
    QString name;
    QRect geometry;
    QRect visibleArea; // without panels and docks
    double scaleFactor = 1.0;
    bool primary = false;
};

class ScreenInfo {
public:
    virtual ~ScreenInfo() = default;
    virtual QCoro::Task<QList<ScreenDetails>> screens() = 0;
    virtual QCoro::Task<std::optional<ScreenDetails>> primaryScreen() = 0;
    virtual QCoro::Task<QPoint> cursorPosition() = 0;
};

// --- Taskbar ------------------------------------------------------------------------------

// A request to flash the window's taskbar button, in the taskbar's own terms. `flags` is a
// sum of the parts: 1 the caption, 2 the button, 4 on until stopped, 8 (with 4) stopped when
// the window comes to the front; `count` is how many flashes, `timeoutMs` their rate (0: the
// system's own).
struct TaskbarFlash {
    static constexpr int caption = 1;
    static constexpr int button = 2;
    static constexpr int untilStopped = 4;
    static constexpr int untilForeground = 8;
    int flags = 0;
    int count = 0;
    int timeoutMs = 0;
    bool operator==(const TaskbarFlash&) const = default;
};

class Taskbar {
public:
    virtual ~Taskbar() = default;
    // Draws attention to the window's taskbar button as the request asks. A platform maps
    // what it can of it.
    virtual QCoro::Task<void> flash(TaskbarFlash request) = 0;
    virtual QCoro::Task<void> stopFlash() = 0;
    // `icon`: a file below the data folder (for example "assets/icons/badge_3.ico"); empty
    // clears the badge. True when a badge is now drawn.
    virtual QCoro::Task<bool> setOverlayIcon(QString icon) = 0;
    // The same with the text shown for the badge where the taskbar shows one.
    virtual QCoro::Task<bool> setOverlayIcon(QString icon, QString tooltip);
    // The same with the exact count the badge stands for, for a launcher that shows a number.
    virtual QCoro::Task<bool> setOverlayIcon(QString icon, QString tooltip, std::int64_t count);
};

// --- Clipboard ----------------------------------------------------------------------------

class ClipboardReader {
public:
    virtual ~ClipboardReader() = default;
    // The clipboard's picture as PNG bytes, or none.
    virtual QCoro::Task<std::optional<QByteArray>> readImage() = 0;
    // Local files on the clipboard (copied in a file manager).
    virtual QCoro::Task<QStringList> readFiles() = 0;
};

// --- URLs ---------------------------------------------------------------------------------

class UrlLauncher {
public:
    virtual ~UrlLauncher() = default;
    // Opens an absolute address with its default handler; false when none took it. An
    // address without a scheme fails with PlatformError "invalid_url".
    virtual QCoro::Task<bool> launch(QUrl url) = 0;
};

// --- Connectivity -------------------------------------------------------------------------

struct ConnectivityState {
    // "online", "site", "local", "disconnected" or "unknown" (no backend to tell).
    QString reachability = QStringLiteral("unknown");
    // "ethernet", "wifi", "cellular", "bluetooth" or "unknown".
    QString transport = QStringLiteral("unknown");
    bool operator==(const ConnectivityState&) const = default;
};

class Connectivity : public QObject {
    Q_OBJECT
public:
    ~Connectivity() override = default;
    virtual QCoro::Task<ConnectivityState> check() = 0;

Q_SIGNALS:
    void changed(nalvo::ConnectivityState state);
};

// --- Channel implementations --------------------------------------------------------------

// Each takes the application's messenger (appMessenger()); a null messenger makes every
// call fail as not implemented.
std::unique_ptr<WindowManager> makeChannelWindowManager(NalvoMessengerRef messenger);
std::unique_ptr<ScreenInfo> makeChannelScreenInfo(NalvoMessengerRef messenger);
std::unique_ptr<Taskbar> makeChannelTaskbar(NalvoMessengerRef messenger);
std::unique_ptr<ClipboardReader> makeChannelClipboardReader(NalvoMessengerRef messenger);
std::unique_ptr<UrlLauncher> makeChannelUrlLauncher(NalvoMessengerRef messenger);
std::unique_ptr<Connectivity> makeChannelConnectivity(NalvoMessengerRef messenger);

} // namespace nalvo
