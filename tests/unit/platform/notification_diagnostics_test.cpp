/*
 * Checks the notification log: line format, replaced characters, size cap, file modes, failed
 * writes and several processes writing at once. The fixture points LOCALAPPDATA at a temporary
 * folder, so the log lands there. Writes may finish after record returns, so a test records, calls
 * waitForPendingWrites and only then reads the file. The multi-process tests run a helper program
 * eight times and check the worker and sequence numbers found in the lines.
 */
#include "core/platform/notification_diagnostics.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <vector>

namespace nalvo {
namespace {

// Group 1 holds the optional microsecond digits, group 2 the process number and group 3 the event,
// at most 180 permitted characters. The timestamp is 23 characters long with milliseconds and 26
// with microseconds.
const QRegularExpression
    kLine(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(\d{3})? pid=(\d+) ([a-zA-Z0-9_. :=/-]{0,180})$)"));

struct Log : ::testing::Test {
    QTemporaryDir dir;
    // Filled when the fixture is constructed, which is before SetUp replaces the variable.
    QByteArray saved = qgetenv("LOCALAPPDATA");
    QString path() const { return dir.filePath(QStringLiteral("NalvoChat/notifications.log")); }
    void SetUp() override { qputenv("LOCALAPPDATA", dir.path().toUtf8()); }
    void TearDown() override
    {
        // Finishes the writes first, so none is still under way when the variable changes back and
        // the temporary folder is removed.
        NotificationDiagnostics::waitForPendingWrites();
        qputenv("LOCALAPPDATA", saved);
    }
    QByteArray contents() const
    {
        QFile f(path());
        // A log that does not exist reads as empty.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    std::vector<QString> lines() const
    {
        std::vector<QString> out;
        // Splitting "a\n" gives "a" and an empty piece. That last piece proves the final line was
        // ended, and it is dropped below; an empty log therefore gives no lines.
        for (const QByteArray& l : contents().split('\n'))
            out.push_back(QString::fromLatin1(l));
        EXPECT_TRUE(out.empty() || out.back().isEmpty()) << "the last line has no line feed";
        if (!out.empty())
            out.pop_back();
        return out;
    }
};

TEST_F(Log, EveryLineHasTheFormatAndTheEventsComeInCallOrder)
{
    const QString events[] = {
        QStringLiteral("startup_setup_ok"),
        QStringLiteral("incoming_notify focused=true chat_tab=false"),
        QStringLiteral("message_toast_failed type=Future<void>"),
        QStringLiteral("toast_failed code=%1").arg(QString::fromUtf8("\xe9\x80\x9a\xe7\x9f\xa5")),
        QString(200, QLatin1Char('z')),
        QStringLiteral("emoji \U0001F600 end"),
    };
    // Each UTF-16 unit outside the permitted set becomes one underscore. The emoji is a surrogate
    // pair and gives two, as do the two characters written as six UTF-8 bytes above. The 200
    // letters are cut to 180.
    const QString want[] = {
        QStringLiteral("startup_setup_ok"),
        QStringLiteral("incoming_notify focused=true chat_tab=false"),
        QStringLiteral("message_toast_failed type=Future_void_"),
        QStringLiteral("toast_failed code=__"),
        QString(180, QLatin1Char('z')),
        QStringLiteral("emoji __ end"),
    };
    for (int round = 0; round < 20; ++round)
        for (const QString& e : events)
            NotificationDiagnostics::record(e);
    NotificationDiagnostics::waitForPendingWrites();

    const auto got = lines();
    ASSERT_EQ(got.size(), 120u);
    for (std::size_t i = 0; i < got.size(); ++i) {
        const auto m = kLine.match(got[i]);
        ASSERT_TRUE(m.hasMatch()) << got[i].toStdString();
        EXPECT_EQ(m.captured(2).toLongLong(), QCoreApplication::applicationPid());
        EXPECT_EQ(m.captured(3), want[i % 6]) << i;
    }
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(dir.filePath(QStringLiteral("NalvoChat"))).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(Log, WithoutLocalAppDataNothingIsWrittenAndNothingFails)
{
    // The null pointer stands for an unset variable and "" for one that is set but empty.
    for (const char* value : {static_cast<const char*>(nullptr), ""}) {
        if (value)
            qputenv("LOCALAPPDATA", value);
        else
            qunsetenv("LOCALAPPDATA");
        EXPECT_NO_THROW(NotificationDiagnostics::record(QStringLiteral("sound_failed")));
        NotificationDiagnostics::waitForPendingWrites();
    }
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("NalvoChat"))));
    // The path that would result from adding the folder name to an empty base.
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/NalvoChat")));
}

TEST_F(Log, TheFileIsEmptiedOnlyBeforeALineThatWouldPassSixtyFourKiB)
{
    // A line with a microsecond timestamp (26 characters; one with none is 3 shorter).
    const qsizetype event = 30;
    // Timestamp, " pid=", the process number, a space, the event and the line feed. With a
    // four-digit process number that is 26 + 5 + 4 + 1 + 30 + 1 = 67, which leaves a room of
    // 65469.
    const qsizetype line = 26 + 5 + QString::number(QCoreApplication::applicationPid()).size() + 1 + event + 1;
    const qsizetype room = 65536 - line; // the line takes the file exactly to the cap

    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("NalvoChat"))));
    QFile f(path());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(QByteArray(room, 'x'));
    f.close();
    NotificationDiagnostics::record(QString(event, QLatin1Char('a')));
    NotificationDiagnostics::waitForPendingWrites();
    const QByteArray kept = contents();
    // The size is 65536 with a microsecond timestamp and 65533 with a millisecond one.
    EXPECT_GE(kept.size(), 65536 - 3) << "a line reaching the cap exactly is appended";
    EXPECT_LE(kept.size(), 65536);
    // The filler is still at the front, so the file was appended to and not emptied.
    EXPECT_TRUE(kept.startsWith(QByteArray(room, 'x')));

    // At most 3 bytes are left under the cap, so this line cannot fit; the file is emptied and
    // then holds this line alone.
    NotificationDiagnostics::record(QStringLiteral("after_reset"));
    NotificationDiagnostics::waitForPendingWrites();
    const auto got = lines();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].endsWith(QStringLiteral(" after_reset")));
}

TEST_F(Log, AFailedWriteIsDroppedAndTheNextRecordTriesAgain)
{
    // The data folder's place is taken by a file: the write cannot happen.
    QFile blocker(dir.filePath(QStringLiteral("NalvoChat")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_NO_THROW(NotificationDiagnostics::record(QStringLiteral("lost")));
    NotificationDiagnostics::waitForPendingWrites();
    ASSERT_TRUE(blocker.remove());
    NotificationDiagnostics::record(QStringLiteral("kept"));
    NotificationDiagnostics::waitForPendingWrites();
    const auto got = lines();
    // The lost event is not kept for a later attempt: only the second one is in the file.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].endsWith(QStringLiteral(" kept")));
}

// Eight processes append at once: every line whole, each process's lines in its order.
void runWriters(const QString& localAppData, int count)
{
    std::vector<std::unique_ptr<QProcess>> writers;
    // All eight are started before the first is waited for, so that their writes overlap.
    for (int w = 0; w < 8; ++w) {
        auto p = std::make_unique<QProcess>();
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LOCALAPPDATA"), localAppData);
        p->setProcessEnvironment(env);
        p->start(QStringLiteral(NALVO_DIAG_WRITER), {QString::number(w), QString::number(count)});
        writers.push_back(std::move(p));
    }
    for (auto& p : writers) {
        // A failed ASSERT leaves only this function; the calling test goes on to its own checks.
        ASSERT_TRUE(p->waitForFinished(60000));
        EXPECT_EQ(p->exitCode(), 0) << p->readAllStandardError().toStdString();
    }
}

struct Burst {
    int worker;
    int seq;
};

// Every line whole and written by a writer; none means a torn or foreign line.
std::vector<Burst> burstsOf(const std::vector<QString>& lines)
{
    // The fixed tail of 24 letters makes a line that was cut short fail the match. One digit is
    // enough for workers 0 to 7.
    const QRegularExpression event(QStringLiteral(R"(^burst worker=(\d) seq=(\d+) w{24}$)"));
    std::vector<Burst> out;
    for (const QString& line : lines) {
        const auto m = kLine.match(line);
        const auto e = event.match(m.captured(3));
        if (!m.hasMatch() || !e.hasMatch()) {
            ADD_FAILURE() << "torn line: " << line.toStdString();
            // The empty list also fails the callers' checks on the number of lines.
            return {};
        }
        out.push_back({e.captured(1).toInt(), e.captured(2).toInt()});
    }
    return out;
}

TEST_F(Log, EightProcessesAppendingAtOnceTearAndLoseNothing)
{
    runWriters(dir.path(), 60); // about 33 KB: under the cap, so every line must be there
    const auto got = burstsOf(lines());
    // 8 writers with 60 lines each.
    EXPECT_EQ(got.size(), 480u);
    // The next number due from each worker, starting at 0. Lines of different workers may mix
    // freely, but a gap, a repeat or a swap within one worker fails.
    QMap<int, int> next;
    for (const Burst& b : got) {
        EXPECT_EQ(b.seq, next.value(b.worker, 0)) << b.worker;
        next[b.worker] = b.seq + 1;
    }
}

TEST_F(Log, EightProcessesPastTheCapKeepTheFileBoundedAndWhole)
{
    runWriters(dir.path(), 250); // about 140 KB in all: emptied at least once
    EXPECT_LE(contents().size(), 65536);
    const auto got = burstsOf(lines());
    ASSERT_FALSE(got.empty());
    // 8 times 250 lines were written, and they do not all fit under the cap, so some must be gone.
    EXPECT_LT(got.size(), 2000u);
    QMap<int, int> last;
    for (const Burst& b : got) {
        // Emptying the file can swallow a worker's earlier lines, so the first number seen may be
        // any; after it the numbers only have to rise.
        if (last.contains(b.worker)) {
            EXPECT_GT(b.seq, last[b.worker]) << b.worker;
        }
        last[b.worker] = b.seq;
    }
}

} // namespace
} // namespace nalvo
