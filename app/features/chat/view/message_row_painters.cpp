/*
 * Paints the parts of a chat row from a finished RowLayout: the avatar, name, bubble, quote, body
 * and status line, and separately the time pill, highlight, selection mark and notice text.
 * paintBlock drives an ordinary message back to front and picks the body painter by row kind; the
 * layout's rectangles are in block coordinates, so it moves them by the block's origin first. Most
 * functions leave their pen, brush and font on the painter, so a step must set what it needs and
 * not count on what was there before. Animation is reported through ctx.turning, which is set
 * while painting and not cleared here.
 */
#include "features/chat/view/message_row_painters.h"

#include "core/theme/chat_list_metrics.h"
#include "core/theme/emoji_text.h"
#include "core/theme/theme.h"
#include "features/chat/view/chat_bubbles.h"
#include "features/chat/view/chat_text.h"
#include "widgets/contacts_colors.h"
#include "widgets/outside_text.h"

#include <QFontMetrics>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace nalvo::chatview_detail {

using M = ChatListMetrics;

namespace {

// Replaces the colour's alpha and does not multiply it, so a colour that is already translucent
// ends up at exactly the given alpha. The colour comes by value, so the theme's own stays as it
// was.
QColor withAlpha(QColor c, double alpha)
{
    c.setAlphaF(alpha);
    return c;
}

QColor textColor(const RowPaintContext& ctx, const RowLayout& row)
{
    return row.mine ? ctx.colors.mineText : ctx.colors.otherText;
}

// q is already in painter coordinates. On one's own row the block is a darker shade of the bubble;
// on another's it is the viewer's bubble colour at low strength, with a bar of the same colour at
// full strength.
void paintQuote(QPainter& p, const RowPaintContext& ctx, const RowLayout& row, const Message& m, const QRectF& q)
{
    const QColor fg = textColor(ctx, row);
    QColor bg = row.mine ? darken(ctx.colors.mineBubble, M::quoteDarkenMine) : ctx.colors.mineBubble;
    if (!row.mine)
        bg.setAlphaF(ctx.theme.isDark ? M::quoteTintDark : M::quoteTintLight);
    const QColor bar = row.mine ? withAlpha(fg, M::quoteBarAlphaMine) : ctx.colors.mineBubble;
    // The bar is a plain rectangle at the left edge; the rounded clip is what cuts its corners to
    // the block's shape. The clip must be gone before the text is drawn, hence the save and
    // restore around the two fills only.
    QPainterPath clip;
    clip.addRoundedRect(q, M::quoteRadius, M::quoteRadius);
    p.save();
    p.setClipPath(clip);
    p.fillRect(q, bg);
    p.fillRect(QRectF(q.left(), q.top(), M::quoteBar, q.height()), bar);
    p.restore();
    qreal y = q.top() + M::quotePadY;
    const qreal tx = q.left() + M::quoteBar + M::quoteTextInset;
    // The inset counts twice, once after the bar and once before the right edge.
    const qreal tw = q.width() - M::quoteBar - 2 * M::quoteTextInset;
    // Without a usable sender name y stays at the first line, and the quoted text moves up into
    // the name's place.
    if (const auto name = nonBlank(m.replySenderName)) {
        const QFont nf = rowFont(M::quoteFont, QFont::DemiBold);
        p.setFont(nf);
        p.setPen(fg);
        // The rectangle is one pixel wider than the computed room, which leaves slack for text
        // whose measured width is a fraction over it. The cutting itself goes by the whole quote
        // width, so both quote lines must pass q.width() and not tw.
        drawTextWithEmoji(p, QRectF(tx, y, tw + 1, M::quoteLine), Qt::AlignLeft | Qt::AlignVCenter,
                          quoteLineShown(nf, *name, q.width()));
        y += M::quoteLine + M::quoteNameGap;
    }
    const QFont qf = rowFont(M::quoteFont);
    p.setFont(qf);
    p.setPen(withAlpha(fg, M::quoteTextAlpha));
    const QString quoted = quotedLine(m);
    drawTextWithEmoji(p, QRectF(tx, y, tw + 1, M::quoteLine), Qt::AlignLeft | Qt::AlignVCenter,
                      quoteLineShown(qf, quoted, q.width()));
}

// Draws one of three states, the first that holds: spinner, error, plain text. A row flagged as
// both spinning and failed shows only the spinner, and the link is drawn only in the error state.
void paintStatus(QPainter& p, RowPaintContext& ctx, const RowLayout& row, const Message& m, const QPointF& o)
{
    const QRectF s = row.status.translated(o);
    if (row.statusSpinner) {
        paintSpinner(p, ctx, s.center(), M::statusSpinner, ctx.colors.mineBubble, M::statusSpinnerStroke, std::nullopt);
    } else if (row.statusError) {
        const QFont f = rowFont(M::statusFont);
        p.setFont(f);
        const QColor red = QColor::fromRgba(kDangerRed);
        paintChatMark(p, ChatMark::errorSign,
                      QRectF(s.left(), s.top() + M::statusIconTop, M::statusIcon, M::statusIcon), red);
        p.setPen(red);
        // The text starts after the error icon, and the same indent comes off the room it is cut
        // to. int() rounds that room down, so the cut text does not come out wider than its
        // rectangle.
        p.drawText(QRectF(s.left() + M::statusTextIndent, s.top(), s.width() - M::statusTextIndent, M::statusLine),
                   Qt::AlignLeft | Qt::AlignVCenter,
                   elidedOneLine(QFontMetrics(f), row.statusText, int(s.width() - M::statusTextIndent)));
        if (!row.linkText.isEmpty()) {
            QFont lf = rowFont(M::statusFont, QFont::DemiBold);
            lf.setUnderline(true);
            p.setFont(lf);
            p.setPen(QColor::fromRgba(kAccent));
            // The link has its own rectangle from the layout and does not follow the end of the
            // cut status text.
            p.drawText(row.link.translated(o), Qt::AlignLeft | Qt::AlignVCenter, row.linkText);
        }
    } else {
        p.setFont(rowFont(M::statusFont));
        // Read and unread differ by colour here; the wording comes ready from the layout.
        p.setPen(m.isRead ? ctx.colors.mineBubble : ctx.theme.neutral);
        p.drawText(s, Qt::AlignRight | Qt::AlignVCenter, row.statusText);
    }
}

// File and voice bodies stand on a tile of the bubble's colour.
void paintTile(QPainter& p, const RowPaintContext& ctx, const RowLayout& row, const QRectF& box)
{
    QPainterPath tile;
    tile.addRoundedRect(box.adjusted(M::tileInset, M::tileInset, -M::tileInset, -M::tileInset), M::tileRadius,
                        M::tileRadius);
    p.fillPath(tile, row.mine ? ctx.colors.mineBubble : ctx.colors.otherBubble);
    if (!row.mine) {
        p.setPen(QPen(QColor::fromRgba(M::otherBorderLight), M::tileBorder));
        // drawPath fills with the current brush as well as stroking; without this a brush left by
        // an earlier step would cover the tile.
        p.setBrush(Qt::NoBrush);
        p.drawPath(tile);
    }
}

QColor tileIconColor(const RowPaintContext& ctx, const RowLayout& row)
{
    return row.mine ? QColor(Qt::white) : darken(ctx.colors.mineBubble, M::quoteDarkenMine);
}

} // namespace

// Draws a ring of diameter d around c: a measured arc once progress is above zero, otherwise a
// turning one. The stroke is centred on the ring's edge, so the mark reaches width / 2 beyond d /
// 2 on every side.
void paintSpinner(QPainter& p, RowPaintContext& ctx, const QPointF& c, qreal d, const QColor& color, qreal width,
                  std::optional<double> progress, const QColor& track)
{
    const QRectF box(c.x() - d / 2, c.y() - d / 2, d, d);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(Qt::NoBrush);
    // A fully transparent track stands for no track at all.
    if (track.alpha() > 0) {
        p.setPen(QPen(track, width));
        p.drawEllipse(box);
    }
    p.setPen(QPen(color, width, Qt::SolidLine, Qt::RoundCap));
    if (progress && *progress > 0) {
        // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock. 90 *
        // 16 is therefore twelve o'clock, and the negative span runs clockwise: progress 0.25
        // gives -1440, a quarter turn. The clamp keeps a value above 1 at one full circle.
        p.drawArc(box, 90 * 16, -int(std::clamp(*progress, 0.0, 1.0) * 360 * 16));
    } else {
        // One turn takes 1000 ms: at 250 ms into the second, start is 90 and the three-quarter arc
        // begins at six o'clock. The angle comes from the clock alone, so all spinners painted
        // with the same clockMs stand at the same angle.
        const int start = int((ctx.clockMs % 1000) * 360 / 1000);
        p.drawArc(box, -start * 16, 270 * 16);
        // Only the turning form asks for this; a measured arc looks the same until its progress
        // changes.
        ctx.turning = true;
    }
    p.restore();
}

// The pill is centred in width and its height is fixed; rowTop is the row's top in painter
// coordinates.
void paintTimeSeparator(QPainter& p, const RowPaintContext& ctx, const QString& text, qreal width, qreal rowTop)
{
    const QFont f = rowFont(Theme::fontSmall);
    p.setFont(f);
    // The padding is the total for both sides. With a width of 400 and a pill of 100, the left
    // edge lies at 150.
    const qreal tw = QFontMetricsF(f).horizontalAdvance(text) + M::separatorPillPadding;
    const QRectF pill((width - tw) / 2, rowTop + M::separatorTop, tw, M::separatorPillHeight);
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(ctx.theme.surface, ctx.theme.isDark ? M::separatorPillAlphaDark : M::separatorPillAlphaLight));
    p.drawRoundedRect(pill, M::separatorPillRadius, M::separatorPillRadius);
    p.setPen(ctx.theme.mutedText);
    p.drawText(pill, Qt::AlignCenter, text);
}

void paintHighlight(QPainter& p, const QRectF& frame)
{
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(QColor::fromRgba(kAccent), M::highlightAlpha));
    p.drawRoundedRect(frame, M::frameRadius, M::frameRadius);
}

// The filled disc takes the whole mark. The tick's points are fixed pixels from the mark's top
// left and do not scale, so a mark of another size would need other points.
void paintSelectionMark(QPainter& p, const RowPaintContext& ctx, const QRectF& mark, bool selected)
{
    if (selected) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgba(kAccent));
        p.drawEllipse(mark);
        p.setPen(QPen(Qt::white, M::markStroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // The tick, in the mark's own 20-pixel square.
        p.drawPolyline(QPolygonF{mark.topLeft() + QPointF(5.5, 10.5), mark.topLeft() + QPointF(8.8, 13.8),
                                 mark.topLeft() + QPointF(14.5, 7)});
    } else {
        p.setPen(QPen(ctx.theme.neutral, M::markRing));
        p.setBrush(Qt::NoBrush);
        // A stroke is centred on its outline, so the empty ring is drawn one pixel in on each
        // side: a 20-pixel mark gets an 18-pixel ellipse.
        p.drawEllipse(mark.adjusted(1, 1, -1, -1));
    }
}

// Notices are drawn here and not through paintBlock, whose switch does nothing for their kind. A
// row without laid-out text draws nothing.
void paintNotice(QPainter& p, const RowPaintContext& ctx, const RowLayout& row, const QPointF& origin)
{
    if (!row.text)
        return;
    p.setPen(ctx.theme.mutedText);
    row.text->draw(p, origin, {}, ctx.visible);
}

// o is the block's origin in painter coordinates; every rectangle taken from the row is moved by
// it exactly once, here or in paintStatus. The body painters get their box already moved and must
// not add o again.
void paintBlock(QPainter& p, RowPaintContext& ctx, const RowLayout& row, const BlockSubject& subject,
                AvatarPainter& avatars, const QPointF& o)
{
    const Message& m = subject.message;
    avatars.paint(p, row.avatar.translated(o), subject.avatar, ctx.devicePixelRatio);

    // A null rectangle is how the layout says that a part is absent; the quote and the status are
    // tested the same way.
    if (!row.name.isNull()) {
        const QFont f = rowFont(M::nameFont);
        p.setFont(f);
        p.setPen(ctx.theme.mutedText);
        const QRectF box = row.name.translated(o);
        drawTextWithEmoji(p, box, Qt::AlignLeft | Qt::AlignVCenter,
                          elidedOneLine(QFontMetrics(f), subject.avatar.name, int(box.width())));
    }

    if (row.inBubble) {
        // The outline was made with the layout; the soft shadow is one offset fill.
        const QPainterPath path = row.bubblePath.translated(o);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgba(M::bubbleShadow));
        // The shadow must come before the bubble, which then covers all but the strip one pixel
        // below its lower edge.
        p.drawPath(path.translated(0, 1));
        p.setBrush(row.mine ? ctx.colors.mineBubble : ctx.colors.otherBubble);
        // The pen is still Qt::NoPen from the shadow, so one's own bubble gets no border.
        if (!row.mine)
            p.setPen(
                QPen(QColor::fromRgba(ctx.theme.isDark ? M::otherBorderDark : M::otherBorderLight), M::bubbleBorder));
        p.drawPath(path);
        p.setPen(Qt::NoPen);
        if (!row.quote.isNull())
            paintQuote(p, ctx, row, m, row.quote.translated(o));
    }

    const QRectF box = row.body.translated(o);
    // There is no default case, so a compiler that checks switches over enums can point out a
    // newly added kind that has no painter.
    switch (row.kind) {
    case RowKind::text:
        paintTextBody(p, ctx, row, subject, box);
        break;
    case RowKind::image:
    case RowKind::sticker:
        paintImageBody(p, ctx, row, subject, box);
        break;
    case RowKind::video:
        paintVideoBody(p, ctx, row, subject, box);
        break;
    case RowKind::file:
        paintFileBody(p, ctx, row, subject, box);
        break;
    case RowKind::audio:
        paintVoiceBody(p, ctx, row, subject, box);
        break;
    case RowKind::notice:
        break;
    }

    if (!row.status.isNull())
        paintStatus(p, ctx, row, m, o);
}

void paintTextBody(QPainter& p, RowPaintContext& ctx, const RowLayout& row, const BlockSubject& subject,
                   const QRectF& box)
{
    QList<QTextLayout::FormatRange> selection;
    if (subject.selection) {
        QTextLayout::FormatRange f;
        // Start and length are offsets into the laid-out text, in which each line break is a
        // single separator character.
        f.start = subject.selection->start;
        f.length = subject.selection->length;
        // The format sets only a background, so selected text keeps the pen colour set below.
        f.format.setBackground(QColor::fromRgba(row.mine ? M::selectionOnMine : M::selectionOnOther));
        selection.push_back(f);
    }
    p.setPen(textColor(ctx, row));
    if (row.text)
        row.text->draw(p, box.topLeft(), selection, ctx.visible);
}

// The picture has three states: there, failed, or still awaited. A sticker never gets the grey
// placeholder: while awaited it draws nothing, and once failed only the broken mark. The upload
// veil is separate and goes over whichever state was drawn.
void paintImageBody(QPainter& p, RowPaintContext& ctx, const RowLayout& row, const BlockSubject& subject,
                    const QRectF& box)
{
    const bool sticker = row.kind == RowKind::sticker;
    const qreal radius = sticker ? M::stickerRadius : M::mediaRadius;
    QPainterPath clip;
    clip.addRoundedRect(box, radius, radius);
    const QImage& picture = subject.picture.image;
    if (!picture.isNull()) {
        p.save();
        p.setClipPath(clip);
        // A sticker fills its box and loses what sticks out, while an image is shown whole. For a
        // 400 by 200 picture in a 200 by 200 box, the sticker stays 400 wide and the clip takes
        // 100 off each side; the image becomes 200 by 100 with 50 free above and below.
        const QSizeF s =
            QSizeF(picture.size()).scaled(box.size(), sticker ? Qt::KeepAspectRatioByExpanding : Qt::KeepAspectRatio);
        const QRectF target(box.center().x() - s.width() / 2, box.center().y() - s.height() / 2, s.width(), s.height());
        p.drawImage(target, picture);
        p.restore();
        if (subject.picture.placeholderLeft && !sticker) {
            // No fade-in: the picture is there at once, the placeholder leaves over it.
            p.save();
            // The opacity holds for the spinner too, since the painter state it saves starts from
            // this one. The restore below keeps it from fading the upload veil.
            p.setOpacity(*subject.picture.placeholderLeft);
            p.fillPath(clip, QColor::fromRgba(M::picturePlaceholder));
            paintSpinner(p, ctx, box.center(), M::pictureSpinner, ctx.colors.mineBubble, M::pictureSpinnerStroke,
                         std::nullopt);
            p.restore();
        }
        // The presence of a value decides, not its size, so a remaining share of 0 still counts as
        // moving.
        ctx.turning = ctx.turning || subject.picture.placeholderLeft.has_value();
    } else if (subject.picture.failed) {
        if (!sticker)
            p.fillPath(clip, QColor::fromRgba(M::picturePlaceholder));
        const qreal d = sticker ? M::brokenMarkSticker : M::brokenMark;
        paintChatMark(p, ChatMark::brokenImage, QRectF(box.center().x() - d / 2, box.center().y() - d / 2, d, d),
                      QColor::fromRgba(M::brokenMarkTint));
    } else if (!sticker) {
        p.fillPath(clip, QColor::fromRgba(M::picturePlaceholder));
        paintSpinner(p, ctx, box.center(), M::pictureSpinner, ctx.colors.mineBubble, M::pictureSpinnerStroke,
                     std::nullopt);
    }
    if (row.uploading) {
        const Message& m = subject.message;
        p.fillPath(clip, QColor::fromRgba(M::uploadVeil));
        // The spinner sits above the centre to leave room for the percentage, whose rectangle is
        // placed from the spinner's lower edge.
        const QPointF c(box.center().x(), box.center().y() - M::uploadSpinnerRise);
        // With no progress or a progress of zero this spinner turns; above zero it becomes a
        // measured arc over the track.
        paintSpinner(p, ctx, c, M::uploadSpinner, Qt::white, M::uploadSpinnerStroke, m.uploadProgress,
                     QColor::fromRgba(M::uploadTrack));
        p.setFont(rowFont(M::textFont, QFont::DemiBold));
        p.setPen(Qt::white);
        p.drawText(
            QRectF(box.left(), c.y() + M::uploadSpinner / 2 + M::uploadPercentGap, box.width(), M::uploadPercentHeight),
            Qt::AlignHCenter | Qt::AlignTop, QString::number(uploadPercent(m.uploadProgress)) + QStringLiteral("%"));
    }
}

// No frame of the video is drawn: the body is a plain background with a play mark and a caption.
// The mark's insets of 11 left and 9 right put its centre one pixel to the right of the veil's.
void paintVideoBody(QPainter& p, RowPaintContext& ctx, const RowLayout&, const BlockSubject& subject, const QRectF& box)
{
    (void)ctx;
    QPainterPath clip;
    clip.addRoundedRect(box, M::mediaRadius, M::mediaRadius);
    p.fillPath(clip, QColor::fromRgba(M::videoBackground));
    const qreal half = M::videoVeil / 2.0;
    const QRectF veil(box.center().x() - half, box.center().y() - half, M::videoVeil, M::videoVeil);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(M::videoVeilTint));
    p.drawEllipse(veil);
    // The play mark sits a little right of the veil's centre, where its weight is.
    paintChatMark(p, ChatMark::play, veil.adjusted(11, 11, -9, -11), Qt::white);
    const QFont f = rowFont(M::statusFont);
    p.setFont(f);
    p.setPen(QColor::fromRgba(M::captionTint));
    const QString caption = subject.message.content.isEmpty() ? QStringLiteral("视频") : subject.message.content;
    // captionBottom is measured from the body's lower edge up to the top of the caption line, not
    // to its baseline or bottom.
    const QRectF line(box.left() + M::captionInset, box.bottom() - M::captionBottom, box.width() - 2 * M::captionInset,
                      M::captionHeight);
    p.drawText(line, Qt::AlignLeft | Qt::AlignVCenter, elidedOneLine(QFontMetrics(f), caption, int(line.width())));
}

// While uploading, the icon tile holds a progress ring in place of the file icon, and the line
// under the name shows the percentage.
void paintFileBody(QPainter& p, RowPaintContext& ctx, const RowLayout& row, const BlockSubject& subject,
                   const QRectF& box)
{
    paintTile(p, ctx, row, box);
    const QColor iconColor = tileIconColor(ctx, row);
    const QRectF icon(box.left() + M::filePad, box.top() + M::filePad, M::fileIconTile, M::fileIconTile);
    QColor iconBg = row.mine ? QColor::fromRgba(M::fileIconTileMine) : ctx.colors.mineBubble;
    if (!row.mine)
        iconBg.setAlphaF(M::fileIconTileAlpha);
    p.setPen(Qt::NoPen);
    p.setBrush(iconBg);
    p.drawRoundedRect(icon, M::fileIconRadius, M::fileIconRadius);
    QString status;
    if (row.uploading) {
        paintSpinner(p, ctx, icon.center(), M::fileSpinner, iconColor, M::fileSpinnerStroke,
                     subject.message.uploadProgress);
        status = QStringLiteral("上传中 ") + QString::number(uploadPercent(subject.message.uploadProgress))
            + QStringLiteral("%");
    } else {
        const qreal half = M::fileIcon / 2.0;
        // The icon is chosen from the full file name; the drawn lines may have lost their ending
        // to the cut.
        paintFileIcon(p, fileIconFor(row.fileName),
                      QRectF(icon.center().x() - half, icon.center().y() - half, M::fileIcon, M::fileIcon), iconColor);
        // A file that never reached the service has nothing to open: its failure and "重发"
        // stand under the tile.
        const bool unsent = row.mine && subject.message.sendStatus == SendStatus::failed;
        status = unsent ? QStringLiteral("发送失败") : QStringLiteral("点击打开");
    }
    const qreal tx = icon.right() + M::fileTextGap;
    const qreal tw = box.right() - M::filePadRight - tx;
    const int lines = int(row.fileNameLines.size());
    const qreal nameH = lines * M::fileNameLine;
    // The name lines, the gap and the status line are centred as one group. If the box were 60
    // high with a name of 18, a gap of 2 and a status of 16, the group would start 12 below the
    // box's top.
    const qreal top = box.top() + (box.height() - nameH - M::fileStatusGap - M::fileStatusLine) / 2;
    p.setFont(fileNameFont());
    p.setPen(textColor(ctx, row));
    // The layout has already broken and cut the name, so nothing is shortened here. fileNameFont()
    // has to be the font those lines were measured with, or they may not fit tw.
    for (int n = 0; n < lines; ++n)
        p.drawText(QRectF(tx, top + n * M::fileNameLine, tw, M::fileNameLine), Qt::AlignLeft | Qt::AlignVCenter,
                   row.fileNameLines[n]);
    p.setFont(rowFont(M::statusFont));
    p.setPen(withAlpha(textColor(ctx, row), M::subTextAlpha));
    p.drawText(QRectF(tx, top + nameH + M::fileStatusGap, tw, M::fileStatusLine), Qt::AlignLeft | Qt::AlignVCenter,
               status);
}

// Both texts are fixed, as the message itself is not consulted. The icon is centred in the box,
// but the two lines hang at set distances from its top, so a change of the body's height moves
// only the icon.
void paintVoiceBody(QPainter& p, RowPaintContext& ctx, const RowLayout& row, const BlockSubject&, const QRectF& box)
{
    paintTile(p, ctx, row, box);
    const qreal iconTop = box.center().y() - M::voiceIcon / 2.0;
    paintChatMark(p, ChatMark::playCircle, QRectF(box.left() + M::voicePad, iconTop, M::voiceIcon, M::voiceIcon),
                  tileIconColor(ctx, row));
    const qreal tx = box.left() + M::voicePad + M::voiceIcon + M::voiceTextGap;
    // tx is a painter coordinate, so the box's left edge is taken off again to get the width
    // already used.
    const qreal tw = box.width() - (tx - box.left()) - M::voiceTextRight;
    p.setFont(rowFont(M::textFont));
    p.setPen(textColor(ctx, row));
    p.drawText(QRectF(tx, box.top() + M::voiceTitleTop, tw, M::voiceTitleHeight), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("语音消息"));
    p.setFont(rowFont(M::statusFont));
    p.setPen(withAlpha(textColor(ctx, row), M::subTextAlpha));
    p.drawText(QRectF(tx, box.top() + M::voiceSubTop, tw, M::voiceSubHeight), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("打开这段声音"));
}

} // namespace nalvo::chatview_detail
