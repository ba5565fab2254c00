#pragma once

// A 60-pixel bar with a title on the left and a divider below; extra widgets go on the right.

#include <QWidget>

class QLabel;

namespace nalvo {

class PageHeader final : public QWidget {
    Q_OBJECT
public:
    explicit PageHeader(const QString& title, QWidget* parent = nullptr);
    QLabel* titleLabel() const { return title_; }
    void addTrailing(QWidget* widget);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* title_;
};

} // namespace nalvo
