// Each Linux plug-in over its channel, through the application's typed client, on an engine
// built over a plain window (two offscreen screens side by side: see two_screens.json).

#include "core/channels/platform_clients.h"
#include "engine/qt/engine_internal.h"
#include "plugins/clipboard/clipboard_plugin.h"
#include "plugins/common/first_paint_gate.h"
#include "plugins/connectivity/connectivity_plugin.h"
#include "plugins/screen_info/screen_info_plugin.h"
#include "plugins/taskbar/taskbar_plugin.h"
#include "plugins/url_launcher/url_launcher_plugin.h"
#include "plugins/window_manager/window_manager_plugin.h"
#include "runner/linux/plugin_registrant.h"
#include "support/coro.h"
#include "support/private_bus.h"

#include <QBuffer>
#include <QClipboard>
#include <QCursor>
#include <QDesktopServices>
#include <QFile>
#include <QApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QLineEdit>
#include <QMimeData>
#include <QPixmap>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWindow>

#include <gtest/gtest.h>

using namespace nalvo;
using nalvo::test::Running;

namespace {

// A window, the engine over it, and the plug-in under test registered on it.
class PluginTest : public ::testing::Test {
protected:
    // The view is pointed at the window before the engine is built on it, and no plug-in is
    // registered here. Each test adds the ones it needs, before it makes the client that calls
    // them.
    void SetUp() override
    {
        window_ = new QWidget;
        view_.widget = window_;
        engine_ = std::make_unique<NalvoEngine>(&view_);
    }
    // The order matters: the engine shuts down while the window and what hangs on it still exist,
    // then the window goes with its child objects, and the engine object is freed last. Swapping
    // the first two steps would run the shutdown against a deleted widget.
    void TearDown() override
    {
        engine_->shutdown();
        delete window_.data();
        engine_.reset();
    }
    NalvoPluginRegistrarRef registrar(const char* name) { return engine_->registrar(name); }
    NalvoMessengerRef app() const { return engine_->appMessenger(); }

    // Runs a client call to its end and hands back its result, so a test reads as plain sequential
    // code. An error carried by the task comes out of get() as an exception, so a refused call
    // stops the test body unless the test catches it.
    template <typename T>
    static T await(QCoro::Task<T>&& task)
    {
        Running<T> run(std::move(task));
        return run.get();
    }
    // Overload resolution prefers this plain function to the template for a task without a result,
    // so call sites look the same for both kinds.
    static void await(QCoro::Task<void>&& task)
    {
        Running<void> run(std::move(task));
        run.get();
    }

    // A QPointer turns null when its widget is destroyed, so the delete in TearDown does nothing
    // if a test has already destroyed the window.
    QPointer<QWidget> window_;
    // The engine is given this object's address. It is declared ahead of engine_ because members
    // are destroyed in reverse order, so the view outlives the engine even without TearDown.
    NalvoView view_;
    std::unique_ptr<NalvoEngine> engine_;
};

// Sends any method name and any arguments, including ones the typed clients would not produce. The
// name and arguments are taken by value so that they live in the coroutine's frame while it is
// suspended. The channel is only referenced, so it must outlive the returned task.
QCoro::Task<channel::Value> rawCall(channel::MethodChannel& ch, std::string method, channel::Value args)
{
    channel::Value v = co_await ch.invokeMethod(std::move(method), std::move(args));
    co_return v;
}

} // namespace

TEST_F(PluginTest, WindowManagerSizesMinimumAndFixedSize)
{
    nalvo_window_manager_plugin_register(registrar(plugins::kWindowManagerPluginName));
    auto wm = makeChannelWindowManager(app());

    // The minimum comes first so that the next request falls below it on both sides: 800x500 is
    // raised to 900x600, and size() reports what the window really has, not what was asked for.
    await(wm->setMinimumSize(QSize(900, 600)));
    await(wm->setSize(QSize(800, 500)));
    EXPECT_EQ(await(wm->size()), QSize(900, 600)); // never below the minimum
    await(wm->setSize(QSize(1180, 760)));
    EXPECT_EQ(await(wm->size()), QSize(1180, 760));

    // Not resizable: the window is held at exactly its size, also a smaller one set later.
    await(wm->setResizable(false));
    EXPECT_EQ(window_->minimumSize(), QSize(1180, 760));
    EXPECT_EQ(window_->maximumSize(), QSize(1180, 760));
    // 360x500 lies below the 900x600 minimum set earlier. It is accepted because the fixed size
    // replaces that minimum for as long as the window is not resizable, and both limits move along
    // with the new size.
    await(wm->setSize(QSize(360, 500)));
    EXPECT_EQ(window_->size(), QSize(360, 500));
    EXPECT_EQ(window_->minimumSize(), QSize(360, 500));
    EXPECT_EQ(window_->maximumSize(), QSize(360, 500));

    await(wm->setResizable(true));
    // The widget's own minimum was 360x500 a moment ago, so 900x600 has to come from a value
    // remembered apart from the widget. Reading the limits back from the window when it is made
    // resizable would lose the application's minimum.
    EXPECT_EQ(window_->minimumSize(), QSize(900, 600));
    EXPECT_EQ(window_->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));

    await(wm->setTitle(QStringLiteral("澜珀聊天")));
    EXPECT_EQ(window_->windowTitle(), QStringLiteral("澜珀聊天"));
    await(wm->setTitleBarHidden(true));
    EXPECT_TRUE(window_->windowFlags().testFlag(Qt::FramelessWindowHint));
    await(wm->setAlwaysOnTop(true));
    EXPECT_TRUE(window_->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
}

TEST_F(PluginTest, WindowManagerHintsLeaveAShownWindowShownActiveAndFocused)
{
    nalvo_window_manager_plugin_register(registrar(plugins::kWindowManagerPluginName));
    auto wm = makeChannelWindowManager(app());
    auto* field = new QLineEdit(window_);
    window_->show();
    window_->activateWindow();
    // Keyboard focus counts only inside the active window, and activation arrives through the
    // event loop. Without this wait hasFocus() could be false before any hint was changed.
    ASSERT_TRUE(nalvo::test::spinUntil([&] { return QApplication::activeWindow() == window_; }));
    field->setFocus();
    ASSERT_TRUE(field->hasFocus());
    await(wm->setTitleBarHidden(true));
    await(wm->setAlwaysOnTop(true));
    await(wm->setAlwaysOnTop(false));
    // Lets queued events be delivered, so that a hide, a deactivation or a focus change caused by
    // the hints but arriving late still shows up in the checks below.
    QCoreApplication::processEvents();
    EXPECT_TRUE(window_->windowFlags().testFlag(Qt::FramelessWindowHint));
    // The widget's flags are only what Qt has recorded for it; the QWindow behind it carries the
    // flags for the platform window. Changing one without the other would leave the two
    // disagreeing, so both are looked at.
    EXPECT_TRUE(window_->windowHandle()->flags().testFlag(Qt::FramelessWindowHint));
    EXPECT_FALSE(window_->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(window_->isVisible());
    EXPECT_EQ(QApplication::activeWindow(), window_.data()) << "the window is still the active one";
    EXPECT_TRUE(field->hasFocus()) << "and the keyboard is where it was";
}

// A shown window loses its title bar (or goes on top) without being taken off the screen
// and put back: a window manager still mapping it could otherwise leave it unmapped for good.
TEST_F(PluginTest, WindowManagerChangesTheFramesOfAShownWindowInPlace)
{
    nalvo_window_manager_plugin_register(registrar(plugins::kWindowManagerPluginName));
    auto wm = makeChannelWindowManager(app());
    window_->show();
    ASSERT_TRUE(
        nalvo::test::spinUntil([&] { return window_->windowHandle() && window_->windowHandle()->isExposed(); }));
    // QWidget::setWindowFlags hides a shown widget and may give it a new native window. An
    // unchanged id, together with no Hide event, shows that the flags were changed on the existing
    // window instead.
    const WId native = window_->winId();
    // Counts Hide events because a final isVisible() can't tell a window that stayed up from one
    // hidden and shown again. The filter returns false so that each event still reaches the
    // window.
    struct HideCounter : QObject {
        int hides = 0;
        bool eventFilter(QObject*, QEvent* e) override
        {
            hides += e->type() == QEvent::Hide;
            return false;
        }
    } counter;
    window_->installEventFilter(&counter);

    await(wm->setTitleBarHidden(true));
    await(wm->setAlwaysOnTop(true));
    EXPECT_EQ(counter.hides, 0);
    EXPECT_TRUE(window_->isVisible());
    EXPECT_EQ(window_->winId(), native);
    for (const Qt::WindowFlags flags : {window_->windowFlags(), window_->windowHandle()->flags()}) {
        EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));
        EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
    }
    await(wm->setAlwaysOnTop(false));
    EXPECT_FALSE(window_->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(counter.hides, 0);
    window_->removeEventFilter(&counter);
}

TEST_F(PluginTest, WindowManagerRefusesBadArgumentsAndUnknownMethods)
{
    nalvo_window_manager_plugin_register(registrar(plugins::kWindowManagerPluginName));
    channel::MethodChannel ch(app(), plugins::kWindowManagerChannel);
    // No arguments at all, a zero, a number sent as text, and a negative number. The height stays
    // a valid 600 in the last three, so the width alone has to cause the refusal.
    const channel::Value bad[] = {
        channel::Value(),
        channel::ValueMap{{"width", channel::Value(0)}, {"height", channel::Value(600)}},
        channel::ValueMap{{"width", channel::Value("900")}, {"height", channel::Value(600)}},
        channel::ValueMap{{"width", channel::Value(-5.0)}, {"height", channel::Value(600)}},
    };
    for (const auto& args : bad) {
        Running<channel::Value> run(rawCall(ch, "setSize", args));
        EXPECT_TRUE(nalvo::test::spinUntil([&] { return run.done(); }));
        try {
            run.get();
            ADD_FAILURE() << "accepted";
        } catch (const PlatformError& e) {
            EXPECT_EQ(e.code, "invalid_arguments");
        }
    }
    // A method the plug-in doesn't know is a different answer from a bad argument:
    // NotImplementedError, not a PlatformError with a code. Callers can tell the two apart.
    Running<channel::Value> unknown(rawCall(ch, "fly", channel::Value()));
    EXPECT_THROW(unknown.get(), NotImplementedError);
}

TEST_F(PluginTest, WindowManagerCentresOnTheScreenThatHoldsTheCursor)
{
    const auto screens = QGuiApplication::screens();
    ASSERT_EQ(screens.size(), 2) << "the offscreen platform was not given two_screens.json";
    nalvo_window_manager_plugin_register(registrar(plugins::kWindowManagerPluginName));
    auto wm = makeChannelWindowManager(app());
    await(wm->setSize(QSize(1180, 760)));
    window_->show();

    for (QScreen* screen : screens) {
        SCOPED_TRACE(screen->name().toStdString());
        // The cursor is put 100 left of and 50 below the middle, so a window centred on the cursor
        // itself would fail. The cursor may only choose the screen.
        QCursor::setPos(screen->geometry().center() + QPoint(-100, 50));
        await(wm->center());
        const QRect area = screen->availableGeometry();
        const QRect frame = window_->frameGeometry();
        EXPECT_TRUE(area.contains(frame.center()));
        // One pixel of slack covers rounding: QRect::center() halves whole numbers, so a 1180 wide
        // rectangle starting at 0 has its centre at (0 + 1179) / 2 = 589. The target is the
        // available area, which leaves out panels, not the full screen geometry.
        EXPECT_LE(std::abs(frame.center().x() - area.center().x()), 1);
        EXPECT_LE(std::abs(frame.center().y() - area.center().y()), 1);
    }
}

TEST_F(PluginTest, WindowManagerFocusAndStateEventsReachTheApplication)
{
    nalvo_window_manager_plugin_register(registrar(plugins::kWindowManagerPluginName));
    auto wm = makeChannelWindowManager(app());
    // The spies are attached before the window is first shown, so no event can slip by before they
    // listen.
    QSignalSpy focused(wm.get(), &WindowManager::focused);
    QSignalSpy minimized(wm.get(), &WindowManager::minimized);
    QSignalSpy restored(wm.get(), &WindowManager::restored);
    QSignalSpy maximized(wm.get(), &WindowManager::maximized);

    await(wm->show());
    await(wm->focus());
    // At least one, since showing and focusing may each report focus. The state changes below must
    // be reported exactly once each, and each is waited for before the next request so that their
    // events don't run together.
    ASSERT_TRUE(nalvo::test::spinUntil([&] { return focused.count() >= 1; }));
    EXPECT_TRUE(await(wm->isFocused()));
    EXPECT_TRUE(await(wm->isVisible()));

    await(wm->minimize());
    ASSERT_TRUE(nalvo::test::spinUntil([&] { return minimized.count() == 1; }));
    EXPECT_TRUE(await(wm->isMinimized()));
    await(wm->restore());
    ASSERT_TRUE(nalvo::test::spinUntil([&] { return restored.count() == 1; }));
    EXPECT_FALSE(await(wm->isMinimized()));
    await(wm->maximize());
    ASSERT_TRUE(nalvo::test::spinUntil([&] { return maximized.count() == 1; }));
    EXPECT_TRUE(await(wm->isMaximized()));

    // Full screen over a maximised window; leaving it gives the maximised window back.
    EXPECT_FALSE(await(wm->isFullScreen()));
    await(wm->setFullScreen(true));
    EXPECT_TRUE(await(wm->isFullScreen()));
    EXPECT_TRUE(window_->isFullScreen());
    await(wm->setFullScreen(false));
    EXPECT_FALSE(await(wm->isFullScreen()));
    EXPECT_TRUE(await(wm->isMaximized()));

    await(wm->hide());
    EXPECT_FALSE(window_->isVisible());
}

TEST_F(PluginTest, ScreenInfoListsScreensPrimaryAndCursor)
{
    nalvo_screen_info_plugin_register(registrar(plugins::kScreenInfoPluginName));
    auto info = makeChannelScreenInfo(app());
    const auto screens = await(info->screens());
    // The sizes must agree before the loop, which uses one index for both lists. The order
    // therefore counts too: screen i of the plug-in has to be screen i of Qt.
    ASSERT_EQ(screens.size(), QGuiApplication::screens().size());
    for (int i = 0; i < screens.size(); ++i) {
        const QScreen* s = QGuiApplication::screens()[i];
        EXPECT_EQ(screens[i].name, s->name());
        EXPECT_EQ(screens[i].geometry, s->geometry());
        EXPECT_EQ(screens[i].visibleArea, s->availableGeometry());
        EXPECT_EQ(screens[i].primary, s == QGuiApplication::primaryScreen());
        EXPECT_DOUBLE_EQ(screens[i].scaleFactor, s->devicePixelRatio());
    }
    const auto primary = await(info->primaryScreen());
    ASSERT_TRUE(primary);
    EXPECT_EQ(primary->geometry, QGuiApplication::primaryScreen()->geometry());
    QCursor::setPos(QPoint(1700, 20));
    EXPECT_EQ(await(info->cursorPosition()), QPoint(1700, 20));
}

namespace {

// A data folder holding one red badge, assets/icons/badge_3.png.
QImage writeRedBadge(const QTemporaryDir& data)
{
    QImage badge(16, 16, QImage::Format_ARGB32);
    badge.fill(Qt::red);
    EXPECT_TRUE(QDir(data.path()).mkpath("assets/icons"));
    EXPECT_TRUE(badge.save(data.filePath("assets/icons/badge_3.png")));
    return badge;
}

} // namespace

TEST_F(PluginTest, TaskbarFlashesAndDrawsOnlyBadgesFromTheDataFolder)
{
    QTemporaryDir data;
    const QImage badge = writeRedBadge(data);
    QTemporaryDir outside;
    // The same picture is saved outside the data folder, so it is a perfectly readable image. When
    // it is refused below, its place must be the reason and not its content.
    ASSERT_TRUE(badge.save(outside.filePath("evil.png")));

    // Built directly instead of through the registrar, so that the test can name its own data
    // folder and keep the pointer from which it reads what the plug-in recorded.
    auto* plugin = new plugins::TaskbarPlugin(engine_->platformMessenger(), window_, data.path(), window_);
    auto taskbar = makeChannelTaskbar(app());

    // What the notification centre sends arrives whole; the urgency hint takes the lasting
    // part and names the count it cannot do.
    await(taskbar->flash(TaskbarFlash{.flags = 15, .count = 3, .timeoutMs = 0}));
    EXPECT_TRUE(plugin->flashing());
    // This counts flash requests, not single flashes: a request with count = 3 makes it 1, and the
    // later one with count = 4 makes it 2.
    EXPECT_EQ(plugin->flashCount(), 1);
    // The recorded map shows the wire form: the timeoutMs field travels under the key "timeout",
    // and the three numbers arrive as 64-bit integers.
    EXPECT_EQ(plugin->lastFlash(),
              (channel::ValueMap{{"flags", channel::Value(std::int64_t(15))},
                                 {"count", channel::Value(std::int64_t(3))},
                                 {"timeout", channel::Value(std::int64_t(0))}}));
    EXPECT_EQ(plugin->lastFlashUnsupported(), QStringList{QStringLiteral("count")});
    await(taskbar->stopFlash());
    EXPECT_FALSE(plugin->flashing());
    // A counted flash of the button alone at a set rate: the hint lasts as long, the rest is named.
    await(taskbar->flash(TaskbarFlash{.flags = 2, .count = 4, .timeoutMs = 250}));
    EXPECT_EQ(plugin->flashCount(), 2);
    EXPECT_EQ(plugin->lastFlashUnsupported(), (QStringList{QStringLiteral("button only"), QStringLiteral("timeout")}));

    EXPECT_TRUE(await(taskbar->setOverlayIcon(QStringLiteral("assets/icons/badge_3.png"))));
    EXPECT_TRUE(plugin->overlayDrawn());
    EXPECT_FALSE(window_->windowIcon().isNull());

    // The last two name the same existing file. The third climbs out of the data folder by a
    // relative path, which works because both temporary folders are created side by side in the
    // system's temp directory.
    const QString refused[] = {
        QStringLiteral("assets/icons/badge_9.png"), // missing: recorded, nothing drawn
        outside.filePath("evil.png"), // absolute, elsewhere
        QStringLiteral("../") + QFileInfo(outside.path()).fileName() + QStringLiteral("/evil.png"),
    };
    for (const QString& icon : refused) {
        EXPECT_FALSE(await(taskbar->setOverlayIcon(icon))) << icon.toStdString();
        // The name is recorded even when nothing is drawn. The first refused name follows a badge
        // that was drawn, so this also shows that a refusal takes the old badge away instead of
        // leaving it up.
        EXPECT_EQ(plugin->overlay(), icon);
        EXPECT_FALSE(plugin->overlayDrawn());
    }
    // An empty name clears the badge. The answer is still false, because it tells whether a badge
    // is drawn now, not whether the request was carried out.
    EXPECT_FALSE(await(taskbar->setOverlayIcon(QString())));
    EXPECT_TRUE(plugin->overlay().isEmpty());
}

namespace {

// A private bus with dbus-monitor printing its launcher-entry signals, once it listens (it says
// its own name is lost once it listens as a monitor); both end with it.
struct LauncherBus {
    // Declared first so that it is removed last: the destructor's body has ended both processes by
    // the time the folder they were started with is deleted.
    QTemporaryDir dir;
    QProcess daemon;
    QProcess monitor;
    QString address;
    QString printed;

    // False means the bus did not start or the monitor never reported that it was listening.
    // Callers must check this before they send anything, since a signal sent earlier would never
    // be printed.
    bool start()
    {
        address = QString::fromUtf8(test::startPrivateSessionBus(daemon, dir.path()));
        if (address.isEmpty())
            return false;
        monitor.start(QStringLiteral("dbus-monitor"),
                      {QStringLiteral("--address"), address,
                       QStringLiteral("type='signal',interface='com.canonical.Unity.LauncherEntry'")});
        return test::spinUntil([&] { return read().contains(QStringLiteral("member=NameLost")); });
    }
    // Reading drains the pipe, so the text is collected in printed and the callers search all of
    // it. A signal that arrives split over two reads is then still found whole.
    const QString& read() { return printed += QString::fromUtf8(monitor.readAllStandardOutput()); }
    ~LauncherBus()
    {
        // The monitor is ended before the bus it is connected to. kill() only asks for the end, so
        // each process is also waited for, up to five seconds.
        for (QProcess* p : {&monitor, &daemon}) {
            p->kill();
            p->waitForFinished(5000);
        }
    }
};

} // namespace

// Work held for the first frame waits while the window is hidden and runs, in order, once its
// first paint is done; after that it runs at once.
TEST(FirstPaintGate, HoldsWorkUntilTheWindowWasFirstPaintedThenRunsItAtOnce)
{
    QWidget window;
    window.resize(200, 100);
    auto* child = new QWidget(&window);
    child->resize(200, 100); // the page covers the window, as the login page does
    plugins::FirstPaintGate* gate = plugins::FirstPaintGate::of(&window);
    // Asking twice for the same window gives the same gate, so work handed in from different
    // places shares one queue and one order.
    EXPECT_EQ(plugins::FirstPaintGate::of(&window), gate);
    std::vector<int> ran;
    int paintedAt = -1;
    gate->run([&] { ran.push_back(1); });
    gate->run([&] { ran.push_back(2); });
    // A few rounds of the event loop give wrongly released work the chance to run; checking
    // straight away would only show that run() itself did not call it.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    EXPECT_TRUE(ran.empty()) << "ran before the window was shown";

    // Notes how much work had run when the first Paint event arrived; -1 means no paint yet, and
    // later paints leave the value alone. It watches the child because the child covers the whole
    // window. A result of 0 means the paint came before both jobs.
    struct PaintSpy : QObject {
        int* at;
        std::vector<int>* ran;
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::Paint && *at < 0)
                *at = int(ran->size());
            return false;
        }
    } spy;
    spy.at = &paintedAt;
    spy.ran = &ran;
    child->installEventFilter(&spy);
    window.show();
    // Bounded to 20 rounds, so a gate that never opens fails the checks below instead of hanging
    // the test.
    for (int i = 0; i < 20 && ran.size() < 2; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(paintedAt, 0) << "the work ran before the first paint";
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    EXPECT_TRUE(gate->open());
    gate->run([&] { ran.push_back(3); });
    // No events are processed after the third run() call, so the work must have been done inside
    // the call itself.
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

// The launcher sets the application's icon after the first frame, after the plug-ins were made:
// the badge is drawn on that icon, and taking the badge away shows that icon again.
TEST_F(PluginTest, TaskbarBadgeGoesOnTheIconSetAfterThePluginWasMade)
{
    QTemporaryDir data;
    writeRedBadge(data);
    // The application's icon is shared by the whole process, so it is saved here and put back at
    // the end. It is then emptied, so the plug-in finds no icon to remember when it is made.
    const QIcon before = QGuiApplication::windowIcon();
    QGuiApplication::setWindowIcon(QIcon());

    new plugins::TaskbarPlugin(engine_->platformMessenger(), window_, data.path(), window_);
    auto taskbar = makeChannelTaskbar(app());
    QPixmap blue(64, 64);
    blue.fill(Qt::blue);
    QGuiApplication::setWindowIcon(QIcon(blue));

    // Draws the window's current icon afresh at 64x64 on each call. The point (4, 4) lies near the
    // top left, where the application's icon must show, and (60, 60) near the bottom right, where
    // the badge goes.
    auto pixelAt = [this](int x, int y) { return window_->windowIcon().pixmap(64, 64).toImage().pixel(x, y); };
    EXPECT_TRUE(await(taskbar->setOverlayIcon(QStringLiteral("assets/icons/badge_3.png"))));
    EXPECT_EQ(pixelAt(4, 4), QColor(Qt::blue).rgb()) << "the badge is not on the application's icon";
    EXPECT_EQ(pixelAt(60, 60), QColor(Qt::red).rgb());
    EXPECT_FALSE(await(taskbar->setOverlayIcon(QString())));
    EXPECT_EQ(pixelAt(60, 60), QColor(Qt::blue).rgb());
    QGuiApplication::setWindowIcon(before);
}

// The badge's count on the desktop's launcher, as the bus carried it: dbus-monitor prints each
// launcher-entry signal with its argument types.
TEST_F(PluginTest, TaskbarBadgeCountGoesToTheLauncherEntry)
{
    LauncherBus watch;
    ASSERT_TRUE(watch.start());
    QTemporaryDir& dir = watch.dir;
    const QString& address = watch.address;
    const QString& printed = watch.printed;
    auto read = [&] { return watch.read(); };

    {
        QDBusConnection bus = QDBusConnection::connectToBus(address, QStringLiteral("launcher-test"));
        ASSERT_TRUE(bus.isConnected());
        auto* plugin = new plugins::TaskbarPlugin(engine_->platformMessenger(), window_, dir.path(), window_);
        plugin->setLauncherEntry(bus, QStringLiteral("chat.nalvo.TestClient"));
        auto taskbar = makeChannelTaskbar(app());
        // This test writes no such pictures into the folder, so the expected counts don't depend
        // on a badge being drawn. The number travels as its own argument beside the description.
        await(
            taskbar->setOverlayIcon(QStringLiteral("assets/icons/badge_3.ico"), QStringLiteral("有 3 条未读消息"), 3));
        await(taskbar->setOverlayIcon(QStringLiteral("assets/icons/badge_more.ico"),
                                      QStringLiteral("有 250 条未读消息"), 250));
        await(taskbar->setOverlayIcon(QString())); // the sign-out's clearing
    }
    // Qt keeps bus connections in a table by name. The local handle is gone by now, and this drops
    // the table's own reference.
    QDBusConnection::disconnectFromBus(QStringLiteral("launcher-test"));

    // The groups are the object path, the application's address, the count with its type, and the
    // visible flag with its type, as in "int64 3" and "boolean true". The count must be printed
    // directly before count-visible, so a sender that changed their order would not match. The x
    // in the raw strings' delimiter is needed because the pattern itself contains a bracket
    // followed by a quote.
    const QRegularExpression update(
        QStringLiteral(R"x(path=(\S+); interface=com\.canonical\.Unity\.LauncherEntry; member=Update\s+)x"
                       R"x(string "([^"]*)"\s+array \[\s+dict entry\(\s+string "count"\s+variant\s+(\w+ \S+)\s+\)\s+)x"
                       R"x(dict entry\(\s+string "count-visible"\s+variant\s+(\w+ \w+)\s+\)\s+)x"));
    QStringList seen;
    // Each poll searches the whole collected text again, so the list is cleared first; otherwise
    // the same signal would be counted once per poll.
    ASSERT_TRUE(test::spinUntil([&] {
        read();
        seen.clear();
        for (auto it = update.globalMatch(printed); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            EXPECT_TRUE(m.captured(1).startsWith(QStringLiteral("/com/canonical/unity/launcherentry/")));
            EXPECT_EQ(m.captured(2), QStringLiteral("application://chat.nalvo.TestClient.desktop"));
            seen << m.captured(3) + QStringLiteral(", ") + m.captured(4);
        }
        return seen.size() >= 3;
    })) << printed.toStdString();
    // The whole list is compared, so a repeated signal fails as well as a missing one. Clearing
    // the badge sends a count of 0 and also hides it.
    EXPECT_EQ(seen,
              (QStringList{QStringLiteral("int64 3, boolean true"), QStringLiteral("int64 250, boolean true"),
                           QStringLiteral("int64 0, boolean false")}));
}

// Two running instances speak for one application, and a launcher shows the count it heard last:
// each sends the sum of its own count and the other's, so the idle one's 0 does not wipe the
// other's count, and an instance that leaves takes its count with it.
TEST(LauncherEntry, InstancesSendTheSumOfTheirCounts)
{
    LauncherBus watch;
    ASSERT_TRUE(watch.start());
    QTemporaryDir& dir = watch.dir;
    const QString& address = watch.address;
    const QString& printed = watch.printed;
    auto read = [&] { return watch.read(); };
    const QRegularExpression count(QStringLiteral(R"x(string "count"\s+variant\s+int64 (\d+))x"));
    // The counts of the Update signals the bus carried, in order.
    auto counts = [&] {
        read();
        QList<qint64> out;
        for (auto it = count.globalMatch(printed); it.hasNext();)
            out << it.next().captured(1).toLongLong();
        return out;
    };
    // Only the newest count is compared, because the number of earlier ones varies with how often
    // the first update had to be repeated.
    auto lastBecomes = [&](qint64 value) {
        return test::spinUntil([&] {
            const QList<qint64> seen = counts();
            return !seen.isEmpty() && seen.last() == value;
        });
    };

    QDBusConnection busB = QDBusConnection::connectToBus(address, QStringLiteral("instance-b"));
    ASSERT_TRUE(busB.isConnected());
    {
        // The first instance's connection is held by its entry alone, so it closes with it.
        auto a = std::make_unique<plugins::LauncherEntry>(
            QDBusConnection::connectToBus(address, QStringLiteral("instance-a")),
            QStringLiteral("chat.nalvo.TestClient"));
        plugins::LauncherEntry b(busB, QStringLiteral("chat.nalvo.TestClient"));
        // Until the bus routes the first one's signals to the second (its match rule is added
        // on its own time), the count is sent again.
        ASSERT_TRUE(test::spinUntil([&] {
            a->update(3);
            test::spinFor(std::chrono::milliseconds(20));
            return b.total() == 3;
        }));
        ASSERT_TRUE(b.update(0)); // the idle instance's own count
        ASSERT_TRUE(test::spinUntil([&] { return counts().size() >= 3; })) << printed.toStdString();
        // The second instance's own count is 0, but what it sends is 0 + 3 = 3. A 0 here would
        // mean that it had sent its own count alone.
        EXPECT_FALSE(counts().contains(0)) << "no 0 after the other's count: " << printed.toStdString();
        EXPECT_TRUE(lastBecomes(3));

        // Now 3 + 2 = 5, and the first instance has to learn it from the bus, since nothing in the
        // test tells it directly.
        ASSERT_TRUE(b.update(2));
        ASSERT_TRUE(test::spinUntil([&] { return a->total() == 5; }));
        EXPECT_TRUE(lastBecomes(5)) << printed.toStdString();

        // Destroying the entry and dropping the named connection together let the bus see the
        // first instance leave. The second then falls from 5 to its own 2 and sends that by
        // itself; no update() call prompts it.
        a.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("instance-a"));
        ASSERT_TRUE(test::spinUntil([&] { return b.total() == 2; })) << "the one that left no longer counts";
        EXPECT_TRUE(lastBecomes(2)) << printed.toStdString();
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("instance-b"));
}

TEST_F(PluginTest, ClipboardGivesTheImageAsPngAndTheFiles)
{
    nalvo_clipboard_plugin_register(registrar(plugins::kClipboardPluginName));
    auto reader = makeChannelClipboardReader(app());

    QGuiApplication::clipboard()->setText(QStringLiteral("just text"));
    // Text on the clipboard is not an error for either reader: no image is an empty optional, and
    // no files is an empty list.
    EXPECT_FALSE(await(reader->readImage()).has_value());
    EXPECT_TRUE(await(reader->readFiles()).isEmpty());

    QImage picture(31, 17, QImage::Format_RGB32);
    picture.fill(QColor(10, 200, 30));
    QGuiApplication::clipboard()->setImage(picture);
    const auto bytes = await(reader->readImage());
    ASSERT_TRUE(bytes.has_value());
    EXPECT_TRUE(bytes->startsWith("\x89PNG"));
    const QImage back = QImage::fromData(*bytes, "PNG");
    EXPECT_EQ(back.size(), QSize(31, 17));
    EXPECT_EQ(back.pixelColor(5, 5), QColor(10, 200, 30));

    // The clipboard takes ownership of the mime data, so it isn't deleted here.
    auto* mime = new QMimeData;
    mime->setUrls({QUrl::fromLocalFile("/tmp/a b.txt"), QUrl("https://example.invalid/x")});
    QGuiApplication::clipboard()->setMimeData(mime);
    // The web address is left out, and the local one comes back as a plain path with its space,
    // not as a URL.
    EXPECT_EQ(await(reader->readFiles()), QStringList{"/tmp/a b.txt"});
}

namespace {
// Qt calls the handler by its slot name, so the class needs Q_OBJECT. As it is declared in a
// source file, the generated moc file has to be included at the end.
class UrlSink : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public Q_SLOTS:
    void open(const QUrl& url) { opened.append(url); }
};
} // namespace

TEST_F(PluginTest, UrlLauncherOpensAbsoluteAddressesOnly)
{
    nalvo_url_launcher_plugin_register(registrar(plugins::kUrlLauncherPluginName));
    auto launcher = makeChannelUrlLauncher(app());
    UrlSink sink;
    QDesktopServices::setUrlHandler(QStringLiteral("nalvotest"), &sink, "open");
    EXPECT_TRUE(await(launcher->launch(QUrl(QStringLiteral("nalvotest://host/path?q=1")))));
    // The handler table belongs to the whole application, so the entry is removed while the sink
    // it points to still exists.
    QDesktopServices::unsetUrlHandler(QStringLiteral("nalvotest"));
    ASSERT_EQ(sink.opened.size(), 1);
    EXPECT_EQ(sink.opened[0], QUrl(QStringLiteral("nalvotest://host/path?q=1")));

    // An address that isn't absolute is reported as an exception with a code, not as false. False
    // is kept for a valid address that no program took, as the next test shows.
    for (const char* bad : {"", "relative/path", "   "}) {
        Running<bool> run(launcher->launch(QUrl(QString::fromLatin1(bad))));
        try {
            run.get();
            ADD_FAILURE() << "launched " << bad;
        } catch (const PlatformError& e) {
            EXPECT_EQ(e.code, "invalid_url");
        }
    }
}

// The desktop's opener answers whether any program took the address: its exit status is the
// answer, not the mere fact that it started.
TEST_F(PluginTest, UrlLauncherAnswersWhatTheDesktopOpenerSays)
{
    nalvo_url_launcher_plugin_register(registrar(plugins::kUrlLauncherPluginName));
    auto launcher = makeChannelUrlLauncher(app());
    QTemporaryDir bin;
    ASSERT_TRUE(bin.isValid());
    const QString record = bin.filePath(QStringLiteral("opened"));
    const QByteArray path = qgetenv("PATH");
    // With this folder as the whole search path, xdg-open can only be the script written below.
    // The script manages without PATH: its shell is named by a full path, and printf and exit are
    // built into it.
    qputenv("PATH", bin.path().toLocal8Bit());
    struct Case {
        int exitCode;
        bool opened;
    } cases[] = {{0, true}, {3, false}, {4, false}};
    for (const Case& c : cases) {
        QFile opener(bin.filePath(QStringLiteral("xdg-open")));
        ASSERT_TRUE(opener.open(QIODevice::WriteOnly | QIODevice::Truncate));
        opener.write(
            QStringLiteral("#!/bin/sh\nprintf '%s' \"$1\" > '%1'\nexit %2\n").arg(record).arg(c.exitCode).toUtf8());
        // Closed before it is launched, because Linux refuses to execute a file that is still open
        // for writing. It must also be made executable, which a newly created file is not.
        opener.close();
        opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        EXPECT_EQ(await(launcher->launch(QUrl(QStringLiteral("https://files.example.com/a b.pdf")))), c.opened)
            << c.exitCode;
        QFile got(record);
        ASSERT_TRUE(got.open(QIODevice::ReadOnly));
        // The opener gets the address in its encoded form, with the space as %20, and as a single
        // argument. The script's printf adds no newline, so the bytes can be compared exactly.
        EXPECT_EQ(got.readAll(), QByteArray("https://files.example.com/a%20b.pdf"));
    }
    qputenv("PATH", path);
}

TEST_F(PluginTest, ConnectivityAnswersAndPublishesChanges)
{
    nalvo_connectivity_plugin_register(registrar(plugins::kConnectivityPluginName));
    auto* plugin = window_->findChild<plugins::ConnectivityPlugin*>();
    ASSERT_NE(plugin, nullptr);
    auto connectivity = makeChannelConnectivity(app());
    const ConnectivityState state = await(connectivity->check());
    // Whether a backend exists depends on the machine, so the state is only pinned down when there
    // is none. With one, the test just requires the published state to equal the answer to
    // check().
    if (!plugin->hasBackend()) {
        EXPECT_EQ(state, ConnectivityState{}); // silent and unknown without a backend
    }
    QSignalSpy changed(connectivity.get(), &Connectivity::changed);
    plugin->publish();
    ASSERT_TRUE(nalvo::test::spinUntil([&] { return changed.count() == 1; }));
    EXPECT_EQ(changed[0][0].value<ConnectivityState>(), state);
}

TEST_F(PluginTest, EveryRegisteredChannelAnswersItsFirstCall)
{
    runner::registerPlugins(engine_.get());
    // Both the names and their order are fixed here, so adding, removing or moving a plug-in means
    // changing this list too.
    EXPECT_EQ(
        runner::pluginNames(),
        (std::vector<std::string>{"connectivity_plugin", "notifier_plugin", "clipboard_plugin", "screen_info_plugin",
                                  "url_launcher_plugin", "window_manager_plugin", "taskbar_plugin"}));
    auto wm = makeChannelWindowManager(app());
    auto screens = makeChannelScreenInfo(app());
    auto taskbar = makeChannelTaskbar(app());
    auto clipboard = makeChannelClipboardReader(app());
    auto connectivity = makeChannelConnectivity(app());
    // The values don't matter here, only that an answer comes: a channel without a handler would
    // throw out of await().
    EXPECT_NO_THROW(await(wm->size()));
    EXPECT_NO_THROW(await(screens->screens()));
    EXPECT_NO_THROW(await(taskbar->stopFlash()));
    EXPECT_NO_THROW(await(clipboard->readFiles()));
    EXPECT_NO_THROW(await(connectivity->check()));
    // Called on the raw channel with canLaunch, which only asks; launching through the typed
    // client would hand the address to the desktop.
    channel::MethodChannel url(app(), plugins::kUrlLauncherChannel);
    Running<channel::Value> can(
        rawCall(url, "canLaunch", channel::ValueMap{{"url", channel::Value("https://x.invalid")}}));
    EXPECT_TRUE(can.get().toBool());
}

#include "plugins_test.moc"
