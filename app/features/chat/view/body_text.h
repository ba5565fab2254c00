#pragma once

// The text of a text bubble or a notice, laid out in pieces.
//
// A text a peer sends may be a megabyte, or one word of half a million letters. Laid out whole,
// a word without a break opportunity costs time quadratic in its length (Qt looks for the
// word's end again for every line), and a bubble of a few hundred thousand characters takes
// hundreds of milliseconds however it breaks. So:
// - a bubble shows at most kShownChars characters of its message (the cut falls between
//   characters and ends in "…"; the message menu's copy still takes the whole text);
// - the text is cut into pieces of at most kPieceChars, at line breaks where there are any,
//   else at a break opportunity, else between characters, and each piece is its own layout;
// - a short text is one piece, laid out at once, as a bubble always was; a longer one starts
//   with every piece's height guessed from its characters, and the list lays out only the
//   pieces near the viewport (layOut), so the work of a frame depends on what is on screen,
//   not on the text's length;
// - only a few pieces keep their shaped glyphs; the others keep their measured height and are
//   laid out again (the same lines) when they are drawn or hit again.
// Offsets (links, the selection, cursor positions) are offsets into text(), the whole shown
// text.

#include "core/theme/chat_list_metrics.h"

#include <QFont>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QTextLayout>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QPainter;

namespace nalvo::chatview_detail {

// The most characters (UTF-16 code units) of a message a bubble or a notice shows.
inline constexpr qsizetype kShownChars = 200'000;
// The most characters one piece holds.
inline constexpr int kPieceChars = 2000;
// Pieces that keep their layout (glyphs and lines) at once, per text.
inline constexpr int kKeptPieces = 12;

// The text as a bubble or notice shows it: at most limit characters of the message (cut between
// characters, "…" marking the cut), its direction controls as visible marks, every line break
// as a line separator (a text layout breaks lines only there).
QString shownBodyText(QStringView text, qsizetype limit = kShownChars);

// The lines text would take at width, guessed from its characters; "\r\n" is one break.
int guessLines(QStringView text, qreal width, const ChatListMetrics::GlyphGuess& guess);
// The most characters of one text a row's estimate reads.
inline constexpr qsizetype kEstimateReadChars = 4000;
// A row's estimate of the lines of what a bubble shows of text: guessLines up to
// kEstimateReadChars, past that the lines of the part read scaled by the shown length.
int estimateLines(QStringView text, qreal width, const ChatListMetrics::GlyphGuess& guess);

class BodyText {
public:
    struct Style {
        QFont font;
        qreal lineHeight = 0;
        Qt::Alignment align;
        ChatListMetrics::GlyphGuess guess{};
    };

    // shown: as shownBodyText makes it. formats: offsets into shown (the links).
    BodyText(QString shown, qreal width, Style style, QList<QTextLayout::FormatRange> formats = {});
    ~BodyText();
    BodyText(const BodyText&) = delete;
    BodyText& operator=(const BodyText&) = delete;

    const QString& text() const { return text_; }
    qreal width() const { return width_; }
    // One piece: laid out already, as a whole.
    bool pieced() const { return pieces_.size() > 1; }
    // Every piece has its measured height (no height is a guess any more).
    bool complete() const { return guessed_ == 0; }
    qreal height() const { return height_; }
    // The widest line; a text of several pieces takes the full width (its lines are not all
    // measured).
    qreal naturalWidth() const { return pieced() ? width_ : widest_; }
    int pieceCount() const { return int(pieces_.size()); }

    // What laying out pieces did: how many it laid out, how much the text grew, and how much
    // of that the pieces at or below the split grew.
    struct Growth {
        int pieces = 0;
        qreal total = 0;
        qreal below = 0;
    };
    // Lays out the pieces meeting [top, bottom) of the text's own coordinates whose height is
    // still guessed. Positions are those before the call.
    Growth layOut(qreal top, qreal bottom, qreal split = 0);

    // Ranges of text() that are links (offset, length), kept with the text.
    const std::vector<std::pair<int, int>>& links() const { return links_; }
    void setLinks(std::vector<std::pair<int, int>> links) { links_ = std::move(links); }

    // Draws at origin the pieces meeting visible (the painter's device coordinates; none: all).
    // selections: offsets into text(). Pieces whose height is still guessed are not drawn.
    void draw(QPainter& p, const QPointF& origin, const QList<QTextLayout::FormatRange>& selections = {},
              const std::optional<QRectF>& visible = std::nullopt) const;
    // The offset under a point of the text's own coordinates.
    int cursorAt(const QPointF& pos) const;
    // The lines the last draw drew (all lines of a text drawn whole), each as it is in text().
    QStringList drawnLines() const;

private:
    struct Piece {
        int start = 0;
        int length = 0;
        qreal top = 0;
        qreal height = 0;
        bool measured = false;
        mutable std::unique_ptr<QTextLayout> layout;
        mutable quint64 used = 0;
    };

    void cut();
    // Lays a piece out (again); returns its widest line.
    qreal layOutPiece(const Piece& piece) const;
    const QTextLayout& layoutOf(const Piece& piece) const;
    void keepFew() const;
    void placePieces();

    QString text_;
    qreal width_ = 0;
    Style style_;
    QList<QTextLayout::FormatRange> formats_;
    std::vector<Piece> pieces_;
    qreal height_ = 0;
    qreal widest_ = 0;
    int guessed_ = 0;
    std::vector<std::pair<int, int>> links_;
    mutable quint64 tick_ = 0;
    mutable std::vector<int> drawn_;
};

} // namespace nalvo::chatview_detail
