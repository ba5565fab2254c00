// The one turning busy mark: its angle follows the window's clock, frames stop while it is
// hidden, painted rows ask for frames only while they paint a mark, and a busy button's icon
// turns with it.

#include "core/theme/theme.h"
#include "features/contacts/people_list.h"
#include "libs/async/time_source.h"
#include "widgets/spinner.h"
#include "widgets/window_overlay.h"

#include <QApplication>
#include <QPushButton>

#include <gtest/gtest.h>

#include <cmath>

using namespace std::chrono_literals;

namespace nalvo {
namespace {

// Every test here runs on this fake clock, so frames and angles move only when the test advances
// it. The clock is declared before the window and so outlives it, together with the child widgets
// the window destroys.
struct SpinWindow : ::testing::Test {
    FakeTimeSource time;
    QWidget window;
    SpinWindow()
    {
        window.resize(400, 300);
        applyTheme(&window, false);
        WindowOverlay::setTimeSource(&window, time);
    }
};

TEST(SpinAngle, OneTurnPerPeriodFromTwelveOclock)
{
    EXPECT_DOUBLE_EQ(spinAngleAt(0), 0);
    EXPECT_DOUBLE_EQ(spinAngleAt(kSpinTurnMs / 4), 90);
    EXPECT_DOUBLE_EQ(spinAngleAt(kSpinTurnMs + kSpinTurnMs / 2), 180);
    // A time before zero still gives an angle from 0 up to 360: a quarter turn back is -90,
    // reported as 270.
    EXPECT_DOUBLE_EQ(spinAngleAt(-kSpinTurnMs / 4), 270);
}

TEST_F(SpinWindow, TurnsOnTheWindowClockAndStopsWhileHidden)
{
    auto* spinner = new Spinner(24, &window);
    window.show();
    ASSERT_TRUE(spinner->ticking());
    const qreal start = spinner->angle();
    const QImage first = spinner->grab().toImage();
    time.advance(std::chrono::milliseconds(kSpinTurnMs / 4));
    // The added 360 keeps the difference positive when the turn wraps: from 300 to 30 degrees is
    // -270, and with 360 added it is 90.
    EXPECT_NEAR(std::fmod(spinner->angle() - start + 360, 360), 90, 0.01);
    EXPECT_NE(spinner->grab().toImage(), first) << "the painted arc moved";

    spinner->hide();
    EXPECT_FALSE(spinner->ticking());
    EXPECT_EQ(time.pending(), 0u) << "no frame is waiting for a hidden mark";
    spinner->show();
    EXPECT_TRUE(spinner->ticking());
    window.hide();
    EXPECT_FALSE(spinner->ticking()) << "hiding the window stops it too";
    EXPECT_EQ(time.pending(), 0u);
}

TEST_F(SpinWindow, APaintedRowAsksForFramesOnlyWhileItPaintsAMark)
{
    auto* list = new contacts_detail::PersonListView(&window);
    list->resize(400, 200);
    contacts_detail::PersonRow row;
    row.key = QStringLiteral("u1");
    row.name = QStringLiteral("Alice");
    row.busy = true;
    list->personModel()->setRows({row});
    window.show();
    list->viewport()->grab();
    // Painting is what requests a frame, so the grab above has to come before this check.
    EXPECT_TRUE(list->spinClock()->ticking()) << "a painted mark asks for its next frame";
    time.advance(std::chrono::milliseconds(kSpinFrameMs));
    row.busy = false;
    row.buttons = {{QStringLiteral("移出"), false}};
    list->personModel()->setRows({row});
    list->viewport()->grab();
    // A frame requested by an earlier paint may still be waiting. Letting one frame period pass
    // and painting again leaves only what a row without a mark requests.
    time.advance(std::chrono::milliseconds(kSpinFrameMs));
    list->viewport()->grab();
    EXPECT_FALSE(list->spinClock()->ticking()) << "no mark painted, no frame asked for";
    EXPECT_EQ(time.pending(), 0u);
}

TEST_F(SpinWindow, ABusyButtonsIconTurnsAndGoesWithTheBusyState)
{
    auto* button = new QPushButton(QStringLiteral("确定"), &window);
    window.show();
    setButtonSpinning(button, true);
    ASSERT_FALSE(button->icon().isNull());
    const QImage first = button->icon().pixmap(16).toImage();
    // A quarter turn is used because a whole turn would bring back the same picture.
    time.advance(std::chrono::milliseconds(kSpinTurnMs / 4));
    EXPECT_NE(button->icon().pixmap(16).toImage(), first);
    setButtonSpinning(button, false);
    EXPECT_TRUE(button->icon().isNull());
    // Removing the icon must also drop its waiting frame, or the clock would keep an entry for a
    // button that no longer spins.
    EXPECT_EQ(time.pending(), 0u);
}

} // namespace
} // namespace nalvo
