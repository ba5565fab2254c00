#pragma once

// A thin horizontal line (1 px) in the theme's border colour, between a header and a list or
// between the sections of a panel.

#include <QWidget>

namespace nalvo {

class Divider final : public QWidget {
public:
    explicit Divider(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace nalvo
