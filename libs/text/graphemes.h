#pragma once

// Characters as people see them (extended grapheme clusters) and the emoji sequences among
// them, from the client's own copy of the Unicode data (unicode_tables.inc). The toolkit's
// boundary finder cannot be trusted for either: it splits a spacing mark from its letter and
// can report a boundary between the two halves of a surrogate pair.
//
// Positions are UTF-16 units. A valid surrogate pair is always one code point; a lone
// surrogate is a character of its own.

#include <QStringView>

#include <cstdint>
#include <vector>

namespace nalvo::text {

// The grapheme cluster break classes (the order of the generated table).
enum class BreakClass : std::uint8_t {
    other,
    cr,
    lf,
    control,
    extend,
    zwj,
    regionalIndicator,
    prepend,
    spacingMark,
    l,
    v,
    t,
    lv,
    lvt,
};

// The emoji properties of a code point.
enum EmojiFlag : unsigned {
    extendedPictographic = 1,
    emoji = 2,
    emojiPresentation = 4,
    emojiModifier = 8,
    emojiModifierBase = 16,
};

BreakClass breakClassOf(char32_t codePoint);
unsigned emojiFlagsOf(char32_t codePoint);

// The code point at position (a whole pair when position starts one) and its length in units.
char32_t codePointAt(QStringView text, qsizetype position, int* units = nullptr);

// The end of the character that starts at from (from < text.size()); text.size() at the end.
qsizetype nextCharacterBoundary(QStringView text, qsizetype from);
// The last character boundary at or before position (0 and text.size() are boundaries).
qsizetype characterBoundaryAtOrBefore(QStringView text, qsizetype position);
// The same, looking back at most lookBehind units for where the character around position
// begins: a longer cluster is abuse, and position itself is taken (never inside a surrogate
// pair). Regional indicators pair from the start of their run, so a run of flags is always
// counted from its start and a flag is never halved.
qsizetype characterBoundaryNear(QStringView text, qsizetype position, qsizetype lookBehind);
// The first character boundary at or after position.
qsizetype characterBoundaryAtOrAfter(QStringView text, qsizetype position);
// Characters in text.
int characterCount(QStringView text);
// Where the first n characters end (text.size() when it has no more).
qsizetype firstCharactersEnd(QStringView text, int n);

// Whether one character (a whole cluster) is an emoji drawn as a picture: an emoji with emoji
// presentation, a flag, a keycap, a modified or joined sequence, or anything asking for the
// picture with U+FE0F; not one asking for text with U+FE0E.
bool isEmojiCharacter(QStringView character);

struct Span {
    qsizetype start = 0;
    qsizetype length = 0;
};
// The runs of emoji characters in text, in order; adjacent ones are one run.
std::vector<Span> emojiRuns(QStringView text);

} // namespace nalvo::text
