#include "widgets/shaped_line.h"

#include "core/theme/emoji_text.h"
#include "libs/text/graphemes.h"
#include "widgets/outside_text.h"

#include <QFontMetricsF>
#include <QHash>
#include <QMutex>
#include <QPaintEngine>
#include <QPainter>
#include <QTextLayout>

#include <cmath>
#include <vector>

namespace nalvo {
namespace {

const QChar kEllipsis(0x2026);

// Right to left characters reorder what a logical prefix covers on screen.
bool hasRightToLeft(QStringView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t u = text[i].unicode();
        if (QChar::isHighSurrogate(u) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            u = QChar::surrogateToUcs4(text[i], text[i + 1]);
            ++i;
        }
        switch (QChar::direction(u)) {
        case QChar::DirR:
        case QChar::DirAL:
        case QChar::DirRLE:
        case QChar::DirRLO:
        case QChar::DirRLI:
            return true;
        default:
            break;
        }
    }
    return false;
}

// Laid out as a static text lays out one plain line: leading included, the box's top at 0.
void layOut(QTextLayout& layout, const QString& text, const QFont& font)
{
    layout.setText(text);
    layout.setFont(font);
    layout.setFormats(emojiFormats(text));
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (line.isValid()) {
        line.setLeadingIncluded(true);
        line.setPosition(QPointF(0, 0));
    }
    layout.endLayout();
}

// A piece of a left to right line shaped on its own: a stretch of text, or one emoji.
struct Shape {
    QList<QGlyphRun> runs; // the piece's glyphs with its baseline at ascent, starting at x 0
    qreal advance = 0; // to where the next piece starts
    qreal width = 0; // without trailing blanks
    qreal ascent = 0;
};

Shape shapeOf(const QString& text, const QFont& font)
{
    QTextLayout layout;
    layOut(layout, text, font);
    Shape s;
    const QTextLine line = layout.lineAt(0);
    if (!line.isValid())
        return s;
    s.runs = layout.glyphRuns();
    s.advance = line.horizontalAdvance();
    s.width = line.naturalTextWidth();
    s.ascent = line.ascent();
    return s;
}

// Shaping a colour emoji makes the font engine decode its bitmap again to learn its advance,
// at every shaping: each emoji is shaped once per font and kept, for every row that shows it.
// Lines may be shaped off the window's thread too.
Shape emojiShape(const QString& emoji, const QFont& font)
{
    static QMutex lock;
    static QHash<QString, Shape> kept;
    const QString key = font.key() + QChar(0x1F) + emoji;
    {
        const QMutexLocker locked(&lock);
        if (const auto hit = kept.constFind(key); hit != kept.constEnd())
            return *hit;
    }
    Shape shape = shapeOf(emoji, font);
    const QMutexLocker locked(&lock);
    if (kept.size() >= 4096)
        kept.clear(); // far more emoji than any screen shows
    kept.insert(key, shape);
    return shape;
}

struct Piece {
    qsizetype start = 0;
    qsizetype length = 0;
    bool emoji = false;
};

// The text's stretches and its emoji, one piece each, in order.
std::vector<Piece> piecesOf(QStringView text)
{
    std::vector<Piece> pieces;
    qsizetype at = 0;
    for (const text::Span& run : text::emojiRuns(text)) {
        if (run.start > at)
            pieces.push_back({at, run.start - at, false});
        for (qsizetype e = run.start; e < run.start + run.length;) {
            const qsizetype end = text::nextCharacterBoundary(text, e);
            pieces.push_back({e, end - e, true});
            e = end;
        }
        at = run.start + run.length;
    }
    if (at < text.size())
        pieces.push_back({at, text.size() - at, false});
    return pieces;
}

// A left to right line's pieces, each shaped (the emoji from what is kept; glyph runs are
// shared, not copied).
struct Shaped {
    std::vector<Piece> pieces;
    std::vector<Shape> shapes; // one per piece
    qreal width = 0;
};

Shaped shapeLine(const QString& text, const QFont& font)
{
    Shaped out;
    out.pieces = piecesOf(text);
    out.shapes.reserve(out.pieces.size());
    qreal x = 0;
    for (const Piece& p : out.pieces) {
        const QString part = text.mid(p.start, p.length);
        out.shapes.push_back(p.emoji ? emojiShape(part, font) : shapeOf(part, font));
        out.width = x + out.shapes.back().width;
        x += out.shapes.back().advance;
    }
    return out;
}

} // namespace

ShapedLine::ShapedLine(QStringView text, const QFont& font, int width) : font_(font)
{
    QString shown = outsideText(text);
    if (shown.isEmpty() || width <= 0)
        return;
    if (hasRightToLeft(shown)) {
        shapeRightToLeft(shown, width);
        return;
    }
    Shaped shaped = shapeLine(shown, font);
    if (shaped.width > width) {
        // The longest prefix, cut between characters, that leaves room for the ellipsis. The
        // characters are left to right, so a prefix's advance is where it ends.
        const qreal room = width - QFontMetricsF(font).horizontalAdvance(kEllipsis);
        qsizetype cut = 0;
        qreal x = 0;
        for (std::size_t i = 0; i < shaped.pieces.size() && room > 0; ++i) {
            const Piece& p = shaped.pieces[i];
            const Shape& s = shaped.shapes[i];
            if (x + s.width <= room) {
                cut = p.start + p.length;
                x += s.advance;
                continue;
            }
            if (!p.emoji) {
                // Inside a stretch of text: where its own layout reaches the room left.
                QTextLayout layout;
                layOut(layout, shown.mid(p.start, p.length), font);
                const QTextLine line = layout.lineAt(0);
                int in = line.xToCursor(room - x, QTextLine::CursorBetweenCharacters);
                while (in > 0 && line.cursorToX(in) > room - x)
                    in = layout.previousCursorPosition(in);
                cut = p.start + in;
            }
            break;
        }
        cut = characterBoundaryBefore(shown, cut);
        shown = shown.left(cut) + kEllipsis;
        shaped = shapeLine(shown, font);
    }
    text_ = shown;
    advance_ = shaped.width;
    // One line: every piece on the highest baseline among them, as one layout places them.
    qreal ascent = 0;
    for (const Shape& s : shaped.shapes)
        ascent = std::max(ascent, s.ascent);
    baseline_ = ascent;
    qreal x = 0;
    for (const Shape& s : shaped.shapes) {
        const QPointF shift(x, ascent - s.ascent);
        for (QGlyphRun run : s.runs) {
            if (!shift.isNull()) {
                QList<QPointF> positions = run.positions();
                for (QPointF& at : positions)
                    at += shift;
                run.setPositions(positions);
                run.setBoundingRect(run.boundingRect().translated(shift));
            }
            runs_.push_back(run);
        }
        x += s.advance;
    }
}

void ShapedLine::shapeRightToLeft(QString shown, int width)
{
    QTextLayout layout;
    layOut(layout, shown, font_);
    QTextLine line = layout.lineAt(0);
    if (line.isValid() && line.naturalTextWidth() > width) {
        // Right to left characters reorder what a logical prefix covers on screen, but not how
        // wide it is: the longest prefix of whole characters that fits with the ellipsis.
        std::vector<qsizetype> ends{0};
        for (qsizetype at = 0; at < shown.size();)
            ends.push_back(at = text::nextCharacterBoundary(shown, at));
        std::size_t fits = 0, tooWide = ends.size() - 1;
        while (tooWide - fits > 1) {
            const std::size_t mid = fits + (tooWide - fits) / 2;
            QTextLayout trial;
            layOut(trial, shown.left(ends[mid]) + kEllipsis, font_);
            (trial.lineAt(0).naturalTextWidth() <= width ? fits : tooWide) = mid;
        }
        shown = shown.left(ends[fits]) + kEllipsis;
        layOut(layout, shown, font_);
        line = layout.lineAt(0);
    }
    if (!line.isValid())
        return;
    text_ = shown;
    advance_ = line.naturalTextWidth();
    runs_ = layout.glyphRuns();
    baseline_ = line.y() + line.ascent();
}

void ShapedLine::draw(QPainter& p, const QPointF& topLeft) const
{
    if (text_.isEmpty())
        return;
    if (p.paintEngine() && p.paintEngine()->type() == QPaintEngine::Raster) {
        for (const QGlyphRun& run : runs_)
            p.drawGlyphRun(topLeft, run);
        return;
    }
    const QFont before = p.font();
    p.setFont(font_);
    p.drawText(QPointF(topLeft.x(), topLeft.y() + baseline_), text_);
    p.setFont(before);
}

} // namespace nalvo
