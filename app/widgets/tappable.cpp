/*
 * Gives painted widgets the behaviour of a button: mouse, keyboard and the accessible press action
 * all end in the clicked signal, which the constructor passes on as tapped. A subclass paints in
 * paintEvent, and event() then lays the focus ring over the result. The accessible interface keeps
 * no state of its own and reads role, name, selection and checked state from the widget at each
 * query.
 */
#include "widgets/tappable.h"

#include "core/theme/theme.h"
#include "widgets/focus_ring.h"

#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QPainter>

#include <algorithm>

namespace nalvo {

namespace {

class TappableAccessible final : public QAccessibleWidget {
public:
    explicit TappableAccessible(Tappable* t) : QAccessibleWidget(t, t->accessibleRole()) {}

    QAccessible::Role role() const override { return tappable()->accessibleRole(); }
    QString text(QAccessible::Text t) const override
    {
        QString text = QAccessibleWidget::text(t);
        // A name found by the base class wins; the button's own text is only the fallback.
        if (t == QAccessible::Name && text.isEmpty())
            text = tappable()->text();
        return text;
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        const Tappable* t = tappable();
        s.pressed = t->isDown();
        s.selectable = t->accessibleRole() == QAccessible::PageTab || t->accessibleRole() == QAccessible::ListItem;
        s.selected = t->isAccessibleSelected();
        if (t->isCheckable()) {
            s.checkable = true;
            s.checked = t->isChecked();
        }
        return s;
    }
    QStringList actionNames() const override
    {
        QStringList names = QAccessibleWidget::actionNames();
        if (tappable()->isEnabled())
            names.prepend(pressAction());
        return names;
    }
    void doAction(const QString& name) override
    {
        if (name == pressAction()) {
            // Asked again here because the widget may have been disabled since the action names
            // were listed.
            if (tappable()->isEnabled())
                tappable()->click();
            return;
        }
        QAccessibleWidget::doAction(name);
    }

private:
    Tappable* tappable() const { return static_cast<Tappable*>(widget()); }
};

} // namespace

Tappable::Tappable(QWidget* parent) : QAbstractButton(parent)
{
    ensureAccessibility();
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

void Tappable::setAccessibleSelected(bool selected)
{
    if (selected_ == selected)
        return;
    selected_ = selected;
    // The event carries which flag changed, not its new value; a reader fetches that through
    // state(), so selected_ has to be set first.
    if (QAccessible::isActive()) {
        QAccessible::State changed;
        changed.selected = true;
        QAccessibleStateChangeEvent event(this, changed);
        QAccessible::updateAccessibility(&event);
    }
}

bool Tappable::showsFocusRing() const
{
    return nalvo::showsFocusRing(this);
}

QAccessibleInterface* Tappable::makeAccessible()
{
    return new TappableAccessible(this);
}

bool Tappable::event(QEvent* e)
{
    // The base class dispatches to the subclass's paintEvent here, so a ring drawn any earlier
    // would be painted over.
    const bool handled = QAbstractButton::event(e);
    if (e->type() == QEvent::Paint && showsFocusRing()) {
        QPainter p(this);
        // Moving the ring in by 2 pixels takes 2 off its radius to keep the corners concentric: 8
        // becomes 6, and a radius below 2 stops at 0.
        if (ringOnAccent_)
            paintFocusRing(p, this, QRectF(rect()).adjusted(2, 2, -2, -2), std::max<qreal>(0, ringRadius_ - 2),
                           Theme::of(this).onAccent);
        else
            paintFocusRing(p, this, QRectF(rect()), ringRadius_);
    }
    return handled;
}

void Tappable::keyPressEvent(QKeyEvent* e)
{
    // The number pad's Enter arrives with KeypadModifier; with other modifiers the key goes to the
    // base class.
    const bool plain = e->modifiers() == Qt::NoModifier || e->modifiers() == Qt::KeypadModifier;
    if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && plain) {
        // A held key presses once: a toggle (pin, maximise) must not flip back and forth.
        if (isEnabled() && !e->isAutoRepeat())
            click();
        // Repeats and presses while disabled are accepted too, so they don't travel on to the
        // parent.
        e->accept();
        return;
    }
    QAbstractButton::keyPressEvent(e);
}

// QAbstractButton leaves this pure virtual; the empty body lets a Tappable exist without a
// subclass.
void Tappable::paintEvent(QPaintEvent*)
{
}

} // namespace nalvo
