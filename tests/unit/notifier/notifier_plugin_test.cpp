// The Linux notifier plug-in on a private session bus against a small notification server
// (on its own connection to that bus) that records every call and emits the server's signals.

#include "core/channels/desktop_notification_service.h"
#include "notifier_fixture.h"
#include "plugins/notifier/notifier_plugin.h"
#include "support/private_bus.h"
#include "unit/notifier/fake_notification_server.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

using namespace nalvo;
using channel::PlatformError;
using test::FakeServer;
using test::NotifyCall;
using test::PrivateBus;

namespace {

class NotifierPluginTest : public test::NotifierEngineTest {
protected:
    void SetUp() override
    {
        NotifierEngineTest::SetUp();
        ASSERT_TRUE(dir.isValid());
        bus = std::make_unique<PrivateBus>(dir.path());
        ASSERT_FALSE(bus->address().isEmpty());
        QDBusConnection client = bus->connect(QStringLiteral("notifier-client"));
        ASSERT_TRUE(client.isConnected());
        plugin = new plugins::NotifierPlugin(platform(plugins::kNotifierPluginName), client, window_);
        DesktopNotificationService::Operations ops;
        ops.record = [this](const QString& e) { log.push_back(e); };
        service = std::make_unique<DesktopNotificationService>(ops);
    }
    void TearDown() override
    {
        server.reset();
        NotifierEngineTest::TearDown();
        QDBusConnection::disconnectFromBus(QStringLiteral("notifier-client"));
        QDBusConnection::disconnectFromBus(QStringLiteral("notifier-server"));
        bus.reset();
    }
    void startServer(QStringList capabilities)
    {
        QDBusConnection s = bus->connect(QStringLiteral("notifier-server"));
        ASSERT_TRUE(s.isConnected());
        server = std::make_unique<FakeServer>(s, std::move(capabilities));
    }

    QTemporaryDir dir;
    std::unique_ptr<PrivateBus> bus;
    std::unique_ptr<FakeServer> server;
    QPointer<plugins::NotifierPlugin> plugin;
    std::unique_ptr<DesktopNotificationService> service;
    std::vector<QString> log;
};

} // namespace

TEST_F(NotifierPluginTest, NotifySendsTheProductNameTheClickActionAndNoSound)
{
    startServer({QStringLiteral("actions"), QStringLiteral("body")});
    LocalNotification n(QStringLiteral("张三 <b>"), QStringLiteral("a & b <i>x</i>"));
    await(service->show(n));
    ASSERT_EQ(server->notifies.size(), 1u);
    const NotifyCall& c = server->notifies[0];
    EXPECT_EQ(c.appName, QStringLiteral("澜珀聊天"));
    EXPECT_EQ(c.replacesId, 0u);
    // No body markup advertised: the texts go as they are.
    EXPECT_EQ(c.summary, QStringLiteral("张三 <b>"));
    EXPECT_EQ(c.body, QStringLiteral("a & b <i>x</i>"));
    EXPECT_EQ(c.actions, (QStringList{QStringLiteral("default"), QString()}));
    EXPECT_EQ(c.hints.value(QStringLiteral("suppress-sound")), QVariant(true));
    EXPECT_EQ(c.timeout, -1);
    EXPECT_EQ(plugin->serverId(n.identifier()), 41u);
    EXPECT_EQ(log, (std::vector<QString>{"setup_success", "toast_accepted"}));
}

TEST_F(NotifierPluginTest, OtherUsersTextIsEscapedWhenTheServerRendersMarkup)
{
    startServer({QStringLiteral("actions"), QStringLiteral("body"), QStringLiteral("body-markup")});
    LocalNotification n(QStringLiteral("<a href=\"x\">李四</a>"), QStringLiteral("1 < 2 & <img src=y>"));
    await(service->show(n));
    ASSERT_EQ(server->notifies.size(), 1u);
    EXPECT_EQ(server->notifies[0].summary, QStringLiteral("&lt;a href=&quot;x&quot;&gt;李四&lt;/a&gt;"));
    EXPECT_EQ(server->notifies[0].body, QStringLiteral("1 &lt; 2 &amp; &lt;img src=y&gt;"));
}

TEST_F(NotifierPluginTest, ServerSignalsReachTheRightToastAsClickAndCloseReasons)
{
    startServer({QStringLiteral("actions")});
    struct Case {
        uint reason; // 0: a click instead of a close
        QString expected;
    };
    const Case cases[] = {
        {0, "click"},
        {1, "LocalNotificationCloseReason.timedOut"},
        {2, "LocalNotificationCloseReason.userCanceled"},
        {4, "LocalNotificationCloseReason.unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected.toStdString());
        LocalNotification mine(QStringLiteral("t"), QStringLiteral("b"));
        LocalNotification other(QStringLiteral("o"), QStringLiteral("o"));
        await(service->show(other));
        await(service->show(mine));
        std::vector<QString> seen;
        mine.onClickCallback = [&] { seen.push_back(QStringLiteral("click")); };
        mine.onCloseCallback = [&](LocalNotificationCloseReason r) { seen.push_back(closeReasonText(r)); };
        other.onClickCallback = [&] { seen.push_back(QStringLiteral("wrong toast")); };
        other.onCloseCallback = [&](LocalNotificationCloseReason) { seen.push_back(QStringLiteral("wrong toast")); };
        const uint id = plugin->serverId(mine.identifier());
        ASSERT_NE(id, 0u);
        ASSERT_NE(id, plugin->serverId(other.identifier()));
        // A number this client never showed is another application's toast.
        server->emitAction(9999, QStringLiteral("default"));
        if (c.reason == 0)
            server->emitAction(id, QStringLiteral("default"));
        else
            server->emitClosed(id, c.reason);
        ASSERT_TRUE(test::spinUntil([&] { return !seen.empty(); }));
        test::spinFor(std::chrono::milliseconds(30));
        EXPECT_EQ(seen, std::vector<QString>{c.expected});
        if (c.reason != 0) {
            EXPECT_EQ(plugin->serverId(mine.identifier()), 0u); // closed: forgotten
        }
        await(mine.destroy());
        await(other.destroy());
    }
}

TEST_F(NotifierPluginTest, DestroyClosesTheToastOnTheServer)
{
    startServer({});
    LocalNotification n(QStringLiteral("t"), QStringLiteral("b"));
    bool closedReported = false;
    n.onCloseCallback = [&](LocalNotificationCloseReason) { closedReported = true; };
    await(service->show(n));
    const uint id = plugin->serverId(n.identifier());
    await(n.destroy());
    EXPECT_EQ(server->closed, std::vector<uint>{id});
    // The server's NotificationClosed for our own close reaches no callback.
    ASSERT_TRUE(test::spinUntil([&] { return plugin->serverId(n.identifier()) == 0; }));
    test::spinFor(std::chrono::milliseconds(30));
    EXPECT_FALSE(closedReported);
}

TEST_F(NotifierPluginTest, AbsentServerFailsSetUpWithTheSetUpCode)
{
    LocalNotification n(QStringLiteral("t"), QStringLiteral("b"));
    const PlatformError e = failure<PlatformError>(service->show(n));
    EXPECT_EQ(e.code, "notification_setup_failed");
    EXPECT_EQ(log, std::vector<QString>{"setup_failed code=notification_setup_failed"});
    // The server appears: the next toast sets up again and is shown.
    startServer({});
    await(service->show(n));
    EXPECT_EQ(server->notifies.size(), 1u);
}
