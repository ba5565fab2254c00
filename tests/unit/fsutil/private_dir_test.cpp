/*
 * Checks that a folder is made or tightened to mode 0700, or refused with a reason, on real
 * folders in a temporary root. A folder that is the user's own but too open to reading is
 * corrected, while one that others can write to, a link, a plain file or another user's folder is
 * refused. A last test covers flushing a directory.
 */
#include "libs/fsutil/private_dir.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

using nalvo::fs::ensurePrivateDir;
using nalvo::fs::syncDirectory;

namespace {

// lstat keeps a link from being followed, and the mask 07777 keeps the set-id and sticky bits as
// well, so a stray one would show up in a comparison with 0700.
mode_t modeOf(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

struct PrivateDirTest : ::testing::Test {
    QTemporaryDir tmp;
    std::string root = tmp.path().toStdString();
};

} // namespace

TEST_F(PrivateDirTest, MakesMissingFoldersPrivateWhateverTheUmask)
{
    const mode_t old = ::umask(0277); // would leave a fresh folder 0500, unusable
    const std::string path = root + "/a/b/c/";
    // The umask belongs to the whole process, so it is put back before the first ASSERT, which
    // could leave the test early.
    const auto result = ensurePrivateDir(path);
    ::umask(old);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(modeOf(root + "/a/b/c"), 0700u);
    EXPECT_TRUE(ensurePrivateDir(path).ok) << "a second call accepts its own folder";
}

TEST_F(PrivateDirTest, TightensOwnOpenFolder)
{
    const std::string path = root + "/data";
    ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
    // mkdir's mode is cut by the umask: under 077 the folder would already be 0700 and there would
    // be nothing to tighten. chmod sets the exact bits.
    ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
    const auto result = ensurePrivateDir(path);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(modeOf(path), 0700u);
}

TEST_F(PrivateDirTest, RefusesWhatIsNotOwnPrivateFolder)
{
    const std::string good = root + "/good";
    ASSERT_EQ(::mkdir(good.c_str(), 0700), 0);
    const std::string link = root + "/link";
    ASSERT_EQ(::symlink(good.c_str(), link.c_str()), 0);
    const std::string file = root + "/file";
    ::close(::open(file.c_str(), O_CREAT | O_WRONLY, 0600));
    const std::string shared = root + "/shared";
    ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 0770), 0);
    const std::string world = root + "/world";
    ASSERT_EQ(::mkdir(world.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(world.c_str(), 0702), 0);

    struct Case {
        std::string path;
        const char* why;
    };
    // Each case pairs a path with a piece of the expected message, so a refusal for the wrong
    // reason fails too.
    const Case cases[] = {
        {link, "symbolic link"},           {file, "not a folder"},      {shared, "written by other users"},
        {world, "written by other users"}, {file + "/below", "cannot"}, {"", "no folder"},
    };
    for (const auto& c : cases) {
        const auto result = ensurePrivateDir(c.path);
        EXPECT_FALSE(result.ok) << c.path;
        EXPECT_NE(result.error.find(c.why), std::string::npos) << c.path << ": " << result.error;
    }
    // A refused folder is left as it was: nothing of the user's is changed behind a refusal.
    EXPECT_EQ(modeOf(shared), 0770u);
}

TEST_F(PrivateDirTest, RefusesAnotherUsersFolder)
{
    std::string path = "/"; // root's, when the tests run as a user
    // For root "/" would be an own folder, so one is handed to another user instead.
    if (::geteuid() == 0) {
        path = root + "/theirs";
        // The mode is already 0700, which leaves the owner as the ground for refusal.
        ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
        ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    }
    const auto result = ensurePrivateDir(path);
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.error.find("another user"), std::string::npos) << result.error;
}

TEST_F(PrivateDirTest, SyncDirectory)
{
    EXPECT_TRUE(syncDirectory(root));
    EXPECT_FALSE(syncDirectory(root + "/missing"));
}
