#pragma once

// The pieces the settings screens are built from: the painted switch, the text button, the
// white card, the titled section, the row with its optional subtitle, trailing control, tap
// action and bottom divider, and a navigation entry.

#include "core/theme/icons.h"
#include "widgets/tappable.h"

#include <QAbstractButton>
#include <QFrame>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QHBoxLayout;
class QVBoxLayout;

namespace nalvo::settings_detail {

// An on/off switch, 40 × 22; disabled it is drawn faded and ignores clicks. A check box to
// assistive tools, named by its row.
class SwitchControl final : public Tappable {
    Q_OBJECT
public:
    explicit SwitchControl(QWidget* parent = nullptr);
    // The 38 × 20 track with room round it for the focus ring.
    QSize sizeHint() const override { return {46, 28}; }

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A flat button drawn as accent-coloured text (grey while disabled).
class TextButton final : public Tappable {
    Q_OBJECT
public:
    explicit TextButton(const QString& text, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A white card with corners of radius 12 around one child.
class Card final : public QFrame {
    Q_OBJECT
public:
    explicit Card(QWidget* parent = nullptr);
    QVBoxLayout* column() const { return column_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVBoxLayout* column_;
};

// A title above a card whose column holds the rows.
class Section : public QWidget {
    Q_OBJECT
public:
    // No title: the card alone.
    Section(const QString& title, QWidget* parent = nullptr);
    Card* card() const { return card_; }
    void addRow(QWidget* row);

private:
    Card* card_;
};

// A tappable row (Tab, Space and Enter too) once it has a tap action.
class Row : public Tappable {
    Q_OBJECT
public:
    Row(const QString& title, const QString& subtitle, QWidget* trailing, bool last, QWidget* parent = nullptr);
    void setSubtitle(const QString& subtitle);
    void setLast(bool last);
    void setTapAction(std::function<void()> action);
    QLabel* titleLabel() const { return title_; }
    QLabel* subtitleLabel() const { return subtitle_; }
    QWidget* trailing() const { return trailing_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QLabel* title_;
    QLabel* subtitle_;
    QWidget* trailing_;
    bool last_;
    std::function<void()> tap_;
};

// A row whose trailing control is a switch; the switch is disabled without a change action.
class SwitchRow final : public Row {
    Q_OBJECT
public:
    SwitchRow(const QString& title, const QString& subtitle, QWidget* parent = nullptr);
    SwitchControl* control() const { return switch_; }
    // Shows value; change (when set) runs with the new value when the user flips it.
    void bind(bool value, std::function<void(bool)> change);

private:
    SwitchControl* switch_;
    std::function<void(bool)> change_;
};

// One navigation entry: icon, a one-line label cut with an ellipsis, an optional badge. A tab
// to assistive tools, selected while its section is the active one.
class NavItem final : public Tappable {
    Q_OBJECT
public:
    NavItem(IconKind icon, const QString& label, QWidget* parent = nullptr);
    void setActive(bool active);
    bool active() const { return active_; }
    void setBadge(const QString& badge);
    const QString& badge() const { return badge_; }
    QSize sizeHint() const override { return {160, 40}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    IconKind icon_;
    bool active_ = false;
    QString badge_;
};

// The surface colour in a rounded rectangle with a thin border, over the whole widget.
void paintRoundedSurface(QWidget* widget, qreal radius);

// A right-pointing chevron in the muted colour.
QWidget* makeChevron(QWidget* parent);
// A grey text with a light border in a fixed box (the "not yet" hot-key box).
QWidget* makeBorderedText(const QString& text, QSize size, QWidget* parent);

} // namespace nalvo::settings_detail
