/*
 * Checks that a path provider built on a slot folder gives out paths inside it, creates missing
 * folders privately on request, and throws FileSystemError when something unsuitable stands in
 * their place. Each test has its own temporary folder, and preference stores are opened on the
 * paths to show that slots stay apart. The last test covers the shared provider that start-up code
 * installs.
 */
#include "core/platform/path_provider.h"

#include "libs/prefs/preference_store.h"
#include "support/coro.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace nalvo {
namespace {

// Uses lstat, so a link would be reported as itself and not as its target. The mask keeps the
// set-id and sticky bits, so a folder with one of them does not compare equal to 0700.
mode_t modeOf(const QString& path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st.st_mode & 07777;
}

struct Slots : ::testing::Test {
    QTemporaryDir dir;
    QString dataRoot() const { return dir.filePath(QStringLiteral("NalvoChat")); }
    QString slot(int n) const { return dataRoot() + QStringLiteral("/instances/") + QString::number(n); }
};

TEST_F(Slots, TheTemporaryFolderOfSlotOneExistsPrivateAfterEveryRequest)
{
    const NalvoWindowsPathProvider paths(slot(1));
    const QString temp = paths.getTemporaryPath();
    EXPECT_EQ(temp, dataRoot() + QStringLiteral("/instances/1/temp"));
    EXPECT_TRUE(QFileInfo(temp).isDir());
    EXPECT_EQ(modeOf(temp), 0700u);
    EXPECT_EQ(modeOf(slot(1)), 0700u);

    // The folder is removed behind the provider's back. The next request has to create it again,
    // so having made it once is not enough.
    ASSERT_TRUE(QDir(temp).removeRecursively());
    EXPECT_EQ(paths.getTemporaryPath(), temp);
    EXPECT_TRUE(QFileInfo(temp).isDir());

    ASSERT_TRUE(QDir(slot(1)).removeRecursively());
    EXPECT_EQ(paths.getApplicationSupportPath(), slot(1));
    EXPECT_TRUE(QFileInfo(slot(1)).isDir());
}

TEST_F(Slots, TwoSlotsKeepTwoPreferenceFiles)
{
    const NalvoWindowsPathProvider zero(slot(0));
    const NalvoWindowsPathProvider one(slot(1));
    EXPECT_EQ(zero.preferenceFilePath(), slot(0) + QStringLiteral("/preferences.json"));
    EXPECT_NE(zero.preferenceFilePath(), one.preferenceFilePath());

    PreferenceStore first(zero.preferenceFilePath());
    PreferenceStore second(one.preferenceFilePath());
    first.load();
    second.load();
    test::await(first.setString(QStringLiteral("k"), QStringLiteral("slot 0")));
    test::await(second.setString(QStringLiteral("k"), QStringLiteral("slot 1")));
    // The writes alternate between the two stores, so a shared file would end up with this value.
    test::await(first.setString(QStringLiteral("k"), QStringLiteral("slot 0 again")));

    // A new store reads from the disk, so this checks what was written and not what the second
    // store still holds in memory.
    PreferenceStore reread(one.preferenceFilePath());
    reread.load();
    EXPECT_EQ(reread.getString(QStringLiteral("k")), QStringLiteral("slot 1"));
}

TEST_F(Slots, AFolderThatCannotBeOursFailsTheRequest)
{
    // A file where the slot's temporary folder should be.
    ASSERT_TRUE(QDir().mkpath(slot(2)));
    QFile blocker(slot(2) + QStringLiteral("/temp"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_THROW(NalvoWindowsPathProvider(slot(2)).getTemporaryPath(), FileSystemError);

    // A link planted in place of the folder, even to a good folder.
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("elsewhere"))));
    ASSERT_TRUE(QDir().mkpath(slot(3)));
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("elsewhere")), slot(3) + QStringLiteral("/temp")));
    try {
        NalvoWindowsPathProvider(slot(3)).getTemporaryPath();
        ADD_FAILURE() << "a linked folder was accepted";
    } catch (const FileSystemError& e) {
        // The error names the link itself, not the folder it leads to.
        EXPECT_EQ(e.path(), slot(3) + QStringLiteral("/temp"));
    }

    // Another user's writable folder is never trusted.
    ASSERT_TRUE(QDir().mkpath(slot(4)));
    // Set explicitly because the umask limits what mkpath grants. The test's own user still owns
    // the folder, so write access for others is enough to have it refused.
    ASSERT_EQ(::chmod(QFile::encodeName(slot(4)).constData(), 0777), 0);
    EXPECT_THROW(NalvoWindowsPathProvider(slot(4)).getApplicationSupportPath(), FileSystemError);
}

TEST_F(Slots, TheInstalledProviderIsTheOneStartUpGave)
{
    auto paths = std::make_shared<NalvoWindowsPathProvider>(slot(5));
    installPathProvider(paths);
    // Compares pointers: the very same object must come back, not an equal one.
    EXPECT_EQ(installedPathProvider().get(), paths.get());
    // Clears the shared provider, so that it does not reach later tests.
    installPathProvider(nullptr);
    EXPECT_EQ(installedPathProvider(), nullptr);
}

} // namespace
} // namespace nalvo
