#pragma once

// The geometry of one row of the message list: what kind of row a message gets, whose it is,
// and where its avatar, name, bubble, quote, body, status and link lie. One function measures
// a row; the list calls it with real text layout for the rows near the viewport and with the
// text's lines guessed from its characters for the others, so the two heights come from the
// same rules and differ only where text is broken into lines.

#include "data/models/message.h"
#include "features/chat/view/body_text.h"

#include <QFont>
#include <QPainterPath>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QTextLayout>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace nalvo::chatview_detail {

enum class RowKind { notice, text, image, sticker, video, file, audio };
enum class HitKind { avatar, quote, image, video, file, audio, resend, reAdd, text };

inline bool imageLike(RowKind k)
{
    return k == RowKind::image || k == RowKind::sticker;
}
inline bool mediaKind(RowKind k)
{
    return k != RowKind::text && k != RowKind::notice;
}
// "notice", "text", "image", "sticker", "video", "file" or "audio".
QString rowKindName(RowKind k);

// The viewer is known and sent the message: the rule of the recall line, which says "你撤回"
// only then. A message flagged as one's own while the viewer's id is unknown is not called so.
bool sentByViewer(const Message& message, const QString& viewerId);
// The message is one's own: sent by the viewer, or flagged so by whoever made it (a message
// being sent carries the flag before any id is compared). Decides the side, the own avatar and
// the status mark.
bool isOwnMessage(const Message& message, const QString& viewerId);

// A recall's or a system message's line.
QString noticeText(const Message& message, const QString& viewerId);
bool isNotice(const Message& message);
// The quote block's text line: the quoted text (or "原消息尚未加载") on one line, every run of
// white space one blank, as shown (bounded, direction controls as marks).
QString quotedLine(const Message& message);
// A line of the quote block as drawn in a quote rect of quoteWidth: cut with "…" only when it
// does not fit the room the layout gave it (the layout measures in fractions of a pixel).
QString quoteLineShown(const QFont& font, const QString& line, qreal quoteWidth);

// A text layout breaks lines only at QChar::LineSeparator and draws a "\n" as nothing: every
// typed or pasted line break ("\n", "\r\n", a lone "\r") becomes one separator. Links and the
// selection are offsets into this text; a copy turns the separators back into "\n".
QString withLineBreaks(QString text);
bool isLineBreak(QChar c);

// The theme's fonts, made once per size and weight (painting asks for them on every row).
const QFont& rowFont(int px, QFont::Weight weight = QFont::Normal);
// A file bubble's name is 13.5 px, between two whole pixel sizes: given in points at the
// 96 dots per inch that logical pixels are laid out with.
const QFont& fileNameFont();

// What a row's geometry depends on; a change of any of it needs a new layout.
struct RowInput {
    const Message& message; // as shown (a reply with its quote filled in)
    QString viewerId; // the signed-in user's id, empty when unknown
    bool isGroup = false;
    bool showTime = false;
    int maxWidth = 0; // the widest a bubble may be
    int noticeWidth = 0; // the width notices wrap at
    std::optional<double> aspect; // an image's width ÷ height, once known
};

// How text is measured: laid out into lines, or guessed from its characters (for a row's height
// before it comes near; single lines are not measured then, as no height depends on them).
enum class Measure { exact, estimate };

struct RowLayout {
    RowKind kind = RowKind::text;
    bool mine = false;
    bool inBubble = false;
    bool uploading = false;
    int height = 0; // the whole row, its separator included
    qreal blockWidth = 0;
    qreal blockTop = 0; // below the row's top: separator and padding
    // In block coordinates.
    QRectF avatar, name, bubble, quote, body, status, link;
    QPainterPath bubblePath;
    QString statusText;
    bool statusError = false;
    bool statusSpinner = false;
    QString linkText; // "重发" / "重新添加好友"
    HitKind linkKind = HitKind::resend;
    std::unique_ptr<BodyText> text; // text bodies and notices
    QPointF textOrigin; // block coordinates (text bodies)
    std::vector<std::pair<int, int>> links;
    QString fileName;
    QStringList fileNameLines; // as drawn: at most two, the last one cut
    std::vector<std::pair<QRectF, HitKind>> hits;
};

// The one measure of a row. With Measure::estimate only the height is meant to be read.
// kept: the row's text as an earlier exact measure of the same input made it (its pieces laid
// out since); the row is measured around it instead of a new one.
RowLayout measureRow(const RowInput& input, Measure measure, std::unique_ptr<BodyText> kept = {});

// Lays out the pieces of a row's long text that meet [top, bottom) of the row (row coordinates,
// the row's own top at 0) and measures the row again around them. Returns whether any piece was
// laid out; *grownBelow gets what grew below split (row coordinates).
bool layOutTextNear(RowLayout& row, const RowInput& input, qreal top, qreal bottom, qreal split, qreal* grownBelow);

} // namespace nalvo::chatview_detail
