/*
 * Builds and paints the controls a settings page is made of: a switch, a text button, the card
 * with its titled section, rows with and without a switch, and navigation entries. A section
 * stacks rows inside its card; a row lays out its texts beside an optional trailing widget and
 * draws its own divider. State goes in through setters such as bind and setTapAction, and user
 * input comes back through the callbacks they store. Colours are looked up from the theme at paint
 * time, so the painting code keeps none of its own.
 */
#include "features/settings/settings_widgets.h"

#include "core/theme/theme.h"
#include "widgets/outside_text.h"

#include <QFontMetrics>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace nalvo::settings_detail {

SwitchControl::SwitchControl(QWidget* parent) : QAbstractButton(parent)
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    // The control has one size, so the knob geometry in paintEvent follows from the height alone.
    setFixedSize(sizeHint());
}

void SwitchControl::paintEvent(QPaintEvent*)
{
    const Theme& theme = Theme::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        p.setOpacity(0.45);
    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    p.setPen(Qt::NoPen);
    p.setBrush(isChecked() ? theme.accent : theme.border);
    p.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    const qreal d = track.height() - 4;
    // The knob keeps 2 px of track around it on either side. In a 24 px high control the track is
    // 22 high and the knob 18 wide; QRectF::right() is the true edge, so no extra pixel correction
    // is needed as with QRect.
    const qreal x = isChecked() ? track.right() - 2 - d : track.left() + 2;
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(x, track.top() + 2, d, d));
}

TextButton::TextButton(const QString& text, QWidget* parent) : QAbstractButton(parent)
{
    setText(text);
    setCursor(Qt::PointingHandCursor);
    setFont(themeFont(Theme::fontBody - 1));
}

QSize TextButton::sizeHint() const
{
    const QFontMetrics m(font());
    // The extra 16 px leave 8 on each side of the centred text, so a 40 px wide label asks for 56
    // by 30.
    return {m.horizontalAdvance(text()) + 16, 30};
}

void TextButton::paintEvent(QPaintEvent*)
{
    const Theme& theme = Theme::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (underMouse() && isEnabled()) {
        p.setPen(Qt::NoPen);
        p.setBrush(theme.accentSoft);
        p.drawRoundedRect(QRectF(rect()), 6, 6);
    }
    p.setPen(isEnabled() ? theme.accent : theme.mutedText);
    p.setFont(font());
    p.drawText(rect(), Qt::AlignCenter, text());
}

Card::Card(QWidget* parent) : QFrame(parent)
{
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);
}

// Opens its own painter on the widget, so it may only be called from that widget's paintEvent and
// while no other painter is active on it.
void paintRoundedSurface(QWidget* widget, qreal radius)
{
    const Theme& theme = Theme::of(widget);
    QPainter p(widget);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(theme.border, 1));
    p.setBrush(theme.surface);
    // A 1 px pen is centred on its path; the half pixel inset keeps the whole border inside the
    // widget, where it would otherwise be half clipped.
    p.drawRoundedRect(QRectF(widget->rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
}

void Card::paintEvent(QPaintEvent*)
{
    paintRoundedSurface(this, 12);
}

Section::Section(const QString& title, QWidget* parent) : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    // An untitled section gets no label at all, so the layout adds no spacing above the card.
    if (!title.isEmpty()) {
        auto* label = new QLabel(title, this); // own text
        label->setFont(themeFont(15, QFont::DemiBold));
        label->setContentsMargins(4, 0, 0, 0);
        column->addWidget(label);
    }
    card_ = new Card(this);
    column->addWidget(card_);
}

void Section::addRow(QWidget* row)
{
    card_->column()->addWidget(row);
}

Row::Row(const QString& title, const QString& subtitle, QWidget* trailing, bool last, QWidget* parent)
    : Tappable(parent), trailing_(trailing), last_(last)
{
    setMinimumHeight(56);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::ArrowCursor);
    setLabel(title);
    setFocusRingRadius(4);
    connect(this, &Tappable::tapped, this, [this] {
        if (tap_) {
            // Runs a copy, because the action may call setTapAction and replace tap_ while it is
            // still executing.
            auto action = tap_;
            action();
        }
    });
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(18, 12, 16, 12);
    line->setSpacing(12);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    title_ = new QLabel(title, this); // own text
    title_->setFont(themeFont(Theme::fontBody));
    subtitle_ = new QLabel(this);
    // Plain text makes the label show the subtitle literally; the default format would render
    // anything that looks like markup.
    subtitle_->setTextFormat(Qt::PlainText);
    subtitle_->setWordWrap(true);
    subtitle_->setFont(themeFont(Theme::fontSmall));
    subtitle_->setForegroundRole(QPalette::PlaceholderText);
    texts->addWidget(title_);
    texts->addWidget(subtitle_);
    line->addLayout(texts, 1);
    if (trailing_) {
        // The row takes ownership here, which lets callers pass a widget created without a parent,
        // as SwitchRow does.
        trailing_->setParent(this);
        line->addWidget(trailing_, 0, Qt::AlignVCenter);
        // A switch or a drop-down reached with Tab is told by the row it sits in; a control
        // with a label of its own keeps it.
        if (trailing_->accessibleName().isEmpty())
            trailing_->setAccessibleName(title);
    }
    setSubtitle(subtitle);
}

void Row::setSubtitle(const QString& subtitle)
{
    subtitle_->setText(subtitle);
    // A hidden label takes no room in the layout, so a row without a subtitle has its title
    // vertically centred.
    subtitle_->setVisible(!subtitle.isEmpty());
}

void Row::setLast(bool last)
{
    last_ = last;
    update();
}

// An empty function turns the row back into a plain one: the arrow cursor returns, Tab skips it
// and mousePressEvent ignores presses.
void Row::setTapAction(std::function<void()> action)
{
    tap_ = std::move(action);
    setCursor(tap_ ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setFocusPolicy(tap_ ? Qt::TabFocus : Qt::NoFocus);
}

void Row::paintEvent(QPaintEvent*)
{
    if (last_)
        return;
    QPainter p(this);
    // The divider starts at 18, the left content margin, so it lines up with the title and runs to
    // the right edge. A 400 px wide row draws it from 18 with a width of 382.
    p.fillRect(QRect(18, height() - 1, width() - 18, 1), Theme::of(this).border);
}

void Row::mousePressEvent(QMouseEvent* event)
{
    // Without an action the press belongs to what is under the row.
    if (!tap_) {
        event->ignore();
        return;
    }
    Tappable::mousePressEvent(event);
}

SwitchRow::SwitchRow(const QString& title, const QString& subtitle, QWidget* parent)
    : Row(title, subtitle, new SwitchControl, false, parent)
{
    // The cast holds because this constructor itself passed a SwitchControl as the trailing
    // widget.
    switch_ = static_cast<SwitchControl*>(trailing());
    // Listens to clicked, not toggled: setChecked emits only the latter, so bind can update the
    // switch without calling back. The switch has already flipped when the callback runs, and
    // showing the old value again takes another bind.
    connect(switch_, &QAbstractButton::clicked, this, [this](bool checked) {
        if (auto change = change_)
            change(checked);
    });
}

// Sets the shown value and the handler together; an empty handler leaves the switch visible but
// disabled. It may be called from inside the handler, since the click runs a copy.
void SwitchRow::bind(bool value, std::function<void(bool)> change)
{
    change_ = std::move(change);
    switch_->setChecked(value);
    switch_->setEnabled(bool(change_));
}

NavItem::NavItem(IconKind icon, const QString& label, QWidget* parent) : QAbstractButton(parent), icon_(icon)
{
    setText(label);
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(40);
    // The painted label is shortened when space runs out; the tooltip still gives it in full.
    setToolTip(label); // own text
}

void NavItem::setActive(bool active)
{
    if (active_ == active)
        return;
    active_ = active;
    update();
}

void NavItem::setBadge(const QString& badge)
{
    if (badge_ == badge)
        return;
    badge_ = badge;
    update();
}

void NavItem::paintEvent(QPaintEvent*)
{
    const Theme& theme = Theme::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (active_) {
        QColor shade = theme.shadow;
        shade.setAlphaF(0.10);
        p.setPen(Qt::NoPen);
        p.setBrush(shade);
        // The shadow is the same box moved down 1 px and painted first, so the surface drawn over
        // it leaves just a thin edge at the bottom.
        p.drawRoundedRect(box.translated(0, 1), 9, 9);
        p.setBrush(theme.surface);
        p.drawRoundedRect(box, 9, 9);
    } else if (underMouse()) {
        p.setPen(Qt::NoPen);
        p.setBrush(theme.surfaceAlt);
        p.drawRoundedRect(box, 9, 9);
    }
    const QColor muted = theme.mutedText;
    paintIcon(p, icon_, QRectF(12, (height() - 18) / 2.0, 18, 18), active_ ? theme.accent : muted);

    // The right limit for the label, moved left when a badge is drawn. With a 200 px wide item and
    // a 36 px badge text, the pill is 48 wide and starts at 142, the limit becomes 136 and the
    // label gets 96 px from its start at 40.
    int right = width() - 10;
    if (!badge_.isEmpty()) {
        const QFont small = themeFont(11, QFont::Medium);
        const QFontMetrics m(small);
        const int w = m.horizontalAdvance(badge_) + 12;
        const QRectF pill(right - w, (height() - 18) / 2.0, w, 18);
        QColor pink = theme.error;
        pink.setAlphaF(0.12);
        p.setPen(Qt::NoPen);
        p.setBrush(pink);
        p.drawRoundedRect(pill, 9, 9);
        p.setPen(theme.error);
        p.setFont(small);
        p.drawText(pill, Qt::AlignCenter, badge_);
        right = int(pill.left()) - 6;
    }
    const QFont label = themeFont(Theme::fontBody, active_ ? QFont::DemiBold : QFont::Normal);
    p.setFont(label);
    p.setPen(active_ ? theme.text : muted);
    // Clamped to zero, since a long badge in a narrow item can push the limit left of the label's
    // start.
    const QRect textBox(40, 0, qMax(0, right - 40), height());
    p.drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft, elidedOneLine(QFontMetrics(label), text(), textBox.width()));
}

namespace {

// Handles no mouse events, so a press on it passes to its parent; inside a row with an action it
// counts as a press on the row.
class Chevron final : public QWidget {
public:
    explicit Chevron(QWidget* parent) : QWidget(parent) { setFixedSize(18, 18); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        paintIcon(p, IconKind::chevronRight, QRectF(rect()), Theme::of(this).mutedText);
    }
};

class BorderedText final : public QWidget {
public:
    BorderedText(const QString& text, QSize size, QWidget* parent) : QWidget(parent), text_(text)
    {
        setFixedSize(size);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const Theme& theme = Theme::of(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(theme.border, 1));
        p.setBrush(theme.surfaceAlt);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        p.setPen(theme.mutedText);
        p.setFont(themeFont(Theme::fontSmall + 1));
        p.drawText(rect(), Qt::AlignCenter, text_);
    }

private:
    QString text_;
};

} // namespace

QWidget* makeChevron(QWidget* parent)
{
    return new Chevron(parent);
}

QWidget* makeBorderedText(const QString& text, QSize size, QWidget* parent)
{
    auto* w = new BorderedText(text, size, parent);
    // The class is local to this file and callers get a plain QWidget, so the object name is what
    // lets findChild pick it out.
    w->setObjectName(QStringLiteral("borderedText"));
    return w;
}

} // namespace nalvo::settings_detail
