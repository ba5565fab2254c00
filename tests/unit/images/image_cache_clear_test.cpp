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

} // namespace
} // namespace nalvo
