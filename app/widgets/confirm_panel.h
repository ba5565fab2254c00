#pragma once

// The in-window confirmation of an action: a title, a text (plain), a grey "取消" that answers
// no and the confirming button (red when destructive) that answers yes.

#include "widgets/dialog_host.h"

#include <QCoro/QCoroTask>

class QLabel;
class QPushButton;

namespace nalvo {

class ConfirmPanel final : public DialogPanel {
    Q_OBJECT
public:
    ConfirmPanel(const QString& title, const QString& text, const QString& confirm, bool destructive,
                 QWidget* parent = nullptr);
    QLabel* titleLabel() const { return title_; }
    QLabel* textLabel() const { return text_; }
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* confirmButton() const { return confirm_; }

private:
    QLabel* title_;
    QLabel* text_;
    QPushButton* cancel_;
    QPushButton* confirm_;
};

// Shows the confirmation over context's window (25 % barrier); dismissing it counts as no.
QCoro::Task<bool> askToConfirm(QWidget* context, QString title, QString text, QString confirm, bool destructive);

} // namespace nalvo
