// Switching between light and dark moves a shown window through the colours in between over
// 200 ms of its clock; a hidden one switches at once.

#include "core/theme/theme.h"
#include "libs/async/time_source.h"
#include "widgets/theme_switch.h"
#include "widgets/window_overlay.h"

#include <QPainter>
#include <QWidget>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace nalvo {
namespace {

// A child that paints itself in the surface colour its theme gives it, as the screens do.
class Painted final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Theme::of(this).surface); }
};

struct ThemeSwitchTest : testing::Test {
    FakeTimeSource clock;
    QWidget window;
    Painted* child = new Painted(&window);

    ThemeSwitchTest()
    {
        window.resize(80, 60);
        child->setGeometry(40, 0, 40, 60);
        applyTheme(&window, false);
        WindowOverlay::setTimeSource(&window, clock);
    }

    // The page colour at the left, the painted child's at the right, as drawn now.
    std::pair<QRgb, QRgb> drawn()
    {
        const QImage img = window.grab().toImage();
        return {img.pixel(10, 30), img.pixel(60, 30)};
    }
};

// Between a and b on every channel, and neither.
void expectBetween(QRgb v, const QColor& a, const QColor& b, const char* what)
{
    SCOPED_TRACE(what);
    EXPECT_NE(v, a.rgb());
    EXPECT_NE(v, b.rgb());
    using Channel = int (*)(QRgb);
    for (Channel ch : {Channel(qRed), Channel(qGreen), Channel(qBlue)}) {
        EXPECT_GE(ch(v), std::min(ch(a.rgb()), ch(b.rgb())));
        EXPECT_LE(ch(v), std::max(ch(a.rgb()), ch(b.rgb())));
    }
}

TEST_F(ThemeSwitchTest, AShownWindowPassesThroughTheColoursInBetweenAndEndsOnTheNewTheme)
{
    const Theme& light = Theme::light();
    const Theme& dark = Theme::dark();
    window.show();
    switchTheme(&window, true);
    EXPECT_EQ(drawn().first, light.pageBackground.rgb()) << "it moves, it does not jump";

    clock.advance(std::chrono::milliseconds(kThemeSwitchMs / 2 - 20));
    auto [page, surface] = drawn();
    expectBetween(page, light.pageBackground, dark.pageBackground, "the page");
    expectBetween(surface, light.surface, dark.surface, "the painted surface");
    EXPECT_FALSE(Theme::of(child).isDark) << "the dark flag turns at the half";
    clock.advance(40ms);
    EXPECT_TRUE(Theme::of(child).isDark);

    clock.advance(std::chrono::milliseconds(kThemeSwitchMs));
    std::tie(page, surface) = drawn();
    EXPECT_EQ(page, dark.pageBackground.rgb());
    EXPECT_EQ(surface, dark.surface.rgb());
    EXPECT_EQ(&Theme::of(child), &Theme::dark()) << "the applied theme again, not a copy passing through";
    EXPECT_EQ(window.palette().color(QPalette::Text), dark.text);
}

TEST_F(ThemeSwitchTest, ASwitchBackHalfWayStartsFromWhereItStands)
{
    window.show();
    switchTheme(&window, true);
    clock.advance(std::chrono::milliseconds(kThemeSwitchMs / 2));
    const QRgb halfway = drawn().first;
    switchTheme(&window, false);
    EXPECT_EQ(drawn().first, halfway) << "no jump to either end";
    clock.advance(std::chrono::milliseconds(kThemeSwitchMs / 2));
    expectBetween(drawn().first, Theme::light().pageBackground, QColor::fromRgb(halfway), "on the way back");
    clock.advance(std::chrono::milliseconds(kThemeSwitchMs));
    EXPECT_EQ(drawn().first, Theme::light().pageBackground.rgb());
    EXPECT_EQ(&Theme::of(child), &Theme::light());
}

TEST_F(ThemeSwitchTest, AHiddenWindowSwitchesAtOnce)
{
    switchTheme(&window, true);
    EXPECT_EQ(&Theme::of(child), &Theme::dark());
    EXPECT_EQ(window.palette().color(QPalette::Window), Theme::dark().pageBackground);
    // Hidden half-way: the next step lands on the end.
    window.show();
    switchTheme(&window, false);
    clock.advance(50ms);
    window.hide();
    clock.advance(20ms);
    EXPECT_EQ(&Theme::of(child), &Theme::light());
}

} // namespace
} // namespace nalvo
