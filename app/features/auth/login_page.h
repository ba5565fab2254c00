#pragma once

// The signed-out screen in its fixed 360 × 500 window: its own title bar (the window has none),
// the logo and product name, the account field and a password or SMS-code field, the login
// button and the switch between the two modes. Logins go to the auth controller; a new-device
// challenge opens the verification dialog, and an SMS code is requested after the slide check.

#include "libs/async/time_source.h"
#include "widgets/toast.h"

#include <QAbstractButton>
#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>

class QLabel;

namespace nalvo {

class ProviderContainer;

class FilledButton;
class IconButton;
class LinkButton;
class OutlinedField;
class TimeSource;
class Timer;
struct LoginChallenge;

namespace detail {

// A title-bar button: one icon on a 44 × 40 target whose background takes the hover colour
// (light grey, or red for close) while the pointer is over it.
class HoverButton final : public QAbstractButton {
    Q_OBJECT
public:
    HoverButton(int icon, QColor hover, QWidget* parent = nullptr);
    bool hovered() const { return hovered_; }
    QColor hoverColor() const { return hover_; }
    QSize sizeHint() const override { return {44, 40}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    int icon_;
    QColor hover_;
    bool hovered_ = false;
};

// The empty strip of the title bar: dragging it moves the window.
class DragArea final : public QWidget {
    Q_OBJECT
public:
    explicit DragArea(QWidget* parent = nullptr) : QWidget(parent) {}

signals:
    void dragStarted();

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

} // namespace detail

class LoginPage final : public QWidget {
    Q_OBJECT
public:
    explicit LoginPage(ProviderContainer& providers, QWidget* parent = nullptr);
    ~LoginPage() override;

    // A failure in the error style for 5 s, anything else as information for 2 s: long
    // enough to read either.
    static ToastOptions _toastOptions(bool failure);

    bool codeMode() const { return codeMode_; }
    bool hidePassword() const { return hidePassword_; }
    bool sendingCode() const { return sendingCode_; }
    bool verifyingDevice() const { return verifyingDevice_; }
    int countdown() const { return countdown_; }

    OutlinedField* accountField() const { return account_; }
    // Why the last session ended, when it was not the user's doing; hidden otherwise.
    QLabel* sessionNotice() const { return notice_; }
    OutlinedField* secondField() const { return second_; }
    FilledButton* loginButton() const { return login_; }
    LinkButton* modeSwitch() const { return modeSwitch_; }
    LinkButton* sendCodeButton() const { return sendCode_; }
    IconButton* eyeButton() const { return eye_; }
    detail::HoverButton* minimizeButton() const { return minimize_; }
    detail::HoverButton* closeButton() const { return close_; }
    detail::DragArea* dragArea() const { return drag_; }

    void _submit();
    void _switchMode();

private:
    void _toast(const QString& message, bool failure = false);
    void _submitFromKeyboard();
    QCoro::Task<> submitTask(bool codeMode, QString account, QString secret);
    QCoro::Task<> _verifyNewDevice(LoginChallenge challenge);
    void _sendCode();
    QCoro::Task<> sendCodeTask(QString phone);
    void startCountdown();
    void refreshView();
    void windowCall(int which);

    ProviderContainer& providers_;
    TimeSource* time_;
    bool codeMode_ = false;
    bool hidePassword_ = true;
    bool sendingCode_ = false;
    bool verifyingDevice_ = false;
    bool authLoading_ = false;
    int countdown_ = 0;
    std::unique_ptr<Timer> countdownTimer_;

    detail::DragArea* drag_;
    detail::HoverButton* minimize_;
    detail::HoverButton* close_;
    QLabel* notice_;
    OutlinedField* account_;
    OutlinedField* second_;
    IconButton* eye_;
    LinkButton* sendCode_;
    FilledButton* login_;
    LinkButton* modeSwitch_;
};

} // namespace nalvo
