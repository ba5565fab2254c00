#pragma once

// Emoji sequences drawn as one picture. The toolkit picks a font for each character on its
// own: the digit of a keycap comes from the text font, and U+FE0F (which the colour emoji
// font's character map lacks) from another font, so the emoji font's shaping never sees the
// whole sequence and the rainbow flag is a white flag beside a rainbow. Each run of emoji
// sequences (libs/text finds them) is therefore laid out in the emoji font alone, wherever a
// chat text or a list line is laid out; the emoji font's shaping hides the U+FE0F it has no
// glyph for.

#include <QList>
#include <QString>
#include <QStringList>
#include <QTextLayout>

class QPainter;
class QRectF;
class QFont;

namespace nalvo {

// The installed colour emoji fonts, most wanted first (the Windows one, then the one
// scripts/setup installs on Linux); both when neither is installed.
QStringList emojiFontFamilies();

// One format per run of emoji sequences in text: the emoji fonts, without falling back to other
// fonts character by character when one is installed. Empty for text without any.
QList<QTextLayout::FormatRange> emojiFormats(QStringView text);

// Draws one line of text as QPainter::drawText(rect, flags, text) would, with its emoji
// sequences in the emoji fonts.
void drawTextWithEmoji(QPainter& p, const QRectF& rect, int flags, const QString& text);

// Whether an installed font draws emoji (one emoji, in font with the emoji fonts for its
// sequence) without a missing-glyph box. Answers are kept: fonts do not change while the
// client runs.
bool canDrawEmoji(const QString& emoji, const QFont& font);

} // namespace nalvo
