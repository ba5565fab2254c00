#include "libs/images/image_loader.h"

#include "support/coro.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace nalvo {
namespace {

TEST(ImageCacheClear, RemovesEveryDiskFileAndKeepsTheFolder)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("cache"));
    ImageLoader loader(ImageLoaderOptions{.cacheDir = folder});
    QDir().mkpath(folder);
    for (const char* key : {"https://a.test/1.png", "https://a.test/2.png"}) {
        QFile f(loader.cacheFileFor(QString::fromLatin1(key)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("cached");
    }
    EXPECT_TRUE(test::await(loader.clearDisk()));
    EXPECT_TRUE(QDir(folder).exists());
    EXPECT_TRUE(QDir(folder).entryList(QDir::Files | QDir::Hidden).isEmpty());
    // Nothing to clear (no folder yet, or memory only) is no failure.
    ImageLoader memoryOnly;
    EXPECT_TRUE(test::await(memoryOnly.clearDisk()));
}

// The cache holds pictures of the user's chats: its folder and files are the owner's alone,
// whatever the umask, and an existing folder that is too open is tightened.
TEST(ImageCacheFiles, FolderAndFilesArePrivate)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("image_cache"));
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(QFile::setPermissions(folder,
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                          | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                          | QFileDevice::ExeOther));
    ImageLoader loader(ImageLoaderOptions{.cacheDir = folder});
    const QString key = QStringLiteral("https://a.test/avatar.png");
    loader.storeFile(key, QByteArrayLiteral("picture bytes"));
    const QString file = loader.cacheFileFor(key);
    ASSERT_TRUE(QFile::exists(file));
    const auto owner = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    EXPECT_EQ(QFile::permissions(folder) & ~QFileDevice::Permissions(0x0700), owner | QFileDevice::ExeOwner)
        << std::hex << int(QFile::permissions(folder));
    EXPECT_EQ(QFile::permissions(file) & ~QFileDevice::Permissions(0x0700), owner)
        << std::hex << int(QFile::permissions(file));

    // A folder that is a link is not trusted with pictures: nothing goes to disk.
    const QString link = dir.filePath(QStringLiteral("linked"));
    ASSERT_TRUE(QFile::link(folder, link));
    ImageLoader linked(ImageLoaderOptions{.cacheDir = link});
    EXPECT_TRUE(linked.cacheFileFor(key).isEmpty());
}

} // namespace
} // namespace nalvo
