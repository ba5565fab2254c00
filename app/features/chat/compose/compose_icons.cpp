/*
 * Draws the compose bar's icons as vector shapes, so they stay sharp at any size. The single
 * function maps a 24 by 24 grid onto the target box, sets up an outline pen, draws one icon in
 * grid units and gives the painter back as it was. Outlined icons use that pen, while filled ones
 * switch to a brush of the same colour.
 */
#include "features/chat/compose/compose_icons.h"

#include <QPainter>
#include <QPainterPath>

namespace nalvo {

void paintComposeIcon(QPainter& p, ComposeIcon kind, const QRectF& box, const QColor& color)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(box.topLeft());
    // Scaling comes after the move, so the box's corner itself is not scaled. A box of 18 gives a
    // factor of 0.75, which also thins the pen from 1.8 to 1.35; a box that is not square
    // stretches the icon.
    p.scale(box.width() / 24.0, box.height() / 24.0);
    QPen pen(color, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (kind) {
    case ComposeIcon::emoji: {
        p.drawEllipse(QPointF(12, 12), 9, 9);
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(QPointF(9, 10), 1.3, 1.3);
        p.drawEllipse(QPointF(15, 10), 1.3, 1.3);
        // The eyes were filled without an outline; the mouth needs the pen back and no fill.
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        // Qt counts arcs in sixteenths of a degree, anticlockwise from three o'clock. From 200 the
        // arc runs 140 degrees to 340, through the bottom at 270, which makes a smile.
        p.drawArc(QRectF(7.5, 9.5, 9, 7), 200 * 16, 140 * 16);
        break;
    }
    case ComposeIcon::image: {
        p.drawRoundedRect(QRectF(3.5, 5, 17, 14), 2, 2);
        p.drawEllipse(QPointF(9, 10), 1.6, 1.6);
        QPainterPath hill;
        hill.moveTo(4, 17.5);
        hill.lineTo(10, 12.5);
        hill.lineTo(13.5, 15.5);
        hill.lineTo(16, 13.5);
        hill.lineTo(20, 17);
        p.drawPath(hill);
        break;
    }
    case ComposeIcon::video: {
        p.drawRoundedRect(QRectF(3, 6.5, 12.5, 11), 2, 2);
        QPainterPath lens;
        lens.moveTo(15.5, 10.5);
        lens.lineTo(21, 7.5);
        lens.lineTo(21, 16.5);
        lens.lineTo(15.5, 13.5);
        p.drawPath(lens);
        break;
    }
    case ComposeIcon::file: {
        QPainterPath sheet;
        sheet.moveTo(6, 3.5);
        sheet.lineTo(14, 3.5);
        sheet.lineTo(19, 8.5);
        sheet.lineTo(19, 20.5);
        sheet.lineTo(6, 20.5);
        sheet.closeSubpath();
        p.drawPath(sheet);
        QPainterPath fold;
        fold.moveTo(14, 3.5);
        fold.lineTo(14, 8.5);
        fold.lineTo(19, 8.5);
        p.drawPath(fold);
        break;
    }
    case ComposeIcon::history: {
        p.drawEllipse(QPointF(11, 11), 6.5, 6.5);
        p.drawLine(QPointF(16, 16), QPointF(20.5, 20.5));
        p.drawLine(QPointF(11, 8), QPointF(11, 11));
        p.drawLine(QPointF(11, 11), QPointF(13.5, 12.5));
        break;
    }
    case ComposeIcon::quote: {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        // The same mark is drawn twice: its round part spans 4 to 11 the first time and 13 to 20
        // the second, leaving a gap of 2.
        for (qreal x : {4.0, 13.0}) {
            QPainterPath mark;
            mark.addEllipse(QPointF(x + 3.5, 13), 3.5, 3.5);
            mark.moveTo(x, 13);
            mark.quadTo(x, 7, x + 5.5, 5.5);
            mark.lineTo(x + 6, 7);
            mark.quadTo(x + 3, 8.5, x + 3, 12);
            // The dot and the tail overlap, and a path's default odd-even fill would leave the
            // overlap empty; simplified merges them into one outline.
            p.drawPath(mark.simplified());
        }
        break;
    }
    case ComposeIcon::play: {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        QPainterPath triangle;
        triangle.moveTo(8.5, 5.5);
        triangle.lineTo(19, 12);
        triangle.lineTo(8.5, 18.5);
        triangle.closeSubpath();
        p.drawPath(triangle);
        break;
    }
    case ComposeIcon::arrowUp: {
        QPainterPath chevron;
        chevron.moveTo(6.5, 14.5);
        chevron.lineTo(12, 9);
        chevron.lineTo(17.5, 14.5);
        p.drawPath(chevron);
        break;
    }
    }
    // Undoes the move, scale, pen and brush, so the caller can go on drawing in its own
    // coordinates.
    p.restore();
}

} // namespace nalvo
