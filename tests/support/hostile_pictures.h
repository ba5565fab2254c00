#pragma once

// Pictures a hostile peer (or a mislabelled file) brings, made in the test: what must never be
// drawn as a picture.

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QTemporaryDir>

namespace nalvo::test {

// A red size × size PNG written into dir: a file of this machine that a hostile SVG names. Its
// path, empty when it could not be written.
inline QString redPngIn(const QTemporaryDir& dir, int size)
{
    QImage red(size, size, QImage::Format_RGB32);
    red.fill(Qt::red);
    const QString path = dir.filePath(QStringLiteral("secret.png"));
    return red.save(path, "PNG") ? path : QString();
}

// An SVG document of size × size whose only content is the file at path, drawn whole: what a
// renderer would fill with the pixels of a file on the machine that draws it.
inline QByteArray svgNamingFile(const QString& path, int size)
{
    const QByteArray n = QByteArray::number(size);
    return "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' width='" + n
        + "' height='" + n + "'><image width='" + n + "' height='" + n + "' xlink:href='file://" + path.toUtf8()
        + "'/></svg>";
}

// A 2 × 2 uncompressed TGA (a format with no signature, claimed by its reader on a guess).
inline QByteArray tgaPicture()
{
    return QByteArray::fromHex("000002000000000000000000020002001800") + QByteArray(12, '\x40');
}

// The start of a phone's HEIC photo (its file-type box), which this client cannot decode.
inline QByteArray heicStart()
{
    return QByteArray::fromHex("0000001c6674797068656963000000006d696631686569636d696166");
}

} // namespace nalvo::test
