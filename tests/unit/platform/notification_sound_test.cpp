/*
 * Checks that NotificationSound writes the chime into the slot's temporary folder, plays it
 * through a ChimePlayer and turns to the system sound when that fails. The fixture installs a
 * recording player and a path provider for slot 0. Both are state shared beyond one test, so they
 * are set before and cleared after each. The last tests drive the real SystemChimePlayer with
 * shell scripts in place of audio players, and read what happened from files the scripts write.
 */
#include "core/platform/notification_sound.h"

#include "core/platform/path_provider.h"
#include "support/coro.h"
#include "win32/sound/chime_wav.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <vector>

namespace nalvo {
namespace {

// Records each request and returns a preset answer, so a test can make the file, the fallback or
// both fail.
struct FakePlayer final : ChimePlayer {
    std::vector<QString> files;
    int fallbacks = 0;
    bool fileAnswer = true;
    bool fallbackAnswer = true;
    bool playFile(const QString& path) override
    {
        files.push_back(path);
        return fileAnswer;
    }
    bool playSystemFallback() override
    {
        ++fallbacks;
        return fallbackAnswer;
    }
};

QByteArray chimeBytes()
{
    const auto wav = win32::buildChimeWav();
    return QByteArray(reinterpret_cast<const char*>(wav.data()), static_cast<qsizetype>(wav.size()));
}

// Tells a reused file from a replaced one: a new file renamed over the old path has another inode
// number. 0 means the file could not be examined.
ino_t inodeOf(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

struct Chime : ::testing::Test {
    QTemporaryDir dir;
    std::shared_ptr<FakePlayer> player = std::make_shared<FakePlayer>();
    QString slot() const { return dir.filePath(QStringLiteral("instances/0")); }
    QString chimePath() const { return slot() + QStringLiteral("/temp/nalvo_chime_v1.wav"); }
    void SetUp() override
    {
        // Reset here as well as in TearDown, so a test starts fresh whatever ran before it.
        NotificationSound::resetForTests();
        NotificationSound::setPlayer(player);
        installPathProvider(std::make_shared<NalvoWindowsPathProvider>(slot()));
    }
    void TearDown() override
    {
        installPathProvider(nullptr);
        NotificationSound::setPlayer(nullptr);
        NotificationSound::resetForTests();
    }
    QByteArray onDisk() const
    {
        QFile f(chimePath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    void plant(const QByteArray& bytes) const
    {
        ASSERT_TRUE(QDir().mkpath(slot() + QStringLiteral("/temp")));
        QFile f(chimePath());
        // WriteOnly empties an existing file, so short bytes planted over a longer chime leave no
        // old tail behind.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
};

TEST_F(Chime, TheFirstChimeWritesTheFileIntoTheSlotsTemporaryFolderAndPlaysIt)
{
    EXPECT_TRUE(test::await(NotificationSound::play()));
    EXPECT_EQ(onDisk(), chimeBytes());
    ASSERT_EQ(player->files.size(), 1u);
    EXPECT_EQ(player->files[0], chimePath());
    EXPECT_EQ(player->fallbacks, 0);
    // Later chimes reuse it.
    const ino_t first = inodeOf(chimePath());
    EXPECT_TRUE(test::await(NotificationSound::play()));
    EXPECT_EQ(player->files.size(), 2u);
    // The same inode number shows that the second call did not put a new file in place.
    EXPECT_EQ(inodeOf(chimePath()), first);
}

TEST_F(Chime, AChimeFromAnEarlierRunIsPlayedWithoutBeingRewritten)
{
    plant(chimeBytes());
    const ino_t planted = inodeOf(chimePath());
    EXPECT_TRUE(test::await(NotificationSound::play()));
    EXPECT_EQ(inodeOf(chimePath()), planted);
    EXPECT_EQ(player->files.size(), 1u);
}

TEST_F(Chime, AHalfWrittenOrForeignFileIsReplacedBeforeItIsPlayed)
{
    const QByteArray good = chimeBytes();
    QByteArray wrongHeader = good;
    // Byte 22 of a standard WAV header is the low byte of the channel count. The length stays
    // right, so only a look at the content finds this one.
    wrongHeader[22] = 2; // stereo
    // Too short, empty, one byte too long, and the right length with one wrong byte: neither
    // existence nor size alone is enough to accept a file.
    const QByteArray cases[] = {good.left(1000), QByteArray(), good + "x", wrongHeader};
    for (const QByteArray& bad : cases) {
        // Makes each round act like a new run, so that the planted file is examined afresh.
        NotificationSound::resetForTests();
        plant(bad);
        EXPECT_TRUE(test::await(NotificationSound::play()));
        EXPECT_EQ(onDisk(), good) << bad.size();
    }
    EXPECT_EQ(player->files.size(), 4u);
    EXPECT_EQ(player->fallbacks, 0);
    // Nothing left behind by the writes.
    EXPECT_EQ(QDir(slot() + QStringLiteral("/temp")).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("nalvo_chime_v1.wav")});
}

TEST_F(Chime, ACallWhileTheFileIsBeingWrittenPlaysTheSystemSound)
{
    test::Running<bool> first(NotificationSound::play());
    // Started before the first call has been waited for. It does not queue behind the write but
    // sounds the fallback at once, so the two calls make one fallback and one played file.
    test::Running<bool> second(NotificationSound::play());
    EXPECT_TRUE(second.get());
    EXPECT_TRUE(first.get());
    EXPECT_EQ(player->fallbacks, 1);
    ASSERT_EQ(player->files.size(), 1u);
    EXPECT_EQ(onDisk(), chimeBytes());
}

TEST_F(Chime, EveryFailureFallsBackAndOnlyAFailedFallbackIsFalse)
{
    // The player refuses the file.
    player->fileAnswer = false;
    // Still true, because the fallback sounded in place of the refused file.
    EXPECT_TRUE(test::await(NotificationSound::play()));
    EXPECT_EQ(player->fallbacks, 1);
    player->fileAnswer = true;

    // No folder to write to: a file stands where the temporary folder goes.
    NotificationSound::resetForTests();
    installPathProvider(std::make_shared<NalvoWindowsPathProvider>(dir.filePath(QStringLiteral("blocked"))));
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("blocked"))));
    QFile blocker(dir.filePath(QStringLiteral("blocked/temp")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_TRUE(test::await(NotificationSound::play()));
    EXPECT_EQ(player->fallbacks, 2);
    player->fallbackAnswer = false;
    // False needs both to fail: no file could be written and the fallback failed too.
    EXPECT_FALSE(test::await(NotificationSound::play()));

    // No provider at all.
    installPathProvider(nullptr);
    player->fallbackAnswer = true;
    EXPECT_TRUE(test::await(NotificationSound::play()));
    // One for the refused file, two for the blocked folder and one for the missing provider.
    EXPECT_EQ(player->fallbacks, 4);

    // The next call tries the file again once the folder can be had.
    ASSERT_TRUE(blocker.remove());
    installPathProvider(std::make_shared<NalvoWindowsPathProvider>(dir.filePath(QStringLiteral("blocked"))));
    EXPECT_TRUE(test::await(NotificationSound::play()));
    // The first entry is the file refused at the start, the second is this one. The calls in
    // between had no file, so they never got to playFile.
    EXPECT_EQ(player->files.size(), 2u);
}

TEST(SystemChimePlayer, StartsTheFirstInstalledPlayerWithTheFileAsItsOnlyArgument)
{
    QTemporaryDir dir;
    const QString script = dir.filePath(QStringLiteral("player"));
    {
        QFile f(script);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Writes the argument count and the arguments under a temporary name, then renames the
        // file. The .args file thus appears only when complete, and the wait below cannot read
        // half of it.
        f.write("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"$0.args.tmp\" && mv \"$0.args.tmp\" \"$0.args\"\n");
        // Linux can refuse to execute a file that is still open for writing, so it is closed
        // before the player starts it.
        f.close();
        ASSERT_TRUE(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    // The first candidate does not exist, so the player has to move on to the second.
    SystemChimePlayer player({dir.filePath(QStringLiteral("missing")), script});
    // A shell would split this name at the spaces and the semicolon and run the part in $( ).
    const QString wav = dir.filePath(QStringLiteral("a chime; $(touch x).wav"));
    ASSERT_TRUE(player.playFile(wav));
    // The script is a process of its own and may write its file after playFile has returned.
    ASSERT_TRUE(test::spinUntil([&] { return QFile::exists(script + QStringLiteral(".args")); }));
    QFile args(script + QStringLiteral(".args"));
    ASSERT_TRUE(args.open(QIODevice::ReadOnly));
    // The count 1 proves that the whole name arrived as one argument.
    EXPECT_EQ(args.readAll(), "1\n" + wav.toUtf8() + "\n");
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("x"))));

    SystemChimePlayer none({dir.filePath(QStringLiteral("missing"))});
    EXPECT_FALSE(none.playFile(wav));
    EXPECT_TRUE(none.playSystemFallback()); // the test runs a QApplication: its beep
}

// A player named paplay is started only when a sound server is there to take the sound (else
// it only prints its failure to connect on our console), and never on our console either.
TEST(SystemChimePlayer, StartsPaplayOnlyWithASoundServerAndNeverOnOurConsole)
{
    QTemporaryDir dir;
    const QString script = dir.filePath(QStringLiteral("paplay"));
    {
        QFile f(script);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Says where its error output goes, then complains there as paplay does.
        f.write("#!/bin/sh\nreadlink /proc/self/fd/2 > \"$0.err.tmp\" && mv \"$0.err.tmp\" \"$0.err\"\n"
                "echo 'pa_context_connect() failed' >&2\n");
        f.close();
        ASSERT_TRUE(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    const QByteArray server = qgetenv("PULSE_SERVER");
    // This variable can name a server by itself, so it is removed to let the runtime folder alone
    // decide.
    qunsetenv("PULSE_SERVER");
    qputenv("XDG_RUNTIME_DIR", dir.path().toUtf8());
    SystemChimePlayer player({script});
    const QString wav = dir.filePath(QStringLiteral("chime.wav"));
    const bool withoutServer = player.playFile(wav);

    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("pulse")));
    // An ordinary file in the place of the server's socket; the test expects its presence to be
    // enough.
    QFile socket(dir.filePath(QStringLiteral("pulse/native")));
    ASSERT_TRUE(socket.open(QIODevice::WriteOnly));
    socket.close();
    const bool withServer = player.playFile(wav);
    // The environment is put back before the two answers are judged, because a failed ASSERT would
    // leave the test at once.
    qputenv("XDG_RUNTIME_DIR", runtime);
    if (!server.isEmpty())
        qputenv("PULSE_SERVER", server);

    EXPECT_FALSE(withoutServer);
    ASSERT_TRUE(withServer);
    ASSERT_TRUE(test::spinUntil([&] { return QFile::exists(script + QStringLiteral(".err")); }));
    QFile err(script + QStringLiteral(".err"));
    ASSERT_TRUE(err.open(QIODevice::ReadOnly));
    // The script's link for descriptor 2 names what its error output is open on, so its complaint
    // is discarded.
    EXPECT_EQ(err.readAll().trimmed(), "/dev/null");
}

} // namespace
} // namespace nalvo
