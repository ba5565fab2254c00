#include "libs/prefs/preference_store.h"

#include "support/coro.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nalvo {
namespace {

using test::await;

class PreferenceStoreTest : public ::testing::Test {
protected:
    QString path() const { return dir.filePath(QStringLiteral("prefs.json")); }
    void writeFile(const QByteArray& bytes) const
    {
        QFile f(path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    Json fileJson() const
    {
        QFile f(path());
        if (!f.open(QIODevice::ReadOnly))
            return Json();
        const QByteArray b = f.readAll();
        return Json::parse(b.constBegin(), b.constEnd(), nullptr, false);
    }
    QTemporaryDir dir;
};

// Counts warnings while alive.
class WarningCounter {
public:
    WarningCounter()
    {
        previous_ = qInstallMessageHandler(&WarningCounter::handle);
        count_ = 0;
    }
    ~WarningCounter() { qInstallMessageHandler(previous_); }
    int count() const { return count_; }

private:
    static void handle(QtMsgType type, const QMessageLogContext&, const QString&)
    {
        if (type == QtWarningMsg)
            ++count_;
    }
    static inline int count_ = 0;
    QtMessageHandler previous_ = nullptr;
};

QStringList asideFiles(const QTemporaryDir& dir)
{
    return QDir(dir.path()).entryList({QStringLiteral("prefs.json.corrupt-*")}, QDir::Files);
}

TEST_F(PreferenceStoreTest, AbsentOrEmptyFileReadsAsEmptyWithOneWarning)
{
    for (const bool exists : {false, true}) {
        QFile::remove(path());
        if (exists)
            writeFile("");
        PreferenceStore store(path());
        WarningCounter warnings;
        store.load();
        EXPECT_TRUE(store.keys().isEmpty());
        EXPECT_EQ(warnings.count(), 1);
        EXPECT_TRUE(asideFiles(dir).isEmpty());
    }
}

// What does not parse is the user's data all the same: kept under a dated name before the
// store starts afresh and writes a new file.
TEST_F(PreferenceStoreTest, DamagedFileIsMovedAsideAndKeptBeforeAnythingIsWritten)
{
    const std::pair<const char*, QByteArray> cases[] = {
        {"truncated object", "{\"a\": \"b\""},
        {"garbage after a NUL", QByteArray("\x00\x01 not json", 12)},
        {"an object, then a NUL and more", QByteArray("{\"a\": 1}\x00{\"b\": 2}", 18)},
        {"a list", "[1, 2]"},
        {"null", "null"},
        {"invalid UTF-8 in a text", "{\"a\": \"\xff\xfe\"}"},
        {"trailing garbage", "{\"a\": 1} x"},
        {"nested too deeply", "{\"a\": " + QByteArray(100000, '[') + QByteArray(100000, ']') + "}"},
    };
    for (const auto& [name, bytes] : cases) {
        for (const QString& old : asideFiles(dir))
            QFile::remove(dir.filePath(old));
        writeFile(bytes);
        PreferenceStore store(path());
        {
            WarningCounter warnings;
            store.load();
            EXPECT_EQ(warnings.count(), 1) << name;
        }
        EXPECT_TRUE(store.keys().isEmpty()) << name;
        EXPECT_FALSE(QFile::exists(path())) << name;
        const QStringList aside = asideFiles(dir);
        ASSERT_EQ(aside.size(), 1) << name;
        EXPECT_TRUE(
            QRegularExpression(QStringLiteral("^prefs\\.json\\.corrupt-\\d{8}-\\d{6}$")).match(aside[0]).hasMatch())
            << aside[0].toStdString();

        await(store.setString("deviceId", QStringLiteral("new")));
        EXPECT_EQ(fileJson(), Json::parse(R"({"deviceId": "new"})")) << name;
        QFile kept(dir.filePath(aside[0]));
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), bytes) << name;
    }

    // A second damaged file in the same second keeps the first one.
    writeFile("x");
    PreferenceStore store(path());
    store.load();
    EXPECT_EQ(asideFiles(dir).size(), 2);
}

int lowestFreeDescriptor()
{
    const int fd = ::dup(0);
    ::close(fd);
    return fd;
}

// A file that is there but cannot be read (here: no descriptors left) fails the load, and the
// store never writes over it, even when its caller goes on.
TEST_F(PreferenceStoreTest, UnreadableFileFailsTheLoadAndIsNeverReplaced)
{
    const QByteArray original = R"({"accessToken": "sealed", "set_notify": false})";
    writeFile(original);
    {
        PreferenceStore store(path());
        // A folder where the file should be cannot be read either. (Also the first throw of the
        // process, which may need to open the unwinder's library: not while no descriptor is left.)
        EXPECT_THROW(PreferenceStore(dir.path()).load(), PreferenceLoadError);
        rlimit old{};
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
        rlimit none = old;
        none.rlim_cur = lowestFreeDescriptor(); // every further open fails
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
        bool threw = false;
        try {
            store.load();
        } catch (const PreferenceLoadError&) {
            threw = true;
        }
        ::setrlimit(RLIMIT_NOFILE, &old);
        EXPECT_TRUE(threw);

        auto write = test::start(store.setString("deviceId", QStringLiteral("new")));
        EXPECT_THROW(write.get(), PreferenceWriteError);
        EXPECT_EQ(store.getString("deviceId"), QStringLiteral("new")) << "memory still changes";
    }
    QFile f(path());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), original) << "neither a write nor the store's last write replaced it";
    EXPECT_TRUE(asideFiles(dir).isEmpty());
}

TEST_F(PreferenceStoreTest, GettersAnswerOnlyForTheirOwnType)
{
    writeFile(R"({"text": "t", "flag": true, "int": -7, "big": 18446744073709551615, "real": 1.5,
                  "list": ["a", "b"], "mixed": ["a", 1], "obj": {"k": 1}, "nul": null})");
    PreferenceStore store(path());
    store.load();

    EXPECT_EQ(store.getString("text"), QStringLiteral("t"));
    EXPECT_EQ(store.getBool("flag"), true);
    EXPECT_EQ(store.getInt("int"), -7);
    EXPECT_EQ(store.getStringList("list"), QStringList({"a", "b"}));

    for (const char* key : {"flag", "int", "list", "nul", "absent"})
        EXPECT_FALSE(store.getString(key)) << key;
    for (const char* key : {"text", "int", "nul"})
        EXPECT_FALSE(store.getBool(key)) << key;
    for (const char* key : {"real", "big", "text", "flag"})
        EXPECT_FALSE(store.getInt(key)) << key;
    for (const char* key : {"mixed", "obj", "text"})
        EXPECT_FALSE(store.getStringList(key)) << key;
    EXPECT_TRUE(store.contains("nul"));
    EXPECT_FALSE(store.contains("absent"));
}

TEST_F(PreferenceStoreTest, ChangeIsReadableAtOnceAndOnDiskWhenTheTaskEnds)
{
    PreferenceStore store(path());
    store.load();
    auto pending = test::start(store.setString("name", QStringLiteral("名字 \"quoted\"")));
    // Visible before the write has had any chance to run.
    EXPECT_EQ(store.getString("name"), QStringLiteral("名字 \"quoted\""));
    pending.get();
    EXPECT_EQ(fileJson(), Json::parse(R"({"name": "名字 \"quoted\""})"));

    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the file holds protected tokens and the device id";

    await(store.remove("name"));
    EXPECT_FALSE(store.contains("name"));
    EXPECT_EQ(fileJson(), Json::object());
}

TEST_F(PreferenceStoreTest, BurstOfChangesEndsWithTheLastStateOnDiskAndEveryTaskDone)
{
    PreferenceStore store(path());
    store.load();
    std::vector<test::Running<void>> tasks;
    for (int i = 1; i <= 50; ++i) {
        tasks.push_back(test::start(store.setInt("n", i)));
        tasks.push_back(test::start(store.setStringList("list", QStringList(i, QStringLiteral("x")))));
        if (i % 10 == 0)
            tasks.push_back(test::start(store.remove("list")));
    }
    for (auto& t : tasks)
        t.get();
    EXPECT_EQ(fileJson(), Json::parse(R"({"n": 50})"));

    PreferenceStore again(path());
    again.load();
    EXPECT_EQ(again.getInt("n"), 50);
    EXPECT_FALSE(again.contains("list"));
}

TEST_F(PreferenceStoreTest, FailedWriteFailsTheTaskButKeepsTheValueForTheNextWrite)
{
    const QString folder = dir.filePath(QStringLiteral("later"));
    PreferenceStore store(folder + QStringLiteral("/prefs.json"));
    store.load();

    auto first = test::start(store.setString("token", QStringLiteral("kept")));
    EXPECT_THROW(first.get(), PreferenceWriteError);
    EXPECT_EQ(store.getString("token"), QStringLiteral("kept"));

    ASSERT_TRUE(QDir().mkpath(folder));
    await(store.setBool("flag", true));
    PreferenceStore reread(folder + QStringLiteral("/prefs.json"));
    reread.load();
    EXPECT_EQ(reread.getString("token"), QStringLiteral("kept"));
    EXPECT_EQ(reread.getBool("flag"), true);
}

TEST_F(PreferenceStoreTest, DestroyingTheStoreWritesWhatIsStillPending)
{
    auto store = std::make_unique<PreferenceStore>(path());
    store->load();
    auto a = test::start(store->setString("a", QStringLiteral("1")));
    auto b = test::start(store->setString("b", QStringLiteral("2")));
    store.reset();
    EXPECT_EQ(fileJson(), Json::parse(R"({"a": "1", "b": "2"})"));
    // The waiting tasks learn that their state reached the disk.
    a.get();
    b.get();
}

TEST_F(PreferenceStoreTest, LoadRemovesTemporaryFilesLeftByACrash)
{
    writeFile(R"({"k": "v"})");
    const QString stale = dir.filePath(QStringLiteral(".prefs.json.tmp-ab12CD"));
    QFile f(stale);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("{\"k\": \"half");
    f.close();
    const QString other = dir.filePath(QStringLiteral("other.json.tmp-ab12CD"));
    QFile g(other);
    ASSERT_TRUE(g.open(QIODevice::WriteOnly));
    g.close();

    PreferenceStore store(path());
    store.load();
    EXPECT_EQ(store.getString("k"), QStringLiteral("v"));
    EXPECT_FALSE(QFile::exists(stale));
    EXPECT_TRUE(QFile::exists(other)) << "only this file's own leftovers go";
}

// Waits until something in `folder` is opened, created or written (by the writer starting a
// write), then a random fraction of a write's time more.
void waitForWriteActivity(int inotifyFd)
{
    char buffer[4096];
    while (::read(inotifyFd, buffer, sizeof buffer) > 0) {} // drop what happened before
    pollfd p{inotifyFd, POLLIN, 0};
    ::poll(&p, 1, 5000);
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::microseconds(QRandomGenerator::global()->bounded(600));
    while (std::chrono::steady_clock::now() < until) {}
}

// A writer process killed at random moments of a burst, most of them inside a file write,
// never leaves a torn file: what is on disk is one whole state, at least as new as the last
// write the writer saw finish.
TEST_F(PreferenceStoreTest, KilledWriterLeavesAWholeStateEveryTime)
{
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, QFile::encodeName(dir.path()).constData(), IN_OPEN | IN_CREATE | IN_MODIFY),
              0);
    qint64 lastSeq = 0;
    for (int round = 0; round < 15; ++round) {
        QProcess writer;
        writer.setProgram(QStringLiteral(NALVO_PREFS_WRITER));
        writer.setArguments({path()});
        writer.setProcessChannelMode(QProcess::SeparateChannels);
        writer.start();
        ASSERT_TRUE(writer.waitForStarted(10'000));

        // Let it finish a random number of writes (none, some); the kill lands wherever the
        // writer happens to be then.
        const int waitFor = int(QRandomGenerator::global()->bounded(3));
        qint64 acknowledged = 0;
        QByteArray out;
        test::spinUntil([&] {
            out += writer.readAllStandardOutput();
            return out.count('\n') >= waitFor || writer.state() != QProcess::Running;
        });
        waitForWriteActivity(watch);
        ::kill(pid_t(writer.processId()), SIGKILL);
        ASSERT_TRUE(writer.waitForFinished(10'000));
        out += writer.readAllStandardOutput();
        for (const QByteArray& line : out.split('\n'))
            if (!line.isEmpty())
                acknowledged = std::max(acknowledged, line.toLongLong());
        ASSERT_EQ(writer.exitStatus(), QProcess::CrashExit) << writer.readAllStandardError().toStdString();

        const Json state = fileJson();
        if (acknowledged == 0 && lastSeq == 0 && state.is_null()) {
            continue; // killed before its first write ended: no file yet is the old state
        }
        ASSERT_TRUE(state.is_object()) << "round " << round;
        ASSERT_TRUE(state["seq"].is_number_integer()) << "round " << round;
        ASSERT_TRUE(state["payload"].is_string()) << "round " << round;
        const qint64 seq = state["seq"].get<qint64>();
        const std::string payload = state["payload"].get<std::string>();
        const std::string unit = std::to_string(seq) + ";";
        const std::string previous = std::to_string(seq - 1) + ";";
        // The number may be one ahead of the payload: it was set first and can be written alone.
        const std::string& expected = payload.starts_with(unit) ? unit : previous;
        ASSERT_FALSE(payload.empty());
        for (std::size_t at = 0; at < payload.size(); at += expected.size())
            ASSERT_EQ(payload.compare(at, expected.size(), expected), 0) << "round " << round << " at " << at;
        EXPECT_GE(seq, acknowledged) << "a finished write was lost";
        EXPECT_GE(seq, lastSeq) << "the file went back to an older state";
        lastSeq = seq;
    }
    ::close(watch);
    EXPECT_GT(lastSeq, 0);
}

} // namespace
} // namespace nalvo
