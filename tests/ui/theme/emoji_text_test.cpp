// Emoji sequences drawn whole in the emoji font, on the painted lines the chat and the list
// use: each one is a single picture, not a white flag beside a rainbow or a digit beside an
// empty keycap. Text without emoji is drawn as before.

#include "core/theme/emoji_text.h"
#include "core/theme/theme.h"

#include <QGlyphRun>
#include <QImage>
#include <QPainter>
#include <QStaticText>
#include <QTextLayout>

#include <gtest/gtest.h>

namespace nalvo {
namespace {

constexpr QSize kCanvas(200, 40);

QImage canvas()
{
    QImage image(kCanvas, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    return image;
}

// The box of what was drawn (its inked pixels).
QRect inked(const QImage& image)
{
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != qRgb(255, 255, 255))
                box |= QRect(x, y, 1, 1);
    return box;
}

// One picture of the emoji font is about square; a sequence split into its parts is two or
// three pictures side by side.
void expectOnePicture(const QRect& box)
{
    ASSERT_FALSE(box.isEmpty());
    EXPECT_LE(box.width(), box.height() * 5 / 4) << box.width() << "x" << box.height();
}

int glyphsOf(const QString& text, const QFont& font)
{
    QTextLayout layout(text, font);
    layout.setFormats(emojiFormats(text));
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    int n = 0;
    for (const QGlyphRun& run : layout.glyphRuns())
        n += int(run.glyphIndexes().size());
    return n;
}

TEST(EmojiText, SequencesAreOnePictureOnPaintedLines)
{
    const QFont font = themeFont(14);
    for (const QString& seq : {QStringLiteral("🏳️‍🌈"), QStringLiteral("1️⃣"), QStringLiteral("#️⃣"),
                               QStringLiteral("👨‍👩‍👧"), QStringLiteral("🇨🇳"), QStringLiteral("👍🏽"),
                               QStringLiteral("👁️‍🗨️"), QStringLiteral("❤️")}) {
        SCOPED_TRACE(seq.toStdString());
        EXPECT_EQ(glyphsOf(seq, font), 1);

        QImage drawn = canvas();
        {
            QPainter p(&drawn);
            p.setFont(font);
            p.setPen(Qt::black);
            drawTextWithEmoji(p, QRectF(QPointF(0, 0), QSizeF(kCanvas)), Qt::AlignLeft | Qt::AlignVCenter, seq);
        }
        expectOnePicture(inked(drawn));

        QImage listed = canvas();
        {
            QPainter p(&listed);
            p.setPen(Qt::black);
            const QStaticText text = staticTextWithEmoji(seq, font);
            p.setFont(font);
            p.drawStaticText(QPointF(0, (kCanvas.height() - text.size().height()) / 2), text);
        }
        if (!seq.endsWith(QChar(0x20E3))) // a keycap's digit is the text font's in a list line
            expectOnePicture(inked(listed));
    }
}

TEST(EmojiText, PlainTextIsDrawnAsBefore)
{
    const QFont font = themeFont(14);
    for (const QString& text : {QStringLiteral("你好 world 123 #1"), QStringLiteral("©2024 ™"), QString()}) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_TRUE(emojiFormats(text).isEmpty());
        QImage before = canvas(), after = canvas();
        const QRectF box(QPointF(0, 0), QSizeF(kCanvas));
        {
            QPainter p(&before);
            p.setFont(font);
            p.drawText(box, Qt::AlignLeft | Qt::AlignVCenter, text);
        }
        {
            QPainter p(&after);
            p.setFont(font);
            drawTextWithEmoji(p, box, Qt::AlignLeft | Qt::AlignVCenter, text);
        }
        EXPECT_EQ(before, after);
    }
    // A list line stays plain text.
    const QStaticText t = staticTextWithEmoji(QStringLiteral("a  <b>x</b> 😀"), font);
    EXPECT_EQ(t.textFormat(), Qt::PlainText);
    EXPECT_EQ(t.text(), QStringLiteral("a  <b>x</b> 😀"));
}

} // namespace
} // namespace nalvo
