// The client's start-up sets up the desktop notifier and writes the outcome to the
// notification log: the real client process on a private session bus, with or without a
// notification server on it.

#include "support/coro.h"
#include "unit/notifier/fake_notification_server.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace nalvo {
namespace {

using namespace std::chrono_literals;

// The events of the log (each line without its time and process id).
QStringList loggedEvents(const QString& base)
{
    // The log lies under the directory given as LOCALAPPDATA, so the caller passes that same base
    // path.
    QFile f(base + QStringLiteral("/NalvoChat/notifications.log"));
    QStringList events;
    // Before the client has written anything there is no file; the poll in startAndRead then sees
    // an empty list and goes on.
    if (!f.open(QIODevice::ReadOnly))
        return events;
    for (const QByteArray& line : f.readAll().split('\n')) {
        // The + 1 steps past the space in front of "pid=", so the space found is the one that ends
        // the process id: "T pid=42 setup_failed code=x" gives "setup_failed code=x". The empty
        // piece after the last newline finds no space and is dropped.
        const int space = line.indexOf(' ', line.indexOf(" pid=") + 1);
        if (space > 0)
            events << QString::fromLatin1(line.mid(space + 1));
    }
    return events;
}

// Runs the client until lastEvent shows up in its log or 90 s pass, then ends it and returns the
// events. lastEvent must be the whole text of an event, since the list is searched for equal
// entries and not for parts.
QStringList startAndRead(const QString& busAddress, const QString& lastEvent)
{
    QTemporaryDir base;
    EXPECT_TRUE(base.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A fresh directory for each run means that an event left by an earlier run can't end the
    // wait.
    env.insert(QStringLiteral("LOCALAPPDATA"), base.path());
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("ASAN_OPTIONS"),
               env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
    QProcess client;
    client.setProcessEnvironment(env);
    client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    client.setStandardOutputFile(QProcess::nullDevice());
    client.start(QStringLiteral(NALVO_CHAT_EXE), {});
    EXPECT_TRUE(client.waitForStarted(30000));
    // The event loop runs meanwhile: the stand-in server lives on it.
    const bool written = test::spinUntil([&] { return loggedEvents(base.path()).contains(lastEvent); }, 90s);
    // The log is read again once the process has ended, so the returned list also holds what was
    // written after the poll that found lastEvent.
    client.kill();
    client.waitForFinished(30000);
    EXPECT_TRUE(written) << loggedEvents(base.path()).join('\n').toStdString();
    return loggedEvents(base.path());
}

TEST(StartupNotifier, SetUpWithAServerIsLoggedAsDone)
{
    QTemporaryDir dir;
    test::PrivateBus bus(dir.path());
    ASSERT_FALSE(bus.address().isEmpty());
    QDBusConnection s = bus.connect(QStringLiteral("startup-server"));
    ASSERT_TRUE(s.isConnected());
    {
        // The inner block destroys the server before the connection it was built on is closed by
        // name.
        test::FakeServer server(s, {QStringLiteral("actions"), QStringLiteral("body")});
        const QStringList events = startAndRead(bus.address(), QStringLiteral("startup_setup_ok"));
        const auto setup = events.indexOf(QStringLiteral("setup_success"));
        // indexOf gives -1 for a missing event, which would pass the order check below, so
        // presence is checked first.
        EXPECT_GE(setup, 0);
        EXPECT_LT(setup, events.indexOf(QStringLiteral("startup_setup_ok")));
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("startup-server"));
}

TEST(StartupNotifier, NoServerOnTheBusIsLoggedWithTheCode)
{
    QTemporaryDir dir;
    test::PrivateBus bus(dir.path());
    ASSERT_FALSE(bus.address().isEmpty());
    const QStringList events =
        startAndRead(bus.address(), QStringLiteral("startup_setup_error:notification_setup_failed"));
    EXPECT_TRUE(events.contains(QStringLiteral("setup_failed code=notification_setup_failed")))
        << events.join('\n').toStdString();
    EXPECT_FALSE(events.contains(QStringLiteral("startup_setup_ok")));
}

} // namespace
} // namespace nalvo
