/*
 * Drives the root view, its window handling and its update checks through fake plug-ins, a
 * scripted HTTP transport and a clock that moves only when a test advances it. The first four
 * tests call the positioning, window preparation and focus-sampling pieces directly; the rest
 * share a fixture that builds a container, optionally signs in through the real controller, and
 * then constructs the app on top. Control alternates between spinning the event loop and advancing
 * fake time, so every delay in a test is exact. Anything the app should pick up at construction
 * must be set before start(), and the app has to be torn down before its container.
 */
#include "features/auth/auth_controller.h"
#include "providers.h"
#include "support/coro.h"
#include "unit/shell/shell_test_support.h"
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <map>
#include "core/channels/fake_platform_clients.h"
#include "features/shell/nalvo_app.h"
#include "features/update/update_dialog.h"
#include "support/fake_update_service.h"
#include "features/chat/actions/image_viewer.h"
#include "features/contacts/add_friend_dialog.h"
#include "features/groups/create_group_dialog.h"
#include "features/groups/group_members_dialog.h"
#include "features/settings/settings_dialog.h"
#include "widgets/dialog_host.h"
#include "widgets/toast.h"
#include "support/file_size_limit.h"

#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>

namespace nalvo {
namespace {

using namespace std::chrono_literals;
using shelltest::answer;
using shelltest::RecordingLink;

// The refresh token is derived from the access token, so "at-new" comes with "rt-at-new" and the
// two cannot be mixed up in a test.
Json aliceSignedIn(const char* access)
{
    return Json{{"status", "authenticated"},
                {"access_token", access},
                {"refresh_token", std::string("rt-") + access},
                {"user", {{"id", "u1"}, {"display_name", "Alice"}}}};
}

// The root view in a real container over fake plug-ins, a scripted service and fake time.
struct RootFixture : ::testing::Test {
    // Holds both the preferences file and the key folder. It lives as long as the fixture, so a
    // second start() in the same test finds what the first one wrote.
    QTemporaryDir dir;
    // The container receives this clock by address, so it is declared ahead of the container and
    // outlives it.
    FakeTimeSource clock;
    std::shared_ptr<FakeWindowManager> windows = std::make_shared<FakeWindowManager>();
    std::shared_ptr<FakeScreenInfo> screens = std::make_shared<FakeScreenInfo>();
    std::shared_ptr<FakeTaskbar> taskbar = std::make_shared<FakeTaskbar>();
    std::shared_ptr<std::vector<std::string>> links = std::make_shared<std::vector<std::string>>();
    std::shared_ptr<PreferenceStore> prefs;
    std::unique_ptr<ProviderContainer> c;
    std::unique_ptr<NalvoApp> app;
    // Handed to the app inside start(); a test that wants its own update hooks replaces them
    // before that call.
    NalvoAppParts parts = NalvoAppParts::standIns();
    std::vector<Override> extraOverrides;
    QStringList requests; // "METHOD /path" of every call that reached the transport

    QString keyFolder() const { return dir.filePath(QStringLiteral("NalvoChat")); }

    // The order matters: preferences are loaded before the container is built, the transport is
    // replaced before anything can send, and the sign-in completes before the app exists, so the
    // app's first page already reflects the signed-in state. May be called again once the previous
    // app and container are gone.
    void start(bool signedIn)
    {
        prefs = std::make_shared<PreferenceStore>(dir.filePath(QStringLiteral("prefs.json")));
        prefs->load();
        std::vector<Override> overrides = {
            sharedPreferencesProvider.overrideWithValue(prefs),
            secretProtectorProvider.overrideWith([this](Ref) -> std::shared_ptr<SecretProtector> {
                return std::make_shared<LinuxSecretProtector>(keyFolder(), LinuxSecretProtector::KeySource::FileOnly);
            }),
            serviceSettingsProvider.overrideWithValue(ServiceSettings{QUrl(QStringLiteral("https://service.test")),
                                                                      RealtimeEndpoint{"127.0.0.1", 9, ""}, &clock}),
            shelltest::recordingSocketService(clock, links),
            windowManagerProvider.overrideWithValue(std::shared_ptr<WindowManager>(windows)),
            screenInfoProvider.overrideWithValue(std::shared_ptr<ScreenInfo>(screens)),
            taskbarProvider.overrideWithValue(std::shared_ptr<Taskbar>(taskbar)),
        };
        // Appended after the defaults, which lets a test supply a provider the list above leaves
        // alone, as the update service test does.
        for (const Override& o : extraOverrides)
            overrides.push_back(o);
        c = std::make_unique<ProviderContainer>(std::move(overrides));
        const auto dio = c->read(dioClientProvider);
        // Any path not named here still gets a 200, so an unexpected request never fails a test by
        // itself; it only shows up in the recorded list. The same function serves the main and the
        // refresh client, so token refreshes are recorded too.
        auto transport = [this](std::shared_ptr<http::Request> r) -> QCoro::Task<http::Response> {
            const std::string key = r->method.toStdString() + " " + r->encodedPath().toStdString();
            requests << QString::fromStdString(key);
            if (key == "POST /v1/auth/login/password")
                co_return answer(200, aliceSignedIn("at-new"));
            if (key == "GET /v1/auth/me")
                co_return answer(200, Json{{"user", {{"id", "u1"}, {"display_name", "Alice"}}}});
            co_return answer(200, Json{{"ok", true}});
        };
        dio->mainClient().setTransport(transport);
        dio->refreshClient().setTransport(transport);
        if (signedIn) {
            auto auth = c->notifier(authControllerProvider);
            test::await(auth->loginWithPassword(QStringLiteral("alice"), QStringLiteral("pw")));
            EXPECT_TRUE(c->read(authControllerProvider).loggedIn);
        }
        app = std::make_unique<NalvoApp>(*c, parts);
        // Lets work queued by the constructor run. Fake time stays at zero here, so delays counted
        // from construction start with the first runFor().
        test::spinFor(1ms);
    }
    ~RootFixture() override { stop(); }
    // The app was constructed on a reference to the container, so it goes first. The 50 ms in
    // between let coroutines still in flight finish while the container is alive. Calling this
    // with nothing started, or twice, is harmless because resetting an empty pointer does nothing.
    void stop()
    {
        app.reset();
        runFor(50ms);
        c.reset();
    }
    // Each round handles pending events and then moves the clock one step; the last spin handles
    // what the final step made due. Time is rounded up to whole steps, so 25 ms with the default
    // step advances 30 ms. A coarse step makes long spans cheap, but a timer due inside it is only
    // seen at the step's end.
    void runFor(std::chrono::milliseconds total, std::chrono::milliseconds step = 10ms)
    {
        for (auto t = 0ms; t < total; t += step) {
            test::spinFor(0ms);
            clock.advance(step);
        }
        test::spinFor(1ms);
    }
    // Drops the show and focus calls so that size and position changes can be compared as an exact
    // ordered list, whatever moment the window is activated.
    QStringList shaping() const
    {
        QStringList out;
        for (const QString& call : windows->calls)
            if (!call.startsWith(QStringLiteral("show")) && !call.startsWith(QStringLiteral("focus")))
                out << call;
        return out;
    }
};

TEST(CentredPosition, TheDisplayUnderTheCursorElseThePrimary)
{
    // The second rectangle is the usable area and differs from the full bounds on both displays.
    // That tells the two apart: on the right display the usable area gives y = 24 + 500 - 250 =
    // 274, while the full bounds would give 512 - 250 = 262.
    const ScreenDetails left{QStringLiteral("left"), QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1040), 1.0, true};
    const ScreenDetails right{QStringLiteral("right"), QRect(1920, 0, 1280, 1024), QRect(1920, 24, 1280, 1000), 1.0,
                              false};
    const QList<ScreenDetails> both{left, right};
    const QSize w(360, 500);
    EXPECT_EQ(centredPosition(w, both, left, QPoint(2000, 500)), QPoint(1920 + 640 - 180, 24 + 500 - 250));
    // The right edge of the left display belongs to the right one.
    EXPECT_EQ(centredPosition(w, both, left, QPoint(1920, 30)), QPoint(1920 + 640 - 180, 24 + 500 - 250));
    EXPECT_EQ(centredPosition(w, both, left, QPoint(100, 100)), QPoint(960 - 180, 520 - 250));
    // Outside every display: the primary.
    EXPECT_EQ(centredPosition(w, both, left, QPoint(-50, 5000)), QPoint(960 - 180, 520 - 250));
}

TEST(CentredPosition, ASecondCopyStepsAsideAndWrapsBeforeLeavingTheDisplay)
{
    const ScreenDetails screen{QStringLiteral("s"), QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1040), 1.0, true};
    const QPoint centre(960 - 590, 520 - 380);
    // 1180×760 in 1920×1040 leaves 140 pixels each way below and right of the centre: four steps.
    const struct {
        // Each slot moves 32 pixels right and down. Slot 4 is at 128, within the 140 available;
        // slot 5 would need 160, so it starts again at the centre and slot 6 repeats slot 1.
        int slot;
        QPoint at;
    } cases[] = {{0, centre},
                 {1, centre + QPoint(32, 32)},
                 {4, centre + QPoint(128, 128)},
                 {5, centre},
                 {6, centre + QPoint(32, 32)}};
    for (const auto& c : cases)
        EXPECT_EQ(centredPosition(QSize(1180, 760), {screen}, screen, QPoint(10, 10), c.slot), c.at) << c.slot;
    // No room at all: every copy is centred.
    EXPECT_EQ(centredPosition(QSize(1920, 1040), {screen}, screen, QPoint(10, 10), 3), QPoint(0, 0));
}

TEST(PrepareMainWindow, LeavesFullScreenAndMaximisedBeforeSizing)
{
    FakeWindowManager windows;
    FakeScreenInfo screens;
    windows.fullScreenNow = true;
    windows.maximizedNow = true;
    test::await(prepareMainWindow(windows, screens));
    EXPECT_FALSE(windows.fullScreenNow);
    EXPECT_FALSE(windows.maximizedNow);
    EXPECT_TRUE(windows.titleBarHidden);
    // Only the first three calls are pinned: full screen is left before the size is set. Leaving
    // the maximised state is checked through the flag above, not through this list.
    EXPECT_EQ(windows.calls.mid(0, 3), (QStringList{"setTitleBarHidden 1", "setFullScreen 0", "setSize 1180x760"}));
    EXPECT_EQ(windows.title, QStringLiteral("澜珀聊天"));

    // A window on the desktop is not asked to leave full screen.
    FakeWindowManager plain;
    test::await(prepareMainWindow(plain, screens));
    EXPECT_FALSE(plain.calls.contains(QStringLiteral("setFullScreen 0")));
}

TEST(WindowFocusMonitor, ASampleStartedBeforeABlurIsDropped)
{
    FakeTimeSource clock;
    std::vector<bool> seen;
    // Sleeps on the fake clock, so the sample remains unanswered until the test advances 100 ms.
    // This is what allows a blur to fall between the question and its answer.
    auto slowTrue = [&clock]() -> QCoro::Task<bool> {
        co_await sleepFor(clock, 100ms);
        co_return true;
    };
    auto notMinimised = []() -> QCoro::Task<bool> { co_return false; };
    WindowFocusMonitor monitor(slowTrue, notMinimised, [&](bool v) { seen.push_back(v); });
    monitor.refresh();
    EXPECT_TRUE(monitor.sampling());
    monitor.report(false); // the blur: reported at once, the stale sample stays in flight
    clock.advance(100ms);
    ASSERT_TRUE(test::spinUntil([&] { return !monitor.sampling(); }));
    // Gives a wrongly delivered answer the chance to arrive before the check; it would turn the
    // list into {false, true}.
    test::spinFor(1ms);
    EXPECT_EQ(seen, (std::vector<bool>{false}));
    monitor.refresh(); // the next poll samples afresh
    clock.advance(100ms);
    EXPECT_TRUE(test::spinUntil([&] { return seen.size() == 2; }));
    EXPECT_EQ(seen, (std::vector<bool>{false, true}));
}

// The application's deactivation takes the window's reading away at once, before the window
// plug-in's event or the next poll arrives: a message in between is neither read nor left
// without a toast. A stale "still focused" answer from the plug-in does not give it back; the
// application's return does.
TEST_F(RootFixture, TheApplicationsDeactivationEndsReadingBeforeThePluginsWord)
{
    // Stays true for the whole test, so the plug-in keeps claiming focus and only the
    // application's state can explain a change in the reading.
    windows->focusedNow = true;
    start(true);
    runFor(1100ms);
    ASSERT_TRUE(c->read(windowFocusedProvider));

    // Emitted by hand in place of a real platform change. No event loop runs before the next
    // check, so the reading has to drop synchronously within the signal.
    Q_EMIT qApp->applicationStateChanged(Qt::ApplicationInactive);
    EXPECT_FALSE(c->read(windowFocusedProvider));
    runFor(2100ms); // polls answered by a plug-in that has not caught up
    EXPECT_FALSE(c->read(windowFocusedProvider));

    Q_EMIT qApp->applicationStateChanged(Qt::ApplicationActive);
    runFor(100ms);
    EXPECT_TRUE(c->read(windowFocusedProvider));
}

// Closed in its first 300 ms (a quick restart's window, closed again at once): the start-up
// activation does not show it again, which would keep the process running with no one to close it.
TEST_F(RootFixture, AWindowClosedBeforeItsActivationStaysClosed)
{
    start(true);
    app->firstFrame();
    runFor(100ms);
    Q_EMIT qApp->lastWindowClosed();
    // Brings the total to 500 ms, well past the 300 ms activation. The next test shows that both
    // calls are recorded when the window is left open.
    runFor(400ms);
    EXPECT_FALSE(windows->calls.contains(QStringLiteral("show")));
    EXPECT_FALSE(windows->calls.contains(QStringLiteral("focus")));
}

TEST_F(RootFixture, SignedOutThenInThenUnauthorisedSizesTheWindowInOrder)
{
    start(false);
    app->firstFrame();
    runFor(400ms);
    // The position is the centre of a 1920×1040 area: (1920 - 360) / 2 = 780 and (1040 - 500) / 2
    // = 270. For the 1180×760 home window below, the same sum gives 370 and 140.
    EXPECT_EQ(shaping(),
              (QStringList{"setMinimumSize 360x500", "setSize 360x500", "setResizable 0", "setPosition 780,270"}));
    EXPECT_TRUE(windows->calls.contains(QStringLiteral("show")));
    EXPECT_TRUE(windows->calls.contains(QStringLiteral("focus")));
    EXPECT_EQ(app->page()->objectName(), QStringLiteral("loginPage"));

    windows->calls.clear();
    test::await(c->notifier(authControllerProvider)->loginWithPassword(QStringLiteral("alice"), QStringLiteral("pw")));
    runFor(50ms);
    EXPECT_EQ(shaping(),
              (QStringList{"setResizable 1", "setMinimumSize 900x600", "setSize 1180x760", "setPosition 370,140"}));
    EXPECT_EQ(app->page()->objectName(), QStringLiteral("homeShell"));

    windows->calls.clear();
    // The signal is a counter, so raising it by one is what announces a rejected session.
    c->update(unauthorizedSignalProvider, [](int n) { return n + 1; });
    runFor(200ms);
    EXPECT_FALSE(c->read(authControllerProvider).loggedIn);
    // The smaller minimum has to come first, since the home page's 900×600 minimum would conflict
    // with a 360×500 window. value(0) yields an empty string for an empty list, so a missing call
    // fails the check instead of crashing.
    EXPECT_EQ(shaping().value(0), QStringLiteral("setMinimumSize 360x500"));
    EXPECT_EQ(app->page()->objectName(), QStringLiteral("loginPage"));
}

TEST_F(RootFixture, PressesWhileDisconnectedReviveAtMostOncePerThreeSeconds)
{
    start(true);
    // Taken as a baseline so that revivals during start-up do not count.
    const int before = app->revivals();
    auto press = [&] {
        QMouseEvent e(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
        QCoreApplication::sendEvent(app->page(), &e);
    };
    press();
    // A single step of one second, which puts the presses at 0, 1, 2 and 3 s.
    runFor(1000ms, 1000ms);
    press();
    runFor(1000ms, 1000ms);
    press();
    EXPECT_EQ(app->revivals(), before + 1);
    runFor(1000ms, 1000ms);
    // Measured by the wall clock, the time since the first press would now be about minus 3597 s
    // and the press would be refused; the expected revival shows the interval does not depend on
    // it.
    clock.setWall(clock.now() - std::chrono::hours(1)); // a clock set back holds nothing off
    press(); // 3 s after the first
    EXPECT_EQ(app->revivals(), before + 2);
}

TEST_F(RootFixture, LaunchChecksBackOffThenFollowTheTimer)
{
    std::vector<qint64> at;
    int failures = 3;
    const auto t0 = clock.monotonic();
    parts.fetchUpdate = [&](ProviderContainer&) -> QCoro::Task<UpdateInfo> {
        at.push_back(std::chrono::duration_cast<std::chrono::seconds>(clock.monotonic() - t0).count());
        // Throws on the first three checks and succeeds from the fourth on.
        if (failures-- > 0)
            throw std::runtime_error("offline");
        co_return UpdateInfo{};
    };
    start(false);
    runFor(3700s, 1000ms);
    // The failures at 3, 11 and 26 s are followed by waits of 8, 15 and 30 s. The first success,
    // at 56 s, leads to one more check 45 s later, at 101 s, and to the regular 1800 s rhythm
    // counted from the success: 56 + 1800 = 1856, then 3656.
    EXPECT_EQ(at, (std::vector<qint64>{3, 11, 26, 56, 101, 1856, 3656}));
}

TEST_F(RootFixture, ANonForcedVersionIsShownOnceAForcedOneAtEveryCheck)
{
    for (const bool force : {false, true}) {
        int shown = 0;
        parts.fetchUpdate = [force](ProviderContainer&) -> QCoro::Task<UpdateInfo> {
            co_return UpdateInfo{true, force, QStringLiteral("2.0.0"), QStringLiteral("https://x/s.exe")};
        };
        parts.showUpdate = [&shown](QWidget*, ProviderContainer&, UpdateInfo) -> QCoro::Task<> {
            ++shown;
            co_return;
        };
        // Ends the previous round's app before its container, so the new start() begins with fresh
        // ones. In the first round both are still empty.
        app.reset();
        c.reset();
        start(false);
        runFor(1900s, 1000ms); // 3 s, +45 s, +1800 s
        // All three checks report the same version 2.0.0, so the optional update appears once and
        // the forced one three times.
        EXPECT_EQ(shown, force ? 3 : 1) << "force " << force;
    }
}

TEST_F(RootFixture, TheClientAsksTheUpdateServiceAndOpensItsDialog)
{
    auto service = std::make_shared<test::FakeUpdateService>(false);
    extraOverrides.push_back(updateServiceProvider.overrideWithValue(std::shared_ptr<UpdateService>(service)));
    parts = NalvoAppParts::client();
    start(false);
    // Stops just short of the 3 s launch delay; the next 200 ms cross it, which pins the first
    // fetch between 2.9 and 3.1 s.
    runFor(2900ms, 100ms);
    EXPECT_EQ(service->fetches, 0);
    runFor(200ms, 100ms);
    ASSERT_EQ(service->fetches, 1);
    UpdateInfo info{true, false, QStringLiteral("2.0.0"), QStringLiteral("https://update.test/s.exe")};
    // The fetch has been waiting until now; completing it resumes the check, and the dialog
    // follows once the event loop has run.
    service->fetchAnswer.complete(info);
    ASSERT_TRUE(test::spinUntil([&] { return qobject_cast<UpdateDialog*>(topDialog(app.get())) != nullptr; }));
    auto* dialog = qobject_cast<UpdateDialog*>(topDialog(app.get()));
    ASSERT_NE(dialog, nullptr);
    dialog->reject();
    runFor(50ms);
    EXPECT_EQ(topDialog(app.get()), nullptr);
}

TEST_F(RootFixture, AForcedSignOutEndsEverythingTheSignedInPageOpened)
{
    struct Case {
        const char* name;
        std::function<void(ProviderContainer&, QWidget* inPage)> open;
    };
    auto nested = [](ProviderContainer&, QWidget* inPage) {
        // A panel opened from a widget of the page (the forward picker, the remark dialog),
        // and a dialog opened from that dialog in turn.
        auto* outer = new DialogPanel;
        // A child of the outer panel, so the second dialog is opened from inside the first and not
        // from the page.
        auto* field = new QWidget(outer);
        (void)showDialog<bool>(inPage, outer);
        (void)showDialog<bool>(field, new DialogPanel);
    };
    const Case cases[] = {
        {"settings", [](ProviderContainer& p, QWidget* w) { SettingsDialog::open(p, w); }},
        {"add friend", [](ProviderContainer& p, QWidget* w) { openAddFriendDialog(p, w); }},
        {"create group", [](ProviderContainer& p, QWidget* w) { openCreateGroupDialog(p, w); }},
        {"group members",
         [](ProviderContainer& p, QWidget* w) { (void)showGroupMembersDialog(p, w, QStringLiteral("g1")); }},
        {"image viewer",
         [](ProviderContainer& p, QWidget* w) { _openImageViewer(p, w, QStringLiteral("https://img.test/a.png")); }},
        {"panel and nested panel", nested},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.name);
        // Closes the previous case's app first, so its requests and dialogs cannot leak into this
        // one.
        stop();
        requests.clear();
        start(true);
        QWidget* page = app->page();
        ASSERT_EQ(page->objectName(), QStringLiteral("homeShell"));
        auto* inPage = new QWidget(page);
        auto* menu = new QMenu(inPage);
        menu->addAction(QStringLiteral("菜单"));
        menu->popup(QPoint(10, 10));
        cs.open(*c, inPage);
        runFor(50ms);
        // A guarded pointer, because the sign-out may delete the dialog. It then reads as null,
        // and the later check accepts either a deleted or a finished dialog.
        QPointer<DialogPanel> open = topDialog(app.get());
        ASSERT_TRUE(open);
        ASSERT_TRUE(menu->isVisible());

        // Discards what the page and the dialog loaded while signed in; whatever is recorded from
        // here on was sent after the session was rejected.
        requests.clear();
        c->update(unauthorizedSignalProvider, [](int n) { return n + 1; });
        runFor(200ms);
        ASSERT_EQ(app->page()->objectName(), QStringLiteral("loginPage"));
        EXPECT_EQ(topDialog(app.get()), nullptr) << "nothing is left over the login page";
        EXPECT_TRUE(!open || open->isFinished());
        EXPECT_FALSE(menu->isVisible());
        // The dialogs that watched friends or privacy load nothing for nobody.
        for (const QString& r : requests)
            EXPECT_FALSE(r.startsWith(QStringLiteral("GET"))) << r.toStdString();
        // Two more seconds catch delayed or repeated loads. The list is not cleared in between, so
        // the second loop covers the whole time since the sign-out.
        runFor(2000ms, 100ms);
        for (const QString& r : requests)
            EXPECT_FALSE(r.startsWith(QStringLiteral("GET"))) << r.toStdString();
    }
}

TEST_F(RootFixture, TheRootViewsOwnDialogOutlivesASignOut)
{
    start(true);
    (void)showDialog<bool>(app.get(), new DialogPanel);
    // This dialog was opened from the root view itself, not from a widget of the signed-in page,
    // and that is why replacing the page must leave it open.
    QPointer<DialogPanel> own = topDialog(app.get());
    ASSERT_TRUE(own);
    c->update(unauthorizedSignalProvider, [](int n) { return n + 1; });
    runFor(200ms);
    ASSERT_EQ(app->page()->objectName(), QStringLiteral("loginPage"));
    EXPECT_EQ(topDialog(app.get()), own.data());
    own->reject();
}

// A setting the disk refused, from whichever screen changed it: the window says so.
TEST_F(RootFixture, ASettingThatCouldNotBeSavedIsReportedInTheWindow)
{
    start(true);
    runFor(50ms);
    {
        // The limit holds only inside this block, so later writes, including those during
        // teardown, are unaffected. The wait for the toast is inside it as well, so the save is
        // attempted while the limit still applies.
        test::FileSizeLimit full(8);
        // Without a working limit the save would succeed and the test would prove nothing, so it
        // stops here.
        ASSERT_TRUE(full.active());
        c->notifier(appSettingsProvider)->setNotifySound(false);
        EXPECT_TRUE(test::spinUntil([&] { return detail::visibleToast(app.get()) != nullptr; }));
    }
    auto* toast = detail::visibleToast(app.get());
    ASSERT_NE(toast, nullptr);
    // The text says that the setting was not saved because the disk is out of space.
    EXPECT_EQ(toast->messageLabel()->text(), QStringLiteral("设置未保存：磁盘空间不足"));
    EXPECT_TRUE(toast->isError());
    EXPECT_TRUE(c->read(appSettingsProvider).notifySound()) << "the switch turned back";
}

} // namespace
} // namespace nalvo
