#pragma once

// The title bar's word on a realtime link that is down (linkStateProvider): a small pill,
// hidden while the link is up or not known yet.

#include <QWidget>

namespace nalvo {

class ProviderContainer;

class LinkStateBadge final : public QWidget {
    Q_OBJECT
public:
    explicit LinkStateBadge(ProviderContainer& providers, QWidget* parent = nullptr);

    static QString downText();
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace nalvo
