#pragma once

// The one push button of the client's screens, painted from the theme: filled in a colour with
// white content, outlined in a colour, or bare text tinted faintly under the pointer. Painted,
// not styled: a style sheet fixes its colours when it is set, so a button would keep the light
// theme's colours in a dark window, and two style sheets had drifted into two filled looks.

#include <QColor>
#include <QPushButton>

class QPainter;

class QAbstractButton;

namespace nalvo {

class SpinClock;
struct Theme;

enum class ButtonLook { filled, outlined, text };

// What the colour means; the colour itself is read from the window's theme when painting.
enum class ButtonTone {
    accent, // the primary action (teal)
    danger, // a destructive confirmation (red)
    error, // the theme's error colour (signing out)
    neutral, // a grey secondary action ("取消" outlined)
    muted, // grey text ("取消" of confirmations)
};

QColor buttonToneColor(const Theme& theme, ButtonTone tone);
// The fill of a disabled filled button: its tone faded into the surface behind it.
QColor disabledFill(const QColor& tone, const QColor& surface);

class Button : public QPushButton {
    Q_OBJECT
public:
    Button(const QString& text, ButtonLook look, ButtonTone tone = ButtonTone::accent, QWidget* parent = nullptr);

    ButtonLook look() const { return look_; }
    ButtonTone tone() const { return tone_; }
    void setTone(ButtonTone tone);
    // The colour in effect at this button.
    QColor color() const;

    void setCornerRadius(int radius);

    // Busy shows a small ring in place of the label (filled buttons) and takes no clicks.
    void setBusy(bool busy);
    bool isBusy() const { return busy_; }
    // The busy ring's frames (running while busy and shown).
    SpinClock* spinClock() const { return spin_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QMargins padding() const;

    ButtonLook look_;
    ButtonTone tone_;
    int radius_ = 8;
    bool busy_ = false;
    SpinClock* spin_;
};

// Return and Enter press a tool button as Space does (the toolkit's take only Space); a held
// key presses once.
void pressOnReturn(QAbstractButton* button);

inline Button* makeFilledButton(const QString& text, ButtonTone tone = ButtonTone::accent, QWidget* parent = nullptr)
{
    return new Button(text, ButtonLook::filled, tone, parent);
}
inline Button* makeOutlinedButton(const QString& text, ButtonTone tone, QWidget* parent = nullptr)
{
    return new Button(text, ButtonLook::outlined, tone, parent);
}
inline Button* makeTextButton(const QString& text, ButtonTone tone, QWidget* parent = nullptr)
{
    return new Button(text, ButtonLook::text, tone, parent);
}

} // namespace nalvo
