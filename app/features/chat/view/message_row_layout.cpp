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

// Lays text out in lines of width, lineHeight apart; returns the widest line.
qreal breakIntoLines(QTextLayout& layout, qreal width, qreal lineHeight)
{
    layout.beginLayout();
    qreal y = 0;
    qreal widest = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y + (lineHeight - line.height()) / 2));
        widest = std::max(widest, line.naturalTextWidth());
        y += lineHeight;
    }
    layout.endLayout();
    return widest;
}

// The lines text would take at width, guessed from its characters; "\r\n" is one break, as
// withLineBreaks makes it. Reads the text in place: it runs over every row of a long chat.
int guessLines(const QString& text, qreal width, const ChatListMetrics::GlyphGuess& guess)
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
        const qreal w = c.unicode() >= 0x2E80 ? guess.wide : (c.isSpace() ? guess.space : guess.other);
        if (x + w > width) {
            ++lines;
            x = 0;
        }
        x += w;
    }
    return lines;
}

std::unique_ptr<QTextLayout> wrappingLayout(const QString& text, const QFont& font, Qt::Alignment align = {})
{
    auto layout = std::make_unique<QTextLayout>(text, font);
    // The layout is kept for painting: without the cache it drops its shaped glyphs at
    // endLayout() and every paint shapes the text again (colour emoji cost the most).
    layout->setCacheEnabled(true);
    QTextOption option(align);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout->setTextOption(option);
    return layout;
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

QString quotedLine(const Message& m)
{
    return m.replyContent.value_or(QStringLiteral("原消息尚未加载")).simplified();
}

void measureNotice(RowLayout& r, const RowInput& in, Measure measure, int sep)
{
    // A notice wraps over the list's width, as many lines as its text needs.
    r.kind = RowKind::notice;
    r.mine = false;
    r.blockTop = sep + M::noticePadding;
    const int width = std::max(M::noticeMinWidth, in.noticeWidth);
    const QString line = noticeText(in.message, in.viewerId);
    int lines = 1;
    if (measure == Measure::exact) {
        r.text = wrappingLayout(withLineBreaks(line), rowFont(M::noticeFont), Qt::AlignHCenter);
        breakIntoLines(*r.text, width, M::noticeLine);
        lines = std::max(1, r.text->lineCount());
    } else {
        lines = guessLines(line, width, M::noticeGuess);
    }
    r.height = sep + M::noticePadding + lines * M::noticeLine + M::noticePadding;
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
    return m.isRevoked || m.type == MessageType::system;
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

RowLayout measureRow(const RowInput& in, Measure measure)
{
    RowLayout r;
    const Message& m = in.message;
    const bool exact = measure == Measure::exact;
    const int sep = in.showTime ? M::separatorHeight : 0;
    if (isNotice(m)) {
        measureNotice(r, in, measure, sep);
        return r;
    }
    // Single lines are measured only for the real layout: no height depends on their width
    // (a file's name, the one that could, is taken as one line in the estimate).
    auto advance = [exact](const QFont& f, const QString& s) {
        return exact ? QFontMetricsF(f).horizontalAdvance(s) : 0.0;
    };

    r.mine = isOwnMessage(m, in.viewerId);
    r.uploading = r.mine && m.sendStatus == SendStatus::sending;
    r.kind = kindOf(m);
    r.blockTop = sep + M::rowPadding;
    const bool replying = m.replyToId && !m.replyToId->isEmpty();
    r.inBubble = r.kind == RowKind::text || replying;
    const int gap = mediaKind(r.kind) ? M::gapMedia : M::gapText;
    const qreal innerMax = in.maxWidth - 2 * M::bubblePadX - M::bubbleTail;

    // The body's own size.
    QSizeF bodySize;
    switch (r.kind) {
    case RowKind::text: {
        if (!exact) {
            bodySize = QSizeF(0, guessLines(bodyText(m), innerMax, M::textGuess) * M::textLine);
            break;
        }
        const QString text = withLineBreaks(bodyText(m));
        r.text = wrappingLayout(text, rowFont(M::textFont));
        // Emoji sequences in the emoji font, so that each is one picture.
        QList<QTextLayout::FormatRange> formats = emojiFormats(text);
        // Matched where the breaks are "\n" (the same offsets): the pattern stops at ASCII
        // white space only.
        QString plain = text;
        plain.replace(QChar::LineSeparator, QLatin1Char('\n'));
        auto it = linkPattern().globalMatch(plain);
        while (it.hasNext()) {
            const auto match = it.next();
            r.links.emplace_back(int(match.capturedStart()), int(match.capturedLength()));
            QTextLayout::FormatRange f;
            f.start = int(match.capturedStart());
            f.length = int(match.capturedLength());
            f.format.setFontUnderline(true);
            if (!r.mine)
                f.format.setForeground(QColor::fromRgba(kAccent));
            formats.push_back(f);
        }
        r.text->setFormats(formats);
        const qreal widest = breakIntoLines(*r.text, innerMax, M::textLine);
        bodySize = QSizeF(std::ceil(std::min(widest, innerMax)),
                          std::max<qreal>(r.text->lineCount() * M::textLine, M::textLine));
        break;
    }
    case RowKind::image:
    case RowKind::sticker:
        bodySize = displaySize(in.aspect, r.kind == RowKind::sticker);
        break;
    case RowKind::video:
        bodySize = {qreal(M::videoWidth), qreal(M::videoHeight)};
        break;
    case RowKind::file: {
        // A peer's file name: one line of inert text, so "x\u202E.exe" shows what it is.
        const qreal around = M::filePad + M::fileIconTile + M::fileTextGap + M::filePadRight;
        qreal nameW = 0;
        if (exact) {
            r.fileName = m.content.isEmpty() ? QStringLiteral("文件") : outsideText(m.content);
            nameW = advance(fileNameFont(), r.fileName);
        }
        const qreal w = std::clamp(around + nameW, qreal(M::fileMinWidth), qreal(M::fileMaxWidth));
        const qreal nameH = (nameW > w - around) ? M::fileNameLines * M::fileNameLine : M::fileNameLine;
        bodySize = {
            w, std::max<qreal>(M::fileIconTile, nameH + M::fileStatusGap + M::fileStatusLine) + M::fileVerticalPad};
        if (exact) {
            // The name's lines as drawn: wrapped at the width beside the icon, the last cut.
            const qreal tw = w - around;
            QTextLayout name(r.fileName, fileNameFont());
            QTextOption option;
            option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
            name.setTextOption(option);
            name.beginLayout();
            for (int n = 0; n < M::fileNameLines; ++n) {
                QTextLine line = name.createLine();
                if (!line.isValid())
                    break;
                line.setLineWidth(tw);
            }
            name.endLayout();
            const int lines = name.lineCount();
            for (int n = 0; n < lines; ++n) {
                const QTextLine line = name.lineAt(n);
                QString part = r.fileName.mid(line.textStart(), line.textLength());
                if (n == lines - 1 && line.textStart() + line.textLength() < r.fileName.size())
                    part = elidedOneLine(QFontMetrics(fileNameFont()), r.fileName.mid(line.textStart()), int(tw));
                r.fileNameLines.push_back(part);
            }
        }
        break;
    }
    case RowKind::audio: {
        const qreal label = std::max(advance(rowFont(M::textFont), QStringLiteral("语音消息")),
                                     advance(rowFont(M::statusFont), QStringLiteral("打开这段声音")));
        const qreal w =
            std::min<qreal>(M::voiceMaxWidth, M::voicePad + M::voiceIcon + M::voiceTextGap + label + M::voicePadRight);
        bodySize = {w, qreal(M::voiceHeight)};
        break;
    }
    case RowKind::notice:
        break;
    }

    // The framed body: a bubble with the quote block for text and for replies.
    QSizeF framed = bodySize;
    qreal quoteH = 0;
    if (r.inBubble) {
        qreal contentW = bodySize.width();
        if (replying) {
            const bool hasName = nonBlank(m.replySenderName).has_value();
            quoteH = M::quotePadY + (hasName ? M::quoteLine + M::quoteNameGap : 0) + M::quoteLine + M::quotePadY;
            if (exact) {
                const qreal natural =
                    std::max(hasName ? advance(rowFont(M::quoteFont, QFont::DemiBold), *m.replySenderName) : 0.0,
                             advance(rowFont(M::quoteFont), quotedLine(m)))
                    + M::quoteBar + 2 * M::quoteTextInset;
                contentW = std::max(contentW, std::min(natural, innerMax));
            }
        }
        framed = QSizeF(contentW + 2 * M::bubblePadX + M::bubbleTail,
                        bodySize.height() + (replying ? quoteH + M::quoteGap : 0) + 2 * M::bubblePadY);
    }

    // The status under the body (own messages).
    // An image or a file shows its upload on its body: under it stands the read mark, as
    // under a sent one.
    qreal statusW = 0, statusH = 0;
    if (r.mine) {
        if (m.sendStatus == SendStatus::sending && !imageLike(r.kind) && r.kind != RowKind::file) {
            r.statusSpinner = true;
            statusW = M::statusSpinner;
            statusH = M::statusSpinner;
        } else if (m.sendStatus == SendStatus::failed) {
            const auto reason = nonBlank(m.failReason);
            r.statusText = reason.value_or(QStringLiteral("发送失败"));
            r.statusError = true;
            statusW =
                std::min<qreal>(M::statusMaxWidth, M::statusTextIndent + advance(rowFont(M::statusFont), r.statusText));
            statusH = M::statusLine;
            const QString code = m.failCode.value_or(QString());
            if (!in.isGroup
                && (code == QLatin1String("DELETED_BY_OTHER")
                    || code == QLatin1String("FRIEND_VERIFICATION_REQUIRED"))) {
                r.linkText = QStringLiteral("重新添加好友");
                r.linkKind = HitKind::reAdd;
            } else if (m.type == MessageType::text || m.type == MessageType::image || m.type == MessageType::video
                       || m.type == MessageType::file) {
                // Every kind the user sends goes again: an attachment is uploaded again.
                r.linkText = QStringLiteral("重发");
                r.linkKind = HitKind::resend;
            }
            if (!r.linkText.isEmpty()) {
                statusW = std::max(statusW, advance(rowFont(M::statusFont, QFont::DemiBold), r.linkText));
                statusH += M::statusLine;
            }
        } else if (!in.isGroup) {
            r.statusText = m.isRead ? QStringLiteral("已读") : QStringLiteral("未读");
            statusW = advance(rowFont(M::statusFont), r.statusText);
            statusH = M::statusLine;
        }
    }

    const bool showName = in.isGroup && !r.mine;
    const qreal nameH = showName ? M::nameHeight : 0;
    const qreal colW = std::max(framed.width(), statusW);
    const qreal colH = nameH + framed.height() + (statusH > 0 ? M::statusGap + statusH : 0);
    r.height = sep + M::rowPadding + int(std::ceil(std::max<qreal>(M::avatar, colH))) + M::rowPadding;
    if (!exact)
        return r;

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
            r.quote = QRectF(innerX, y, innerW, quoteH);
            y += quoteH + M::quoteGap;
        }
        r.body = QRectF(innerX, y, bodySize.width(), bodySize.height());
        r.bubblePath =
            BubbleShape{r.mine, r.mine ? 0.0 : M::bubbleBorder, M::bubbleTail, M::bubbleRadius}.outline(r.bubble);
    } else {
        r.body = r.bubble;
    }
    if (r.kind == RowKind::text)
        r.textOrigin = r.body.topLeft();
    if (statusH > 0) {
        const qreal sy = nameH + framed.height() + M::statusGap;
        const qreal sx = r.mine ? colX + colW - statusW : colX;
        r.status = QRectF(sx, sy, statusW, statusH);
        if (!r.linkText.isEmpty()) {
            const qreal lw = advance(rowFont(M::statusFont, QFont::DemiBold), r.linkText);
            r.link = QRectF(r.mine ? colX + colW - lw : colX, sy + M::statusLine, lw, M::statusLine);
            r.hits.emplace_back(r.link, r.linkKind);
        }
    }
    r.hits.emplace_back(r.avatar, HitKind::avatar);
    if (!r.quote.isNull())
        r.hits.emplace_back(r.quote, HitKind::quote);
    switch (r.kind) {
    case RowKind::image:
    case RowKind::sticker:
        r.hits.emplace_back(r.body, HitKind::image);
        break;
    case RowKind::video:
        r.hits.emplace_back(r.body, HitKind::video);
        break;
    case RowKind::file:
        r.hits.emplace_back(r.body, HitKind::file);
        break;
    case RowKind::audio:
        r.hits.emplace_back(r.body, HitKind::audio);
        break;
    case RowKind::text:
        r.hits.emplace_back(r.body, HitKind::text);
        break;
    case RowKind::notice:
        break;
    }
    return r;
}

int cursorAt(const QTextLayout& layout, const QPointF& pos)
{
    const int n = layout.lineCount();
    if (n == 0)
        return 0;
    for (int i = 0; i < n; ++i) {
        const QTextLine line = layout.lineAt(i);
        const qreal bottom = (i + 1) * M::textLine;
        if (pos.y() < bottom || i == n - 1)
            return line.xToCursor(pos.x());
    }
    return 0;
}

} // namespace nalvo::chatview_detail
