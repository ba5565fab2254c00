/*
 * Draws push buttons by hand and gives them the Return key. Colours are looked up in the theme at
 * each paint, so a change of tone, radius or busy state ends in update() and nothing is cached.
 * setBusy ties three things together: the enabled state, the spinner's clock and what paintEvent
 * draws. sizeHint and paintEvent each lay out icon, gap and label, so a change to one has to be
 * matched in the other. Button handles Return in its own keyPressEvent, while pressOnReturn adds
 * the same rule to other buttons through an event filter.
 */
#include "widgets/buttons.h"

#include "core/theme/theme.h"
#include "widgets/contacts_colors.h"
#include "widgets/focus_ring.h"
#include "widgets/spinner.h"

#include <QKeyEvent>
#include <QPainter>

#include <algorithm>

namespace nalvo {

// Danger is a constant shared by both themes; the other tones follow the theme passed in.
QColor buttonToneColor(const Theme& theme, ButtonTone tone)
{
    switch (tone) {
    case ButtonTone::accent:
        return theme.accent;
    case ButtonTone::danger:
        return QColor::fromRgba(kDangerRed);
    case ButtonTone::error:
        return theme.error;
    case ButtonTone::neutral:
        return theme.neutral;
    case ButtonTone::muted:
        return theme.mutedText;
    }
    // Reached just for a value outside the enum. The switch has no default, so the compiler can
    // warn when a new tone is left out.
    return theme.accent;
}

Button::Button(const QString& text, ButtonLook look, ButtonTone tone, QWidget* parent)
    : QPushButton(text, parent), look_(look), tone_(tone), spin_(new SpinClock(this))
{
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
}

void Button::setTone(ButtonTone tone)
{
    tone_ = tone;
    update();
}

QColor Button::color() const
{
    return buttonToneColor(Theme::of(this), tone_);
}

void Button::setCornerRadius(int radius)
{
    radius_ = radius;
    update();
}

void Button::setBusy(bool busy)
{
    // Without this return, a repeated setBusy(false) would enable a button that its owner had
    // disabled.
    if (busy_ == busy)
        return;
    busy_ = busy;
    setEnabled(!busy);
    spin_->setRunning(busy);
    update();
}

QMargins Button::padding() const
{
    // The outline takes a pixel of the padding, so an outlined button is as big as a filled one.
    return look_ == ButtonLook::outlined ? QMargins(15, 6, 15, 6) : QMargins(16, 6, 16, 6);
}

// A filled button with a 16 px wide icon and a 40 px label asks for 16 + 4 + 40 + 32 = 92 px. Busy
// plays no part, so the layout does not jump when the spinner replaces the label.
QSize Button::sizeHint() const
{
    const QFontMetrics fm = fontMetrics();
    int w = 0;
    int h = 0;
    if (!icon().isNull()) {
        w += iconSize().width() + 4;
        h = iconSize().height();
    }
    // The placeholder counts when there is neither text nor icon, and keeps such a button from
    // shrinking to its padding.
    const QString shown = text().isEmpty() ? QStringLiteral("XXXX") : text();
    const QSize label = fm.size(Qt::TextShowMnemonic, shown);
    if (!text().isEmpty() || w == 0)
        w += label.width();
    if (!text().isEmpty() || h == 0)
        h = qMax(h, label.height());
    const QMargins m = padding();
    return {w + m.left() + m.right(), h + m.top() + m.bottom()};
}

void Button::keyPressEvent(QKeyEvent* event)
{
    // Return and Enter press it as Space does (a push button outside a dialog takes neither);
    // a held key presses once.
    const bool plain = event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier;
    // Enter on the numeric keypad carries KeypadModifier, so it counts as plain. With Ctrl, Shift
    // or Alt the key goes to the base class.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && plain) {
        if (isEnabled() && !event->isAutoRepeat())
            click();
        // Accepted even when a repeat was ignored: otherwise the key would travel on to the
        // parent, and a dialog's barrier would click the focused button for it.
        event->accept();
        return;
    }
    QPushButton::keyPressEvent(event);
}

// The text look tints itself by underMouse(), so entering and leaving both need a repaint.
void Button::enterEvent(QEnterEvent* event)
{
    QPushButton::enterEvent(event);
    update();
}

void Button::leaveEvent(QEvent* event)
{
    QPushButton::leaveEvent(event);
    update();
}

QColor disabledFill(const QColor& tone, const QColor& surface)
{
    // The tone faded into the surface it stands on: lightening a saturated tone in HSV turns
    // it neon (the brand teal becomes a bright cyan) instead of dimming it.
    constexpr qreal kTone = 0.45;
    // Works per channel, and the 0.5 turns truncation into rounding: tone 20 on surface 255 gives
    // 9 + 140.25 + 0.5, cut to 149.
    auto mix = [](int a, int b) { return int(a * kTone + b * (1 - kTone) + 0.5); };
    return QColor(mix(tone.red(), surface.red()), mix(tone.green(), surface.green()), mix(tone.blue(), surface.blue()));
}

void Button::paintEvent(QPaintEvent*)
{
    const Theme& t = Theme::of(this);
    const QColor tone = buttonToneColor(t, tone_);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect());
    QColor content = tone;
    switch (look_) {
    case ButtonLook::filled: {
        QColor fill = tone;
        // Busy is tested first because setBusy also disables the button; the other order would
        // show the disabled fill behind the spinner.
        if (busy_)
            fill.setAlphaF(0.75);
        else if (!isEnabled())
            fill = disabledFill(tone, t.surface);
        else if (isDown())
            fill = fill.darker(110);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(box, radius_, radius_);
        content = t.onAccent;
        break;
    }
    case ButtonLook::outlined:
        p.setPen(QPen(tone, 1));
        p.setBrush(Qt::NoBrush);
        // A 1 px pen is centred on its path, so the half-pixel inset keeps the line sharp and
        // inside the widget. The radius shrinks by the same half pixel.
        p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), radius_ - 0.5, radius_ - 0.5);
        break;
    case ButtonLook::text:
        if (isEnabled() && underMouse()) {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(tone.red(), tone.green(), tone.blue(), 28));
            p.drawRoundedRect(box, radius_, radius_);
        }
        break;
    }
    if (showsFocusRing(this)) {
        // On a filled button an accent ring would vanish into the fill: a light ring inside it.
        if (look_ == ButtonLook::filled)
            paintFocusRing(p, this, box.adjusted(2, 2, -2, -2), std::max(0, radius_ - 2), t.onAccent);
        else
            paintFocusRing(p, this, box, radius_);
    }
    // Comes after the background and focus ring, which stay visible, and returns before icon and
    // label are drawn.
    if (busy_) {
        const qreal s = 20;
        paintSpinner(p, QRectF((width() - s) / 2, (height() - s) / 2, s, s), content, spin_->angle());
        return;
    }

    // Icon and label side by side, centred together.
    const QFontMetrics fm = fontMetrics();
    const QString label = text();
    const bool hasIcon = !icon().isNull();
    const QSize iconEdge = hasIcon ? iconSize() : QSize();
    const int labelWidth = label.isEmpty() ? 0 : fm.horizontalAdvance(label);
    const int gap = hasIcon && !label.isEmpty() ? 4 : 0;
    const int total = iconEdge.width() + gap + labelWidth;
    // With a 16 px icon and a 40 px label in a 92 px button, total is 60, the icon starts at 16
    // and the label at 36.
    int x = (width() - total) / 2;
    if (hasIcon) {
        const QIcon::Mode mode = isEnabled() ? QIcon::Normal : QIcon::Disabled;
        // Passing the pixel ratio gets a pixmap with enough pixels for a high-density screen,
        // while iconEdge stays in logical units.
        const QPixmap pm = icon().pixmap(iconEdge, devicePixelRatioF(), mode);
        p.drawPixmap(QPoint(x, (height() - iconEdge.height()) / 2), pm);
        x += iconEdge.width() + gap;
    }
    if (!label.isEmpty()) {
        p.setPen(content);
        p.setFont(font());
        p.drawText(QRect(x, 0, labelWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextShowMnemonic,
                   label);
    }
}

namespace {

// The cast of watched below relies on pressOnReturn, which installs this filter on a
// QAbstractButton.
class ReturnPresses final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        const bool plain = key->modifiers() == Qt::NoModifier || key->modifiers() == Qt::KeypadModifier;
        if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) || !plain)
            return false;
        auto* button = static_cast<QAbstractButton*>(watched);
        if (button->isEnabled() && !key->isAutoRepeat())
            button->click();
        // Swallows the key for held repeats too, so neither the button nor its parents act on it.
        return true;
    }
};

} // namespace

// The button owns the filter, so both go together. A second call adds a second filter but no
// second click, since the first one to run stops the event.
void pressOnReturn(QAbstractButton* button)
{
    if (button)
        button->installEventFilter(new ReturnPresses(button));
}

} // namespace nalvo
