// The build's desktop files, made by the same code as the client's own set-up:
//   nalvo_desktop_files icons <picture> <id> <icons folder>
//       the hicolor icons <folder>/hicolor/<n>x<n>/apps/<id>.png, scaled from the picture
//   nalvo_desktop_files entry <id> <name> <executable> <file>
//       the desktop entry that starts <executable> (the installed path, which need not
//       exist yet while an install is staged)

#include "plugins/desktop/desktop_entry.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QSaveFile>

#include <cstdio>

namespace {

int fail(const QString& what)
{
    std::fprintf(stderr, "nalvo_desktop_files: %s\n", qPrintable(what));
    return 1;
}

bool save(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    return QDir().mkpath(QFileInfo(path).absolutePath()) && file.open(QIODevice::WriteOnly)
        && file.write(bytes) == bytes.size() && file.commit();
}

int icons(const QString& picture, const QString& id, const QString& folder)
{
    const QImage source(picture);
    if (source.isNull())
        return fail(picture + QStringLiteral(": not a picture"));
    const QImage square = source.convertToFormat(QImage::Format_ARGB32);
    for (const int size : nalvo::desktop::kIconSizes) {
        const QImage icon = square.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        const QString path = nalvo::desktop::iconPath(folder, id, size);
        if (!QDir().mkpath(QFileInfo(path).absolutePath()) || !icon.save(path, "PNG"))
            return fail(path + QStringLiteral(": cannot be written"));
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    if (args.size() == 4 && args[0] == QLatin1String("icons"))
        return icons(args[1], args[2], args[3]);
    if (args.size() == 5 && args[0] == QLatin1String("entry")) {
        const QByteArray text = nalvo::desktop::entryText({args[1], args[2], args[3]});
        if (text.isEmpty())
            return fail(QStringLiteral("no desktop entry of id %1 can start %2").arg(args[1], args[3]));
        return save(args[4], text) ? 0 : fail(args[4] + QStringLiteral(": cannot be written"));
    }
    return fail(QStringLiteral("usage: icons <picture> <id> <folder> | entry <id> <name> <executable> <file>"));
}
