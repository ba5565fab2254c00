/*
 * Draws one icon in one colour inside a fixed square widget. Both setters build a complete new
 * painter value and hand it to replace(), which stores it and asks for a repaint only if it
 * differs. paintEvent() then draws from the stored value.
 */
#include "widgets/navigation_icon.h"

#include <QPainter>

namespace nalvo {

namespace {
IconKind iconOf(NalvoNavigationIconKind kind)
{
    switch (kind) {
    case NalvoNavigationIconKind::messages:
        return IconKind::messages;
    case NalvoNavigationIconKind::contacts:
        return IconKind::contacts;
    case NalvoNavigationIconKind::groups:
        return IconKind::groups;
    case NalvoNavigationIconKind::settings:
        return IconKind::settings;
    }
    // Reached only by a value that is none of the enumerators.
    return IconKind::messages;
}
} // namespace

void detail::NavigationIconPainter::paint(QPainter& painter, QSizeF size) const
{
    paintIcon(painter, iconOf(kind), QRectF(QPointF(0, 0), size), color);
}

NalvoNavigationIcon::NalvoNavigationIcon(NalvoNavigationIconKind kind, QColor color, int size, QWidget* parent)
    : QWidget(parent), painter_{kind, color}
{
    setFixedSize(size, size);
    setAttribute(Qt::WA_TranslucentBackground);
}

void NalvoNavigationIcon::setKind(NalvoNavigationIconKind kind)
{
    replace({kind, painter_.color});
}

void NalvoNavigationIcon::setColor(QColor color)
{
    replace({painter_.kind, color});
}

void NalvoNavigationIcon::replace(detail::NavigationIconPainter next)
{
    // Compared before the assignment, since afterwards the two would be equal and no change would
    // repaint.
    const bool repaint = next.shouldRepaint(painter_);
    painter_ = next;
    if (repaint) {
        ++repaints_;
        update();
    }
}

void NalvoNavigationIcon::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    painter_.paint(p, size());
}

} // namespace nalvo
