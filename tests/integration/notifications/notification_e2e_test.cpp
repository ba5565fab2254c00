// A new message end to end: signed in as the first account against the fake service, with the
// socket on the realtime fake (which the REST fake pushes every new message to), the real
// desktop-notification service, channel client and Linux notifier plug-in, and a notification
// server on a private session bus. The second account writes while the window is in the
// background.

#include "core/channels/desktop_notification_service.h"
#include "core/channels/fake_platform_clients.h"
#include "features/auth/auth_controller.h"
#include "features/conversations/conversations_controller.h"
#include "features/home/shell_slots.h"
#include "features/notifications/notification_center.h"
#include "plugins/notifier/notifier_plugin.h"
#include "providers.h"

#include "support/coro.h"
#include "support/service_fixture.h"
#include "unit/notifier/fake_notification_server.h"
#include "unit/notifier/notifier_fixture.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace nalvo {
namespace {

using namespace std::chrono_literals;

// Joins the signed-in client, its realtime socket and the notifier plug-in to fake servers, so
// that one REST write by a second account can be followed to a desktop toast. The write is pushed
// over the socket to the notification centre, which raises an in-app banner and a toast over
// D-Bus; clicks and recalls are then checked in both places. Set-up builds the bus, plug-in and
// desktop service before the provider container that uses them, and tear-down releases the
// container first. The two string logs let tests wait for a stage or confirm that it was reached.
class NotificationOverFake : public test::FakeServiceTest<test::WithRealtime::yes, test::NotifierEngineTest> {
protected:
    void SetUp() override
    {
        NotifierEngineTest::SetUp();
        ASSERT_TRUE(dir.isValid());
        // A bus of its own keeps the toasts off the desktop of the machine that runs the test.
        bus = std::make_unique<test::PrivateBus>(dir.filePath(QStringLiteral("bus")));
        ASSERT_FALSE(bus->address().isEmpty());
        QDBusConnection client = bus->connect(QStringLiteral("e2e-notifier-client"));
        ASSERT_TRUE(client.isConnected());
        new plugins::NotifierPlugin(platform(plugins::kNotifierPluginName), client, window_);
        // The server has a connection separate from the plug-in's, so calls and signals between
        // them really cross the bus.
        QDBusConnection s = bus->connect(QStringLiteral("e2e-notifier-server"));
        ASSERT_TRUE(s.isConnected());
        server = std::make_unique<test::FakeServer>(s, QStringList{QStringLiteral("actions"), QStringLiteral("body")});

        // The real set-up and show; only the chime is counted instead of played.
        DesktopNotificationService::Operations ops;
        ops.playSound = [this]() -> QCoro::Task<bool> {
            ++chimes;
            co_return true;
        };
        ops.record = [this](const QString& e) { serviceLog << e; };
        service = std::make_unique<DesktopNotificationService>(ops);

        // The reset comes before the state below, so that it cannot wipe the tokens set there.
        call("POST", "/_control/reset");
        NalvoRealtime::resetSyncCursors();
        // Maps each bearer to an account, so a test can write as u2 with at-bob without signing
        // in. The control port tells the REST fake where to push new messages.
        call("POST", "/_control/state",
             Json{{"access_tokens", {{"at-valid", "u1"}, {"at-bob", "u2"}}},
                  {"realtime_control", realtime->controlPort()}});
        prefs = std::make_shared<PreferenceStore>(dir.filePath(QStringLiteral("prefs.json")));
        prefs->load();
        std::vector<Override> overrides =
            clientOverrides(prefs, dir.filePath(QStringLiteral("NalvoChat")), serviceSettings());
        // The container receives the desktop service as a raw pointer, so the service must outlive
        // it. TearDown and the declaration order of the members both see to that.
        overrides.insert(overrides.end(),
                         {
                             desktopNotificationServiceProvider.overrideWithValue(service.get()),
                             notificationRecorderProvider.overrideWithValue(
                                 NotificationRecorder([this](const QString& e) { centreLog << e; })),
                             windowManagerProvider.overrideWithValue(std::shared_ptr<WindowManager>(windows)),
                             taskbarProvider.overrideWithValue(std::shared_ptr<Taskbar>(taskbar)),
                         });
        c = std::make_unique<ProviderContainer>(std::move(overrides));
    }
    void TearDown() override
    {
        keepAlive.close();
        // TearDown also runs when an ASSERT ended SetUp early, and then there may be no container
        // yet. Logging out needs the container and the service, so it comes before either is
        // released.
        if (c)
            test::await(c->notifier(authControllerProvider)->logout(), 30s);
        c.reset();
        prefs.reset();
        server.reset();
        NotifierEngineTest::TearDown();
        // Qt keeps a named connection until it is disconnected by name; left in place, it could be
        // picked up by the next test that uses the same name. Both go before the bus does.
        QDBusConnection::disconnectFromBus(QStringLiteral("e2e-notifier-client"));
        QDBusConnection::disconnectFromBus(QStringLiteral("e2e-notifier-server"));
        bus.reset();
    }

    QTemporaryDir dir;
    std::unique_ptr<test::PrivateBus> bus;
    std::unique_ptr<test::FakeServer> server;
    std::unique_ptr<DesktopNotificationService> service;
    std::shared_ptr<FakeWindowManager> windows = std::make_shared<FakeWindowManager>();
    std::shared_ptr<FakeTaskbar> taskbar = std::make_shared<FakeTaskbar>();
    std::shared_ptr<PreferenceStore> prefs;
    std::unique_ptr<ProviderContainer> c;
    Subscription keepAlive;
    QStringList centreLog;
    QStringList serviceLog;
    int chimes = 0;
};

TEST_F(NotificationOverFake, SecondAccountWritesWhileTheWindowIsInTheBackground)
{
    // As the root view does while signed in.
    keepAlive = c->listen(notificationCenterProvider, [](const AppNotificationList*, const AppNotificationList&) {});
    auto auth = c->notifier(authControllerProvider);
    const LoginOutcome outcome =
        test::await(auth->loginWithPassword(QStringLiteral("alice"), QStringLiteral("secret-1")), 30s);
    ASSERT_TRUE(std::holds_alternative<LoginOk>(outcome));
    // The socket has to be up and the centre's baseline recorded before the second account writes,
    // or the test would not be exercising a live push.
    ASSERT_TRUE(test::spinUntil([&] { return c->read(socketServiceProvider)->isConnected(); }, 15s));
    ASSERT_TRUE(test::spinUntil([&] { return centreLog.contains(QStringLiteral("catchup_baseline")); }, 15s));
    // Puts the window in the background as far as the app knows; the centre's log line checked
    // further down repeats it as focused=false.
    c->set(windowFocusedProvider, false);

    const auto sent = call("POST", "/v1/conversations/c-u1-u2/messages",
                           Json{{"client_message_id", "bob-1"}, {"content_type", "text"}, {"content", "Bob here"}},
                           QStringLiteral("at-bob"));
    ASSERT_EQ(sent.statusCode, 200);
    ASSERT_TRUE(test::spinUntil([&] { return !server->notifies.empty(); }, 15s));
    test::spinFor(500ms); // anything more would arrive by now

    const auto banners = c->read(shellNoticesProvider);
    // A fatal check, because the lines below index the first banner.
    ASSERT_EQ(banners.size(), 1u);
    EXPECT_EQ(banners[0].targetId, QStringLiteral("u2"));
    EXPECT_EQ(banners[0].body, QStringLiteral("Bob here"));
    ASSERT_EQ(server->notifies.size(), 1u);
    // The toast and the banner must describe the same event, so the title is compared between them
    // and not with a fixed text.
    EXPECT_EQ(server->notifies[0].summary, banners[0].title);
    EXPECT_EQ(server->notifies[0].body, QStringLiteral("Bob here"));
    EXPECT_EQ(chimes, 1);
    EXPECT_EQ(taskbar->flashes, 1);
    EXPECT_TRUE(centreLog.contains(QStringLiteral("incoming_notify focused=false chat_tab=true")))
        << centreLog.join('\n').toStdString();
    EXPECT_TRUE(serviceLog.contains(QStringLiteral("toast_accepted")));

    // A click on the toast opens the chat and marks it read.
    server->emitAction(41, QStringLiteral("default"));
    // The click travels back as a D-Bus signal, so its effect has to be waited for.
    ASSERT_TRUE(test::spinUntil([&] { return c->read(selectedConversationProvider) != nullptr; }, 15s));
    EXPECT_EQ(c->read(selectedConversationProvider)->targetId, QStringLiteral("u2"));
    // Tells whether the taskbar is flashing now, while the flashes checked earlier count how often
    // it started.
    EXPECT_FALSE(taskbar->flashing);
    EXPECT_TRUE(c->read(shellNoticesProvider).empty());
}

TEST_F(NotificationOverFake, TheToastShowsItsTextInertAndCutAndGoesWhenTheMessageIsRecalled)
{
    keepAlive = c->listen(notificationCenterProvider, [](const AppNotificationList*, const AppNotificationList&) {});
    auto auth = c->notifier(authControllerProvider);
    ASSERT_TRUE(std::holds_alternative<LoginOk>(
        test::await(auth->loginWithPassword(QStringLiteral("alice"), QStringLiteral("secret-1")), 30s)));
    ASSERT_TRUE(test::spinUntil([&] { return c->read(socketServiceProvider)->isConnected(); }, 15s));
    ASSERT_TRUE(test::spinUntil([&] { return centreLog.contains(QStringLiteral("catchup_baseline")); }, 15s));
    c->set(windowFocusedProvider, false);

    // An override and 2,000 more letters: the server gets the mark and a body of a few lines.
    const std::string text = "invoice_\u202Efdp.exe " + std::string(2000, 'x');
    const auto sent = call("POST", "/v1/conversations/c-u1-u2/messages",
                           Json{{"client_message_id", "bob-2"}, {"content_type", "text"}, {"content", text}},
                           QStringLiteral("at-bob"));
    ASSERT_EQ(sent.statusCode, 200);
    ASSERT_TRUE(test::spinUntil([&] { return !server->notifies.empty(); }, 15s));
    const QString body = server->notifies[0].body;
    // U+202E makes the text after it run right to left, so "fdp.exe" would be displayed as
    // "exe.pdf". The toast must show the character as a visible mark in its place.
    EXPECT_TRUE(body.startsWith(QString::fromUtf16(u"invoice_\u2039U+202E\u203Afdp.exe xxx"))) << body.toStdString();
    // The message has 2,017 characters and the mark adds seven more, so it must be cut. The limit
    // includes the ellipsis checked next, which tells the reader that text is missing.
    EXPECT_LE(body.size(), 120);
    EXPECT_TRUE(body.endsWith(QChar(0x2026)));

    // Bob recalls it: the toast is closed on the desktop and the banner goes.
    const std::string id = sent.data.value("message", Json::object()).value("id", std::string());
    // A missing message or id turns into an empty string above, and stops here with the whole
    // answer printed, before a DELETE with an incomplete path is sent.
    ASSERT_FALSE(id.empty()) << sent.data.dump();
    const auto recalled =
        call("DELETE", QStringLiteral("/v1/conversations/c-u1-u2/messages/%1").arg(QString::fromStdString(id)), nullptr,
             QStringLiteral("at-bob"));
    ASSERT_EQ(recalled.statusCode, 200);
    ASSERT_TRUE(test::spinUntil([&] { return !server->closed.empty(); }, 15s));
    // The same id that the first test clicks on, and the list must hold nothing else: one toast
    // was shown and one is closed.
    EXPECT_EQ(server->closed, std::vector<uint>{41});
    EXPECT_TRUE(c->read(shellNoticesProvider).empty());
}

} // namespace
} // namespace nalvo
