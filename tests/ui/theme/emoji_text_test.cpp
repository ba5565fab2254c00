// Emoji sequences drawn whole in the emoji font, on the painted lines the chat uses: each one
// is a single picture, not a white flag beside a rainbow or a digit beside an empty keycap,
// whatever script comes before it. Text without emoji is drawn as before.

#include "core/theme/emoji_text.h"
#include "core/theme/theme.h"

#include <QGlyphRun>
#include <QImage>
#include <QPainter>
#include <QRawFont>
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
    }
}

// A run that may not fall back is matched against the first family of its list: one that is
// not installed there gave way to the fallback of the text's script, and after a Chinese word
// that is a Chinese font without emoji (a missing-glyph box).
TEST(EmojiText, AnEmojiAfterChineseOrOtherScriptsIsDrawnInTheEmojiFont)
{
    const QFont font = themeFont(13);
    for (const QString& text :
         {QStringLiteral("没问题 👍"), QStringLiteral("好的😀"), QStringLiteral("晚上一起吃饭吗？🍜🍻"),
          QStringLiteral("はい👋"), QStringLiteral("مرحبا 👍"), QStringLiteral("See you 👋")}) {
        SCOPED_TRACE(text.toStdString());
        QTextLayout layout(text, font);
        layout.setFormats(emojiFormats(text));
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        for (const QGlyphRun& run : layout.glyphRuns())
            for (const quint32 glyph : run.glyphIndexes())
                EXPECT_NE(glyph, 0u) << "a missing glyph in " << run.rawFont().familyName().toStdString();
        EXPECT_TRUE(canDrawEmoji(text.right(2), font));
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
}

} // namespace
} // namespace nalvo
