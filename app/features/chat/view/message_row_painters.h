#pragma once

// Painting the rows of the message list from their layouts: the time separator, the row's
// frame (highlight, selection mark), notices, and a bubble row's block (avatar, sender name,
// bubble with its quote, the body, the status), with one body painter per kind of message.
// Painters draw only; what they need besides the layout comes in through the context.

#include "data/models/message.h"
#include "features/chat/view/message_row_layout.h"
#include "widgets/avatar.h"

#include <QImage>
#include <QPointF>

#include <optional>

class QPainter;

namespace nalvo {

struct ChatBubbleColors;
struct Theme;

namespace chatview_detail {

struct RowPaintContext {
    const Theme& theme;
    const ChatBubbleColors& colors;
    qreal devicePixelRatio = 1;
    qint64 clockMs = 0; // the list's monotonic clock: the phase of turning spinners
    bool turning = false; // set by a painter that drew a turning spinner (the list repaints)
    // What of the paint device shows (device coordinates): long texts draw only their pieces
    // there. None: all of it.
    std::optional<QRectF> visible;
};

// A spinner at centre: a turning arc, or with progress the part done from the top.
void paintSpinner(QPainter& p, RowPaintContext& ctx, const QPointF& centre, qreal diameter, const QColor& color,
                  qreal width, std::optional<double> progress, const QColor& track = Qt::transparent);

// The time pill centred over width, at the row's top.
void paintTimeSeparator(QPainter& p, const RowPaintContext& ctx, const QString& text, qreal width, qreal rowTop);
// The highlight behind a row (frame: the row without its separator).
void paintHighlight(QPainter& p, const QRectF& frame);
// The selection mark in front of a row, ticked or an empty ring.
void paintSelectionMark(QPainter& p, const RowPaintContext& ctx, const QRectF& mark, bool selected);
// A notice's lines, centred over the width they wrapped at; left is that width's left edge.
void paintNotice(QPainter& p, const RowPaintContext& ctx, const RowLayout& row, const QPointF& origin);

// A picture's state as the image body shows it.
struct PictureState {
    const QImage& image;
    bool failed = false;
    // While the loading placeholder fades out over a picture that just came: its opacity.
    std::optional<double> placeholderLeft;
};

// A text body's selected range (offsets into its layout's text).
struct TextRange {
    int start = 0;
    int length = 0;
};

// What a block shows besides its layout.
struct BlockSubject {
    const Message& message; // as shown
    AvatarSpec avatar; // also the sender name above a group bubble
    PictureState picture;
    std::optional<TextRange> selection;
};

// The block of a bubble row at origin.
void paintBlock(QPainter& p, RowPaintContext& ctx, const RowLayout& row, const BlockSubject& subject,
                AvatarPainter& avatars, const QPointF& origin);

// The body painters, one per kind, each into the body's box.
void paintTextBody(QPainter& p, RowPaintContext& ctx, const RowLayout& row, const BlockSubject& subject,
                   const QRectF& box);
void paintImageBody(QPainter& p, RowPaintContext& ctx, const RowLayout& row, const BlockSubject& subject,
                    const QRectF& box);
void paintVideoBody(QPainter& p, RowPaintContext& ctx, const RowLayout& row, const BlockSubject& subject,
                    const QRectF& box);
void paintFileBody(QPainter& p, RowPaintContext& ctx, const RowLayout& row, const BlockSubject& subject,
                   const QRectF& box);
void paintVoiceBody(QPainter& p, RowPaintContext& ctx, const RowLayout& row, const BlockSubject& subject,
                    const QRectF& box);

} // namespace chatview_detail

} // namespace nalvo
