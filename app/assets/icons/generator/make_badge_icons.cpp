// Writes the taskbar's unread badges into a folder: badge_1.ico … badge_9.ico and
// badge_more.ico, each with the sizes the taskbar picks from (16 to 64 pixels).
//   make_badge_icons <folder>

#include "ico_writer.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    // Must precede the QGuiApplication, which picks its platform on construction; offscreen lets
    // the tool run without a display. The application object itself is needed for drawing text.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // Checked after construction, since QGuiApplication removes the Qt options it recognises from
    // argc and argv.
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_badge_icons <folder>\n");
        return 2;
    }
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    if (!QDir().mkpath(dir.path())) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }
    const int sizes[] = {16, 20, 24, 32, 40, 48, 64};
    // The tenth round is the "9+" badge, saved as badge_more.ico.
    for (int n = 1; n <= 10; ++n) {
        const QString text = n <= 9 ? QString::number(n) : QStringLiteral("9+");
        const QString name = n <= 9 ? QStringLiteral("badge_%1.ico").arg(n) : QStringLiteral("badge_more.ico");
        std::vector<QImage> pictures;
        for (int s : sizes)
            pictures.push_back(nalvo::icons::paintBadge(text, s));
        QFile f(dir.filePath(name));
        // The first failure ends the run with 1; badges already written stay in the folder.
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(nalvo::icons::writeIco(pictures)) < 0) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(f.fileName()));
            return 1;
        }
    }
    return 0;
}
