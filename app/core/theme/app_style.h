#pragma once

// The application's style: the platform's own style for everything but the scroll bars, which
// are one thin rounded handle in the theme's colours on a clear track, without arrow buttons,
// and the focus frame of stock widgets, which is the client's accent ring and shows only while
// the keyboard is in use (core/theme/input_modality.h).
// A proxy style rather than a style sheet, since an application style sheet would stop a
// window's palette from reaching its children (see applyTheme).

#include <QProxyStyle>

namespace nalvo {

class AppStyle final : public QProxyStyle {
public:
    static constexpr int kScrollBarExtent = 10; // the bar's thickness
    static constexpr int kHandleThickness = 6; // the handle inside it, 8 while hovered or held
    static constexpr int kHandleMinLength = 32;

    AppStyle();

    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
    int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
                  QStyleHintReturn* ret = nullptr) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                         const QWidget* widget = nullptr) const override;
    SubControl hitTestComplexControl(ComplexControl control, const QStyleOptionComplex* option, const QPoint& pos,
                                     const QWidget* widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget = nullptr) const override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    void polish(QWidget* widget) override;
    using QProxyStyle::polish;
};

// Makes AppStyle the application's style, once.
void installAppStyle();

} // namespace nalvo
