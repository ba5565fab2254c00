#include "features/chat/view/message_row_layout.h"

#include "core/theme/chat_list_metrics.h"
#include "core/theme/emoji_text.h"
#include "features/chat/view/chat_bubbles.h"
#include "features/chat/view/chat_text.h"
#include "widgets/outside_text.h"

#include <QFontMetricsF>
#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace nalvo::chatview_detail {

using M = ChatListMetrics;

namespace {

const QRegularExpression& linkPattern()
{
    static const QRegularExpression re(QStringLiteral(R"(https?://[^\s<>"'，。！？、）】]+)"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re;
}

RowKind kindOf(const Message& m)
{
    const bool hasMedia = (m.mediaUrl && !m.mediaUrl->isEmpty()) || (m.localBytes && !m.localBytes->isEmpty());
    switch (m.type) {
    case MessageType::image:
        return hasMedia ? RowKind::image : RowKind::text;
    case MessageType::sticker:
        return hasMedia ? RowKind::sticker : RowKind::text;
    case MessageType::video:
        return RowKind::video;
    case MessageType::voice:
        return RowKind::audio;
    case MessageType::file:
        return RowKind::file;
    default:
        return RowKind::text;
    }
}

void measureNotice(RowLayout& r, const RowInput& in, Measure measure, int sep, std::unique_ptr<BodyText> kept)
{
    // A notice wraps over the list's width, as many lines as its text needs.
    r.kind = RowKind::notice;
    r.mine = false;
    r.blockTop = sep + M::noticePadding;
    const int width = std::max(M::noticeMinWidth, in.noticeWidth);
    const QString line = noticeText(in.message, in.viewerId);
    qreal height = M::noticeLine;
    if (measure == Measure::exact) {
        r.text = kept ? std::move(kept)
                      : std::make_unique<BodyText>(shownBodyText(line), width,
                                                   BodyText::Style{rowFont(M::noticeFont), qreal(M::noticeLine),
                                                                   Qt::AlignHCenter, M::noticeGuess});
        height = std::max<qreal>(r.text->height(), M::noticeLine);
    } else {
        height = estimateLines(line, width, M::noticeGuess) * M::noticeLine;
    }
    r.height = sep + M::noticePadding + int(std::ceil(height)) + M::noticePadding;
}

// A text body: its shown text, links underlined (in the accent colour on other people's
// bubbles), in pieces.
std::unique_ptr<BodyText> textBody(const Message& m, bool mine, qreal width, std::vector<std::pair<int, int>>& links)
{
    const QString text = shownBodyText(bodyText(m));
    // Emoji sequences in the emoji font, so that each is one picture.
    QList<QTextLayout::FormatRange> formats = emojiFormats(text);
    // Matched where the breaks are "\n" (the same offsets): the pattern stops at ASCII white
    // space only.
    QString plain = text;
    plain.replace(QChar::LineSeparator, QLatin1Char('\n'));
    auto it = linkPattern().globalMatch(plain);
    while (it.hasNext()) {
        const auto match = it.next();
        links.emplace_back(int(match.capturedStart()), int(match.capturedLength()));
        QTextLayout::FormatRange f;
        f.start = int(match.capturedStart());
        f.length = int(match.capturedLength());
        f.format.setFontUnderline(true);
        if (!mine)
            f.format.setForeground(QColor::fromRgba(kAccent));
        formats.push_back(f);
    }
    auto body = std::make_unique<BodyText>(
        text, width, BodyText::Style{rowFont(M::textFont), M::textLine, Qt::Alignment(), M::textGuess},
        std::move(formats));
    body->setLinks(links);
    return body;
}

// Where a row's text lies in the row.
qreal textTopInRow(const RowLayout& r)
{
    return r.kind == RowKind::notice ? r.blockTop : r.blockTop + r.textOrigin.y();
}

} // namespace

QString rowKindName(RowKind k)
{
    switch (k) {
    case RowKind::notice:
        return QStringLiteral("notice");
    case RowKind::text:
        return QStringLiteral("text");
    case RowKind::image:
        return QStringLiteral("image");
    case RowKind::sticker:
        return QStringLiteral("sticker");
    case RowKind::video:
        return QStringLiteral("video");
    case RowKind::file:
        return QStringLiteral("file");
    case RowKind::audio:
        return QStringLiteral("audio");
    }
    return QStringLiteral("text");
}

bool sentByViewer(const Message& message, const QString& viewerId)
{
    return !viewerId.isEmpty() && viewerId == message.senderId;
}

bool isOwnMessage(const Message& message, const QString& viewerId)
{
    return sentByViewer(message, viewerId) || message.isMine;
}

QString noticeText(const Message& m, const QString& viewerId)
{
    if (!m.isRevoked)
        return m.content;
    return sentByViewer(m, viewerId) ? QStringLiteral("你撤回了一条消息") : QStringLiteral("对方撤回了一条消息");
}

bool isNotice(const Message& m)
{
    return m.isRevoked || isServiceNotice(m.type, m.senderId);
}

QString quoteLineShown(const QFont& font, const QString& line, qreal quoteWidth)
{
    const qreal room = quoteWidth - M::quoteBar - 2 * M::quoteTextInset;
    // Up to the next whole pixel: the block was made as wide as the line's exact advance, which
    // the whole pixels of the elision would cut short by a fraction.
    return elidedOneLine(QFontMetrics(font), line, int(std::ceil(room - 1e-6)));
}

QString quotedLine(const Message& m)
{
    if (!m.replyContent)
        return QStringLiteral("原消息尚未加载");
    // Read no more than a line can show: white space collapses, so a little more than that.
    const QStringView quoted = QStringView(*m.replyContent).first(std::min(m.replyContent->size(), 4 * kOneLineChars));
    return outsideText(quoted.toString().simplified());
}

QString withLineBreaks(QString text)
{
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    for (QChar& c : text)
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar::ParagraphSeparator)
            c = QChar::LineSeparator;
    return text;
}

bool isLineBreak(QChar c)
{
    return c == QChar::LineSeparator || c == QLatin1Char('\n') || c == QLatin1Char('\r')
        || c == QChar::ParagraphSeparator;
}

const QFont& rowFont(int px, QFont::Weight w)
{
    static QHash<quint64, QFont> fonts;
    const quint64 key = (quint64(px) << 32) | quint64(w);
    auto it = fonts.find(key);
    if (it == fonts.end())
        it = fonts.insert(key, themeFont(px, w));
    return *it;
}

const QFont& fileNameFont()
{
    static const QFont font = [] {
        QFont f = themeFont(int(M::fileNamePx), QFont::Medium);
        f.setPointSizeF(M::fileNamePx * 72.0 / 96.0);
        return f;
    }();
    return font;
}

namespace {

// Single lines are measured only for the real layout: no height depends on their width (a
// file's name, the one that could, is taken as one line in the estimate). What is measured is
// what is drawn: one bounded line.
qreal lineAdvance(bool exact, const QFont& font, const QString& s)
{
    return exact ? QFontMetricsF(font).horizontalAdvance(outsideText(s)) : 0.0;
}

// A text body: in the estimate its guessed lines, else its laid-out text (the kept one when given).
QSizeF measureTextBody(RowLayout& r, const Message& m, bool exact, qreal innerMax, std::unique_ptr<BodyText> kept)
{
    if (!exact)
        return QSizeF(0, estimateLines(bodyText(m), innerMax, M::textGuess) * M::textLine);
    if (kept) {
        r.text = std::move(kept);
        r.links = r.text->links();
    } else {
        r.text = textBody(m, r.mine, innerMax, r.links);
    }
    return QSizeF(std::ceil(std::min(r.text->naturalWidth(), innerMax)),
                  std::max<qreal>(r.text->height(), M::textLine));
}

// The name's lines as drawn: wrapped at the width beside the icon, the last cut.
QStringList fileNameLinesAt(const QString& fileName, qreal width)
{
    QTextLayout name(fileName, fileNameFont());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    name.setTextOption(option);
    name.beginLayout();
    for (int n = 0; n < M::fileNameLines; ++n) {
        QTextLine line = name.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
    }
    name.endLayout();
    QStringList parts;
    const int lines = name.lineCount();
    for (int n = 0; n < lines; ++n) {
        const QTextLine line = name.lineAt(n);
        QString part = fileName.mid(line.textStart(), line.textLength());
        if (n == lines - 1 && line.textStart() + line.textLength() < fileName.size())
            part = elidedOneLine(QFontMetrics(fileNameFont()), fileName.mid(line.textStart()), int(width));
        parts.push_back(part);
    }
    return parts;
}

// A file card: the icon tile beside the name (one or two lines) and the status line.
QSizeF measureFileBody(RowLayout& r, const Message& m, bool exact)
{
    // A peer's file name: one line of inert text, so "x\u202E.exe" shows what it is.
    const qreal around = M::filePad + M::fileIconTile + M::fileTextGap + M::filePadRight;
    qreal nameW = 0;
    if (exact) {
        r.fileName = m.content.isEmpty() ? QStringLiteral("文件") : outsideText(m.content);
        nameW = lineAdvance(exact, fileNameFont(), r.fileName);
    }
    const qreal w = std::clamp(around + nameW, qreal(M::fileMinWidth), qreal(M::fileMaxWidth));
    const qreal nameH = (nameW > w - around) ? M::fileNameLines * M::fileNameLine : M::fileNameLine;
    if (exact)
        r.fileNameLines = fileNameLinesAt(r.fileName, w - around);
    return {w, std::max<qreal>(M::fileIconTile, nameH + M::fileStatusGap + M::fileStatusLine) + M::fileVerticalPad};
}

// A voice card: as wide as its longer label, one fixed height.
QSizeF measureVoiceBody(bool exact)
{
    const qreal label = std::max(lineAdvance(exact, rowFont(M::textFont), QStringLiteral("语音消息")),
                                 lineAdvance(exact, rowFont(M::statusFont), QStringLiteral("打开这段声音")));
    const qreal w =
        std::min<qreal>(M::voiceMaxWidth, M::voicePad + M::voiceIcon + M::voiceTextGap + label + M::voicePadRight);
    return {w, qreal(M::voiceHeight)};
}

// An image, a sticker or a video: a size of its own, whatever the mode.
QSizeF measureMediaBody(const RowInput& in, RowKind kind)
{
    if (kind == RowKind::video)
        return {qreal(M::videoWidth), qreal(M::videoHeight)};
    return displaySize(in.aspect, kind == RowKind::sticker);
}

// The body's own size.
QSizeF measureBody(RowLayout& r, const RowInput& in, bool exact, qreal innerMax, std::unique_ptr<BodyText> kept)
{
    switch (r.kind) {
    case RowKind::text:
        return measureTextBody(r, in.message, exact, innerMax, std::move(kept));
    case RowKind::image:
    case RowKind::sticker:
    case RowKind::video:
        return measureMediaBody(in, r.kind);
    case RowKind::file:
        return measureFileBody(r, in.message, exact);
    case RowKind::audio:
        return measureVoiceBody(exact);
    case RowKind::notice:
        break;
    }
    return {};
}

// The framed body: a bubble with the quote block for text and for replies; other bodies stand
// as they are.
struct Frame {
    QSizeF size;
    qreal quoteHeight = 0;
};

Frame measureFrame(const RowLayout& r, const Message& m, bool exact, bool replying, QSizeF body, qreal innerMax)
{
    if (!r.inBubble)
        return {body, 0};
    qreal contentW = body.width();
    qreal quoteH = 0;
    if (replying) {
        const bool hasName = nonBlank(m.replySenderName).has_value();
        quoteH = M::quotePadY + (hasName ? M::quoteLine + M::quoteNameGap : 0) + M::quoteLine + M::quotePadY;
        if (exact) {
            const qreal natural =
                std::max(hasName ? lineAdvance(exact, rowFont(M::quoteFont, QFont::DemiBold), *m.replySenderName) : 0.0,
                         lineAdvance(exact, rowFont(M::quoteFont), quotedLine(m)))
                + M::quoteBar + 2 * M::quoteTextInset;
            contentW = std::max(contentW, std::min(natural, innerMax));
        }
    }
    return {QSizeF(contentW + 2 * M::bubblePadX + M::bubbleTail,
                   body.height() + (replying ? quoteH + M::quoteGap : 0) + 2 * M::bubblePadY),
            quoteH};
}

// What a failed own message offers: adding the friend again, or sending again.
void failureLink(RowLayout& r, const RowInput& in)
{
    const Message& m = in.message;
    const QString code = m.failCode.value_or(QString());
    if (!in.isGroup
        && (code == QLatin1String("DELETED_BY_OTHER") || code == QLatin1String("FRIEND_VERIFICATION_REQUIRED"))) {
        r.linkText = QStringLiteral("重新添加好友");
        r.linkKind = HitKind::reAdd;
    } else if (m.type == MessageType::text || m.type == MessageType::image || m.type == MessageType::video
               || m.type == MessageType::file) {
        // Every kind the user sends goes again: an attachment is uploaded again.
        r.linkText = QStringLiteral("重发");
        r.linkKind = HitKind::resend;
    }
}

// The status under the body (own messages). An image or a file shows its upload on its body:
// under it stands the read mark, as under a sent one.
QSizeF measureStatus(RowLayout& r, const RowInput& in, bool exact)
{
    const Message& m = in.message;
    if (!r.mine)
        return {};
    if (m.sendStatus == SendStatus::sending && !imageLike(r.kind) && r.kind != RowKind::file) {
        r.statusSpinner = true;
        return {qreal(M::statusSpinner), qreal(M::statusSpinner)};
    }
    if (m.sendStatus == SendStatus::failed) {
        const auto reason = nonBlank(m.failReason);
        r.statusText = reason.value_or(QStringLiteral("发送失败"));
        r.statusError = true;
        qreal w = std::min<qreal>(M::statusMaxWidth,
                                  M::statusTextIndent + lineAdvance(exact, rowFont(M::statusFont), r.statusText));
        qreal h = M::statusLine;
        failureLink(r, in);
        if (!r.linkText.isEmpty()) {
            w = std::max(w, lineAdvance(exact, rowFont(M::statusFont, QFont::DemiBold), r.linkText));
            h += M::statusLine;
        }
        return {w, h};
    }
    if (!in.isGroup) {
        r.statusText = m.isRead ? QStringLiteral("已读") : QStringLiteral("未读");
        return {lineAdvance(exact, rowFont(M::statusFont), r.statusText), qreal(M::statusLine)};
    }
    return {};
}

HitKind bodyHit(RowKind kind)
{
    switch (kind) {
    case RowKind::image:
    case RowKind::sticker:
        return HitKind::image;
    case RowKind::video:
        return HitKind::video;
    case RowKind::file:
        return HitKind::file;
    case RowKind::audio:
        return HitKind::audio;
    case RowKind::text:
    case RowKind::notice:
        break;
    }
    return HitKind::text;
}

// Where the parts stand in the block (avatar, name, bubble, quote, body, status, link) and
// what each hit is, in the order they are tried.
void placeBlock(RowLayout& r, const RowInput& in, bool replying, QSizeF body, const Frame& frame, QSizeF status,
                bool showName)
{
    const int gap = mediaKind(r.kind) ? M::gapMedia : M::gapText;
    const QSizeF framed = frame.size;
    const qreal nameH = showName ? M::nameHeight : 0;
    const qreal colW = std::max(framed.width(), status.width());
    r.blockWidth = M::avatar + gap + colW;
    const qreal colX = r.mine ? 0 : M::avatar + gap;
    r.avatar = r.mine ? QRectF(colW + gap, 0, M::avatar, M::avatar) : QRectF(0, 0, M::avatar, M::avatar);
    if (showName)
        r.name = QRectF(colX, 0, in.maxWidth, M::nameLine);
    const qreal fx = r.mine ? colX + colW - framed.width() : colX;
    r.bubble = QRectF(fx, nameH, framed.width(), framed.height());
    if (r.inBubble) {
        const qreal innerX = fx + (r.mine ? M::bubblePadX : M::bubblePadX + M::bubbleTail);
        const qreal innerW = framed.width() - 2 * M::bubblePadX - M::bubbleTail;
        qreal y = nameH + M::bubblePadY;
        if (replying) {
            r.quote = QRectF(innerX, y, innerW, frame.quoteHeight);
            y += frame.quoteHeight + M::quoteGap;
        }
        r.body = QRectF(innerX, y, body.width(), body.height());
        r.bubblePath =
            BubbleShape{r.mine, r.mine ? 0.0 : M::bubbleBorder, M::bubbleTail, M::bubbleRadius}.outline(r.bubble);
    } else {
        r.body = r.bubble;
    }
    if (r.kind == RowKind::text)
        r.textOrigin = r.body.topLeft();
    if (status.height() > 0) {
        const qreal sy = nameH + framed.height() + M::statusGap;
        const qreal sx = r.mine ? colX + colW - status.width() : colX;
        r.status = QRectF(sx, sy, status.width(), status.height());
        if (!r.linkText.isEmpty()) {
            const qreal lw = lineAdvance(true, rowFont(M::statusFont, QFont::DemiBold), r.linkText);
            r.link = QRectF(r.mine ? colX + colW - lw : colX, sy + M::statusLine, lw, M::statusLine);
            r.hits.emplace_back(r.link, r.linkKind);
        }
    }
    r.hits.emplace_back(r.avatar, HitKind::avatar);
    if (!r.quote.isNull())
        r.hits.emplace_back(r.quote, HitKind::quote);
    if (r.kind != RowKind::notice)
        r.hits.emplace_back(r.body, bodyHit(r.kind));
}

} // namespace

RowLayout measureRow(const RowInput& in, Measure measure, std::unique_ptr<BodyText> kept)
{
    RowLayout r;
    const Message& m = in.message;
    const bool exact = measure == Measure::exact;
    const int sep = in.showTime ? M::separatorHeight : 0;
    if (isNotice(m)) {
        measureNotice(r, in, measure, sep, std::move(kept));
        return r;
    }
    r.mine = isOwnMessage(m, in.viewerId);
    r.uploading = r.mine && m.sendStatus == SendStatus::sending;
    r.kind = kindOf(m);
    r.blockTop = sep + M::rowPadding;
    const bool replying = m.replyToId && !m.replyToId->isEmpty();
    r.inBubble = r.kind == RowKind::text || replying;
    const qreal innerMax = in.maxWidth - 2 * M::bubblePadX - M::bubbleTail;

    const QSizeF body = measureBody(r, in, exact, innerMax, std::move(kept));
    const Frame frame = measureFrame(r, m, exact, replying, body, innerMax);
    const QSizeF status = measureStatus(r, in, exact);

    const bool showName = in.isGroup && !r.mine;
    const qreal nameH = showName ? M::nameHeight : 0;
    const qreal colH = nameH + frame.size.height() + (status.height() > 0 ? M::statusGap + status.height() : 0);
    r.height = sep + M::rowPadding + int(std::ceil(std::max<qreal>(M::avatar, colH))) + M::rowPadding;
    if (exact)
        placeBlock(r, in, replying, body, frame, status, showName);
    return r;
}

bool layOutTextNear(RowLayout& r, const RowInput& in, qreal top, qreal bottom, qreal split, qreal* grownBelow)
{
    if (grownBelow)
        *grownBelow = 0;
    if (!r.text || r.text->complete())
        return false;
    const qreal at = textTopInRow(r);
    const BodyText::Growth g = r.text->layOut(top - at, bottom - at, split - at);
    if (g.pieces == 0)
        return false;
    const int before = r.height;
    if (g.total != 0)
        r = measureRow(in, Measure::exact, std::move(r.text));
    // The row's own rounding lies at its bottom: below any split inside it.
    if (grownBelow)
        *grownBelow = g.below + ((r.height - before) - g.total);
    return true;
}

} // namespace nalvo::chatview_detail
