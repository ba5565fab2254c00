/*
 * Checks how the data root is derived from environment values and how numbered instance slots are
 * claimed under it through lock files. The root tests pass the environment as a map, so the real
 * one plays no part. The slot tests work in a temporary folder: the fixture takes a slot,
 * remembers its lock descriptor, and gives the slot up by closing that descriptor.
 */
#include "core/platform/instance_slots.h"

#include "core/platform/path_provider.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace nalvo {
namespace {

TEST(NalvoWindowsPaths, DataRootFromTheEnvironment)
{
    struct Case {
        const char* name;
        QHash<QString, QString> env;
        QString root;
    };
    const QString temp = QStringLiteral("C:\\Users\\u\\AppData\\Local\\Temp");
    const std::vector<Case> cases{
        {"local with a trailing backslash",
         {{"LOCALAPPDATA", "C:\\Users\\u\\AppData\\Local\\"}},
         "C:\\Users\\u\\AppData\\Local\\NalvoChat"},
        {"local wins over the profile",
         {{"LOCALAPPDATA", "D:\\L"}, {"USERPROFILE", "C:\\Users\\u"}},
         "D:\\L\\NalvoChat"},
        {"local blank: the profile",
         {{"LOCALAPPDATA", "  \t"}, {"USERPROFILE", " C:\\Users\\u "}},
         "C:\\Users\\u\\AppData\\Local\\NalvoChat"},
        {"local missing: the profile", {{"USERPROFILE", "C:\\Users\\u"}}, "C:\\Users\\u\\AppData\\Local\\NalvoChat"},
        {"both blank: the temporary folder", {{"LOCALAPPDATA", " "}, {"USERPROFILE", ""}}, temp + "\\NalvoChat"},
        {"both missing: the temporary folder", {}, temp + "\\NalvoChat"},
        {"a run of mixed separators goes", {{"LOCALAPPDATA", "C:\\data\\/\\"}}, "C:\\data\\NalvoChat"},
        {"a drive root", {{"LOCALAPPDATA", "C:\\"}}, "C:\\NalvoChat"},
    };
    for (const Case& c : cases) {
        const NalvoWindowsPaths paths = NalvoWindowsPaths::fromEnvironment(c.env, temp);
        EXPECT_EQ(paths.dataRoot, c.root) << c.name;
    }
    const NalvoWindowsPaths paths{QStringLiteral("C:\\X\\NalvoChat")};
    EXPECT_EQ(paths.instances(), QStringLiteral("C:\\X\\NalvoChat\\instances"));
    EXPECT_EQ(paths.instance(12), QStringLiteral("C:\\X\\NalvoChat\\instances\\12"));
}

TEST(PlatformDataRoot, OnlyAbsoluteBasesLocalAppDataFirstThenTheDataHome)
{
    // The same rules as the token key's folder, so both land in one folder.
    EXPECT_EQ(platformDataRoot({{"LOCALAPPDATA", " /tmp/x// "}}), QStringLiteral("/tmp/x/NalvoChat"));
    // The relative LOCALAPPDATA is passed over without an error, and HOME supplies the base.
    EXPECT_EQ(platformDataRoot({{"LOCALAPPDATA", "rel/x"}, {"HOME", "/home/u"}}),
              QStringLiteral("/home/u/.local/share/NalvoChat"))
        << "a relative base would follow the current folder";
    EXPECT_EQ(platformDataRoot({{"XDG_DATA_HOME", "/x/share"}, {"HOME", "/home/u"}}),
              QStringLiteral("/x/share/NalvoChat"));
    // With no absolute base left this throws, whereas fromEnvironment falls back to the temporary
    // folder.
    EXPECT_THROW(platformDataRoot({{"LOCALAPPDATA", "rel"}, {"HOME", "home"}}), FileSystemError);
    EXPECT_THROW(platformDataRoot({}), FileSystemError);
}

struct InstanceSlots : ::testing::Test {
    QTemporaryDir dir;
    std::vector<int> fds;
    QString root() const { return dir.filePath(QStringLiteral("NalvoChat")); }
    InstanceSlot take()
    {
        // If this throws, nothing is added to fds, so the destructor has no invalid descriptor to
        // close.
        InstanceSlot slot = takeInstanceSlot(root());
        fds.push_back(slot.lockFd);
        return slot;
    }
    void release(const InstanceSlot& slot)
    {
        ::close(slot.lockFd);
        // The system may give the same number to a later file, so a released descriptor must leave
        // the list or the destructor could close it again.
        std::erase(fds, slot.lockFd);
    }
    // The body runs before the members are destroyed, so the locks are gone before the temporary
    // folder is removed.
    ~InstanceSlots() override
    {
        for (int fd : fds)
            ::close(fd);
    }
};

// Locks are per open file description, so one process stands in for many holders.
TEST_F(InstanceSlots, TheLowestFreeSlotIsTakenAndAReleasedOneComesBack)
{
    const InstanceSlot first = take();
    const InstanceSlot second = take();
    EXPECT_EQ(first.index, 0);
    EXPECT_EQ(second.index, 1);
    EXPECT_EQ(first.folder, root() + QStringLiteral("/instances/0"));

    // Another descriptor of slot 1's file, opened and closed, leaves slot 1 held.
    const int other = ::open(QFile::encodeName(root() + QStringLiteral("/instances/1.lock")).constData(), O_RDONLY);
    ASSERT_GE(other, 0);
    ::close(other);

    // Slot 2 shows that slot 1 is still held. Classic POSIX record locks would fail here, because
    // closing one descriptor of a file drops the process's locks on it.
    EXPECT_EQ(take().index, 2);
    release(first);
    // Each search starts from the bottom: 0 is free again and is taken, then 1 and 2 are still
    // held, so the next is 3.
    EXPECT_EQ(take().index, 0);
    EXPECT_EQ(take().index, 3);

    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(root() + QStringLiteral("/instances")).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(InstanceSlots, AllSixtyFourHeldFailsWithTheNoSlotText)
{
    for (int i = 0; i < kInstanceSlotCount; ++i)
        ASSERT_EQ(take().index, i);
    try {
        take();
        FAIL() << "a 65th slot was given";
    } catch (const FileSystemError& e) {
        // An empty path tells this failure apart from one tied to a certain file or folder.
        EXPECT_TRUE(e.path().isEmpty());
        EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(QStringLiteral("没有可用的澜珀聊天实例槽位")));
    }
}

TEST_F(InstanceSlots, ASymlinkedDataRootIsRefused)
{
    QTemporaryDir elsewhere;
    // The link's target is a real folder, so the link itself is the only reason to refuse.
    ASSERT_TRUE(QFile::link(elsewhere.path(), root()));
    EXPECT_THROW(take(), FileSystemError);
}

TEST_F(InstanceSlots, ALockFileThatCannotBeOpenedFailsTheWholeStep)
{
    // Takes slot 0, so the next search has to get to slot 1.
    take();
    // Slot 1's lock file is a folder: neither held nor free, so no later slot is tried.
    ASSERT_TRUE(QDir().mkpath(root() + QStringLiteral("/instances/1.lock")));
    EXPECT_THROW(take(), FileSystemError);
}

} // namespace
} // namespace nalvo
