#include "libs/text/graphemes.h"

#include <algorithm>
#include <iterator>

namespace nalvo::text {

namespace {

struct Entry {
    char32_t first;
    char32_t last;
    std::uint16_t value; // break class | emoji flags << 4
};

constexpr Entry kTable[] = {
#include "libs/text/unicode_tables.inc"
};

constexpr char32_t kHangulFirst = 0xAC00;
constexpr char32_t kHangulLast = 0xD7A3;
constexpr char32_t kHangulTrailing = 28;

std::uint16_t valueOf(char32_t cp)
{
    // Printable ASCII has no class, only the emoji flag of "#", "*" and the digits (keycaps).
    if (cp >= 0x20 && cp < 0x7F)
        return (cp == '#' || cp == '*' || (cp >= '0' && cp <= '9')) ? std::uint16_t(emoji << 4) : 0;
    if (cp >= kHangulFirst && cp <= kHangulLast)
        return std::uint16_t((cp - kHangulFirst) % kHangulTrailing == 0 ? BreakClass::lv : BreakClass::lvt);
    const auto it = std::upper_bound(std::begin(kTable), std::end(kTable), cp,
                                     [](char32_t c, const Entry& e) { return c < e.first; });
    if (it == std::begin(kTable))
        return 0;
    const Entry& e = *std::prev(it);
    return cp <= e.last ? e.value : 0;
}

bool isControlLike(BreakClass c)
{
    return c == BreakClass::control || c == BreakClass::cr || c == BreakClass::lf;
}

// What the rules need to know of the cluster so far, besides the class before the position.
struct ClusterState {
    BreakClass previous = BreakClass::other;
    int regionalIndicators = 0; // regional indicators just before the position
    // An extended pictographic, then Extend*, then (2) a ZWJ: a pictographic may join.
    int pictographic = 0;

    void take(char32_t cp, BreakClass c)
    {
        regionalIndicators = c == BreakClass::regionalIndicator ? regionalIndicators + 1 : 0;
        if (emojiFlagsOf(cp) & extendedPictographic)
            pictographic = 1;
        else if (pictographic == 1 && c == BreakClass::extend)
            pictographic = 1;
        else if (pictographic == 1 && c == BreakClass::zwj)
            pictographic = 2;
        else
            pictographic = 0;
        previous = c;
    }

    bool breaksBefore(char32_t cp, BreakClass next) const
    {
        using B = BreakClass;
        const B prev = previous;
        if (prev == B::cr && next == B::lf)
            return false; // GB3
        if (isControlLike(prev) || isControlLike(next))
            return true; // GB4, GB5
        if (prev == B::l && (next == B::l || next == B::v || next == B::lv || next == B::lvt))
            return false; // GB6
        if ((prev == B::lv || prev == B::v) && (next == B::v || next == B::t))
            return false; // GB7
        if ((prev == B::lvt || prev == B::t) && next == B::t)
            return false; // GB8
        if (next == B::extend || next == B::zwj || next == B::spacingMark || prev == B::prepend)
            return false; // GB9, GB9a, GB9b
        if (pictographic == 2 && (emojiFlagsOf(cp) & extendedPictographic))
            return false; // GB11
        if (prev == B::regionalIndicator && next == B::regionalIndicator && regionalIndicators % 2 == 1)
            return false; // GB12, GB13
        return true; // GB999
    }
};

} // namespace

BreakClass breakClassOf(char32_t codePoint)
{
    return BreakClass(valueOf(codePoint) & 0x0F);
}

unsigned emojiFlagsOf(char32_t codePoint)
{
    return valueOf(codePoint) >> 4;
}

char32_t codePointAt(QStringView text, qsizetype position, int* units)
{
    const char16_t c = text[position].unicode();
    if (QChar::isHighSurrogate(c) && position + 1 < text.size()
        && QChar::isLowSurrogate(text[position + 1].unicode())) {
        if (units)
            *units = 2;
        return QChar::surrogateToUcs4(c, text[position + 1].unicode());
    }
    if (units)
        *units = 1;
    return c;
}

namespace {

// The end of the character that starts at from, or the first code point boundary past limit
// when the character reaches beyond it (whoever asks only needs to know that it does).
qsizetype characterEndWithin(QStringView text, qsizetype from, qsizetype limit)
{
    if (from >= text.size())
        return text.size();
    int units = 0;
    char32_t cp = codePointAt(text, from, &units);
    ClusterState state;
    state.take(cp, breakClassOf(cp));
    qsizetype at = from + units;
    while (at < text.size() && at <= limit) {
        cp = codePointAt(text, at, &units);
        const BreakClass c = breakClassOf(cp);
        if (state.breaksBefore(cp, c))
            break;
        state.take(cp, c);
        at += units;
    }
    return at;
}

// Where the code point that ends at position begins.
qsizetype codePointStartBefore(QStringView text, qsizetype position)
{
    if (position >= 2 && text[position - 1].isLowSurrogate() && text[position - 2].isHighSurrogate())
        return position - 2;
    return position - 1;
}

// Whether the two code points around position alone make it a boundary, whatever came before:
// every rule but GB11 (a joiner before a pictographic, which depends on what the joiner follows)
// and GB12/13 (regional indicators, which pair from the start of their run) looks at the pair.
enum class PairSays { boundary, noBoundary, dependsOnWhatCameBefore };

PairSays pairAt(QStringView text, qsizetype position)
{
    const char32_t before = codePointAt(text, codePointStartBefore(text, position));
    const char32_t after = codePointAt(text, position);
    const BreakClass b = breakClassOf(before);
    const BreakClass a = breakClassOf(after);
    if ((b == BreakClass::regionalIndicator && a == BreakClass::regionalIndicator)
        || (b == BreakClass::zwj && (emojiFlagsOf(after) & extendedPictographic)))
        return PairSays::dependsOnWhatCameBefore;
    ClusterState state;
    state.take(before, b);
    return state.breaksBefore(after, a) ? PairSays::boundary : PairSays::noBoundary;
}

qsizetype boundaryAtOrBefore(QStringView text, qsizetype position, qsizetype lookBehind)
{
    if (position <= 0)
        return 0;
    if (position >= text.size())
        return text.size();
    if (text[position].isLowSurrogate() && text[position - 1].isHighSurrogate())
        --position; // the code point it splits is the one cut
    // A place before position that is certainly a boundary, then the characters from there.
    // Regional indicators pair from the start of their run, so a run is always walked back to
    // its start; it costs no look-behind.
    qsizetype start = position;
    qsizetype spent = 0;
    while (start > 0) {
        const PairSays says = pairAt(text, start);
        if (says == PairSays::boundary)
            break;
        const qsizetype previous = codePointStartBefore(text, start);
        const bool indicators = says == PairSays::dependsOnWhatCameBefore
            && breakClassOf(codePointAt(text, previous)) == BreakClass::regionalIndicator;
        if (!indicators) {
            spent += start - previous;
            if (spent > lookBehind) {
                return position; // one character longer than anyone writes: cut it, between code points
            }
        }
        start = previous;
    }
    qsizetype at = start;
    for (;;) {
        const qsizetype next = characterEndWithin(text, at, position);
        if (next > position)
            return at;
        at = next;
        if (at == position)
            return at;
    }
}

} // namespace

qsizetype nextCharacterBoundary(QStringView text, qsizetype from)
{
    return characterEndWithin(text, from, text.size());
}

qsizetype characterBoundaryAtOrBefore(QStringView text, qsizetype position)
{
    return boundaryAtOrBefore(text, position, text.size());
}

qsizetype characterBoundaryNear(QStringView text, qsizetype position, qsizetype lookBehind)
{
    return boundaryAtOrBefore(text, position, lookBehind);
}

qsizetype characterBoundaryAtOrAfter(QStringView text, qsizetype position)
{
    const qsizetype before = characterBoundaryAtOrBefore(text, position);
    return before >= position ? before : nextCharacterBoundary(text, before);
}

int characterCount(QStringView text)
{
    int count = 0;
    for (qsizetype at = 0; at < text.size(); at = nextCharacterBoundary(text, at))
        ++count;
    return count;
}

qsizetype firstCharactersEnd(QStringView text, int n)
{
    qsizetype at = 0;
    for (int i = 0; i < n && at < text.size(); ++i)
        at = nextCharacterBoundary(text, at);
    return at;
}

bool isEmojiCharacter(QStringView character)
{
    if (character.isEmpty())
        return false;
    int units = 0;
    const char32_t first = codePointAt(character, 0, &units);
    const unsigned firstFlags = emojiFlagsOf(first);
    bool joined = false;
    for (qsizetype at = units; at < character.size(); at += units) {
        const char32_t cp = codePointAt(character, at, &units);
        if (cp == 0xFE0E)
            return false; // text presentation asked for
        if (cp == 0xFE0F || cp == 0x20E3 || (emojiFlagsOf(cp) & emojiModifier) || (cp >= 0xE0020 && cp <= 0xE007F))
            return (firstFlags & (emoji | extendedPictographic)) != 0;
        if (cp == 0x200D)
            joined = true;
        else if (joined && (emojiFlagsOf(cp) & extendedPictographic))
            return (firstFlags & extendedPictographic) != 0;
    }
    if (breakClassOf(first) == BreakClass::regionalIndicator)
        return character.size() >= 4; // a pair of them: a flag
    return (firstFlags & emojiPresentation) != 0;
}

std::vector<Span> emojiRuns(QStringView text)
{
    std::vector<Span> runs;
    // Most texts hold nothing outside the planes and blocks emoji live in: skip them quickly.
    bool any = false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (QChar::isSurrogate(u) || (u >= 0x2000 && u < 0x3300) || u == 0xFE0F || u == 0x20E3 || u == 0x00A9
            || u == 0x00AE) {
            any = true;
            break;
        }
    }
    if (!any)
        return runs;
    for (qsizetype at = 0; at < text.size();) {
        const qsizetype end = nextCharacterBoundary(text, at);
        if (isEmojiCharacter(text.sliced(at, end - at))) {
            if (!runs.empty() && runs.back().start + runs.back().length == at)
                runs.back().length += end - at;
            else
                runs.push_back({at, end - at});
        }
        at = end;
    }
    return runs;
}

} // namespace nalvo::text
