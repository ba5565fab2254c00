#pragma once

// The small painted controls the sign-in screens share: their icons, the full-width filled
// button (the client's painted button in the sign-in size) that turns into a ring while busy,
// a text link, and the outlined single-line field with a leading icon and an optional control
// at its end. Painted, not styled: a style
// sheet would stop the window's palette (light or dark) from reaching the children.

#include "widgets/buttons.h"
#include "widgets/tappable.h"

#include <QAbstractButton>
#include <QColor>
#include <QLineEdit>
#include <QRectF>
#include <QWidget>

#include <memory>

class QHBoxLayout;
class QPainter;

namespace nalvo {

class SpinClock;

enum class SigninIcon {
    person,
    lock,
    message, // a speech bubble (SMS code)
    eye, // the text is shown
    eyeOff, // the text is hidden
    shield,
    refresh,
    arrowRight,
    minimize,
    close,
};

void paintSigninIcon(QPainter& painter, SigninIcon kind, const QRectF& box, const QColor& color);

// The sign-in screens' full-width filled button in the accent colour, 42 high; busy shows a
// small ring instead of the label and takes no clicks.
class FilledButton final : public Button {
    Q_OBJECT
public:
    explicit FilledButton(const QString& label, QWidget* parent = nullptr);
    QSize sizeHint() const override;
};

// A text button: accent text (muted while disabled), optionally with a leading icon and an
// outline. Tab reaches it; Space, Enter or Return press it.
class LinkButton final : public Tappable {
    Q_OBJECT
public:
    explicit LinkButton(const QString& label, QWidget* parent = nullptr);
    void setOutlined(bool outlined);
    void setIcon(SigninIcon icon)
    {
        icon_ = icon;
        hasIcon_ = true;
        updateGeometry();
        update();
    }
    void setColor(QColor color)
    {
        color_ = color;
        update();
    }
    // Drawn in the theme's muted grey (read when painting, so it follows the window's theme).
    void setMuted(bool muted)
    {
        muted_ = muted;
        update();
    }
    void setPixelSize(int px);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool outlined_ = false;
    bool muted_ = false;
    bool hasIcon_ = false;
    SigninIcon icon_ = SigninIcon::refresh;
    QColor color_;
};

// The line edit inside an OutlinedField: tells Enter apart from other keys and knows whether
// an input method is composing (a preedit text is showing).
class SigninLineEdit final : public QLineEdit {
    Q_OBJECT
public:
    explicit SigninLineEdit(QWidget* parent = nullptr);
    bool isComposing() const { return composing_; }
    // Masks the text with "•".
    void setMasked(bool masked);

signals:
    void enterPressed();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    bool composing_ = false;
};

// An outlined single-line field: leading icon, the edit, an optional trailing control.
class OutlinedField final : public QWidget {
    Q_OBJECT
public:
    OutlinedField(const QString& hint, SigninIcon icon, QWidget* parent = nullptr);

    SigninLineEdit* edit() const { return edit_; }
    void setIcon(SigninIcon icon)
    {
        icon_ = icon;
        update();
    }
    void setHint(const QString& hint);
    // Shows control at the end (it becomes the field's child); the one there before is only
    // hidden, so two controls can take turns. Null leaves the end empty.
    void setTrailing(QWidget* control);
    QWidget* trailing() const { return trailing_; }
    QSize sizeHint() const override { return {240, 44}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    SigninLineEdit* edit_;
    QWidget* trailing_ = nullptr;
    SigninIcon icon_;
    QHBoxLayout* row_;
};

// A rounded panel in the theme's alternate surface colour (read when painting).
class SoftCard final : public QWidget {
    Q_OBJECT
public:
    explicit SoftCard(QWidget* parent = nullptr) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A small button that shows one icon (the eye toggle of a password field), named for
// assistive tools by what it does.
class IconButton final : public Tappable {
    Q_OBJECT
public:
    explicit IconButton(SigninIcon icon, QWidget* parent = nullptr);
    void setIconKind(SigninIcon icon)
    {
        icon_ = icon;
        update();
    }
    SigninIcon iconKind() const { return icon_; }
    QSize sizeHint() const override { return {32, 32}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    SigninIcon icon_;
};

} // namespace nalvo
