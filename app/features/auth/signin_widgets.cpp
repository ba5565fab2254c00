/*
 * Paints the sign-in controls by hand: icons are strokes on a 24-unit grid scaled into the
 * caller's box, and paint handlers read Theme at paint time, so a theme change needs only a
 * repaint. The outlined field lays a frameless, transparent line edit over its own painted
 * surface; since the field draws the border and icon, focus changes in the edit must repaint the
 * field, not just the edit. The edit handles Enter itself and keeps track of input method
 * composition, so its owners rely on its signal and its flag rather than on plain line edit
 * behaviour.
 */
#include "features/auth/signin_widgets.h"

#include "core/theme/theme.h"
#include "widgets/spinner.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProxyStyle>

#include <cmath>

namespace nalvo {

namespace {

// A style that masks with "•" (U+2022) whatever the platform style would use.
class BulletStyle final : public QProxyStyle {
public:
    // Two hints are answered here and the rest go to the wrapped style, so the edit otherwise
    // keeps the platform's look and behaviour.
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override
    {
        if (hint == QStyle::SH_LineEdit_PasswordCharacter)
            return 0x2022;
        // Some platform styles show a typed character for a moment before masking it; zero masks
        // it at once.
        if (hint == QStyle::SH_LineEdit_PasswordMaskDelay)
            return 0;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

// Round caps and joins let lines drawn one by one meet without notches, and they turn a single
// drawPoint into a round dot.
QPen strokePen(const QColor& color, qreal width)
{
    return QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

} // namespace

// The pen is scaled along with the shape: the 1.8 stroke comes out 1.5 pixels wide in a 20-pixel
// box and 1.35 in an 18-pixel one. A box that is not square stretches the icon. Save and restore
// keep the scale and pen from leaking into what the caller draws next, such as a link's text.
void paintSigninIcon(QPainter& p, SigninIcon kind, const QRectF& box, const QColor& color)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(box.topLeft());
    p.scale(box.width() / 24.0, box.height() / 24.0);
    p.setPen(strokePen(color, 1.8));
    p.setBrush(Qt::NoBrush);
    switch (kind) {
    case SigninIcon::person:
        p.drawEllipse(QPointF(12, 8), 4, 4);
        // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock, so 0
        // to 180 * 16 is the upper half. The rectangle's middle is at y 20, which is where the
        // shoulders end.
        p.drawArc(QRectF(4.5, 13.5, 15, 13), 0, 180 * 16);
        break;
    case SigninIcon::lock:
        p.drawRoundedRect(QRectF(5, 10.5, 14, 10), 2, 2);
        // The half ellipse ends at y 9, the middle of its rectangle, and the two short lines carry
        // its ends down to the body at 10.5.
        p.drawArc(QRectF(8, 4, 8, 10), 0, 180 * 16);
        p.drawLine(QPointF(8, 9), QPointF(8, 10.5));
        p.drawLine(QPointF(16, 9), QPointF(16, 10.5));
        p.drawLine(QPointF(12, 14.5), QPointF(12, 16.5));
        break;
    case SigninIcon::message: {
        QPainterPath path;
        path.addRoundedRect(QRectF(3.5, 4.5, 17, 12.5), 3, 3);
        p.drawPath(path);
        p.drawLine(QPointF(8, 17), QPointF(7, 20.5));
        p.drawLine(QPointF(7, 20.5), QPointF(11.5, 17));
        // The round cap makes each point a dot as wide as the pen, so the width here is the dot's
        // diameter.
        p.setPen(strokePen(color, 2.2));
        for (qreal x : {8.5, 12.0, 15.5})
            p.drawPoint(QPointF(x, 10.75));
        break;
    }
    case SigninIcon::eye:
    case SigninIcon::eyeOff: {
        QPainterPath path;
        path.moveTo(2.5, 12);
        // A quadratic curve goes only half way to its control point: the upper lid peaks at y
        // 7.25, not 2.5, and the lower one at 16.75, which leaves room for the pupil between 9 and
        // 15.
        path.quadTo(12, 2.5, 21.5, 12);
        path.quadTo(12, 21.5, 2.5, 12);
        p.drawPath(path);
        p.drawEllipse(QPointF(12, 12), 3, 3);
        if (kind == SigninIcon::eyeOff)
            p.drawLine(QPointF(4, 4), QPointF(20, 20));
        break;
    }
    case SigninIcon::shield: {
        QPainterPath path;
        path.moveTo(12, 2.5);
        path.lineTo(20, 5.5);
        path.lineTo(20, 11);
        // The two curves mirror each other about x 12; change a control point in one and the other
        // needs the same change.
        path.cubicTo(20, 16, 16.5, 19.5, 12, 21.5);
        path.cubicTo(7.5, 19.5, 4, 16, 4, 11);
        path.lineTo(4, 5.5);
        path.closeSubpath();
        p.drawPath(path);
        p.drawLine(QPointF(8.5, 12), QPointF(11, 14.5));
        p.drawLine(QPointF(11, 14.5), QPointF(15.5, 9.5));
        break;
    }
    case SigninIcon::refresh:
        // The arc starts at 40 degrees, near (17.7, 7.2), beside the arrowhead's corner, and runs
        // 290 degrees anticlockwise, leaving a gap of 70 degrees on the right.
        p.drawArc(QRectF(4.5, 4.5, 15, 15), 40 * 16, 290 * 16);
        p.drawLine(QPointF(17.8, 3.8), QPointF(17.8, 8.2));
        p.drawLine(QPointF(17.8, 8.2), QPointF(13.4, 8.2));
        break;
    case SigninIcon::arrowRight:
        p.drawLine(QPointF(5, 12), QPointF(19, 12));
        p.drawLine(QPointF(13, 6), QPointF(19, 12));
        p.drawLine(QPointF(13, 18), QPointF(19, 12));
        break;
    case SigninIcon::minimize:
        p.drawLine(QPointF(6, 12), QPointF(18, 12));
        break;
    case SigninIcon::close:
        p.drawLine(QPointF(6.5, 6.5), QPointF(17.5, 17.5));
        p.drawLine(QPointF(17.5, 6.5), QPointF(6.5, 17.5));
        break;
    }
    p.restore();
}

// ---- FilledButton ---------------------------------------------------------------------------

FilledButton::FilledButton(const QString& label, QWidget* parent)
    : Button(label, ButtonLook::filled, ButtonTone::accent, parent)
{
    setCornerRadius(Theme::radius);
    setFocusPolicy(Qt::StrongFocus);
    // The layout may widen the button past the hinted 120, while the height stays at the hint's
    // 42.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFont(themeFont(Theme::fontBody, QFont::Medium));
}

QSize FilledButton::sizeHint() const
{
    return {120, 42};
}

// ---- LinkButton -----------------------------------------------------------------------------

LinkButton::LinkButton(const QString& label, QWidget* parent) : Tappable(parent)
{
    setText(label);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setFocusRingRadius(Theme::radiusSmall);
    setFont(themeFont(Theme::fontBody - 1));
}

// The focus ring takes the outline's corner radius, so that the two run parallel.
void LinkButton::setOutlined(bool outlined)
{
    outlined_ = outlined;
    setFocusRingRadius(outlined ? Theme::radius : Theme::radiusSmall);
    update();
}

void LinkButton::setPixelSize(int px)
{
    setFont(themeFont(px));
    updateGeometry();
}

// The 22 is the 18-pixel icon and a gap of 4, and paintEvent must use the same figure or the
// content no longer fits. A 60-pixel label alone asks for 68; outlined and with an icon it asks
// for 60 + 28 + 22 = 110.
QSize LinkButton::sizeHint() const
{
    const QFontMetrics fm(font());
    int w = fm.horizontalAdvance(text()) + (outlined_ ? 28 : 8) + (hasIcon_ ? 22 : 0);
    return {w, outlined_ ? 36 : fm.height() + 8};
}

void LinkButton::paintEvent(QPaintEvent*)
{
    const Theme& t = Theme::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Disabled wins over muted, muted over a colour of its own, and that over the accent. A
    // default QColor is invalid, which here means that no colour was set.
    QColor c = isEnabled() ? (muted_ ? t.mutedText : color_.isValid() ? color_ : t.accent) : t.border;
    if (isDown())
        c = c.darker(115);
    if (outlined_) {
        p.setPen(QPen(isEnabled() ? c : t.border, 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), Theme::radius, Theme::radius);
    }
    const QFontMetrics fm(font());
    const int textW = fm.horizontalAdvance(text());
    const int total = textW + (hasIcon_ ? 22 : 0);
    // Icon and text are centred as one group: in a width of 200 with a 60-pixel label, the icon
    // starts at 59 and the text at 81.
    int x = (width() - total) / 2;
    if (hasIcon_) {
        paintSigninIcon(p, icon_, QRectF(x, (height() - 18) / 2.0, 18, 18), c);
        x += 22;
    }
    p.setPen(c);
    p.setFont(font());
    // drawText clips to its rectangle, so the 2 spare pixels leave room for a glyph that reaches
    // past its advance width.
    p.drawText(QRect(x, 0, textW + 2, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

// ---- SigninLineEdit ---------------------------------------------------------------------------

SigninLineEdit::SigninLineEdit(QWidget* parent) : QLineEdit(parent)
{
    setFrame(false);
    auto* style = new BulletStyle;
    // setStyle() does not take ownership, so the edit is made the parent and the style goes with
    // it.
    style->setParent(this);
    setStyle(style);
    setFont(themeFont(Theme::fontBody));
}

// Only the display changes; text() returns the real characters in both modes.
void SigninLineEdit::setMasked(bool masked)
{
    setEchoMode(masked ? QLineEdit::Password : QLineEdit::Normal);
}

// Enter on either part of the keyboard stops here, so QLineEdit's returnPressed is not emitted for
// it and the key does not travel on to a parent. Listeners must use enterPressed.
void SigninLineEdit::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        emit enterPressed();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

// The flag is set before the base class runs, so a slot called from its text change already sees
// the new state. A commit arrives with an empty preedit and clears it.
void SigninLineEdit::inputMethodEvent(QInputMethodEvent* event)
{
    // A composition shows its preedit text until the input method commits or cancels it.
    composing_ = !event->preeditString().isEmpty();
    QLineEdit::inputMethodEvent(event);
}

void SigninLineEdit::focusInEvent(QFocusEvent* event)
{
    QLineEdit::focusInEvent(event);
    if (parentWidget())
        parentWidget()->update();
}

void SigninLineEdit::focusOutEvent(QFocusEvent* event)
{
    // A composition cut short by losing the focus must not leave isComposing() true.
    composing_ = false;
    QLineEdit::focusOutEvent(event);
    if (parentWidget())
        parentWidget()->update();
}

// ---- OutlinedField ----------------------------------------------------------------------------

OutlinedField::OutlinedField(const QString& hint, SigninIcon icon, QWidget* parent)
    : QWidget(parent), edit_(new SigninLineEdit(this)), icon_(icon), row_(new QHBoxLayout(this))
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(44);
    // The left margin clears the icon, which is painted from x 12 to 32, with 8 pixels to spare.
    row_->setContentsMargins(40, 0, 6, 0);
    row_->setSpacing(4);
    row_->addWidget(edit_, 1);
    edit_->setPlaceholderText(hint);
    edit_->setAccessibleName(edit_->placeholderText());
    edit_->installEventFilter(this);
    // Giving the field the focus puts the cursor in the edit.
    setFocusProxy(edit_);
    QPalette pal = edit_->palette();
    // A filled edit would cover the field's painted surface with a square block.
    pal.setColor(QPalette::Base, Qt::transparent);
    edit_->setPalette(pal);
}

void OutlinedField::setHint(const QString& hint)
{
    edit_->setPlaceholderText(hint);
    edit_->setAccessibleName(edit_->placeholderText());
}

void OutlinedField::setTrailing(QWidget* control)
{
    if (trailing_ == control)
        return;
    if (trailing_) {
        row_->removeWidget(trailing_);
        trailing_->hide();
    }
    trailing_ = control;
    if (control) {
        // Changing the parent hides a widget, so the show() below is needed even for a control
        // that was visible before.
        control->setParent(this);
        row_->addWidget(control, 0, Qt::AlignVCenter);
        control->show();
    }
}

// The filter only watches: the base class returns false, so the edit still gets its event.
// update() merely queues a paint, by which time hasFocus() gives the new answer.
bool OutlinedField::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == edit_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        update();
    return QWidget::eventFilter(watched, event);
}

void OutlinedField::paintEvent(QPaintEvent*)
{
    const Theme& t = Theme::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool focused = edit_->hasFocus();
    p.setPen(QPen(focused ? t.accent : t.border, focused ? 1.6 : 1.0));
    p.setBrush(t.surface);
    // The inset is half of the 1.6 focused stroke, so the thicker border is not cut off at the
    // widget's edge.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.8, 0.8, -0.8, -0.8), Theme::radius, Theme::radius);
    paintSigninIcon(p, icon_, QRectF(12, (height() - 20) / 2.0, 20, 20), focused ? t.accent : t.mutedText);
}

// ---- SoftCard ---------------------------------------------------------------------------------

void SoftCard::paintEvent(QPaintEvent*)
{
    const Theme& t = Theme::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(t.surfaceAlt);
    p.drawRoundedRect(QRectF(rect()), Theme::radiusSmall, Theme::radiusSmall);
}

// ---- IconButton -------------------------------------------------------------------------------

IconButton::IconButton(SigninIcon icon, QWidget* parent) : Tappable(parent), icon_(icon)
{
    // The 20-pixel icon sits 6 pixels in from each side: 6 + 20 + 6 = 32.
    setFixedSize(32, 32);
    setFocusRingRadius(Theme::radiusSmall);
}

void IconButton::paintEvent(QPaintEvent*)
{
    const Theme& t = Theme::of(this);
    QPainter p(this);
    paintSigninIcon(p, icon_, QRectF(6, 6, 20, 20), isDown() ? t.accent : t.mutedText);
}

} // namespace nalvo
