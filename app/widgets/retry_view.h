#pragma once

// What a pane shows when its data failed to load: a centred grey error sign, the message and a
// "重试" button.

#include <QWidget>

class QLabel;
class QPushButton;

namespace nalvo {

class RetryView final : public QWidget {
    Q_OBJECT
public:
    explicit RetryView(QWidget* parent = nullptr);
    void setMessage(const QString& message);
    QLabel* messageLabel() const { return message_; }
    QPushButton* retryButton() const { return retry_; }

signals:
    void retry();

private:
    QLabel* message_;
    QPushButton* retry_;
};

} // namespace nalvo
