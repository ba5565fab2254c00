/*
 * Turns an icon kind, a box and a colour into vector strokes on whatever painter the caller hands
 * in. paintIcon maps the 24-unit grid onto the box, sets a round pen and an empty brush, then
 * picks one small paint function per kind. Those functions work in grid units only and rely on
 * that pen, brush and transform being set first; the ones that change painter state put it back
 * before they return. iconPixmap runs the same path on a transparent pixmap, and themeIcon bundles
 * two such pixmaps into a QIcon.
 */
#include "core/theme/icons.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace nalvo {

namespace {

// In grid units, so the line thickens with the icon: in a 20-pixel box it is 1.7 * 20 / 24, about
// 1.4 pixels.
constexpr qreal kStroke = 1.7;

// The round cap matters beyond looks: the dots drawn with drawPoint come out as discs as wide as
// the pen.
QPen strokePen(const QColor& color, qreal width = kStroke)
{
    QPen pen(color, width);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

// Uses the painter's current pen and brush, so it is an outline under paintIcon's empty brush and
// a filled disc once a caller sets one.
void ring(QPainter& p, qreal cx, qreal cy, qreal r)
{
    p.drawEllipse(QPointF(cx, cy), r, r);
}

// Runs clockwise from the top left. The curves use the bubble's square corners as control points,
// and the tail leaves the bottom edge at x 10 for its tip at (5, 21).
void paintMessages(QPainter& p)
{
    QPainterPath path;
    path.moveTo(7, 4);
    path.lineTo(17, 4);
    path.quadTo(21, 4, 21, 8);
    path.lineTo(21, 14);
    path.quadTo(21, 18, 17, 18);
    path.lineTo(10, 18);
    path.lineTo(5, 21);
    path.lineTo(5.8, 17.8);
    path.quadTo(3, 17, 3, 14);
    path.lineTo(3, 8);
    path.quadTo(3, 4, 7, 4);
    path.closeSubpath();
    p.drawPath(path);
}

// The shoulders stay open at the bottom. paintPerson and paintSmallPerson draw through this too,
// so a change here shows in those icons as well.
void paintContacts(QPainter& p)
{
    ring(p, 12, 7, 3.2);
    QPainterPath path;
    path.moveTo(4.8, 21);
    path.lineTo(4.8, 19.2);
    path.cubicTo(4.8, 15.7, 7.6, 13.6, 12, 13.6);
    path.cubicTo(16.4, 13.6, 19.2, 15.7, 19.2, 19.2);
    path.lineTo(19.2, 21);
    p.drawPath(path);
}

// With no fill, nothing hides what lies behind, so the rear person is drawn only where it would be
// seen: half a head and one shoulder, right of the front figure. The second moveTo in back starts
// a separate stroke.
void paintGroups(QPainter& p)
{
    ring(p, 9, 7.6, 2.9);
    QPainterPath front;
    front.moveTo(2.8, 21);
    front.lineTo(2.8, 19.4);
    front.cubicTo(2.8, 15.9, 5.1, 14, 9, 14);
    front.cubicTo(12.9, 14, 15.2, 15.9, 15.2, 19.4);
    front.lineTo(15.2, 21);
    p.drawPath(front);
    QPainterPath back;
    back.moveTo(15.1, 5.6);
    back.cubicTo(18.9, 4.8, 20.4, 10.5, 16.4, 11.6);
    back.moveTo(17, 14.2);
    back.cubicTo(20, 14.4, 21.2, 16.4, 21.2, 19.4);
    back.lineTo(21.2, 21);
    p.drawPath(back);
}

// Each row holds its y and the x of its knob. The line stops 2 units either side of the knob,
// which is the ring's radius, so none of it shows inside the hollow ring: the first row runs 3 to
// 7, then 11 to 21.
void paintSettings(QPainter& p)
{
    const qreal rows[3][2] = {{6, 9}, {12, 16}, {18, 8}};
    for (const auto& row : rows) {
        const qreal y = row[0], knob = row[1];
        p.drawLine(QPointF(3, y), QPointF(knob - 2, y));
        p.drawLine(QPointF(knob + 2, y), QPointF(21, y));
        ring(p, knob, y, 2);
    }
}

void paintGear(QPainter& p)
{
    // Eight teeth, each a trapezoid standing on the rim, and the axle hole.
    constexpr int kTeeth = 8;
    // The outline alternates between these radii around (12, 12); the 9.4 tip leaves room for the
    // stroke inside the 24-unit grid.
    constexpr qreal kRim = 6.8, kTip = 9.4;
    // One tooth and one gap, 45 degrees with eight teeth.
    const qreal period = 2 * M_PI / kTeeth;
    QPainterPath outline;
    for (int i = 0; i < kTeeth; ++i) {
        // The quarter turn back puts the first tooth at the top, since y grows downwards.
        const qreal a = i * period - M_PI / 2;
        // A tooth's foot spans 0.54 of the period (24.3 degrees) and its tip 0.30 (13.5 degrees),
        // which gives the slanted sides. The line to the next tooth's first point forms the gap, a
        // straight chord rather than an arc.
        const qreal angles[4] = {a - 0.27 * period, a - 0.15 * period, a + 0.15 * period, a + 0.27 * period};
        const qreal radii[4] = {kRim, kTip, kTip, kRim};
        for (int k = 0; k < 4; ++k) {
            const QPointF pt(12 + radii[k] * std::cos(angles[k]), 12 + radii[k] * std::sin(angles[k]));
            // Only the very first of the 32 points may start the path; another moveTo would split
            // the outline into pieces.
            if (i == 0 && k == 0)
                outline.moveTo(pt);
            else
                outline.lineTo(pt);
        }
    }
    outline.closeSubpath();
    p.drawPath(outline);
    ring(p, 12, 12, 3);
}

void paintCheckCircle(QPainter& p)
{
    ring(p, 12, 12, 9);
    QPainterPath tick;
    tick.moveTo(7.8, 12.3);
    tick.lineTo(10.6, 15.1);
    tick.lineTo(16.2, 9.3);
    p.drawPath(tick);
}

void paintErrorCircle(QPainter& p)
{
    ring(p, 12, 12, 9);
    p.drawLine(QPointF(12, 7.5), QPointF(12, 13));
    QPen dot = p.pen();
    dot.setWidthF(kStroke * 1.4);
    p.save();
    p.setPen(dot);
    p.drawPoint(QPointF(12, 16.4));
    p.restore();
}

void paintClose(QPainter& p)
{
    p.drawLine(QPointF(6.5, 6.5), QPointF(17.5, 17.5));
    p.drawLine(QPointF(17.5, 6.5), QPointF(6.5, 17.5));
}

void paintVerified(QPainter& p, const QColor& color)
{
    // A scalloped seal filled with the colour, the check cut out of it so that it shows
    // whatever lies beneath.
    QPainterPath seal;
    const int lobes = 8;
    // Walks 17 points in steps of 22.5 degrees, even ones at radius 10 and odd ones at 8.4. The
    // last lands on the first again, so the outline is complete before it is closed.
    for (int i = 0; i <= lobes * 2; ++i) {
        const qreal a = M_PI * i / lobes - M_PI / 2;
        const qreal r = (i % 2 == 0) ? 10 : 8.4;
        const QPointF pt(12 + r * std::cos(a), 12 + r * std::sin(a));
        if (i == 0)
            seal.moveTo(pt);
        else
            seal.lineTo(pt);
    }
    seal.closeSubpath();
    p.save();
    // The stroke in the fill's own colour rounds the points of the seal and adds 0.8 units all
    // round, taking the tips to 10.8.
    QPen round = strokePen(color, 1.6);
    p.setPen(round);
    p.setBrush(color);
    p.drawPath(seal);
    // Clear makes the covered pixels transparent whatever the pen's colour, so the black below is
    // never seen. It must come after the seal is drawn, and the restore at the end brings back the
    // normal mode.
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    QPainterPath tick;
    tick.moveTo(8, 12.2);
    tick.lineTo(10.8, 15);
    tick.lineTo(16.2, 9.4);
    p.setBrush(Qt::NoBrush);
    p.setPen(strokePen(Qt::black, 2.0));
    p.drawPath(tick);
    p.restore();
}

// The curves at the tip have their control point on the tip itself, which keeps it sharp. The hole
// is centred at y 9.8, where the sides are widest.
void paintLocationPin(QPainter& p)
{
    QPainterPath pin;
    pin.moveTo(12, 21.5);
    pin.cubicTo(12, 21.5, 5, 14.8, 5, 9.8);
    pin.cubicTo(5, 5.8, 8.1, 2.8, 12, 2.8);
    pin.cubicTo(15.9, 2.8, 19, 5.8, 19, 9.8);
    pin.cubicTo(19, 14.8, 12, 21.5, 12, 21.5);
    pin.closeSubpath();
    p.drawPath(pin);
    ring(p, 12, 9.8, 2.6);
}

void paintClock(QPainter& p)
{
    ring(p, 12, 12, 9);
    QPainterPath hands;
    hands.moveTo(12, 7);
    hands.lineTo(12, 12);
    hands.lineTo(15.5, 14);
    p.drawPath(hands);
}

void paintPeople(QPainter& p, const QColor& color)
{
    // Filled: three heads and shoulders, the middle one in front.
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    // Fills with whatever brush is set at the time of the call, so the brush has to be chosen
    // before each figure. All bodies end at y 20.
    auto person = [&](qreal cx, qreal headY, qreal headR, qreal bodyTop, qreal halfWidth) {
        p.drawEllipse(QPointF(cx, headY), headR, headR);
        QPainterPath body;
        body.moveTo(cx - halfWidth, 20);
        body.lineTo(cx - halfWidth, 18.5);
        body.cubicTo(cx - halfWidth, bodyTop + 0.5, cx - halfWidth * 0.4, bodyTop, cx, bodyTop);
        body.cubicTo(cx + halfWidth * 0.4, bodyTop, cx + halfWidth, bodyTop + 0.5, cx + halfWidth, 18.5);
        body.lineTo(cx + halfWidth, 20);
        body.closeSubpath();
        p.drawPath(body);
    };
    // The side figures get three quarters of the colour's own alpha, so a colour that is already
    // half transparent gives 0.375. They go first because the middle body, from x 6.8 to 17.2,
    // overlaps their inner shoulders at 9 and 15.
    QColor side = color;
    side.setAlphaF(color.alphaF() * 0.75);
    p.setBrush(side);
    person(5.6, 9.4, 2.1, 13.6, 3.4);
    person(18.4, 9.4, 2.1, 13.6, 3.4);
    p.setBrush(color);
    person(12, 8, 3, 12.6, 5.2);
    p.restore();
}

void paintPerson(QPainter& p)
{
    paintContacts(p);
}

// The handle starts about 6.65 units from the lens centre, just beyond the 6.3 radius, so the
// stroke widths meet without a line inside the lens.
void paintSearch(QPainter& p)
{
    ring(p, 10.8, 10.8, 6.3);
    p.drawLine(QPointF(15.5, 15.5), QPointF(20, 20));
}

void paintAdd(QPainter& p)
{
    p.drawLine(QPointF(12, 5), QPointF(12, 19));
    p.drawLine(QPointF(5, 12), QPointF(19, 12));
}

void paintChevronRight(QPainter& p)
{
    QPainterPath path;
    path.moveTo(9.5, 6);
    path.lineTo(15.5, 12);
    path.lineTo(9.5, 18);
    p.drawPath(path);
}

// No outline, so the radius of 1.6 is the dots' full size.
void paintMore(QPainter& p, const QColor& color)
{
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    for (qreal x : {6.0, 12.0, 18.0})
        p.drawEllipse(QPointF(x, 12), 1.6, 1.6);
    p.restore();
}

// The contacts person, smaller and to the left, leaving room for a mark on the right.
void paintSmallPerson(QPainter& p)
{
    // The shift comes before the scale, so it stays in full grid units. The person's centre moves
    // from x 12 to 8.36 and the right shoulder from 19.2 to 14.7, clear of marks that begin at 16.
    // The stroke thins by the same 0.88.
    p.save();
    p.translate(-2.2, 0.6);
    p.scale(0.88, 0.88);
    paintContacts(p);
    p.restore();
}

// The bar is the one paintPersonRemove draws, so the plus and minus sit at the same spot.
void paintPersonAdd(QPainter& p)
{
    paintSmallPerson(p);
    p.drawLine(QPointF(19, 6.5), QPointF(19, 12.5));
    p.drawLine(QPointF(16, 9.5), QPointF(22, 9.5));
}

void paintPersonRemove(QPainter& p)
{
    paintSmallPerson(p);
    p.drawLine(QPointF(16, 9.5), QPointF(22, 9.5));
}

// The slash ends are about 8.49 units from the centre, right on the ring of 8.5.
void paintBlock(QPainter& p)
{
    ring(p, 12, 12, 8.5);
    p.drawLine(QPointF(6, 18), QPointF(18, 6));
}

// The rear sheet is only its visible left and top edges, as an unfilled front sheet would not
// cover the rest.
void paintCopy(QPainter& p)
{
    p.drawRoundedRect(QRectF(8.5, 8.5, 11, 11), 2, 2);
    QPainterPath back;
    back.moveTo(5, 15.5);
    back.lineTo(5, 6.5);
    back.quadTo(5, 5, 6.5, 5);
    back.lineTo(15.5, 5);
    p.drawPath(back);
}

void paintChat(QPainter& p)
{
    QPainterPath bubble;
    bubble.moveTo(6.5, 4.5);
    bubble.lineTo(17.5, 4.5);
    bubble.quadTo(20.5, 4.5, 20.5, 7.5);
    bubble.lineTo(20.5, 13.5);
    bubble.quadTo(20.5, 16.5, 17.5, 16.5);
    bubble.lineTo(10, 16.5);
    bubble.lineTo(5.5, 20);
    bubble.lineTo(5.5, 16.3);
    bubble.quadTo(3.5, 15.6, 3.5, 13.5);
    bubble.lineTo(3.5, 7.5);
    bubble.quadTo(3.5, 4.5, 6.5, 4.5);
    bubble.closeSubpath();
    p.drawPath(bubble);
}

// Closed at the collar on y 13; paintPin adds the needle from there, as a line has no area to
// fill.
QPainterPath pinPath()
{
    // Upright: a head, a waisted body with a collar, and the needle below.
    QPainterPath path;
    path.moveTo(9, 3.5);
    path.lineTo(15, 3.5);
    path.lineTo(14, 9);
    path.lineTo(17.5, 13);
    path.lineTo(6.5, 13);
    path.lineTo(10, 9);
    path.closeSubpath();
    return path;
}

// Both states share one path and keep the outline, so the pin does not change size or place when
// it is filled.
void paintPin(QPainter& p, const QColor& color, bool filled)
{
    if (filled) {
        p.save();
        p.setBrush(color);
        p.drawPath(pinPath());
        p.restore();
    } else {
        p.drawPath(pinPath());
    }
    p.drawLine(QPointF(12, 13), QPointF(12, 20.5));
}

// The bubble is left open from (13, 5) to (20, 12) to make room for the dot, which with its stroke
// reaches 3.45 units from (18.5, 6).
void paintMarkUnread(QPainter& p, const QColor& color)
{
    QPainterPath bubble;
    bubble.moveTo(13, 5);
    bubble.lineTo(7, 5);
    bubble.quadTo(4, 5, 4, 8);
    bubble.lineTo(4, 14);
    bubble.quadTo(4, 17, 7, 17);
    bubble.lineTo(9, 17);
    bubble.lineTo(9, 20);
    bubble.lineTo(13, 17);
    bubble.lineTo(17, 17);
    bubble.quadTo(20, 17, 20, 14);
    bubble.lineTo(20, 12);
    p.drawPath(bubble);
    p.save();
    p.setBrush(color);
    ring(p, 18.5, 6, 2.6);
    p.restore();
}

// Shared by the ringing and the struck-through bell; the short line beneath is the clapper.
void bellBody(QPainter& p)
{
    QPainterPath bell;
    bell.moveTo(5, 17);
    bell.lineTo(19, 17);
    bell.quadTo(17.5, 15.5, 17.5, 12.5);
    bell.lineTo(17.5, 10.5);
    bell.cubicTo(17.5, 7, 15, 4.8, 12, 4.8);
    bell.cubicTo(9, 4.8, 6.5, 7, 6.5, 10.5);
    bell.lineTo(6.5, 12.5);
    bell.quadTo(6.5, 15.5, 5, 17);
    bell.closeSubpath();
    p.drawPath(bell);
    p.drawLine(QPointF(10.3, 20), QPointF(13.7, 20));
}

void paintAccountCircle(QPainter& p)
{
    ring(p, 12, 12, 9);
    ring(p, 12, 10, 3);
    // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock. This spans
    // 30 to 150 degrees, the top of the ellipse, as shoulders.
    p.drawArc(QRectF(6.5, 14.2, 11, 8), 30 * 16, 120 * 16);
}

// The keys are points of a wider pen, 2.04 units; the pen is restored before the space bar so that
// it has the normal stroke.
void paintKeyboard(QPainter& p)
{
    p.drawRoundedRect(QRectF(2.5, 6, 19, 12), 2, 2);
    QPen dot = p.pen();
    dot.setWidthF(kStroke * 1.2);
    p.save();
    p.setPen(dot);
    for (qreal x : {6.5, 10.0, 13.5, 17.0}) {
        p.drawPoint(QPointF(x, 9.6));
        p.drawPoint(QPointF(x, 12.4));
    }
    p.restore();
    p.drawLine(QPointF(8, 15.2), QPointF(16, 15.2));
}

void paintShieldCheck(QPainter& p)
{
    QPainterPath shield;
    shield.moveTo(12, 3);
    shield.lineTo(19.5, 6);
    shield.lineTo(19.5, 11.5);
    shield.cubicTo(19.5, 16, 16.3, 19.3, 12, 21);
    shield.cubicTo(7.7, 19.3, 4.5, 16, 4.5, 11.5);
    shield.lineTo(4.5, 6);
    shield.closeSubpath();
    p.drawPath(shield);
    QPainterPath tick;
    tick.moveTo(8.6, 12);
    tick.lineTo(11, 14.4);
    tick.lineTo(15.6, 9.6);
    p.drawPath(tick);
}

// Two arcs of 150 degrees on a radius of 7.5, from 20 and from 200 degrees, leave gaps of 30
// degrees between them.
void paintSync(QPainter& p)
{
    p.drawArc(QRectF(4.5, 4.5, 15, 15), 20 * 16, 150 * 16);
    p.drawArc(QRectF(4.5, 4.5, 15, 15), 200 * 16, 150 * 16);
    // Arrow heads at the ends of both arcs, turning the same way.
    p.drawLine(QPointF(19.2, 9.5), QPointF(19.6, 5.6));
    // The heads sit where the arcs begin, so the arrows read clockwise. The second is the first
    // turned half round (12, 12): move one and the other has to follow.
    p.drawLine(QPointF(19.2, 9.5), QPointF(15.4, 8.6));
    p.drawLine(QPointF(4.8, 14.5), QPointF(4.4, 18.4));
    p.drawLine(QPointF(4.8, 14.5), QPointF(8.6, 15.4));
}

void paintInfo(QPainter& p)
{
    ring(p, 12, 12, 9);
    p.drawLine(QPointF(12, 11), QPointF(12, 16.5));
    QPen dot = p.pen();
    dot.setWidthF(kStroke * 1.4);
    p.save();
    p.setPen(dot);
    p.drawPoint(QPointF(12, 7.8));
    p.restore();
}

// The two arcs mirror each other about x 12: 110 to 180 degrees on the left, 0 to 70 on the right.
void paintBell(QPainter& p)
{
    bellBody(p);
    p.drawArc(QRectF(1.5, 4, 5, 8), 110 * 16, 70 * 16);
    p.drawArc(QRectF(17.5, 4, 5, 8), 0, 70 * 16);
}

void paintBellOff(QPainter& p)
{
    bellBody(p);
    p.drawLine(QPointF(4, 4), QPointF(20, 20));
}

// The sheet's outline breaks off between (12, 4.5) and (19.5, 12.5), where the pen lies across its
// corner.
void paintEditNote(QPainter& p)
{
    QPainterPath sheet;
    sheet.moveTo(12, 4.5);
    sheet.lineTo(6.5, 4.5);
    sheet.quadTo(4.5, 4.5, 4.5, 6.5);
    sheet.lineTo(4.5, 17.5);
    sheet.quadTo(4.5, 19.5, 6.5, 19.5);
    sheet.lineTo(17.5, 19.5);
    sheet.quadTo(19.5, 19.5, 19.5, 17.5);
    sheet.lineTo(19.5, 12.5);
    p.drawPath(sheet);
    QPainterPath pen;
    pen.moveTo(17.5, 3.8);
    pen.lineTo(20.2, 6.5);
    pen.lineTo(12.5, 14.2);
    pen.lineTo(9.2, 14.8);
    pen.lineTo(9.8, 11.5);
    pen.closeSubpath();
    p.drawPath(pen);
}

void paintTrash(QPainter& p)
{
    p.drawLine(QPointF(4.5, 7), QPointF(19.5, 7));
    QPainterPath lid;
    lid.moveTo(9.5, 7);
    lid.lineTo(9.5, 4.5);
    lid.lineTo(14.5, 4.5);
    lid.lineTo(14.5, 7);
    p.drawPath(lid);
    QPainterPath bin;
    bin.moveTo(6.5, 7);
    bin.lineTo(7.5, 19);
    bin.quadTo(7.6, 20, 8.6, 20);
    bin.lineTo(15.4, 20);
    bin.quadTo(16.4, 20, 16.5, 19);
    bin.lineTo(17.5, 7);
    p.drawPath(bin);
    p.drawLine(QPointF(10.3, 10.5), QPointF(10.3, 16.5));
    p.drawLine(QPointF(13.7, 10.5), QPointF(13.7, 16.5));
}

void paintMinimize(QPainter& p)
{
    p.drawLine(QPointF(6, 12), QPointF(18, 12));
}

void paintMaximize(QPainter& p)
{
    p.drawRoundedRect(QRectF(6, 6, 12, 12), 1.2, 1.2);
}

// The rear window is an open line that starts and ends on the front one's edges, at (8.5, 8.5) and
// (15.5, 15.5), so no hidden edge shows through.
void paintRestore(QPainter& p)
{
    p.drawRoundedRect(QRectF(5.5, 8.5, 10, 10), 1.2, 1.2);
    QPainterPath back;
    back.moveTo(8.5, 8.5);
    back.lineTo(8.5, 6.5);
    back.quadTo(8.5, 5.5, 9.5, 5.5);
    back.lineTo(17.5, 5.5);
    back.quadTo(18.5, 5.5, 18.5, 6.5);
    back.lineTo(18.5, 14.5);
    back.quadTo(18.5, 15.5, 17.5, 15.5);
    back.lineTo(15.5, 15.5);
    p.drawPath(back);
}

void paintReply(QPainter& p)
{
    QPainterPath arrow;
    arrow.moveTo(9.5, 5.5);
    arrow.lineTo(4, 11);
    arrow.lineTo(9.5, 16.5);
    p.drawPath(arrow);
    QPainterPath tail;
    tail.moveTo(4.5, 11);
    tail.lineTo(13, 11);
    tail.cubicTo(17.5, 11, 20.5, 13.8, 20.5, 19);
    p.drawPath(tail);
}

void paintDownload(QPainter& p)
{
    p.drawLine(QPointF(12, 4), QPointF(12, 15));
    QPainterPath head;
    head.moveTo(7.5, 10.5);
    head.lineTo(12, 15);
    head.lineTo(16.5, 10.5);
    p.drawPath(head);
    QPainterPath tray;
    tray.moveTo(4.5, 15.5);
    tray.lineTo(4.5, 19.5);
    tray.lineTo(19.5, 19.5);
    tray.lineTo(19.5, 15.5);
    p.drawPath(tray);
}

void paintQuote(QPainter& p, const QColor& color)
{
    p.save();
    p.setBrush(color);
    for (qreal x : {7.5, 15.5}) {
        p.drawEllipse(QPointF(x, 10.5), 2.6, 2.6);
        QPainterPath tail;
        tail.moveTo(x + 2.5, 11);
        tail.quadTo(x + 2.2, 16, x - 2.5, 18);
        // Painting an open path with a brush fills it as if it were closed, which would turn the
        // tail into a wedge. The brush goes off for the tail and back on for the next mark's dot.
        p.setBrush(Qt::NoBrush);
        p.drawPath(tail);
        p.setBrush(color);
    }
    p.restore();
}

void paintUndo(QPainter& p)
{
    QPainterPath head;
    head.moveTo(8.5, 4.5);
    head.lineTo(4.5, 8.5);
    head.lineTo(8.5, 12.5);
    p.drawPath(head);
    QPainterPath body;
    body.moveTo(5, 8.5);
    body.lineTo(14, 8.5);
    body.cubicTo(17.6, 8.5, 20, 11, 20, 14);
    body.cubicTo(20, 17, 17.6, 19.5, 14, 19.5);
    body.lineTo(8, 19.5);
    p.drawPath(body);
}

// Both the tick and its line hang on the row's y, so a row moves as one.
void paintChecklist(QPainter& p)
{
    for (qreal y : {7.0, 12.5, 18.0}) {
        QPainterPath tick;
        tick.moveTo(3.5, y);
        tick.lineTo(5, y + 1.5);
        tick.lineTo(8, y - 1.5);
        p.drawPath(tick);
        p.drawLine(QPointF(11, y), QPointF(20.5, y));
    }
}

// The tear starts and ends exactly where the frame breaks off, at (13, 4) and (20, 11), so the two
// strokes read as one outline.
void paintBrokenImage(QPainter& p)
{
    QPainterPath frame;
    frame.moveTo(13, 4);
    frame.lineTo(6, 4);
    frame.quadTo(4, 4, 4, 6);
    frame.lineTo(4, 18);
    frame.quadTo(4, 20, 6, 20);
    frame.lineTo(18, 20);
    frame.quadTo(20, 20, 20, 18);
    frame.lineTo(20, 11);
    p.drawPath(frame);
    QPainterPath tear;
    tear.moveTo(13, 4);
    tear.lineTo(15, 7.5);
    tear.lineTo(17, 6);
    tear.lineTo(20, 11);
    p.drawPath(tear);
    QPainterPath hills;
    hills.moveTo(4.5, 17);
    hills.lineTo(9, 12.5);
    hills.lineTo(12.5, 16);
    hills.lineTo(14.5, 14);
    hills.lineTo(19.5, 19);
    p.drawPath(hills);
}

} // namespace

// The caller's painter comes back as it was, since everything is set between save and restore.
// Moving before scaling keeps the box's corner in the caller's units: for a 48 by 48 box at (100,
// 50), grid point (12, 12) lands on (124, 74) and the stroke is 3.4 wide.
void paintIcon(QPainter& painter, IconKind kind, const QRectF& box, const QColor& color)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.translate(box.topLeft());
    // Width and height are scaled apart: a box of other proportions stretches the grid.
    painter.scale(box.width() / 24.0, box.height() / 24.0);
    painter.setPen(strokePen(color));
    painter.setBrush(Qt::NoBrush);
    // There is no default: a kind without a case here draws nothing, so a new IconKind needs its
    // own entry.
    switch (kind) {
    case IconKind::messages:
        paintMessages(painter);
        break;
    case IconKind::contacts:
        paintContacts(painter);
        break;
    case IconKind::groups:
        paintGroups(painter);
        break;
    case IconKind::settings:
        paintSettings(painter);
        break;
    case IconKind::checkCircle:
        paintCheckCircle(painter);
        break;
    case IconKind::errorCircle:
        paintErrorCircle(painter);
        break;
    case IconKind::close:
        paintClose(painter);
        break;
    case IconKind::verified:
        paintVerified(painter, color);
        break;
    case IconKind::locationPin:
        paintLocationPin(painter);
        break;
    case IconKind::clock:
        paintClock(painter);
        break;
    case IconKind::people:
        paintPeople(painter, color);
        break;
    case IconKind::person:
        paintPerson(painter);
        break;
    case IconKind::search:
        paintSearch(painter);
        break;
    case IconKind::add:
        paintAdd(painter);
        break;
    case IconKind::chevronRight:
        paintChevronRight(painter);
        break;
    case IconKind::more:
        paintMore(painter, color);
        break;
    case IconKind::personAdd:
        paintPersonAdd(painter);
        break;
    case IconKind::personRemove:
        paintPersonRemove(painter);
        break;
    case IconKind::block:
        paintBlock(painter);
        break;
    case IconKind::copy:
        paintCopy(painter);
        break;
    case IconKind::chat:
        paintChat(painter);
        break;
    case IconKind::pin:
        paintPin(painter, color, false);
        break;
    case IconKind::pinFilled:
        paintPin(painter, color, true);
        break;
    case IconKind::markUnread:
        paintMarkUnread(painter, color);
        break;
    case IconKind::bell:
        paintBell(painter);
        break;
    case IconKind::bellOff:
        paintBellOff(painter);
        break;
    case IconKind::editNote:
        paintEditNote(painter);
        break;
    case IconKind::trash:
        paintTrash(painter);
        break;
    case IconKind::minimize:
        paintMinimize(painter);
        break;
    case IconKind::maximize:
        paintMaximize(painter);
        break;
    case IconKind::restore:
        paintRestore(painter);
        break;
    case IconKind::accountCircle:
        paintAccountCircle(painter);
        break;
    case IconKind::keyboard:
        paintKeyboard(painter);
        break;
    case IconKind::shieldCheck:
        paintShieldCheck(painter);
        break;
    case IconKind::sync:
        paintSync(painter);
        break;
    case IconKind::info:
        paintInfo(painter);
        break;
    case IconKind::gear:
        paintGear(painter);
        break;
    case IconKind::reply:
        paintReply(painter);
        break;
    case IconKind::download:
        paintDownload(painter);
        break;
    case IconKind::quote:
        paintQuote(painter, color);
        break;
    case IconKind::undo:
        paintUndo(painter);
        break;
    case IconKind::checklist:
        paintChecklist(painter);
        break;
    case IconKind::brokenImage:
        paintBrokenImage(painter);
        break;
    }
    painter.restore();
}

QPixmap iconPixmap(IconKind kind, const QColor& color, int logicalSize, qreal devicePixelRatio)
{
    // At least one pixel, because a size that rounds to 0 would make a null pixmap, which no
    // painter can draw on.
    const int px = qMax(1, qRound(logicalSize * devicePixelRatio));
    QPixmap pm(px, px);
    // A new pixmap's contents are undefined, and the transparent fill also gives it the alpha
    // channel that the verified seal's cut-out needs.
    pm.fill(Qt::transparent);
    // Has to be set before the painter is made, so that it scales logical units to pixels. Without
    // it, an icon at ratio 2 would fill only the top left quarter.
    pm.setDevicePixelRatio(devicePixelRatio);
    QPainter p(&pm);
    paintIcon(p, kind, QRectF(0, 0, logicalSize, logicalSize), color);
    return pm;
}

// At the default size of 20 this holds 20 and 40 pixel images. The colour is painted in, so
// another colour needs a new icon.
QIcon themeIcon(IconKind kind, const QColor& color, int logicalSize)
{
    QIcon icon;
    icon.addPixmap(iconPixmap(kind, color, logicalSize, 1.0));
    icon.addPixmap(iconPixmap(kind, color, logicalSize, 2.0));
    return icon;
}

} // namespace nalvo
