// The real client started many times at once on one data folder: every start wins its own
// instance slot, and one start too many shows the fallback window and leaves with code 1.

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <vector>

namespace {

constexpr int kSlots = 64;

// Whether some open file description holds slot i's lock.
bool slotHeld(const QString& instances, int i)
{
    const QByteArray path = QFile::encodeName(instances + QStringLiteral("/%1.lock").arg(i));
    const int fd = ::open(path.constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = 0;
    probe.l_len = 1;
    const bool held = ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    ::close(fd);
    return held;
}

int heldSlots(const QString& instances)
{
    int held = 0;
    for (int i = 0; i < kSlots; ++i)
        held += slotHeld(instances, i) ? 1 : 0;
    return held;
}

QProcessEnvironment clientEnvironment(const QString& base)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LOCALAPPDATA"), base);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // 64 sanitised clients at once: keep each one's heap bookkeeping small.
    env.insert(QStringLiteral("ASAN_OPTIONS"),
               env.value(QStringLiteral("ASAN_OPTIONS"))
                   + QStringLiteral(":quarantine_size_mb=0:malloc_context_size=2:detect_leaks=0"));
    return env;
}

TEST(InstanceSlotsOfTheClient, SixtyFourStartsAtOnceTakeDistinctSlotsAndTheNextShowsTheFallback)
{
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    const QString instances = base.filePath(QStringLiteral("NalvoChat/instances"));

    std::vector<std::unique_ptr<QProcess>> clients;
    for (int i = 0; i < kSlots; ++i) {
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(clientEnvironment(base.path()));
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p->setStandardOutputFile(QProcess::nullDevice());
        p->start(QStringLiteral(NALVO_CHAT_EXE), {});
        clients.push_back(std::move(p));
    }
    for (auto& p : clients)
        ASSERT_TRUE(p->waitForStarted(30000));

    // The processes start in their own time; this waits on them, not on a clock of ours.
    QDeadlineTimer deadline(180000);
    while (heldSlots(instances) < kSlots && !deadline.hasExpired())
        QThread::msleep(100);
    EXPECT_EQ(heldSlots(instances), kSlots);
    int running = 0;
    for (auto& p : clients)
        running += p->state() == QProcess::Running ? 1 : 0;
    // 64 live processes and 64 held slots, each process holding at most the one it took.
    EXPECT_EQ(running, kSlots);

    QProcess extra;
    QProcessEnvironment env = clientEnvironment(base.path());
    env.insert(QStringLiteral("NALVO_TEST_PRESS_FALLBACK_EXIT"), QStringLiteral("1"));
    extra.setProcessEnvironment(env);
    extra.start(QStringLiteral(NALVO_CHAT_EXE), {});
    ASSERT_TRUE(extra.waitForStarted(30000));
    EXPECT_TRUE(extra.waitForFinished(120000));
    EXPECT_EQ(extra.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(extra.exitCode(), 1);
    EXPECT_TRUE(QString::fromUtf8(extra.readAllStandardError()).contains(QStringLiteral("没有可用的澜珀聊天实例槽位")));
    EXPECT_FALSE(QDir(instances).exists(QStringLiteral("64")));

    for (auto& p : clients) {
        p->kill();
        p->waitForFinished(30000);
    }
    // Their locks went with them.
    EXPECT_EQ(heldSlots(instances), 0);
}

} // namespace
