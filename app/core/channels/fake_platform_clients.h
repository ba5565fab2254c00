/*
 * Stands in for the window, screen, taskbar, clipboard, link and connectivity clients with plain
 * in-memory state. A test sets the public fields, runs the code under test and reads the same
 * fields back. The overriding methods are coroutines that finish without suspending, and they
 * check failWith before they change the simulated state, so a failing call leaves that state as it
 * was. Signals come from the emit helpers alone: calling minimize() or focus() changes the flags
 * but notifies nobody.
 */
#pragma once

// Fakes of the plug-in clients for tests: they record what was asked and answer from their
// public fields. Set `failWith` to make every call fail with that error code.

#include "core/channels/platform_clients.h"

namespace nalvo {

namespace detail {
// Called inside the coroutines, so the exception is kept in the returned task and reaches the
// caller at its co_await. An empty code means no failure.
inline void failIfAsked(const QString& code)
{
    if (!code.isEmpty())
        throw PlatformError(code.toStdString(), "fake failure");
}
} // namespace detail

class FakeWindowManager final : public WindowManager {
public:
    QString title;
    bool titleBarHidden = false;
    QSize windowSize{1280, 720};
    // A default QSize is -1 by -1, so until a minimum is set it does not limit setSize().
    QSize minimumSize;
    bool resizable = true;
    // Counts the center() calls; position is not changed by them.
    int centered = 0;
    bool visible = false;
    bool focusedNow = false;
    bool minimizedNow = false;
    bool maximizedNow = false;
    bool fullScreenNow = false;
    bool closed = false;
    bool alwaysOnTop = false;
    int drags = 0;
    // The edges of the last startResizing() call; no edges until then.
    Qt::Edges lastResize;
    int focusCalls = 0;
    QPoint position;
    // The window-shaping calls in order: "setSize 360x500", "setMinimumSize 360x500",
    // "setResizable 0", "center", "setPosition 780,270", "show", "focus", "setTitle ...".
    QStringList calls;
    QString failWith;

    // Simulated events of the window system.
    void emitFocused()
    {
        // The flag changes before the signal, so a slot that asks isFocused() already gets the new
        // answer. The other emit helpers keep the same order.
        focusedNow = true;
        Q_EMIT focused();
    }
    void emitBlurred()
    {
        focusedNow = false;
        Q_EMIT blurred();
    }
    void emitMinimized()
    {
        minimizedNow = true;
        Q_EMIT minimized();
    }
    void emitRestored()
    {
        // Clears the minimized flag alone; a window that was maximized before stays so, unlike
        // with restore().
        minimizedNow = false;
        Q_EMIT restored();
    }

    QCoro::Task<void> setTitle(QString t) override
    {
        detail::failIfAsked(failWith);
        calls << QStringLiteral("setTitle ") + t;
        title = t;
        co_return;
    }
    QCoro::Task<void> setTitleBarHidden(bool h) override
    {
        detail::failIfAsked(failWith);
        calls << QStringLiteral("setTitleBarHidden %1").arg(h);
        titleBarHidden = h;
        co_return;
    }
    QCoro::Task<void> setSize(QSize s) override
    {
        detail::failIfAsked(failWith);
        // The log keeps the size asked for, while windowSize gets the size after the minimum is
        // applied. With a minimum of 360x500, setSize(300x600) logs "setSize 300x600" and leaves
        // windowSize at 360x600.
        calls << QStringLiteral("setSize %1x%2").arg(s.width()).arg(s.height());
        windowSize = s.expandedTo(minimumSize);
        co_return;
    }
    QCoro::Task<QSize> size() override
    {
        detail::failIfAsked(failWith);
        co_return windowSize;
    }
    QCoro::Task<void> setMinimumSize(QSize s) override
    {
        detail::failIfAsked(failWith);
        calls << QStringLiteral("setMinimumSize %1x%2").arg(s.width()).arg(s.height());
        // Applies from the next setSize() on; the current windowSize is not enlarged.
        minimumSize = s;
        co_return;
    }
    QCoro::Task<void> setResizable(bool r) override
    {
        detail::failIfAsked(failWith);
        calls << QStringLiteral("setResizable %1").arg(r);
        resizable = r;
        co_return;
    }
    QCoro::Task<void> center() override
    {
        detail::failIfAsked(failWith);
        calls << QStringLiteral("center");
        ++centered;
        co_return;
    }
    QCoro::Task<void> setPosition(QPoint p) override
    {
        detail::failIfAsked(failWith);
        calls << QStringLiteral("setPosition %1,%2").arg(p.x()).arg(p.y());
        position = p;
        co_return;
    }
    QCoro::Task<void> show() override
    {
        detail::failIfAsked(failWith);
        calls << QStringLiteral("show");
        visible = true;
        co_return;
    }
    QCoro::Task<void> hide() override
    {
        detail::failIfAsked(failWith);
        // Not written to calls; tests look at visible instead.
        visible = false;
        co_return;
    }
    QCoro::Task<void> focus() override
    {
        detail::failIfAsked(failWith);
        calls << QStringLiteral("focus");
        ++focusCalls;
        // Focusing also shows the window and ends its minimized state, so a test sees it in front
        // after this one call.
        visible = true;
        minimizedNow = false;
        focusedNow = true;
        co_return;
    }
    QCoro::Task<bool> isVisible() override
    {
        detail::failIfAsked(failWith);
        co_return visible;
    }
    QCoro::Task<bool> isFocused() override
    {
        detail::failIfAsked(failWith);
        co_return focusedNow;
    }
    QCoro::Task<bool> isMinimized() override
    {
        detail::failIfAsked(failWith);
        co_return minimizedNow;
    }
    QCoro::Task<bool> isMaximized() override
    {
        detail::failIfAsked(failWith);
        co_return maximizedNow;
    }
    QCoro::Task<bool> isFullScreen() override
    {
        detail::failIfAsked(failWith);
        co_return fullScreenNow;
    }
    QCoro::Task<void> setFullScreen(bool on) override
    {
        detail::failIfAsked(failWith);
        calls << QStringLiteral("setFullScreen %1").arg(on ? 1 : 0);
        fullScreenNow = on;
        co_return;
    }
    QCoro::Task<void> minimize() override
    {
        detail::failIfAsked(failWith);
        minimizedNow = true;
        co_return;
    }
    QCoro::Task<void> maximize() override
    {
        detail::failIfAsked(failWith);
        maximizedNow = true;
        co_return;
    }
    QCoro::Task<void> restore() override
    {
        detail::failIfAsked(failWith);
        // Ends both the minimized and the maximized state; full screen is left alone.
        minimizedNow = false;
        maximizedNow = false;
        co_return;
    }
    QCoro::Task<void> close() override
    {
        detail::failIfAsked(failWith);
        // Closing also hides the window, but the object stays usable and its fields can still be
        // read.
        closed = true;
        visible = false;
        co_return;
    }
    QCoro::Task<void> setAlwaysOnTop(bool on) override
    {
        detail::failIfAsked(failWith);
        alwaysOnTop = on;
        co_return;
    }
    QCoro::Task<bool> startDragging() override
    {
        detail::failIfAsked(failWith);
        ++drags;
        co_return true;
    }
    QCoro::Task<bool> startResizing(Qt::Edges e) override
    {
        detail::failIfAsked(failWith);
        lastResize = e;
        co_return true;
    }
};

class FakeScreenInfo final : public ScreenInfo {
public:
    // One primary screen of 1920x1080 at scale 1.0, whose visible area is 40 pixels shorter at the
    // bottom. Replace the list to simulate several screens or none.
    QList<ScreenDetails> all{
        ScreenDetails{QStringLiteral("fake"), QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1040), 1.0, true}};
    // The middle of the default screen.
    QPoint cursor{960, 540};
    QString failWith;

    QCoro::Task<QList<ScreenDetails>> screens() override
    {
        detail::failIfAsked(failWith);
        QList<ScreenDetails> copy = all;
        co_return copy;
    }
    QCoro::Task<std::optional<ScreenDetails>> primaryScreen() override
    {
        detail::failIfAsked(failWith);
        std::optional<ScreenDetails> primary;
        // The loop does not stop at a match, so if several screens are marked primary the last one
        // wins. With none marked, the result is empty.
        for (const auto& s : all)
            if (s.primary)
                primary = s;
        co_return primary;
    }
    QCoro::Task<QPoint> cursorPosition() override
    {
        detail::failIfAsked(failWith);
        co_return cursor;
    }
};

class FakeTaskbar final : public Taskbar {
public:
    bool flashing = false;
    int flashes = 0;
    QString overlay; // empty: none
    QString overlayTooltip;
    std::optional<std::int64_t> overlayCount; // the count the last call gave, if any
    // Counts failing calls too, because it is raised before failWith is checked.
    int overlayCalls = 0;
    QString failWith;

    // The request of the latest successful flash(); stopFlash() keeps it and the flashes count.
    std::optional<TaskbarFlash> lastFlash;

    QCoro::Task<void> flash(TaskbarFlash request) override
    {
        detail::failIfAsked(failWith);
        flashing = true;
        ++flashes;
        lastFlash = request;
        co_return;
    }
    QCoro::Task<void> stopFlash() override
    {
        detail::failIfAsked(failWith);
        flashing = false;
        co_return;
    }
    QCoro::Task<bool> setOverlayIcon(QString icon) override
    {
        ++overlayCalls;
        detail::failIfAsked(failWith);
        overlay = icon;
        // The shorter forms clear what they were not given, so a tooltip or count from an earlier
        // call cannot be taken for part of this one.
        overlayTooltip.clear();
        overlayCount.reset();
        // An empty icon removes the overlay and is answered with false.
        co_return !icon.isEmpty();
    }
    QCoro::Task<bool> setOverlayIcon(QString icon, QString tooltip) override
    {
        ++overlayCalls;
        detail::failIfAsked(failWith);
        overlay = icon;
        overlayTooltip = tooltip;
        overlayCount.reset();
        co_return !icon.isEmpty();
    }
    QCoro::Task<bool> setOverlayIcon(QString icon, QString tooltip, std::int64_t count) override
    {
        ++overlayCalls;
        detail::failIfAsked(failWith);
        overlay = icon;
        overlayTooltip = tooltip;
        overlayCount = count;
        co_return !icon.isEmpty();
    }
};

class FakeClipboardReader final : public ClipboardReader {
public:
    // Empty stands for a clipboard without a picture.
    std::optional<QByteArray> image;
    QStringList files;
    QString failWith;

    QCoro::Task<std::optional<QByteArray>> readImage() override
    {
        detail::failIfAsked(failWith);
        std::optional<QByteArray> copy = image;
        co_return copy;
    }
    QCoro::Task<QStringList> readFiles() override
    {
        detail::failIfAsked(failWith);
        QStringList copy = files;
        co_return copy;
    }
};

class FakeUrlLauncher final : public UrlLauncher {
public:
    QList<QUrl> launched;
    // What launch() returns. The address is added to launched even when this is false, but not
    // when failWith is set.
    bool answer = true;
    QString failWith;

    QCoro::Task<bool> launch(QUrl url) override
    {
        detail::failIfAsked(failWith);
        launched.append(url);
        co_return answer;
    }
};

class FakeConnectivity final : public Connectivity {
public:
    ConnectivityState state;
    QString failWith;

    // Stores the new state first, so check() called from a slot agrees with the signal. Assigning
    // state directly changes the answer without a signal.
    void emitChanged(ConnectivityState next)
    {
        state = next;
        Q_EMIT changed(next);
    }
    QCoro::Task<ConnectivityState> check() override
    {
        detail::failIfAsked(failWith);
        ConnectivityState copy = state;
        co_return copy;
    }
};

} // namespace nalvo
