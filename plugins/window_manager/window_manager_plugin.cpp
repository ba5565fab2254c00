/*
 * Carries out the calls of the window channel on one top-level widget and reports that widget's
 * activation and state changes back as events. A call enters through the channel handler into one
 * chain of method names, which answers it before returning; centring and flag changes have helpers
 * that count on the chain's check that the window exists. In the other direction an event filter
 * turns Qt events into named notifications. The size calls share a stored minimum and a resizable
 * flag.
 */
#include "plugins/window_manager/window_manager_plugin.h"

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>
#include <QWindowStateChangeEvent>

namespace nalvo::plugins {

namespace {

ValueMap sizeValue(QSize s)
{
    return {{"width", Value(s.width())}, {"height", Value(s.height())}};
}

// Names are matched exactly, so "topleft" yields nothing and the caller answers with an error; a
// corner is the union of its two edges, as startSystemResize takes it.
std::optional<Qt::Edges> edgesOf(const std::string& name)
{
    if (name == "left")
        return Qt::LeftEdge;
    if (name == "right")
        return Qt::RightEdge;
    if (name == "top")
        return Qt::TopEdge;
    if (name == "bottom")
        return Qt::BottomEdge;
    if (name == "topLeft")
        return Qt::TopEdge | Qt::LeftEdge;
    if (name == "topRight")
        return Qt::TopEdge | Qt::RightEdge;
    if (name == "bottomLeft")
        return Qt::BottomEdge | Qt::LeftEdge;
    if (name == "bottomRight")
        return Qt::BottomEdge | Qt::RightEdge;
    return std::nullopt;
}

} // namespace

WindowManagerPlugin::WindowManagerPlugin(NalvoMessengerRef messenger, QWidget* window, QObject* owner)
    : QObject(owner), channel_(messenger, kWindowManagerChannel), window_(window)
{
    if (window_) {
        // Taken over before any call arrives, so that a minimum set on the widget earlier survives
        // a round of setResizable(false) and setResizable(true).
        minimum_ = window_->minimumSize();
        window_->installEventFilter(this);
    }
    // The result is destroyed when the lambda returns and handle has it only by reference, so a
    // branch must answer before it returns and cannot keep the result for later.
    channel_.setMethodCallHandler(
        [this](const MethodCall& call, std::unique_ptr<MethodResult> result) { handle(call, *result); });
}

void WindowManagerPlugin::handle(const MethodCall& call, MethodResult& result)
{
    // The QPointer reads null once the window is destroyed. center and applyFlag use the pointer
    // unchecked, relying on this test.
    QWidget* w = window_.data();
    if (!w) {
        result.error("no_window", "the engine has no window");
        return;
    }
    const std::string& m = call.method;
    const Value& args = call.arguments;
    if (m == "setTitle") {
        w->setWindowTitle(QString::fromStdString(args["title"].toString()));
        result.success();
    } else if (m == "setTitleBarHidden") {
        applyFlag(Qt::FramelessWindowHint, args["hidden"].toBool(true));
        result.success();
    } else if (m == "setSize" || m == "setMinimumSize") {
        int width = 0;
        int height = 0;
        if (!positiveInt(args, "width", width) || !positiveInt(args, "height", height)) {
            invalidArguments(result, "width and height must be positive numbers");
            return;
        }
        const QSize size(width, height);
        if (m == "setMinimumSize") {
            // Kept even while the window is fixed, but passed to the widget only when resizing is
            // allowed: a fixed window has equal minimum and maximum, and a new minimum could break
            // that lock. setResizable(true) applies it later.
            minimum_ = size;
            if (resizable_)
                w->setMinimumSize(size);
        } else if (resizable_) {
            // Each dimension is raised to the minimum separately: with a minimum of 800 by 600, a
            // request for 640 by 700 gives 800 by 700.
            w->resize(size.expandedTo(minimum_));
        } else {
            // Both limits equal the old size here, so a plain resize would change nothing. The
            // stored minimum is not consulted.
            w->setFixedSize(size);
        }
        result.success();
    } else if (m == "getSize") {
        result.success(sizeValue(w->size()));
    } else if (m == "setResizable") {
        resizable_ = args["resizable"].toBool(true);
        if (resizable_) {
            // setFixedSize had overwritten the widget's own limits, so the minimum comes back from
            // minimum_ and the maximum returns to Qt's widest value.
            w->setMinimumSize(minimum_);
            w->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        } else {
            w->setFixedSize(w->size());
        }
        result.success();
    } else if (m == "isResizable") {
        result.success(resizable_);
    } else if (m == "getPosition") {
        result.success(ValueMap{{"x", Value(w->x())}, {"y", Value(w->y())}});
    } else if (m == "setPosition") {
        const Value& x = args["x"];
        const Value& y = args["y"];
        if (x.isNull() || y.isNull()) {
            invalidArguments(result, "x and y are required");
            return;
        }
        w->move(static_cast<int>(x.toDouble()), static_cast<int>(y.toDouble()));
        result.success();
    } else if (m == "center") {
        center();
        result.success();
    } else if (m == "show") {
        w->show();
        result.success();
    } else if (m == "hide") {
        w->hide();
        result.success();
    } else if (m == "focus") {
        // show alone leaves a minimised window minimised, so that state is cleared before the
        // window is raised and activated.
        if (w->isMinimized())
            w->showNormal();
        w->show();
        w->raise();
        w->activateWindow();
        result.success();
    } else if (m == "isVisible") {
        result.success(w->isVisible());
    } else if (m == "isFocused") {
        result.success(w->isActiveWindow());
    } else if (m == "minimize") {
        w->showMinimized();
        result.success();
    } else if (m == "maximize") {
        w->showMaximized();
        result.success();
    } else if (m == "restore") {
        w->showNormal();
        result.success();
    } else if (m == "isMinimized") {
        result.success(w->isMinimized());
    } else if (m == "isMaximized") {
        result.success(w->isMaximized());
    } else if (m == "isFullScreen") {
        result.success(w->isFullScreen());
    } else if (m == "setFullScreen") {
        const Value& on = args["fullScreen"];
        if (on.type() != Value::Type::Bool) {
            invalidArguments(result, "fullScreen must be true or false");
            return;
        }
        // Leaving takes the window back to what it was before (Qt keeps the maximised flag
        // underneath the full-screen one).
        if (on.toBool())
            w->setWindowState(w->windowState() | Qt::WindowFullScreen);
        else
            w->setWindowState(w->windowState() & ~Qt::WindowFullScreen);
        result.success();
    } else if (m == "close") {
        // Answered first, because close runs the window's close handling before it returns.
        result.success();
        w->close();
    } else if (m == "setAlwaysOnTop") {
        applyFlag(Qt::WindowStaysOnTopHint, args["alwaysOnTop"].toBool(true));
        result.success();
    } else if (m == "startDragging") {
        // A widget has no window handle until its native window is created; without one, or when
        // the platform refuses the move, the answer is false, not an error.
        QWindow* handle = w->windowHandle();
        result.success(handle != nullptr && handle->startSystemMove());
    } else if (m == "startResizing") {
        const auto edges = edgesOf(args["edge"].toString());
        if (!edges) {
            invalidArguments(result, "unknown edge");
            return;
        }
        QWindow* handle = w->windowHandle();
        result.success(handle != nullptr && handle->startSystemResize(*edges));
    } else {
        result.notImplemented();
    }
}

void WindowManagerPlugin::center()
{
    QWidget* w = window_.data();
    // The screen the user is looking at: the one under the cursor, else the window's own.
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = w->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    const QSize outer = w->frameGeometry().size();
    // The space left over is halved, frame included: an 800 by 600 window in an area of 1920 by
    // 1040 at 0,0 lands at 560,220. One 2000 wide would get x = -40, which the clamp below lifts
    // to 0.
    QPoint topLeft(area.x() + (area.width() - outer.width()) / 2, area.y() + (area.height() - outer.height()) / 2);
    // Never above or left of the visible area: the title bar stays reachable.
    topLeft.setX(std::max(topLeft.x(), area.x()));
    topLeft.setY(std::max(topLeft.y(), area.y()));
    w->move(topLeft);
}

void WindowManagerPlugin::applyFlag(Qt::WindowType flag, bool on)
{
    QWidget* w = window_.data();
    if (w->windowFlags().testFlag(flag) == on)
        return;
    Qt::WindowFlags flags = w->windowFlags();
    flags.setFlag(flag, on);
    // A window that has its native window changes in place (the window system re-reads its
    // hints). QWidget::setWindowFlags would unmap and map it again: a window manager still
    // busy with the first map (the start-up window is shown at the first frame, and the title
    // bar is hidden right after) may handle the unmap last, leaving the window withdrawn while
    // the toolkit counts it as shown; and the toolkit would forget that it is the active
    // window (no focus anywhere until another window had been active once).
    if (QWindow* handle = w->windowHandle()) {
        // This changes only the widget's record and leaves the native window alone; setFlags then
        // tells the native one. Both must agree, as the test at the top reads the widget's record.
        w->overrideWindowFlags(flags);
        handle->setFlags(flags);
        return;
    }
    w->setWindowFlags(flags); // nothing is on screen yet
}

void WindowManagerPlugin::sendEvent(const char* name)
{
    channel_.notify("event", ValueMap{{"name", Value(name)}});
}

bool WindowManagerPlugin::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != window_.data())
        return false;
    switch (event->type()) {
    case QEvent::WindowActivate:
        sendEvent("focus");
        break;
    case QEvent::WindowDeactivate:
        sendEvent("blur");
        break;
    case QEvent::WindowStateChange: {
        const auto before = static_cast<QWindowStateChangeEvent*>(event)->oldState();
        const auto now = window_->windowState();
        // At most one event goes out per change, and the order of the tests decides which.
        // Minimising a maximised window gives "minimize"; bringing it back with the maximised flag
        // set in both states gives "restore", not "maximize". A change of the full-screen flag
        // alone sends nothing.
        if (now.testFlag(Qt::WindowMinimized) && !before.testFlag(Qt::WindowMinimized))
            sendEvent("minimize");
        else if (now.testFlag(Qt::WindowMaximized) && !before.testFlag(Qt::WindowMaximized))
            sendEvent("maximize");
        else if (before.testFlag(Qt::WindowMinimized) && !now.testFlag(Qt::WindowMinimized))
            sendEvent("restore");
        else if (before.testFlag(Qt::WindowMaximized) && !now.testFlag(Qt::WindowMaximized))
            sendEvent("unmaximize");
        break;
    }
    default:
        break;
    }
    return false;
}

} // namespace nalvo::plugins

extern "C" void nalvo_window_manager_plugin_register(NalvoPluginRegistrarRef registrar)
{
    using namespace nalvo::plugins;
    // The plug-in becomes a child of the owner, which deletes it; no pointer is kept here.
    new WindowManagerPlugin(nalvo_plugin_registrar_get_messenger(registrar), viewWidget(registrar),
                            pluginOwner(registrar));
}
