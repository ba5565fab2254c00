#pragma once

// Length limits of text fields, counted in characters as a person sees them (extended
// grapheme clusters): an emoji, a flag or a letter with its combining marks is one character
// whatever its number of UTF-16 units. QLineEdit::setMaxLength counts UTF-16 units, which
// halves the limit for emoji and can leave half a surrogate pair behind; the characters are
// found by libs/text (the toolkit's boundary finder splits some clusters and pairs).

#include <QString>
#include <QStringView>

#include <optional>

class QLineEdit;
class QPlainTextEdit;

namespace nalvo {

// Characters in text.
int characterCount(QStringView text);
// The first n characters of text (never half of one).
QString firstCharacters(const QString& text, int n);

struct LimitedEdit {
    QString text;
    int caret = 0; // in UTF-16 units, after what was kept of the new input
};

// The edit that turned before into after, held to limit characters: the text that came in
// (what differs between the two) is cut at a character boundary to what still fits, the rest
// of after is kept, and what is still over the limit then (a text set whole) is cut at its
// end. Nothing when after fits.
std::optional<LimitedEdit> limitEdit(const QString& before, const QString& after, int limit);

// Holds field to limit characters from now on: typed and pasted input beyond the limit is
// cut (or refused when nothing fits), and a text set longer is cut at its end.
void limitCharacters(QLineEdit* field, int limit);
void limitCharacters(QPlainTextEdit* field, int limit);

} // namespace nalvo
