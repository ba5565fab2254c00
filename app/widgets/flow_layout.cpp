/*
 * Measures and places the items through one routine, arrange: heightForWidth runs it as a dry run
 * and setGeometry runs it for real, so the height reported for a width matches the rows laid out
 * at that width. The size hint and minimum size come from the items alone, without any wrapping.
 * Hidden widgets take no room in the rows.
 */
#include "widgets/flow_layout.h"

#include <QWidget>

namespace nalvo {

FlowLayout::FlowLayout(QWidget* parent, int hSpacing, int vSpacing)
    : QLayout(parent), hSpacing_(hSpacing), vSpacing_(vSpacing)
{
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout()
{
    // The layout owns its items, though not the widgets they wrap. takeAt gives null once the list
    // is empty, which ends the loop.
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

void FlowLayout::addItem(QLayoutItem* item)
{
    items_.append(item);
}

QLayoutItem* FlowLayout::takeAt(int index)
{
    if (index < 0 || index >= items_.size())
        return nullptr;
    return items_.takeAt(index);
}

QSize FlowLayout::sizeHint() const
{
    // One row of everything.
    int w = 0, h = 0;
    for (auto* item : items_) {
        if (item->widget() && item->widget()->isHidden())
            continue;
        const QSize s = item->sizeHint();
        w += (w ? hSpacing_ : 0) + s.width();
        h = qMax(h, s.height());
    }
    const QMargins m = contentsMargins();
    return {w + m.left() + m.right(), h + m.top() + m.bottom()};
}

QSize FlowLayout::minimumSize() const
{
    QSize size;
    for (auto* item : items_)
        size = size.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

int FlowLayout::heightForWidth(int width) const
{
    // A parent layout asks with the width it has, not the narrower one the widget may take.
    if (const QWidget* w = parentWidget())
        width = qMin(width, w->maximumWidth());
    return arrange(QRect(0, 0, width, 0), false);
}

void FlowLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int FlowLayout::arrange(const QRect& rect, bool apply) const
{
    const QRect area = rect.marginsRemoved(contentsMargins());
    struct Placed {
        QLayoutItem* item;
        QSize size;
    };
    QList<QList<Placed>> rows(1);
    int rowWidth = 0;
    for (auto* item : items_) {
        if (item->widget() && item->widget()->isHidden())
            continue;
        QSize s = item->sizeHint().boundedTo(QSize(qMax(1, area.width()), QWIDGETSIZE_MAX));
        // The minimum is applied after the cap, so an item whose minimum exceeds the area keeps it
        // and overhangs the row.
        s = s.expandedTo(item->minimumSize());
        const int needed = rowWidth ? rowWidth + hSpacing_ + s.width() : s.width();
        // An item too wide for the area still goes into an empty row, so no blank row precedes it.
        // With width 100 and gap 8, items of 50, 40 and 30 give 50 + 8 + 40 = 98, which fits, then
        // 98 + 8 + 30 = 136, which wraps.
        if (rowWidth && needed > area.width()) {
            rows.append(QList<Placed>());
            rowWidth = s.width();
        } else {
            rowWidth = needed;
        }
        rows.last().append({item, s});
    }
    int y = area.y();
    const Qt::Alignment h = alignment() & Qt::AlignHorizontal_Mask;
    for (const auto& row : rows) {
        if (row.isEmpty())
            continue;
        int width = 0, height = 0;
        for (const auto& p : row) {
            width += (width ? hSpacing_ : 0) + p.size.width();
            height = qMax(height, p.size.height());
        }
        int x = area.x();
        if (h & Qt::AlignHCenter)
            x += qMax(0, (area.width() - width) / 2);
        else if (h & Qt::AlignRight)
            x += qMax(0, area.width() - width);
        if (apply)
            for (const auto& p : row) {
                p.item->setGeometry(QRect(QPoint(x, y + (height - p.size.height()) / 2), p.size));
                x += p.size.width() + hSpacing_;
            }
        y += height + vSpacing_;
    }
    const QMargins m = contentsMargins();
    // The last row's trailing gap is taken back: two rows of 20 with gap 6 move y by 52 and use
    // 46. Without rows y has not moved, and the result is just the margins.
    const int used = y > area.y() ? y - vSpacing_ - area.y() : 0;
    return used + m.top() + m.bottom();
}

} // namespace nalvo
