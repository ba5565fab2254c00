/*
 * Draws scroll bars and the keyboard focus ring itself and hands other controls and primitives to
 * the proxied style. The scroll bar's geometry is worked out in subControlRect alone; hit testing
 * and painting both ask it, so the handle that is seen is the handle that is grabbed. pixelMetric
 * supplies the bar thickness that the painting code counts on, and polish turns on the hover
 * tracking behind the wider handle.
 */
#include "core/theme/app_style.h"

#include "core/theme/input_modality.h"
#include "core/theme/theme.h"

#include <QApplication>
#include <QPainter>
#include <QScrollBar>
#include <QStyleOptionSlider>

namespace nalvo {

AppStyle::AppStyle() = default;

void AppStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                             const QWidget* widget) const
{
    if (element != PE_FrameFocusRect) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    // The platform's frame would also show after a click once Tab was ever pressed in the
    // window, and in the platform's colour.
    if (!keyboardInUse())
        return;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(Theme::of(widget).accent, 2));
    painter->setBrush(Qt::NoBrush);
    // A pen 2 wide reaches 1 to each side of its path, so the path is moved in by 1 to keep the
    // ring inside option->rect.
    painter->drawRoundedRect(QRectF(option->rect).adjusted(1, 1, -1, -1), Theme::radiusSmall, Theme::radiusSmall);
    painter->restore();
}

int AppStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const
{
    switch (metric) {
    case PM_ScrollBarExtent:
        return kScrollBarExtent;
    case PM_ScrollBarSliderMin:
        return kHandleMinLength;
    // With neither spacing nor overlap, the bar stands right beside the viewport and covers none
    // of the content.
    case PM_ScrollView_ScrollBarSpacing:
        return 0;
    case PM_ScrollView_ScrollBarOverlap:
        return 0;
    default:
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
}

int AppStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget, QStyleHintReturn* ret) const
{
    switch (hint) {
    // A press beside the handle jumps there, as the thin bar gives no room for paging.
    case SH_ScrollBar_LeftClickAbsolutePosition:
        return 1;
    case SH_ScrollBar_ContextMenu:
        return 0;
    case SH_ScrollView_FrameOnlyAroundContents:
        return 0;
    default:
        return QProxyStyle::styleHint(hint, option, widget, ret);
    }
}

QRect AppStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                               const QWidget* widget) const
{
    const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
    if (control != CC_ScrollBar || !bar)
        return QProxyStyle::subControlRect(control, option, sub, widget);
    const QRect r = bar->rect;
    const bool horizontal = bar->orientation == Qt::Horizontal;
    const int length = horizontal ? r.width() : r.height();
    // With nothing to scroll the handle fills the whole length and both page areas are empty.
    int handle = length;
    if (bar->maximum > bar->minimum) {
        // Widened to 64 bits, since the range or pageStep times length can exceed an int.
        const qint64 range = qint64(bar->maximum) - bar->minimum;
        // The handle's share of the bar is the page's share of the content: range 900, pageStep
        // 100 and length 500 give 100 * 500 / 1000 = 50.
        handle = int(qint64(bar->pageStep) * length / (range + bar->pageStep));
        // A range of 9900 would give 5, which is raised to 32. On a bar only 20 long the lower
        // bound drops to 20 as well, because qBound needs its minimum no greater than its maximum.
        handle = qBound(qMin(kHandleMinLength, length), handle, length);
    }
    // The handle's start can travel only length - handle. In the example above, position 450 of
    // 900 gives 225 of 450, so the handle covers 225 to 275 and the page areas take the rest.
    const int start =
        sliderPositionFromValue(bar->minimum, bar->maximum, bar->sliderPosition, length - handle, bar->upsideDown);
    auto along = [&](int from, int size) {
        return horizontal ? QRect(r.left() + from, r.top(), size, r.height())
                          : QRect(r.left(), r.top() + from, r.width(), size);
    };
    QRect out;
    switch (sub) {
    case SC_ScrollBarGroove:
        out = r;
        break;
    case SC_ScrollBarSlider:
        out = along(start, handle);
        break;
    case SC_ScrollBarSubPage:
        out = along(0, start);
        break;
    case SC_ScrollBarAddPage:
        out = along(start + handle, length - start - handle);
        break;
    default:
        return {}; // no arrow buttons, no first/last buttons
    }
    // The rectangles above are laid out left to right; this mirrors them within the bar for
    // right-to-left layouts.
    return visualRect(bar->direction, r, out);
}

QStyle::SubControl AppStyle::hitTestComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                                   const QPoint& pos, const QWidget* widget) const
{
    if (control != CC_ScrollBar)
        return QProxyStyle::hitTestComplexControl(control, option, pos, widget);
    // These three parts fill the groove between them, so a point that hits none of them lies
    // outside the bar.
    for (SubControl sub : {SC_ScrollBarSlider, SC_ScrollBarSubPage, SC_ScrollBarAddPage})
        if (subControlRect(control, option, sub, widget).contains(pos))
            return sub;
    return SC_None;
}

void AppStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                                  const QWidget* widget) const
{
    const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
    if (control != CC_ScrollBar || !bar) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    if (bar->maximum <= bar->minimum)
        return; // nothing to scroll: a clear track
    const Theme& t = Theme::of(widget);
    // State_Sunken alone does not say which part is pressed, so the active sub-control must be the
    // handle too.
    const bool held = (bar->state & State_Sunken) && (bar->activeSubControls & SC_ScrollBarSlider);
    const bool hovered = (bar->state & State_MouseOver) != 0;
    QColor colour = held ? t.accent : t.mutedText;
    if (!held)
        colour.setAlphaF(hovered ? 0.55 : 0.35);
    const int thickness = (held || hovered) ? kHandleThickness + 2 : kHandleThickness;
    QRectF handle = subControlRect(control, option, SC_ScrollBarSlider, widget);
    const bool horizontal = bar->orientation == Qt::Horizontal;
    // Centres the handle across the bar: (10 - 6) / 2 = 2 at rest, (10 - 8) / 2 = 1 when hovered
    // or held. It is worked out from kScrollBarExtent and not from the rectangle, so it relies on
    // the bar having the thickness pixelMetric gives.
    const qreal inset = (kScrollBarExtent - thickness) / 2.0;
    handle = horizontal ? handle.adjusted(2, inset, -2, -inset) : handle.adjusted(inset, 2, -inset, -2);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(colour);
    // Half the thickness makes the ends full half circles.
    const qreal radius = thickness / 2.0;
    painter->drawRoundedRect(handle, radius, radius);
    painter->restore();
}

void AppStyle::polish(QWidget* widget)
{
    QProxyStyle::polish(widget);
    if (qobject_cast<QScrollBar*>(widget))
        widget->setAttribute(Qt::WA_Hover); // the handle widens under the pointer
}

void installAppStyle()
{
    // AppStyle declares no Q_OBJECT, so qobject_cast could not tell it from another proxy style.
    if (dynamic_cast<AppStyle*>(QApplication::style()))
        return;
    // QApplication takes ownership of the new style.
    QApplication::setStyle(new AppStyle);
}

} // namespace nalvo
