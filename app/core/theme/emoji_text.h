#pragma once

// Emoji sequences drawn as one picture. The toolkit picks a font for each character on its
// own: the digit of a keycap, or the white flag of the rainbow flag, comes from the text font
// and the rest from the emoji font, and the emoji font's shaping never sees the whole
// sequence. Each emoji sequence is therefore given the emoji font as a whole (libs/text finds
// them), wherever a chat text or a list line is laid out.

#include <QList>
#include <QString>
#include <QStringList>
#include <QTextLayout>

class QPainter;
class QRectF;
class QStaticText;
class QFont;

namespace nalvo {

// The colour emoji fonts, most wanted first (the Windows one, then the one scripts/setup
// installs on Linux).
QStringList emojiFontFamilies();

// One format per run of emoji sequences in text: the emoji fonts. Empty for text without any.
QList<QTextLayout::FormatRange> emojiFormats(QStringView text);

// Draws one line of text as QPainter::drawText(rect, flags, text) would, with its emoji
// sequences in the emoji fonts.
void drawTextWithEmoji(QPainter& p, const QRectF& rect, int flags, const QString& text);

// Whether an installed font draws emoji (one emoji, in font with the emoji fonts for its
// sequence) without a missing-glyph box. Answers are kept: fonts do not change while the
// client runs.
bool canDrawEmoji(const QString& emoji, const QFont& font);

// A plain one-line static text in font, prepared for painting, whose emoji sequences are in the
// emoji fonts.
QStaticText staticTextWithEmoji(const QString& text, const QFont& font);

} // namespace nalvo
