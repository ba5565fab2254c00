#pragma once

// The base of the client's painted clickable widgets (rail items, caption buttons, panel rows,
// entries, chips). A QAbstractButton underneath, so each one is reached with Tab, pressed with
// Space, Enter or Return as well as the mouse, and told to assistive tools as a button with its
// label as name. Tab reaches it without a mouse press taking the focus from where the user
// types. A keyboard focus shows as a ring in the accent colour over what the widget paints.

#include <QAbstractButton>

namespace nalvo {

class Tappable : public QAbstractButton {
    Q_OBJECT
public:
    explicit Tappable(QWidget* parent = nullptr);

    // The name assistive tools read.
    void setLabel(const QString& label);
    // The ring's corner radius (8 unless set).
    void setFocusRingRadius(qreal radius) { ringRadius_ = radius; }
    // The focus came from the keyboard and the ring shows.
    bool showsFocusRing() const { return hasFocus() && keyboardFocus_; }

signals:
    // A click, from the mouse or the keyboard.
    void tapped();

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool keyboardFocus_ = false;
    qreal ringRadius_ = 8;
};

} // namespace nalvo
