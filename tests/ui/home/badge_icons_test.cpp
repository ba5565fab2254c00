// The taskbar's badge icons: the generator's output and the files in the tree are valid
// multi-size icons, as an independent icon reader (PIL) sees them.

#include "ico_writer.h"
#include "support/source_paths.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace nalvo::icons {
namespace {

// PIL's answer for one file: "sizes=16,20,…" and the centre pixel of the largest picture.
QString readWithPil(const QString& path)
{
    // Python's error output is added after its normal output, so a traceback ends up in the string
    // the assertions print.
    QProcess py;
    py.start(QStringLiteral("/usr/bin/python3"),
             {QStringLiteral("-c"),
              QStringLiteral("import sys\nfrom PIL import Image\n"
                             "im = Image.open(sys.argv[1]); assert im.format == 'ICO'\n"
                             "sizes = sorted(s[0] for s in im.info['sizes'])\n"
                             "im.size = (sizes[-1], sizes[-1]); im = im.convert('RGBA')\n"
                             "edge = im.getpixel((0, 0))[3]\n"
                             "print('sizes=' + ','.join(map(str, sizes)), 'edge_alpha=%d' % edge,"
                             " 'red=%d' % im.getpixel((sizes[-1] // 2, sizes[-1] // 5))[0])\n"),
              path});
    // A reader that can't be started also ends here, and "timeout" matches none of the expected
    // prefixes.
    if (!py.waitForFinished(20000))
        return QStringLiteral("timeout");
    return QString::fromUtf8(py.readAllStandardOutput()).trimmed() + QString::fromUtf8(py.readAllStandardError());
}

TEST(BadgeIcons, WrittenIconsReadBackWithEverySize)
{
    QTemporaryDir dir;
    std::vector<QImage> pictures;
    for (int s : {16, 32, 48})
        pictures.push_back(paintBadge(QStringLiteral("7"), s));
    const QByteArray ico = writeIco(pictures);
    const QString path = dir.filePath(QStringLiteral("seven.ico"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(ico);
    // Closing flushes the bytes to disk before another process opens the file.
    f.close();
    const QString seen = readWithPil(path);
    EXPECT_TRUE(seen.startsWith(QStringLiteral("sizes=16,32,48 edge_alpha=0 red="))) << seen.toStdString();
    // The sampled pixel of the 48 pixel picture is (24, 9). Trailing error text would make toInt
    // give 0 and fail the check.
    EXPECT_GT(seen.section(QStringLiteral("red="), 1).toInt(), 200) << seen.toStdString();

    // Refused input gives an empty array: no pictures at all, a picture that isn't square, and one
    // over the 256 pixels an ICO entry can state.
    EXPECT_TRUE(writeIco({}).isEmpty());
    EXPECT_TRUE(writeIco({QImage(10, 12, QImage::Format_ARGB32)}).isEmpty());
    EXPECT_TRUE(writeIco({QImage(300, 300, QImage::Format_ARGB32)}).isEmpty());
}

TEST(BadgeIcons, TheTreeHoldsAllTen)
{
    const QDir icons(nalvo::test::sourcePath(QStringLiteral("app/assets/icons")));
    QStringList names;
    for (int n = 1; n <= 9; ++n)
        names << QStringLiteral("badge_%1.ico").arg(n);
    names << QStringLiteral("badge_more.ico");
    for (const QString& name : names) {
        const QString seen = readWithPil(icons.filePath(name));
        // The space after 64 closes the list of sizes: one more size would put a comma there and
        // fail the match.
        EXPECT_TRUE(seen.startsWith(QStringLiteral("sizes=16,20,24,32,40,48,64 ")))
            << name.toStdString() << ": " << seen.toStdString();
    }
}

} // namespace
} // namespace nalvo::icons
