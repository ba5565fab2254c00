#include "core/theme/icons.h"
#include "core/theme/theme.h"

#include <QImage>
#include <QPainter>
#include <QWidget>

#include <gtest/gtest.h>

namespace nalvo {
namespace {

TEST(Theme, NearestThemedAncestorDecides)
{
    QWidget outer;
    applyTheme(&outer, true);
    QWidget middle(&outer);
    QWidget inner(&middle);
    EXPECT_TRUE(Theme::of(&inner).isDark);
    applyTheme(&middle, false);
    EXPECT_FALSE(Theme::of(&inner).isDark);
    EXPECT_EQ(inner.palette().color(QPalette::Window), Theme::light().pageBackground);
    EXPECT_EQ(outer.palette().color(QPalette::Window), Theme::dark().pageBackground);
    EXPECT_EQ(Theme::light().accent.rgba(), 0xFF14B8A6u);
    EXPECT_EQ(Theme::light().pageBackground.rgba(), 0xFFF4F5F7u);
}

TEST(Theme, FontListStartsWithTheProductFontAndEndsWithInstalledFallbacks)
{
    const QStringList families = themeFont().families();
    ASSERT_GE(families.size(), 7);
    EXPECT_EQ(families.first(), QStringLiteral("HarmonyOS Sans SC"));
    EXPECT_TRUE(families.contains(QStringLiteral("WenQuanYi Micro Hei")));
    EXPECT_TRUE(families.contains(QStringLiteral("Noto Color Emoji")));
}

// Grid coordinates are scaled apart in x and y: in a 48 × 24 box the settings icon's middle
// slider knob (grid 16,12, radius 2) sits at x = 32 and its ring crosses x = 36.
TEST(Icons, GridStretchesWithTheBox)
{
    QImage img(48, 24, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    {
        QPainter p(&img);
        paintIcon(p, IconKind::settings, QRectF(0, 0, 48, 24), Qt::red);
    }
    EXPECT_GT(qAlpha(img.pixel(36, 12)), 128); // right edge of the ring (grid 18,12)
    EXPECT_EQ(qAlpha(img.pixel(32, 12)), 0); // the knob's hollow centre
    EXPECT_GT(qAlpha(img.pixel(40, 12)), 128); // the line out to grid x 21 (x 42)
    EXPECT_EQ(qRed(img.pixel(40, 12)), qAlpha(img.pixel(40, 12)));
}

TEST(Icons, PixmapCoversTheDevicePixels)
{
    const QPixmap pm = iconPixmap(IconKind::close, Qt::white, 20, 2.0);
    EXPECT_EQ(pm.width(), 40);
    EXPECT_EQ(pm.devicePixelRatio(), 2.0);
    const QImage img = pm.toImage();
    EXPECT_GT(qAlpha(img.pixel(20, 20)), 200); // the cross's centre
    EXPECT_EQ(qAlpha(img.pixel(1, 38)), 0);
}

} // namespace
} // namespace nalvo
