/*
 * Implements the platform clients over method channels, one named channel for each client. A
 * method packs its arguments into a map with string keys, waits for the reply through Caller and
 * converts the returned Value to Qt types; errors from the channel pass through to whoever awaits
 * the task. The window and connectivity clients also install a handler for calls that come in the
 * other direction and turn them into signals. The make functions at the end are the way to get
 * these classes, which are otherwise private to this code.
 */
#include "core/channels/platform_clients.h"

#include <utility>

namespace nalvo {

using channel::MethodCall;
using channel::MethodChannel;
using channel::MethodResult;
using channel::Value;
using channel::ValueList;
using channel::ValueMap;

namespace {

// One channel and the "call and wait" every client method is made of. The channel is
// shared with the waiting calls, so a client destroyed meanwhile leaves them harmless.
class Caller {
public:
    Caller(NalvoMessengerRef messenger, const char* name) : channel_(std::make_shared<MethodChannel>(messenger, name))
    {
    }

    // Plain pointers and moved locals only in the awaited expressions (see the GCC 12 note
    // in docs/ARCHITECTURE.md).
    QCoro::Task<Value> call(const char* method) { return call(method, Value()); }
    // The coroutine frame holds its own reference to the channel and a copy of the method name, so
    // after the wait nothing of the Caller is touched. The client methods below follow the same
    // rule: once their call returns they work on locals, not on members.
    QCoro::Task<Value> call(const char* method, Value arguments)
    {
        std::shared_ptr<MethodChannel> channel = channel_;
        std::string name(method);
        Value result = co_await channel->invokeMethod(std::move(name), std::move(arguments));
        co_return result;
    }

    // For installing a handler; the reference is good as long as the channel is held.
    MethodChannel& channel() { return *channel_; }

private:
    std::shared_ptr<MethodChannel> channel_;
};

// A size of 360 by 500 becomes {"width": 360, "height": 500}, the form that setSize and
// setMinimumSize both send.
ValueMap sizeArgs(QSize s)
{
    return {{"width", Value(s.width())}, {"height", Value(s.height())}};
}

// The std::string is read as UTF-8, matching toStdString() on the sending side.
QString text(const Value& v)
{
    return QString::fromStdString(v.toString());
}

// Gives the single name the channel takes for a set of edges. The string is a literal, so the
// pointer stays valid.
const char* edgeName(Qt::Edges e)
{
    const bool l = e.testFlag(Qt::LeftEdge), r = e.testFlag(Qt::RightEdge);
    const bool t = e.testFlag(Qt::TopEdge), b = e.testFlag(Qt::BottomEdge);
    // Corners are tested before single sides: with the order reversed, top and left together would
    // give "top" and the corner would be lost. Opposite edges have no name of their own, so left
    // with right gives "left".
    if (t && l)
        return "topLeft";
    if (t && r)
        return "topRight";
    if (b && l)
        return "bottomLeft";
    if (b && r)
        return "bottomRight";
    if (t)
        return "top";
    if (b)
        return "bottom";
    if (l)
        return "left";
    if (r)
        return "right";
    // No edge was set; the empty name is still sent by startResizing().
    return "";
}

class ChannelWindowManager final : public WindowManager {
public:
    explicit ChannelWindowManager(NalvoMessengerRef messenger) : caller_(messenger, "nalvo/window_manager")
    {
        // The handler is installed in the constructor, so window events become signals from the
        // moment the client exists.
        caller_.channel().setMethodCallHandler([this](const MethodCall& call, std::unique_ptr<MethodResult> result) {
            // The one incoming method is "event", with the kind of event in its "name" argument;
            // other methods are refused so that the sender gets an answer.
            if (call.method != "event") {
                result->notImplemented();
                return;
            }
            // Answered before the signal goes out, so the reply does not wait for the connected
            // slots.
            result->success();
            // A name that matches none of the branches is acknowledged above and then ignored, so
            // new kinds of event do no harm here.
            const std::string name = call.arguments["name"].toString();
            if (name == "focus")
                Q_EMIT focused();
            else if (name == "blur")
                Q_EMIT blurred();
            else if (name == "minimize")
                Q_EMIT minimized();
            else if (name == "maximize")
                Q_EMIT maximized();
            else if (name == "unmaximize")
                Q_EMIT unmaximized();
            else if (name == "restore")
                Q_EMIT restored();
        });
    }

    QCoro::Task<void> setTitle(QString title) override
    {
        ValueMap args{{"title", Value(title.toStdString())}};
        co_await caller_.call("setTitle", std::move(args));
    }
    QCoro::Task<void> setTitleBarHidden(bool hidden) override
    {
        ValueMap args{{"hidden", Value(hidden)}};
        co_await caller_.call("setTitleBarHidden", std::move(args));
    }
    QCoro::Task<void> setSize(QSize size) override
    {
        ValueMap args = sizeArgs(size);
        co_await caller_.call("setSize", std::move(args));
    }
    QCoro::Task<QSize> size() override
    {
        const Value v = co_await caller_.call("getSize");
        // The numbers of the reply are narrowed to int, which QSize takes.
        co_return QSize(static_cast<int>(v["width"].toInt()), static_cast<int>(v["height"].toInt()));
    }
    QCoro::Task<void> setMinimumSize(QSize size) override
    {
        ValueMap args = sizeArgs(size);
        co_await caller_.call("setMinimumSize", std::move(args));
    }
    QCoro::Task<void> setResizable(bool resizable) override
    {
        ValueMap args{{"resizable", Value(resizable)}};
        co_await caller_.call("setResizable", std::move(args));
    }
    QCoro::Task<void> center() override { co_await caller_.call("center"); }
    QCoro::Task<void> setPosition(QPoint position) override
    {
        // The coordinates go out unchanged, negative ones included, as they occur on a screen left
        // of or above the primary one.
        ValueMap args{{"x", Value(position.x())}, {"y", Value(position.y())}};
        co_await caller_.call("setPosition", std::move(args));
    }
    QCoro::Task<void> show() override { co_await caller_.call("show"); }
    QCoro::Task<void> hide() override { co_await caller_.call("hide"); }
    QCoro::Task<void> focus() override { co_await caller_.call("focus"); }
    // This and the similar queries ask afresh on each call; no window state is kept on this side.
    QCoro::Task<bool> isVisible() override { co_return (co_await caller_.call("isVisible")).toBool(); }
    QCoro::Task<bool> isFocused() override { co_return (co_await caller_.call("isFocused")).toBool(); }
    QCoro::Task<bool> isMinimized() override { co_return (co_await caller_.call("isMinimized")).toBool(); }
    QCoro::Task<bool> isMaximized() override { co_return (co_await caller_.call("isMaximized")).toBool(); }
    QCoro::Task<bool> isFullScreen() override { co_return (co_await caller_.call("isFullScreen")).toBool(); }
    QCoro::Task<void> setFullScreen(bool fullScreen) override
    {
        ValueMap args{{"fullScreen", Value(fullScreen)}};
        co_await caller_.call("setFullScreen", std::move(args));
    }
    QCoro::Task<void> minimize() override { co_await caller_.call("minimize"); }
    QCoro::Task<void> maximize() override { co_await caller_.call("maximize"); }
    QCoro::Task<void> restore() override { co_await caller_.call("restore"); }
    QCoro::Task<void> close() override { co_await caller_.call("close"); }
    QCoro::Task<void> setAlwaysOnTop(bool onTop) override
    {
        ValueMap args{{"alwaysOnTop", Value(onTop)}};
        co_await caller_.call("setAlwaysOnTop", std::move(args));
    }
    QCoro::Task<bool> startDragging() override { co_return (co_await caller_.call("startDragging")).toBool(); }
    QCoro::Task<bool> startResizing(Qt::Edges edges) override
    {
        // Top and right together are sent as "topRight"; the flags themselves do not cross the
        // channel.
        ValueMap args{{"edge", Value(edgeName(edges))}};
        co_return (co_await caller_.call("startResizing", std::move(args))).toBool();
    }

private:
    Caller caller_;
};

// Builds one screen from a flat map; the full area and the visible area have separate keys. Shared
// by screens() and primaryScreen(), so a key changed here changes for both.
ScreenDetails screenOf(const Value& v)
{
    ScreenDetails s;
    s.name = text(v["name"]);
    // QRect takes a position and a size here, not two corners: x 0 with width 1920 has its right()
    // at 1919.
    s.geometry = QRect(static_cast<int>(v["x"].toInt()), static_cast<int>(v["y"].toInt()),
                       static_cast<int>(v["width"].toInt()), static_cast<int>(v["height"].toInt()));
    s.visibleArea = QRect(static_cast<int>(v["visibleX"].toInt()), static_cast<int>(v["visibleY"].toInt()),
                          static_cast<int>(v["visibleWidth"].toInt()), static_cast<int>(v["visibleHeight"].toInt()));
    // 1.0, meaning no scaling, is the fallback passed for a reply without a usable factor.
    s.scaleFactor = v["scaleFactor"].toDouble(1.0);
    s.primary = v["primary"].toBool();
    return s;
}

class ChannelScreenInfo final : public ScreenInfo {
public:
    explicit ChannelScreenInfo(NalvoMessengerRef messenger) : caller_(messenger, "nalvo/screen") {}

    QCoro::Task<QList<ScreenDetails>> screens() override
    {
        const Value v = co_await caller_.call("getScreens");
        QList<ScreenDetails> all;
        // A reply that is not a list gives an empty result instead of an error. The order of the
        // screens is kept.
        if (auto list = v.get<ValueList>())
            for (const Value& s : *list)
                all.append(screenOf(s));
        co_return all;
    }
    QCoro::Task<std::optional<ScreenDetails>> primaryScreen() override
    {
        const Value v = co_await caller_.call("getPrimaryScreen");
        std::optional<ScreenDetails> s;
        // A null reply means there is no primary screen. Without this test, screenOf() would turn
        // it into a screen that looks real.
        if (!v.isNull())
            s = screenOf(v);
        co_return s;
    }
    QCoro::Task<QPoint> cursorPosition() override
    {
        const Value v = co_await caller_.call("getCursorPosition");
        co_return QPoint(static_cast<int>(v["x"].toInt()), static_cast<int>(v["y"].toInt()));
    }

private:
    Caller caller_;
};

} // namespace

// The two longer forms fall back step by step: the one with a count drops the count and calls the
// one with a tooltip, which drops the tooltip and calls the plain one. A taskbar that implements
// just the plain form therefore still answers the longer calls. The calls are virtual, so an
// override at a step is used.
QCoro::Task<bool> Taskbar::setOverlayIcon(QString icon, QString tooltip)
{
    (void)tooltip;
    co_return co_await setOverlayIcon(std::move(icon));
}

QCoro::Task<bool> Taskbar::setOverlayIcon(QString icon, QString tooltip, std::int64_t count)
{
    (void)count;
    co_return co_await setOverlayIcon(std::move(icon), std::move(tooltip));
}

namespace {

class ChannelTaskbar final : public Taskbar {
public:
    explicit ChannelTaskbar(NalvoMessengerRef messenger) : caller_(messenger, "nalvo/taskbar") {}

    QCoro::Task<void> flash(TaskbarFlash request) override
    {
        // The fields are widened to 64 bits, the integer type given to Value here, and the names
        // are what the receiver looks up.
        ValueMap args{{"flags", Value(std::int64_t(request.flags))},
                      {"count", Value(std::int64_t(request.count))},
                      {"timeout", Value(std::int64_t(request.timeoutMs))}};
        co_await caller_.call("flash", std::move(args));
    }
    QCoro::Task<void> stopFlash() override { co_await caller_.call("stopFlash"); }
    // The three forms call the same channel method and differ in the keys they send. All are
    // overridden here, so the tooltip and count reach the channel instead of being dropped by the
    // base class.
    QCoro::Task<bool> setOverlayIcon(QString icon) override
    {
        ValueMap args{{"icon", Value(icon.toStdString())}};
        co_return (co_await caller_.call("setOverlayIcon", std::move(args))).toBool();
    }
    QCoro::Task<bool> setOverlayIcon(QString icon, QString tooltip) override
    {
        ValueMap args{{"icon", Value(icon.toStdString())}, {"tooltip", Value(tooltip.toStdString())}};
        co_return (co_await caller_.call("setOverlayIcon", std::move(args))).toBool();
    }
    QCoro::Task<bool> setOverlayIcon(QString icon, QString tooltip, std::int64_t count) override
    {
        // A count of 0 is sent as 0, which differs from the shorter forms, where the key is
        // absent.
        ValueMap args{
            {"icon", Value(icon.toStdString())}, {"tooltip", Value(tooltip.toStdString())}, {"count", Value(count)}};
        co_return (co_await caller_.call("setOverlayIcon", std::move(args))).toBool();
    }

private:
    Caller caller_;
};

class ChannelClipboardReader final : public ClipboardReader {
public:
    explicit ChannelClipboardReader(NalvoMessengerRef messenger) : caller_(messenger, "nalvo/clipboard") {}

    QCoro::Task<std::optional<QByteArray>> readImage() override
    {
        const Value v = co_await caller_.call("readImage");
        std::optional<QByteArray> image;
        // A reply that is not a byte array gives no image. An array of length zero still gives a
        // value, an empty QByteArray, so callers should check for both. The constructor copies the
        // bytes, so the image outlives the reply.
        if (auto bytes = v.get<channel::Bytes>())
            image = QByteArray(reinterpret_cast<const char*>(bytes->data()), static_cast<qsizetype>(bytes->size()));
        co_return image;
    }
    QCoro::Task<QStringList> readFiles() override
    {
        const Value v = co_await caller_.call("readFiles");
        QStringList files;
        // Anything but a list, such as a null reply, counts as no files.
        if (auto list = v.get<ValueList>())
            for (const Value& f : *list)
                files.append(text(f));
        co_return files;
    }

private:
    Caller caller_;
};

class ChannelUrlLauncher final : public UrlLauncher {
public:
    explicit ChannelUrlLauncher(NalvoMessengerRef messenger) : caller_(messenger, "nalvo/url_launcher") {}

    QCoro::Task<bool> launch(QUrl url) override
    {
        // Fully encoded, so the text is plain ASCII with reserved and foreign characters escaped:
        // a space in a path goes out as %20.
        ValueMap args{{"url", Value(url.toString(QUrl::FullyEncoded).toStdString())}};
        co_return (co_await caller_.call("launch", std::move(args))).toBool();
    }

private:
    Caller caller_;
};

// Used for the answer to check() and for the "changed" event, so both read a state by the same
// rules.
ConnectivityState connectivityOf(const Value& v)
{
    ConnectivityState s;
    // Empty text leaves the default of ConnectivityState in place instead of overwriting it with
    // an empty string. The transport is treated the same way, independently of this one.
    if (!v["reachability"].toString().empty())
        s.reachability = text(v["reachability"]);
    if (!v["transport"].toString().empty())
        s.transport = text(v["transport"]);
    return s;
}

class ChannelConnectivity final : public Connectivity {
public:
    explicit ChannelConnectivity(NalvoMessengerRef messenger) : caller_(messenger, "nalvo/connectivity")
    {
        // Incoming changes carry the whole state in their arguments, so no check() is needed after
        // the signal.
        caller_.channel().setMethodCallHandler([this](const MethodCall& call, std::unique_ptr<MethodResult> result) {
            if (call.method != "changed") {
                result->notImplemented();
                return;
            }
            // As in the window client, the sender is answered before the slots run.
            result->success();
            Q_EMIT changed(connectivityOf(call.arguments));
        });
    }

    QCoro::Task<ConnectivityState> check() override
    {
        const Value v = co_await caller_.call("check");
        co_return connectivityOf(v);
    }

private:
    Caller caller_;
};

} // namespace

// The make functions return the interface type and pass ownership to the caller. Each call builds
// a new client with a channel object of its own.
std::unique_ptr<WindowManager> makeChannelWindowManager(NalvoMessengerRef m)
{
    return std::make_unique<ChannelWindowManager>(m);
}
std::unique_ptr<ScreenInfo> makeChannelScreenInfo(NalvoMessengerRef m)
{
    return std::make_unique<ChannelScreenInfo>(m);
}
std::unique_ptr<Taskbar> makeChannelTaskbar(NalvoMessengerRef m)
{
    return std::make_unique<ChannelTaskbar>(m);
}
std::unique_ptr<ClipboardReader> makeChannelClipboardReader(NalvoMessengerRef m)
{
    return std::make_unique<ChannelClipboardReader>(m);
}
std::unique_ptr<UrlLauncher> makeChannelUrlLauncher(NalvoMessengerRef m)
{
    return std::make_unique<ChannelUrlLauncher>(m);
}
std::unique_ptr<Connectivity> makeChannelConnectivity(NalvoMessengerRef m)
{
    return std::make_unique<ChannelConnectivity>(m);
}

} // namespace nalvo
