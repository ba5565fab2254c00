#pragma once

// The base of the client's painted clickable widgets (rail items, caption buttons, panel rows,
// entries, chips). A QAbstractButton underneath, so each one is reached with Tab, pressed with
// Space, Enter (the number pad's too) or Return as well as the mouse, and told to assistive
// tools as a button with its label as name (a held key presses it once). Tab reaches it
// without a mouse press taking the focus from where the user types. A keyboard focus shows as
// a ring in the accent colour over what the widget paints.

#include "widgets/accessibility.h"

#include <QAbstractButton>

namespace nalvo {

class Tappable : public QAbstractButton, public AccessibleSource {
    Q_OBJECT
public:
    explicit Tappable(QWidget* parent = nullptr);

    // The name assistive tools read.
    void setLabel(const QString& label);
    // What assistive tools take it for (a button unless set: a tab, a list item).
    void setAccessibleRole(QAccessible::Role role) { role_ = role; }
    QAccessible::Role accessibleRole() const { return role_; }
    // Told to assistive tools as the chosen one of its kind (the open tab, the current section).
    void setAccessibleSelected(bool selected);
    bool isAccessibleSelected() const { return selected_; }
    // The ring's corner radius (8 unless set).
    void setFocusRingRadius(qreal radius) { ringRadius_ = radius; }
    // The ring in the light colour, a little inside the edge: for what sits on the accent.
    void setFocusRingOnAccent(bool onAccent) { ringOnAccent_ = onAccent; }
    // The focus came from the keyboard and the ring shows.
    bool showsFocusRing() const;

    QAccessibleInterface* makeAccessible() override;

signals:
    // A click, from the mouse or the keyboard.
    void tapped();

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    qreal ringRadius_ = 8;
    bool ringOnAccent_ = false;
    QAccessible::Role role_ = QAccessible::Button;
    bool selected_ = false;
};

} // namespace nalvo
