// The application's scroll bars: thin, no arrow buttons, one rounded handle in the theme's
// colours on a clear track, made the application's style by applyTheme.

#include "core/theme/app_style.h"
#include "core/theme/theme.h"

#include <QApplication>
#include <QScrollBar>
#include <QStyleOptionSlider>

#include <gtest/gtest.h>

namespace nalvo {
namespace {

QStyleOptionSlider optionOf(const QScrollBar& bar)
{
    QStyleOptionSlider o;
    o.initFrom(&bar);
    o.orientation = bar.orientation();
    o.minimum = bar.minimum();
    o.maximum = bar.maximum();
    o.sliderPosition = bar.sliderPosition();
    o.sliderValue = bar.value();
    o.pageStep = bar.pageStep();
    o.singleStep = bar.singleStep();
    o.upsideDown = false;
    return o;
}

TEST(ScrollBarStyle, ThinWithoutArrowsAndAHandleThatFollowsTheValue)
{
    AppStyle style;
    QWidget host;
    applyTheme(&host, false);
    auto* bar = new QScrollBar(Qt::Vertical, &host);
    bar->setStyle(&style);
    bar->setRange(0, 300);
    bar->setPageStep(100);
    bar->resize(style.pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, bar), 200);
    EXPECT_EQ(bar->width(), AppStyle::kScrollBarExtent);
    EXPECT_LE(bar->sizeHint().width(), AppStyle::kScrollBarExtent);

    QStyleOptionSlider o = optionOf(*bar);
    for (auto sub : {QStyle::SC_ScrollBarAddLine, QStyle::SC_ScrollBarSubLine, QStyle::SC_ScrollBarFirst,
                     QStyle::SC_ScrollBarLast})
        EXPECT_TRUE(style.subControlRect(QStyle::CC_ScrollBar, &o, sub, bar).isEmpty()) << "no buttons";
    const QRect top = style.subControlRect(QStyle::CC_ScrollBar, &o, QStyle::SC_ScrollBarSlider, bar);
    EXPECT_EQ(top.top(), 0) << "the handle starts at the very top, where an arrow would sit";
    EXPECT_EQ(top.height(), 200 * 100 / 400);

    // At the end the handle reaches the very bottom, and a press below it hits the page area.
    bar->setValue(300);
    o = optionOf(*bar);
    const QRect bottom = style.subControlRect(QStyle::CC_ScrollBar, &o, QStyle::SC_ScrollBarSlider, bar);
    EXPECT_EQ(bottom.bottom(), 199);
    EXPECT_EQ(style.hitTestComplexControl(QStyle::CC_ScrollBar, &o, QPoint(5, 10), bar), QStyle::SC_ScrollBarSubPage);

    // Painted: the handle in the theme's muted colour, the track left clear.
    QImage image(bar->size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    bar->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    const QColor handle = image.pixelColor(AppStyle::kScrollBarExtent / 2, bottom.center().y());
    EXPECT_GT(handle.alpha(), 0);
    const QColor muted = Theme::light().mutedText;
    EXPECT_NEAR(handle.red(), muted.red(), 3);
    EXPECT_NEAR(handle.blue(), muted.blue(), 3);
    EXPECT_EQ(image.pixelColor(AppStyle::kScrollBarExtent / 2, 10).alpha(), 0) << "a clear track";
    EXPECT_EQ(image.pixelColor(0, bottom.center().y()).alpha(), 0) << "the handle is thinner than the bar";
}

TEST(ScrollBarStyle, ApplyThemeMakesItTheApplicationsStyle)
{
    applyTheme(*qApp, false);
    EXPECT_TRUE(dynamic_cast<AppStyle*>(QApplication::style()));
    QScrollBar bar(Qt::Horizontal);
    EXPECT_EQ(bar.sizeHint().height(), AppStyle::kScrollBarExtent);
}

} // namespace
} // namespace nalvo
