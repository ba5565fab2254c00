#include "widgets/tappable.h"

#include "core/theme/theme.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QPainter>

namespace nalvo {

Tappable::Tappable(QWidget* parent) : QAbstractButton(parent)
{
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    // Laid out as the plain widgets these were, not as push buttons (fixed height).
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    connect(this, &QAbstractButton::clicked, this, &Tappable::tapped);
}

void Tappable::setLabel(const QString& label)
{
    setAccessibleName(label);
}

bool Tappable::event(QEvent* e)
{
    const bool handled = QAbstractButton::event(e);
    if (e->type() == QEvent::Paint && showsFocusRing()) {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor ring = Theme::of(this).accent;
        p.setPen(QPen(ring, 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), ringRadius_, ringRadius_);
    }
    return handled;
}

void Tappable::keyPressEvent(QKeyEvent* e)
{
    if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && e->modifiers() == Qt::NoModifier) {
        if (isEnabled())
            click();
        e->accept();
        return;
    }
    QAbstractButton::keyPressEvent(e);
}

void Tappable::focusInEvent(QFocusEvent* e)
{
    keyboardFocus_ = e->reason() == Qt::TabFocusReason || e->reason() == Qt::BacktabFocusReason
        || e->reason() == Qt::ShortcutFocusReason || e->reason() == Qt::OtherFocusReason;
    QAbstractButton::focusInEvent(e);
    update();
}

void Tappable::focusOutEvent(QFocusEvent* e)
{
    keyboardFocus_ = false;
    QAbstractButton::focusOutEvent(e);
    update();
}

void Tappable::paintEvent(QPaintEvent*)
{
}

} // namespace nalvo
