/*
 * Lays out and paints message bodies, cutting a long one into pieces so that only the needed parts
 * cost a layout. The constructor cuts the text and gives each piece a height, exact for a single
 * piece and guessed for several. layOut() replaces guesses by exact heights in a given range, and
 * draw() paints the pieces measured so far. Layouts are a cache shared by drawing and hit testing:
 * keepFew() drops the least recently used and layoutOf() builds them again.
 */
#include "features/chat/view/body_text.h"

#include "features/chat/view/message_row_layout.h"
#include "widgets/outside_text.h"

#include <QPainter>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>

namespace nalvo::chatview_detail {

QString shownBodyText(QStringView text, qsizetype limit)
{
    return withLineBreaks(outsideText(text, Lines::kept, limit));
}

// Adds a guessed width for each UTF-16 unit and starts a new line when the next would pass width;
// words are not kept whole. With width 100 and 30 per character, "aaaa" gives 2 lines, since the
// fourth would reach 120. An empty text gives 1.
int guessLines(QStringView text, qreal width, const ChatListMetrics::GlyphGuess& guess)
{
    int lines = 1;
    qreal x = 0;
    bool afterCr = false;
    for (const QChar c : text) {
        const bool crLf = afterCr && c == QLatin1Char('\n');
        afterCr = c == QLatin1Char('\r');
        if (isLineBreak(c)) {
            if (!crLf)
                ++lines;
            x = 0;
            continue;
        }
        // A character outside the basic plane is two surrogate units, both above 0x2E80, so it
        // counts as two wide ones.
        const qreal w = c.unicode() >= 0x2E80 ? guess.wide : (c.isSpace() ? guess.space : guess.other);
        if (x + w > width) {
            ++lines;
            x = 0;
        }
        x += w;
    }
    return lines;
}

// A chat opened on a page of long texts estimates every row at once: reading each bubble's
// whole text would cost as much as the page holds, while the rows near the screen are laid
// out exactly all the same.
int estimateLines(QStringView text, qreal width, const ChatListMetrics::GlyphGuess& guess)
{
    const qsizetype shown = std::min(text.size(), kShownChars);
    if (shown <= kEstimateReadChars)
        return guessLines(text.first(shown), width, guess);
    const int read = guessLines(text.first(kEstimateReadChars), width, guess);
    // Scales the lines of the part that was read to the shown length and rounds up: 10 lines read
    // from a text 2.55 times as long give 26.
    return int(std::ceil(double(read) * double(shown) / double(kEstimateReadChars)));
}

BodyText::BodyText(QString shown, qreal width, Style style, QList<QTextLayout::FormatRange> formats)
    : text_(std::move(shown)), width_(width), style_(std::move(style)), formats_(std::move(formats))
{
    // layOutPiece stops at the first range that starts beyond its piece, which is right only while
    // the ranges are sorted by start.
    std::sort(formats_.begin(), formats_.end(),
              [](const QTextLayout::FormatRange& a, const QTextLayout::FormatRange& b) { return a.start < b.start; });
    cut();
    if (pieces_.size() == 1) {
        Piece& only = pieces_.front();
        widest_ = layOutPiece(only);
        // The height is at least one line, so an empty text still takes up space.
        only.height = std::max(1, only.layout->lineCount()) * style_.lineHeight;
        only.measured = true;
    } else {
        for (Piece& pc : pieces_) {
            pc.height =
                guessLines(QStringView(text_).sliced(pc.start, pc.length), width_, style_.guess) * style_.lineHeight;
            // Counts the pieces whose height is still a guess; layOut() lowers it as it measures
            // them.
            ++guessed_;
        }
    }
    placePieces();
}

BodyText::~BodyText() = default;

// Cuts text_ into pieces of at most kPieceChars. A short or empty text gives one piece, so the
// list is not empty afterwards. If pieces were 10 long and the last separator stood at 7, the
// first piece would be 0 to 6 and the next would start at 8.
void BodyText::cut()
{
    const int n = int(text_.size());
    int start = 0;
    for (;;) {
        if (n - start <= kPieceChars) {
            pieces_.push_back(Piece{start, n - start});
            return;
        }
        // More than kPieceChars characters remain here, so the windows of kPieceChars + 1 below
        // stay inside the text.
        const int end = start + kPieceChars;
        // Whole lines while they fit; the line separator between two pieces belongs to neither
        // (each piece's layout would draw an empty line for it).
        const qsizetype found = QStringView(text_).sliced(start, kPieceChars + 1).lastIndexOf(QChar::LineSeparator);
        const int sep = found < 0 ? -1 : start + int(found);
        if (sep >= start) {
            pieces_.push_back(Piece{start, sep - start});
            start = sep + 1;
            continue;
        }
        // One long line: cut at its last break opportunity in the second half of the window,
        // else between two characters (a word without breaks). The window takes the character
        // after its end, so that the end itself can be found an opportunity.
        QTextBoundaryFinder lineBreaks(QTextBoundaryFinder::Line, text_.constData() + start, kPieceChars + 1);
        lineBreaks.setPosition(kPieceChars);
        qsizetype at = lineBreaks.isAtBoundary() ? kPieceChars : lineBreaks.toPreviousBoundary();
        // The finder gives -1 when it has no earlier boundary; the comparison rejects that as well
        // as a break so early that the piece would be short.
        int cutAt = at > kPieceChars / 2 ? start + int(at) : int(characterBoundaryBefore(text_, end));
        // Each round has to move start forward, or the loop would not end.
        if (cutAt <= start)
            cutAt = end;
        pieces_.push_back(Piece{start, cutAt - start});
        start = cutAt;
    }
}

// Builds the piece's layout, stores it in the piece and returns the natural width of its widest
// line. It leaves height and measured to the callers.
qreal BodyText::layOutPiece(const Piece& piece) const
{
    auto layout = std::make_unique<QTextLayout>(text_.mid(piece.start, piece.length), style_.font);
    // The layout is kept for painting: without the cache it drops its shaped glyphs at
    // endLayout() and every paint shapes the text again (colour emoji cost the most).
    layout->setCacheEnabled(true);
    QTextOption option(style_.align);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout->setTextOption(option);
    const int end = piece.start + piece.length;
    QList<QTextLayout::FormatRange> mine;
    for (const auto& f : formats_) {
        if (f.start >= end)
            break;
        // Clips the range to the piece and counts it from the piece's start: a range from 95 to
        // 110 in a piece starting at 100 becomes start 0, length 10.
        const int from = std::max(f.start, piece.start);
        const int to = std::min(f.start + f.length, end);
        if (to <= from)
            continue;
        QTextLayout::FormatRange g = f;
        g.start = from - piece.start;
        g.length = to - from;
        mine.push_back(g);
    }
    layout->setFormats(mine);
    layout->beginLayout();
    qreal y = 0;
    qreal widest = 0;
    for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
        line.setLineWidth(width_);
        line.setPosition(QPointF(0, y + (style_.lineHeight - line.height()) / 2));
        widest = std::max(widest, line.naturalTextWidth());
        y += style_.lineHeight;
    }
    layout->endLayout();
    piece.layout = std::move(layout);
    piece.used = ++tick_;
    return widest;
}

const QTextLayout& BodyText::layoutOf(const Piece& piece) const
{
    if (!piece.layout)
        layOutPiece(piece); // the same lines as when it was measured
    piece.used = ++tick_;
    return *piece.layout;
}

// Drops layouts until kKeptPieces remain, the one with the lowest used tick first. Heights and
// measured flags stay, so nothing moves and layoutOf() can restore a dropped piece.
void BodyText::keepFew() const
{
    if (!pieced())
        return;
    int kept = 0;
    for (const Piece& pc : pieces_)
        kept += pc.layout ? 1 : 0;
    while (kept > kKeptPieces) {
        const Piece* oldest = nullptr;
        for (const Piece& pc : pieces_)
            if (pc.layout && (!oldest || pc.used < oldest->used))
                oldest = &pc;
        oldest->layout.reset();
        --kept;
    }
}

void BodyText::placePieces()
{
    qreal y = 0;
    for (Piece& pc : pieces_) {
        pc.top = y;
        y += pc.height;
    }
    height_ = y;
}

// Measures the unmeasured pieces between top and bottom and returns how much the height changed,
// in total and for pieces starting at or below split. A piece guessed at 200 and measured at 260
// adds 60; a guess that was too high gives a negative change.
BodyText::Growth BodyText::layOut(qreal top, qreal bottom, qreal split)
{
    Growth g;
    for (Piece& pc : pieces_) {
        if (pc.top >= bottom)
            break;
        if (pc.measured || pc.top + pc.height <= top)
            continue;
        const qreal before = pc.height;
        widest_ = std::max(widest_, layOutPiece(pc));
        pc.height = std::max(1, pc.layout->lineCount()) * style_.lineHeight;
        pc.measured = true;
        --guessed_;
        ++g.pieces;
        g.total += pc.height - before;
        if (pc.top >= split)
            g.below += pc.height - before;
    }
    if (g.pieces == 0)
        return g;
    // The tops are moved only after the loop, so top, bottom and split are all compared with the
    // positions from before the call.
    placePieces();
    keepFew();
    return g;
}

void BodyText::draw(QPainter& p, const QPointF& origin, const QList<QTextLayout::FormatRange>& selections,
                    const std::optional<QRectF>& visible) const
{
    // Before drawing: what this draw lays out again is kept at least until the next one.
    keepFew();
    // Collects the pieces this call paints; drawnLines() reports the lines of the last draw from
    // it.
    drawn_.clear();
    QRectF shown;
    // The visible rectangle is given in transformed coordinates and is mapped back to those of
    // origin and the pieces.
    if (visible)
        shown = p.worldTransform().inverted().mapRect(*visible);
    for (int i = 0; i < int(pieces_.size()); ++i) {
        const Piece& pc = pieces_[std::size_t(i)];
        // A piece whose height is still a guess is left blank, so layOut() has to cover the
        // visible range before drawing.
        if (!pc.measured)
            continue;
        const qreal top = origin.y() + pc.top;
        if (visible && (top + pc.height <= shown.top() || top >= shown.bottom()))
            continue;
        const int end = pc.start + pc.length;
        QList<QTextLayout::FormatRange> mine;
        // Selections may come in any order, so each one is tested, without the early stop that the
        // sorted formats allow.
        for (const auto& s : selections) {
            const int from = std::max(s.start, pc.start);
            const int to = std::min(s.start + s.length, end);
            if (to <= from)
                continue;
            QTextLayout::FormatRange g = s;
            g.start = from - pc.start;
            g.length = to - from;
            mine.push_back(g);
        }
        layoutOf(pc).draw(&p, QPointF(origin.x(), top), mine, visible ? shown : QRectF());
        drawn_.push_back(i);
    }
}

// Finds the last piece whose top is not below the point and returns a position in the whole text.
// A point above the body uses its first line and one beneath it the last line; a piece not yet
// measured gives its start.
int BodyText::cursorAt(const QPointF& pos) const
{
    if (pieces_.empty())
        return 0;
    auto it =
        std::upper_bound(pieces_.begin(), pieces_.end(), pos.y(), [](qreal y, const Piece& pc) { return y < pc.top; });
    const Piece& pc = it == pieces_.begin() ? pieces_.front() : *std::prev(it);
    if (!pc.measured)
        return pc.start;
    const QTextLayout& layout = layoutOf(pc);
    const int n = layout.lineCount();
    const qreal y = pos.y() - pc.top;
    for (int i = 0; i < n; ++i) {
        if (y < (i + 1) * style_.lineHeight || i == n - 1)
            return pc.start + layout.lineAt(i).xToCursor(pos.x());
    }
    return pc.start;
}

QStringList BodyText::drawnLines() const
{
    QStringList lines;
    for (const int i : drawn_) {
        const Piece& pc = pieces_[std::size_t(i)];
        // A layout dropped since the draw is built again here, with the same width and formats, so
        // its lines are the same.
        const QTextLayout& layout = layoutOf(pc);
        for (int n = 0; n < layout.lineCount(); ++n) {
            const QTextLine line = layout.lineAt(n);
            lines.push_back(text_.mid(pc.start + line.textStart(), line.textLength()));
        }
    }
    return lines;
}

} // namespace nalvo::chatview_detail
