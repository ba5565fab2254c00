// The Linux notifier plug-in on a private session bus against a small notification server
// (on its own connection to that bus) that records every call and emits the server's signals,
// and against a real notification server there.

#include "core/channels/desktop_notification_service.h"
#include "notifier_fixture.h"
#include "plugins/notifier/notifier_plugin.h"
#include "support/private_bus.h"
#include "support/source_paths.h"
#include "unit/notifier/fake_notification_server.h"
#include "win32/identity/app_identity.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <functional>
#include <map>

using namespace nalvo;
using channel::PlatformError;
using test::FakeServer;
using test::NotifyCall;
using test::PrivateBus;
using namespace std::chrono_literals;

namespace {

// Puts the real plug-in between the service and a notification server: the service talks to it
// over the engine's messenger, and it talks to the server over the private bus. No server runs
// after SetUp, so each test decides when one appears and what it can do.
class NotifierPluginTest : public test::NotifierEngineTest {
protected:
    void SetUp() override
    {
        NotifierEngineTest::SetUp();
        // A fatal failure in SetUp skips the test body, but TearDown still runs and copes with
        // members that were not made yet.
        ASSERT_TRUE(dir.isValid());
        bus = std::make_unique<PrivateBus>(dir.path());
        ASSERT_FALSE(bus->address().isEmpty());
        QDBusConnection client = bus->connect(QStringLiteral("notifier-client"));
        ASSERT_TRUE(client.isConnected());
        // The bundle's data folder (with a space, as an address must encode it) and the
        // desktop's folders, all the test's own.
        desktop.executable = dir.filePath(QStringLiteral("nalvo_chat"));
        desktop.dataFolder = dir.filePath(QStringLiteral("the bundle/data"));
        desktop.places = {dir.filePath(QStringLiteral("home")), {dir.filePath(QStringLiteral("system"))}};
        // icon() builds on desktop.dataFolder, so this follows the assignments above. QFile::copy
        // does not create folders, hence mkpath first.
        ASSERT_TRUE(QDir().mkpath(QFileInfo(icon()).absolutePath()));
        ASSERT_TRUE(QFile::copy(test::sourcePath(QStringLiteral("app/assets/images/app_icon.png")), icon()));
        // Opening the file for writing creates it, so the path in desktop.executable exists,
        // though the file is empty.
        QFile exe(desktop.executable);
        ASSERT_TRUE(exe.open(QIODevice::WriteOnly));
        // The QPointer goes null when the plug-in is destroyed, wherever that happens. The plug-in
        // gets copies of the paths' source, so tests can compare against the same desktop value.
        plugin = new plugins::NotifierPlugin(platform(plugins::kNotifierPluginName), client, window_, desktop);
        DesktopNotificationService::Operations ops;
        ops.record = [this](const QString& e) { log.push_back(e); };
        service = std::make_unique<DesktopNotificationService>(ops);
    }
    void TearDown() override
    {
        // The order matters: the server gives up its name over a connection that still works, then
        // the engine goes, then the connections close, and the bus they ran on ends last.
        server.reset();
        NotifierEngineTest::TearDown();
        // QtDBus keeps connections by name for the whole process. Without these two calls the next
        // test would get the old connection to a dead bus under the same name.
        QDBusConnection::disconnectFromBus(QStringLiteral("notifier-client"));
        QDBusConnection::disconnectFromBus(QStringLiteral("notifier-server"));
        bus.reset();
    }
    void startServer(QStringList capabilities)
    {
        // The server has a connection of its own, so its signals reach the plug-in through the bus
        // as those of another process would.
        QDBusConnection s = bus->connect(QStringLiteral("notifier-server"));
        ASSERT_TRUE(s.isConnected());
        server = std::make_unique<FakeServer>(s, std::move(capabilities));
    }

    // The same identifier names the desktop entry file, the icon file and the "desktop-entry"
    // hint.
    static QString id() { return QString::fromLatin1(win32::kAppUserModelId); }
    QString icon() const { return desktop::iconPath(desktop.dataFolder + QStringLiteral("/icons"), id(), 128); }

    QTemporaryDir dir;
    plugins::NotifierDesktop desktop;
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
    // Actions are pairs of key and label. The key "default" is the specification's action for a
    // click on the toast itself, so its label can stay empty.
    EXPECT_EQ(c.actions, (QStringList{QStringLiteral("default"), QString()}));
    EXPECT_EQ(c.hints.value(QStringLiteral("suppress-sound")), QVariant(true));
    // With -1 the server decides how long the toast stays.
    EXPECT_EQ(c.timeout, -1);
    // 41 is the first number FakeServer gives out, so the plug-in has kept the one from the reply.
    EXPECT_EQ(plugin->serverId(n.identifier()), 41u);
    EXPECT_EQ(log, (std::vector<QString>{"setup_success", "toast_accepted"}));
}

// The counterpart of the test above: once "body-markup" is advertised, both summary and body are
// escaped. For example, "1 < 2 & " becomes "1 &lt; 2 &amp; ", so the server shows the text as
// typed instead of reading tags in it.
TEST_F(NotifierPluginTest, OtherUsersTextIsEscapedWhenTheServerRendersMarkup)
{
    startServer({QStringLiteral("actions"), QStringLiteral("body"), QStringLiteral("body-markup")});
    LocalNotification n(QStringLiteral("<a href=\"x\">李四</a>"), QStringLiteral("1 < 2 & <img src=y>"));
    await(service->show(n));
    ASSERT_EQ(server->notifies.size(), 1u);
    EXPECT_EQ(server->notifies[0].summary, QStringLiteral("&lt;a href=&quot;x&quot;&gt;李四&lt;/a&gt;"));
    EXPECT_EQ(server->notifies[0].body, QStringLiteral("1 &lt; 2 &amp; &lt;img src=y&gt;"));
}

// Every round shows two toasts and sends a signal for one of them, so both the translation of the
// reason and the lookup from server number to toast are checked.
TEST_F(NotifierPluginTest, ServerSignalsReachTheRightToastAsClickAndCloseReasons)
{
    startServer({QStringLiteral("actions")});
    struct Case {
        uint reason; // 0: a click instead of a close
        QString expected;
    };
    // Reasons 1 and 2 are the specification's expiry and dismissal by the user; 4 has no
    // counterpart in the application and arrives as unknown.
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
        // The other toast writes to the same list, so a misrouted signal spoils the exact
        // comparison below.
        other.onClickCallback = [&] { seen.push_back(QStringLiteral("wrong toast")); };
        other.onCloseCallback = [&](LocalNotificationCloseReason) { seen.push_back(QStringLiteral("wrong toast")); };
        const uint id = plugin->serverId(mine.identifier());
        // serverId gives 0 for a toast it does not know, so this also proves that the show was
        // registered.
        ASSERT_NE(id, 0u);
        ASSERT_NE(id, plugin->serverId(other.identifier()));
        // A number this client never showed is another application's toast.
        server->emitAction(9999, QStringLiteral("default"));
        if (c.reason == 0)
            server->emitAction(id, QStringLiteral("default"));
        else
            server->emitClosed(id, c.reason);
        ASSERT_TRUE(test::spinUntil([&] { return !seen.empty(); }));
        // The first entry ends the wait above; this extra time lets a duplicate or a stray
        // callback arrive before the list is compared.
        test::spinFor(std::chrono::milliseconds(30));
        EXPECT_EQ(seen, std::vector<QString>{c.expected});
        if (c.reason != 0) {
            EXPECT_EQ(plugin->serverId(mine.identifier()), 0u); // closed: forgotten
        }
        // After a close reason the server's toast is already gone, and destroy must still complete
        // without an error.
        await(mine.destroy());
        await(other.destroy());
    }
}

TEST_F(NotifierPluginTest, DestroyClosesTheToastOnTheServer)
{
    startServer({});
    LocalNotification n(QStringLiteral("t"), QStringLiteral("b"));
    bool closedReported = false;
    // The application asked for this close itself, so the callback must stay silent although
    // FakeServer answers CloseNotification with a NotificationClosed signal.
    n.onCloseCallback = [&](LocalNotificationCloseReason) { closedReported = true; };
    await(service->show(n));
    const uint id = plugin->serverId(n.identifier());
    await(n.destroy());
    // Checked without a wait, so destroy must not finish before the server has received the call.
    EXPECT_EQ(server->closed, std::vector<uint>{id});
    // The server's NotificationClosed for our own close reaches no callback.
    ASSERT_TRUE(test::spinUntil([&] { return plugin->serverId(n.identifier()) == 0; }));
    // The number is forgotten by now; a callback that was merely late would still show up in this
    // time.
    test::spinFor(std::chrono::milliseconds(30));
    EXPECT_FALSE(closedReported);
}

// Nothing owns the notification name on the private bus yet, so the failure comes from the set-up
// and not from the toast.
TEST_F(NotifierPluginTest, AbsentServerFailsSetUpWithTheSetUpCode)
{
    LocalNotification n(QStringLiteral("t"), QStringLiteral("b"));
    const PlatformError e = failure<PlatformError>(service->show(n));
    EXPECT_EQ(e.code, "notification_setup_failed");
    EXPECT_EQ(log, std::vector<QString>{"setup_failed code=notification_setup_failed"});
    // The server appears: the next toast sets up again and is shown.
    startServer({});
    // The same service and toast are used again, so neither may remember the failure.
    await(service->show(n));
    EXPECT_EQ(server->notifies.size(), 1u);
}

TEST_F(NotifierPluginTest, ToastsCarryTheDesktopEntryTheIconAndTypedHints)
{
    startServer({QStringLiteral("actions"), QStringLiteral("body")});
    LocalNotification n(QStringLiteral("t"), QStringLiteral("b"));
    await(service->show(n));
    ASSERT_EQ(server->notifies.size(), 1u);
    const NotifyCall& c = server->notifies[0];
    // The icon goes out as an encoded file URI, not as a path: the space in "the bundle" must
    // arrive as "%20".
    EXPECT_EQ(c.appIcon, QUrl::fromLocalFile(icon()).toString(QUrl::FullyEncoded));
    EXPECT_TRUE(c.appIcon.startsWith(QStringLiteral("file:///"))) << c.appIcon.toStdString();
    EXPECT_TRUE(c.appIcon.contains(QStringLiteral("/the%20bundle/"))) << c.appIcon.toStdString();
    EXPECT_EQ(c.hints.value(QStringLiteral("desktop-entry")), QVariant(id()));
    EXPECT_EQ(c.hints.value(QStringLiteral("category")), QVariant(QStringLiteral("im.received")));
    const QVariant urgency = c.hints.value(QStringLiteral("urgency"));
    // The type is checked apart from the value, because toInt() below would also accept an int
    // holding 1.
    EXPECT_EQ(urgency.metaType(), QMetaType::fromType<uchar>()) << "the specification's byte, or servers drop it";
    EXPECT_EQ(urgency.toInt(), 1);

    // The set-up's "requireCreate" gave the desktop the entry that starts this client, and the
    // icon it names.
    EXPECT_EQ(plugin->desktopEntry().outcome, desktop::Outcome::written) << plugin->desktopEntry().detail.toStdString();
    // The entry is expected in the user's data folder, under the application's identifier, not in
    // the system folder that desktop.places also lists.
    QFile entry(desktop.places.dataHome + QStringLiteral("/applications/") + id() + QStringLiteral(".desktop"));
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    // Compared as a whole, so the name, the executable's path and the origin must all match what
    // entryText makes of them.
    EXPECT_EQ(entry.readAll(),
              desktop::entryText({id(), QStringLiteral("澜珀聊天"), desktop.executable}, desktop::Origin::run));
    EXPECT_TRUE(QFile::exists(desktop::iconPath(desktop.places.dataHome + QStringLiteral("/icons"), id(), 128)));
}

// The launcher holds the entry's check until its first frame: the set-up answers without it,
// and the entry is written when the held work runs.
TEST_F(NotifierPluginTest, TheDesktopEntryCheckWaitsForWhatTheLauncherHoldsItFor)
{
    // The plug-in from SetUp was made without a hook for later work. It has to go first, because
    // its replacement answers on the same channel name.
    delete plugin;
    std::vector<std::function<void()>> held;
    plugins::NotifierDesktop later = desktop;
    // The hook merely stores the work, so nothing of the entry's check runs until the test calls
    // it.
    later.later = [&held](std::function<void()> work) { held.push_back(std::move(work)); };
    // The connection is looked up by the name SetUp opened it under; no second one is made.
    plugin = new plugins::NotifierPlugin(platform(plugins::kNotifierPluginName),
                                         QDBusConnection(QStringLiteral("notifier-client")), window_, later);
    startServer({});
    LocalNotification n(QStringLiteral("t"), QStringLiteral("b"));
    await(service->show(n));
    EXPECT_EQ(server->notifies.size(), 1u);
    const QString entry =
        desktop.places.dataHome + QStringLiteral("/applications/") + id() + QStringLiteral(".desktop");
    // The set-up has answered and the toast is on the server, yet the file must not exist: the
    // answer may not depend on the entry.
    EXPECT_FALSE(QFile::exists(entry));
    ASSERT_EQ(held.size(), 1u);
    // The work runs to its end inside this call, so outcome and file can be checked without
    // waiting.
    held[0]();
    EXPECT_EQ(plugin->desktopEntry().outcome, desktop::Outcome::written) << plugin->desktopEntry().detail.toStdString();
    EXPECT_TRUE(QFile::exists(entry));
}

namespace {

// A real notification server (dunst) on its own virtual display and the test's private bus,
// printing every notification it takes as it parsed it.
class RealServer {
public:
    // An early return leaves started_ false, so a missing program or a failed start shows up in
    // started() instead of as an exception.
    RealServer(const QString& busAddress, const QString& folder)
    {
        // With -displayfd 1, Xvfb picks a free display number itself and writes it to standard
        // output once it is ready, so parallel runs do not compete for a fixed number.
        display_.start(QStringLiteral("Xvfb"),
                       {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                        QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                        QStringLiteral("640x480x24")});
        if (!display_.waitForStarted(10000) || !display_.waitForReadyRead(20000))
            return;
        const QString number = QString::fromLatin1(display_.readLine().trimmed());
        QFile config(folder + QStringLiteral("/dunstrc"));
        // A configuration with nothing but an empty section keeps the user's own dunst settings
        // out of the test.
        if (number.isEmpty() || !config.open(QIODevice::WriteOnly) || config.write("[global]\n") < 0)
            return;
        // Closing flushes the text to disk before dunst reads the file.
        config.close();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Xvfb prints the bare number, so "99" becomes the display ":99".
        env.insert(QStringLiteral("DISPLAY"), QLatin1Char(':') + number);
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
        server_.setProcessEnvironment(env);
        server_.start(QStringLiteral("dunst"),
                      {QStringLiteral("-config"), config.fileName(), QStringLiteral("-print")});
        // This says that the process runs, not that it owns the notification name yet; the test
        // waits for that separately.
        started_ = server_.waitForStarted(10000);
    }
    ~RealServer()
    {
        // dunst is stopped before Xvfb because it is a client of that display.
        for (QProcess* p : {&server_, &display_}) {
            p->kill();
            p->waitForFinished(5000);
        }
    }
    bool started() const { return started_; }
    // What it printed and warned so far.
    QString printed()
    {
        // Reading drains the process's buffer, so the pieces are collected in out_ and each call
        // returns the output since the start.
        out_ += QString::fromUtf8(server_.readAllStandardOutput());
        return out_;
    }
    QString warnings()
    {
        err_ += QString::fromUtf8(server_.readAllStandardError());
        return err_;
    }
    // The fields of the last notification printed ("key: value", values as printed).
    std::map<QString, QString> lastNotification()
    {
        // If the output begins with the only notification, no newline precedes its brace:
        // lastIndexOf gives -1, and mid(-1) returns the whole text.
        const QString all = printed();
        std::map<QString, QString> fields;
        // Each notification opens with a line of its own "{" (its actions open one inside).
        for (const QString& line : all.mid(all.lastIndexOf(QStringLiteral("\n{\n"))).split(QLatin1Char('\n'))) {
            const qsizetype colon = line.indexOf(QStringLiteral(": "));
            if (colon > 0)
                fields.emplace(line.left(colon).trimmed(), line.mid(colon + 2).trimmed());
        }
        return fields;
    }

private:
    QProcess display_;
    QProcess server_;
    bool started_ = false;
    QString out_;
    QString err_;
};

} // namespace

// What the server made of the toast: the application's name and icon (loaded, no warning),
// the desktop entry it belongs to, and the category and urgency of the specification.
TEST_F(NotifierPluginTest, ARealServerTakesTheIconTheDesktopEntryAndTheCategory)
{
    RealServer dunst(bus->address(), dir.path());
    ASSERT_TRUE(dunst.started()) << "needs Xvfb and dunst (scripts/setup)";
    QDBusConnection probe = bus->connect(QStringLiteral("notifier-probe"));
    // dunst takes the name some time after its process starts, and a show before that would fail
    // in the set-up. The probe connection is used just for this wait.
    ASSERT_TRUE(test::spinUntil([&] { return probe.interface()->isServiceRegistered(test::kService).value(); }, 20s))
        << dunst.warnings().toStdString();
    QDBusConnection::disconnectFromBus(QStringLiteral("notifier-probe"));

    LocalNotification n(QStringLiteral("张三"), QStringLiteral("晚上好"));
    await(service->show(n));
    ASSERT_TRUE(test::spinUntil([&] { return dunst.printed().contains(QStringLiteral("desktop_entry")); }))
        << dunst.warnings().toStdString();
    test::spinFor(std::chrono::milliseconds(200)); // any warning about the icon comes with it
    // A copy that is not const, since operator[] adds missing keys; a field that was not printed
    // reads as empty and fails its comparison.
    auto fields = dunst.lastNotification();
    // The quotes belong to dunst's output for these strings; it prints category and urgency
    // without them.
    EXPECT_EQ(fields[QStringLiteral("appname")], QStringLiteral("'澜珀聊天'"));
    EXPECT_EQ(fields[QStringLiteral("summary")], QStringLiteral("'张三'"));
    EXPECT_EQ(fields[QStringLiteral("icon")],
              QLatin1Char('\'') + QUrl::fromLocalFile(icon()).toString(QUrl::FullyEncoded) + QLatin1Char('\''));
    EXPECT_EQ(fields[QStringLiteral("desktop_entry")], QLatin1Char('\'') + id() + QLatin1Char('\''));
    EXPECT_EQ(fields[QStringLiteral("category")], QStringLiteral("im.received"));
    // The urgency byte 1, read back by an independent server.
    EXPECT_EQ(fields[QStringLiteral("urgency")], QStringLiteral("NORMAL"));
    const QString warnings = dunst.warnings();
    EXPECT_FALSE(warnings.contains(QStringLiteral("icon"), Qt::CaseInsensitive)
                 || warnings.contains(QStringLiteral("image"), Qt::CaseInsensitive))
        << warnings.toStdString();
    // dunst is still running here, so the close reaches a live server before the locals are
    // destroyed.
    await(n.destroy());
}
