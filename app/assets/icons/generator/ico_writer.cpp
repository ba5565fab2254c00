/*
 * Encodes square pictures as one Windows icon file and paints the badge pictures that go into it.
 * writeIco checks and encodes every picture through dibOf before it writes a byte of the result,
 * because each directory entry needs its bitmap's size and offset. The put helpers append numbers
 * in little-endian order, whatever the host's byte order. paintBadge hands back the plain ARGB32
 * format that dibOf reads.
 */
#include "ico_writer.h"

#include <QFont>
#include <QPainter>
#include <QtEndian>

namespace nalvo::icons {

namespace {

void put16(QByteArray& out, quint16 v)
{
    char b[2];
    qToLittleEndian(v, b);
    out.append(b, 2);
}

void put32(QByteArray& out, quint32 v)
{
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}

QByteArray dibOf(const QImage& picture)
{
    // Gives straight, not premultiplied, colour, and lets the loops below read each scan line as
    // QRgb values.
    const QImage img = picture.convertToFormat(QImage::Format_ARGB32);
    const int n = img.width();
    QByteArray out;
    // BITMAPINFOHEADER: the height counts the colour rows and the mask rows.
    put32(out, 40);
    put32(out, quint32(n));
    put32(out, quint32(2 * n));
    put16(out, 1);
    put16(out, 32);
    put32(out, 0); // BI_RGB
    // Mask rows hold one bit per pixel, padded to whole 32-bit words: 20 pixels take 4 bytes, 40
    // take 8.
    const int maskStride = ((n + 31) / 32) * 4;
    put32(out, quint32(n * n * 4 + maskStride * n));
    put32(out, 0);
    put32(out, 0);
    put32(out, 0);
    put32(out, 0);
    for (int y = n - 1; y >= 0; --y) {
        const auto* row = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        for (int x = 0; x < n; ++x) {
            const QRgb c = row[x];
            out.append(char(qBlue(c)));
            out.append(char(qGreen(c)));
            out.append(char(qRed(c)));
            out.append(char(qAlpha(c)));
        }
    }
    // The AND mask: set where the picture is fully transparent.
    for (int y = n - 1; y >= 0; --y) {
        QByteArray bits(maskStride, '\0');
        const auto* row = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        for (int x = 0; x < n; ++x)
            if (qAlpha(row[x]) == 0)
                bits[x / 8] = char(bits[x / 8] | (0x80 >> (x % 8)));
        out.append(bits);
    }
    return out;
}

} // namespace

QByteArray writeIco(const std::vector<QImage>& pictures)
{
    if (pictures.empty() || pictures.size() > 0xFFFF)
        return {};
    std::vector<QByteArray> bodies;
    for (const QImage& p : pictures) {
        if (p.isNull() || p.width() != p.height() || p.width() < 1 || p.width() > 256)
            return {};
        bodies.push_back(dibOf(p));
    }
    QByteArray out;
    put16(out, 0);
    put16(out, 1); // icon
    put16(out, quint16(pictures.size()));
    // Bitmaps start after the 6-byte header and the 16-byte entries: with seven pictures the first
    // is at 118.
    quint32 offset = 6 + 16 * quint32(pictures.size());
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        const int n = pictures[i].width();
        // The size field is one byte, so 256 is written as 0.
        out.append(char(n == 256 ? 0 : n));
        out.append(char(n == 256 ? 0 : n));
        out.append('\0'); // no palette
        out.append('\0');
        put16(out, 1); // planes
        put16(out, 32); // bits per pixel
        put32(out, quint32(bodies[i].size()));
        put32(out, offset);
        offset += quint32(bodies[i].size());
    }
    for (const QByteArray& b : bodies)
        out.append(b);
    return out;
}

QImage paintBadge(const QString& text, int size)
{
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const qreal edge = qMax<qreal>(1.0, size / 16.0);
    p.setPen(QPen(Qt::white, edge));
    p.setBrush(QColor(0xFFEF4444));
    // The pen straddles the outline, so insetting by half its width keeps the rim inside: at size
    // 64, edge is 4 and the ellipse spans 2 to 62.
    p.drawEllipse(QRectF(edge / 2, edge / 2, size - edge, size - edge));
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setBold(true);
    // Two characters need a smaller font to fit: at size 16, "9+" gets 8 pixels and "9" gets 10.
    font.setPixelSize(qMax(6, int(size * (text.size() > 1 ? 0.5 : 0.66))));
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRectF(0, 0, size, size), Qt::AlignCenter, text);
    p.end();
    return img.convertToFormat(QImage::Format_ARGB32);
}

} // namespace nalvo::icons
