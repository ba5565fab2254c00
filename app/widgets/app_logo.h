#pragma once

// The application logo (assets/images/app_icon.png) in a rounded square of corner radius
// 0.24 × size, as a widget and as a painting function for delegates.

#include <QPixmap>
#include <QRectF>
#include <QWidget>

class QPainter;

namespace nalvo {

// The logo image decoded at a device pixel size (cached per size).
QPixmap appLogoPixmap(int devicePixels);
// Starts decoding that size on a worker; appLogoPixmap then takes the result.
void prefetchAppLogo(int devicePixels);

// Paints the logo into box, clipped to the rounded square.
void paintAppLogo(QPainter& painter, const QRectF& box, qreal devicePixelRatio);

class AppLogo final : public QWidget {
    Q_OBJECT
public:
    explicit AppLogo(int size, QWidget* parent = nullptr);

    int logoSize() const { return size_; }
    QSize sizeHint() const override { return {size_, size_}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int size_;
};

struct Theme;

// The small "官方" chip put after an official account's name: a light accent tint, a verified
// seal and the text in the accent colour. List delegates paint it with paintOfficialBadge, the
// widget below with the same function, so a row and a header show the same chip.
QSize officialBadgeSize();
// Paints the chip with its top left corner at topLeft.
void paintOfficialBadge(QPainter& painter, const QPointF& topLeft, const Theme& theme);

class OfficialBadge final : public QWidget {
    Q_OBJECT
public:
    explicit OfficialBadge(QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace nalvo
