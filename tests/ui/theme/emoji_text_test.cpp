// Emoji sequences drawn whole in the emoji font, on the painted lines the chat and the list
// use: each one is the single picture the emoji font makes of it, not a white flag beside a
// rainbow or a digit beside an empty keycap. Text without emoji is drawn as before.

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

// What was drawn, cut to its inked pixels: the same picture wherever a line placed it.
QImage inked(const QImage& image)
{
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != qRgb(255, 255, 255))
                box |= QRect(x, y, 1, 1);
    return image.copy(box);
}

// The sequence as the emoji font alone shapes it: what a person should see.
QImage whole(const QString& text, const QFont& font)
{
    QImage image = canvas();
    QFont emojiOnly = font;
    emojiOnly.setFamilies(emojiFontFamilies());
    QTextLayout layout(text, emojiOnly);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(kCanvas.width());
    layout.endLayout();
    QPainter p(&image);
    p.setPen(Qt::black);
    layout.draw(&p, QPointF(0, (kCanvas.height() - line.height()) / 2));
    return image;
}

int glyphsOf(const QString& text, const QFont& font, bool withEmojiFormats)
{
    QTextLayout layout(text, font);
    if (withEmojiFormats)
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
                               QStringLiteral("❤️")}) {
        SCOPED_TRACE(seq.toStdString());
        EXPECT_EQ(glyphsOf(seq, font, true), 1);
        const QImage expected = whole(seq, font);

        QImage drawn = canvas();
        {
            QPainter p(&drawn);
            p.setFont(font);
            p.setPen(Qt::black);
            drawTextWithEmoji(p, QRectF(QPointF(0, 0), QSizeF(kCanvas)), Qt::AlignLeft | Qt::AlignVCenter, seq);
        }
        EXPECT_FALSE(inked(expected).isNull());
        EXPECT_EQ(inked(drawn), inked(expected));

        QImage listed = canvas();
        {
            QPainter p(&listed);
            p.setPen(Qt::black);
            const QStaticText text = staticTextWithEmoji(seq, font);
            p.setFont(font);
            p.drawStaticText(QPointF(0, (kCanvas.height() - text.size().height()) / 2), text);
        }
        EXPECT_EQ(inked(listed), inked(expected));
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
    // Blanks and markup in a list line stay as they are.
    const QStaticText t = staticTextWithEmoji(QStringLiteral("a  <b>x</b> 😀"), font);
    EXPECT_EQ(t.textFormat(), Qt::RichText);
    EXPECT_TRUE(t.text().contains(QStringLiteral("&lt;b&gt;")));
    EXPECT_TRUE(t.text().contains(QStringLiteral("a&nbsp;&nbsp;")));
}

} // namespace
} // namespace nalvo
