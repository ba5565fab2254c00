/*
 * Checks the helpers that recognise, write and remove a mark file, on real files in a temporary
 * folder. The main danger covered is a symbolic link lying where the mark belongs: it must not
 * count as a mark, and writing must replace it without touching its target.
 */
#include "libs/fsutil/mark_file.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

using namespace nalvo::fs;

namespace {

std::string contentOf(const std::string& path)
{
    QFile f(QString::fromStdString(path));
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string("<unreadable>");
}

// A failed ASSERT leaves only this helper; the calling test goes on.
void put(const std::string& path, const char* content)
{
    QFile f(QString::fromStdString(path));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
}

// The members build on each other, so their order matters: tmp, then root, then mark.
struct MarkFileTest : ::testing::Test {
    QTemporaryDir tmp;
    std::string root = tmp.path().toStdString();
    std::string mark = root + "/prefs.json.signed-out";
};

} // namespace

TEST_F(MarkFileTest, OnlyAnOwnRegularFileIsAMark)
{
    const std::string victim = root + "/victim";
    put(victim, "x");
    EXPECT_TRUE(isOwnRegularFile(victim));
    ASSERT_EQ(::symlink(victim.c_str(), mark.c_str()), 0);
    EXPECT_FALSE(isOwnRegularFile(mark)) << "a link, even to an own file";
    EXPECT_FALSE(isOwnRegularFile(root)) << "a folder";
    EXPECT_FALSE(isOwnRegularFile(root + "/missing"));
    // Giving a file to another user takes root, so this part is skipped for an ordinary user.
    if (::geteuid() == 0) {
        const std::string theirs = root + "/theirs";
        put(theirs, "x");
        ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
        EXPECT_FALSE(isOwnRegularFile(theirs));
    }
}

TEST_F(MarkFileTest, WritingNeverFollowsALinkAndKeepsAnOwnMark)
{
    const std::string victim = root + "/victim";
    put(victim, "precious");
    ASSERT_EQ(::symlink(victim.c_str(), mark.c_str()), 0);
    ASSERT_TRUE(writeMarkFile(mark, "signed out\n"));
    EXPECT_EQ(contentOf(victim), "precious") << "the link's target is never written";
    EXPECT_TRUE(isOwnRegularFile(mark));
    EXPECT_EQ(contentOf(mark), "signed out\n");
    struct stat st {};
    // lstat looks at the mark itself; stat would follow a link.
    ASSERT_EQ(::lstat(mark.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    EXPECT_TRUE(writeMarkFile(mark, "again\n"));
    EXPECT_EQ(contentOf(mark), "signed out\n") << "an own mark stays as it was";

    EXPECT_TRUE(removeFileDurably(mark));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(mark)));
    EXPECT_TRUE(removeFileDurably(mark)) << "nothing there is fine";
    // A missing parent folder is a failure and is not created on the way.
    EXPECT_FALSE(writeMarkFile(root + "/missing/mark", "x"));
}
