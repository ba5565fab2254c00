#pragma once

// Transient toasts: a small card near the top of the window with an icon, the message and a
// close button. One per window: a new toast closes the one on screen (its caller's wait ends
// then). Toasts sit above every in-window dialog.
//
//   detach(showAppToast(this, QStringLiteral("已复制")), "chat: confirming the copy");
//   detach(showAppError(this, QStringLiteral("发送失败：") + friendlyError(e)), "chat: reporting a failed send");
//
// The returned task completes when the toast closes: its timer ran out, its close button was
// pressed or a newer toast replaced it. An empty message or a missing context shows nothing
// and completes at once.

#include "widgets/accessibility.h"

#include <QCoro/QCoroTask>

#include <QFrame>
#include <QString>

#include <chrono>

class QLabel;
class QToolButton;

namespace nalvo {

struct ToastOptions {
    std::chrono::milliseconds duration{2000};
    bool isError = false;
    // Drawn as any notice, but told to assistive tools as an alert: the client said no to what
    // was asked (nothing picked, a feature not offered here).
    bool refusal = false;
};

QCoro::Task<> showAppToast(QWidget* context, QString message, ToastOptions options = {});
// The error style for 5 s.
QCoro::Task<> showAppError(QWidget* context, QString message);

namespace detail {

// The toast's card; the message is plain text and wraps within the card.
class ToastCard final : public QFrame, public AccessibleSource {
    Q_OBJECT
public:
    ToastCard(const QString& message, bool isError, bool dark, QWidget* parent = nullptr, bool alert = false);
    // An alert (a failure) or a notification to assistive tools, announced as it shows.
    QAccessibleInterface* makeAccessible() override;

    QLabel* messageLabel() const { return message_; }
    QToolButton* closeButton() const { return close_; }
    bool isError() const { return isError_; }
    // An alert to assistive tools (a failure or a refusal), else a notification.
    bool isAlert() const { return alert_; }
    // As wide as the message on one line.
    QSize sizeHint() const override;

signals:
    void closeRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QLabel* message_;
    QToolButton* close_;
    bool isError_;
    bool alert_;
    bool dark_;
};

// The card on screen in context's window, or null.
ToastCard* visibleToast(QWidget* context);

} // namespace detail

} // namespace nalvo
