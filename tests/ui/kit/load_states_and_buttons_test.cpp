// The shared load-state body of the list panes and the painted button: the state a provider
// value puts the body in, a caller's own failure page, and button colours that follow the
// window's theme instead of the one in effect when the button was made.

#include "core/theme/theme.h"
#include "libs/reactive/async_value.h"
#include "widgets/buttons.h"
#include "widgets/focus_ring.h"
#include "widgets/empty_state.h"
#include "widgets/load_state_stack.h"
#include "widgets/retry_view.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <stdexcept>

namespace nalvo {
namespace {

// Calls widgets directly and reads back what they expose: the page a stack has current, the pixels
// of a grabbed button, the clicks and signals counted by a spy. The stack cases feed provider
// values in and compare page pointers, so they hold whatever the pages look like. The painting
// cases make their buttons once and switch the same window from light to dark, so a button that
// kept its first colours fails in the second round. Expected colours mostly come from the theme in
// force, not from literals.
TEST(LoadStateStack, ShowsBusyOrTheFailureUntilAValueIsThere)
{
    LoadStateStack stack;
    auto* content = new QLabel(QStringLiteral("list"));
    stack.setContent(content);
    NalvoEmptyState* empty = stack.addEmpty(QStringLiteral("暂无好友"));

    // Carries an exception without throwing it; its what() text is the message the retry view has
    // to show.
    const auto failure = std::make_exception_ptr(std::runtime_error("网络不可用"));
    struct Case {
        AsyncValue<int> state;
        bool unsettled;
        // Null stands for the content page, which is what a settled value leaves on screen.
        QWidget* shown;
    };
    const Case cases[] = {
        {AsyncValue<int>::loading(), true, stack.busyView()},
        {AsyncValue<int>::error(failure), true, stack.retryView()},
        {AsyncValue<int>::data(3), false, nullptr},
    };
    for (const Case& c : cases) {
        // Each round starts from the content. Otherwise the value case would start on the retry
        // page left by the error case, and the page check could not show that a value leaves the
        // content alone.
        stack.showContent();
        EXPECT_EQ(stack.showUnsettled(c.state), c.unsettled);
        EXPECT_EQ(stack.currentWidget(), c.shown ? c.shown : static_cast<QWidget*>(content));
    }
    // The error round set this text, and the value round after it did not clear it.
    EXPECT_EQ(stack.retryView()->messageLabel()->text(), QStringLiteral("网络不可用"));

    stack.showEmpty();
    EXPECT_EQ(stack.currentWidget(), static_cast<QWidget*>(empty));

    // The click lands on the inner button while the spy listens to the stack, so a count of 1
    // shows the stack passes the request on exactly once.
    QSignalSpy retries(&stack, &LoadStateStack::retry);
    stack.retryView()->retryButton()->click();
    EXPECT_EQ(retries.count(), 1);
}

TEST(LoadStateStack, ACallersFailurePageTakesTheRetryViewsPlace)
{
    LoadStateStack stack;
    // The failure is shown before the page is swapped, so the swap has to replace the page
    // currently on screen.
    stack.showFailure(QStringLiteral("x"));
    auto* own = new QLabel(QStringLiteral("加载失败"));
    stack.setFailureView(own);
    // After the swap there is no retry view to ask for, so code that uses retryView() must expect
    // null.
    EXPECT_EQ(stack.retryView(), nullptr);
    EXPECT_EQ(stack.currentWidget(), static_cast<QWidget*>(own)) << "the shown failure stays shown";
    // Neither content nor an empty page was added: busy and failure make two, and a retry view
    // left behind would make three.
    EXPECT_EQ(stack.count(), 2);
    stack.showBusy();
    stack.showFailure(QStringLiteral("ignored"));
    EXPECT_EQ(stack.currentWidget(), static_cast<QWidget*>(own));
    EXPECT_EQ(own->text(), QStringLiteral("加载失败"));
}

TEST(Button, PaintsInTheThemeOfTheWindowItIsIn)
{
    QWidget window;
    window.resize(200, 80);
    applyTheme(&window, false);
    auto* filled = makeFilledButton(QStringLiteral("重试"), ButtonTone::error, &window);
    auto* outlined = makeOutlinedButton(QStringLiteral("退出登录"), ButtonTone::error, &window);
    outlined->move(0, 40);
    // No layout sizes these buttons, and the points sampled below are taken from the size set
    // here.
    filled->resize(filled->sizeHint());
    outlined->resize(outlined->sizeHint());

    for (const bool dark : {false, true}) {
        applyTheme(&window, dark);
        const QColor error = Theme::get(dark).error;
        EXPECT_EQ(filled->color(), error);
        const QImage fill = filled->grab().toImage();
        // Two pixels from the top lies in the padding above the label, so the sample is fill and
        // not a glyph.
        EXPECT_EQ(fill.pixelColor(fill.width() / 2, 2).rgb(), error.rgb()) << "dark " << dark;
        const QImage line = outlined->grab().toImage();
        // Row 0 is the outline itself; any lower row could be the unfilled inside.
        EXPECT_EQ(line.pixelColor(line.width() / 2, 0).rgb(), error.rgb()) << "dark " << dark;
    }
    EXPECT_EQ(buttonToneColor(Theme::light(), ButtonTone::danger), QColor(0xFFE0483D));
}

// A disabled filled button is its tone faded, not brightened: the brand teal lightened in HSV
// came out a neon cyan.
TEST(Button, ADisabledFillIsItsToneFadedIntoTheSurface)
{
    QWidget window;
    window.resize(200, 80);
    auto* button = makeFilledButton(QStringLiteral("邀请"), ButtonTone::accent, &window);
    button->resize(button->sizeHint());
    button->setEnabled(false);
    for (const bool dark : {false, true}) {
        applyTheme(&window, dark);
        const Theme& t = Theme::get(dark);
        const QImage image = button->grab().toImage();
        const QColor fill = image.pixelColor(image.width() / 2, 2);
        EXPECT_EQ(fill.rgb(), disabledFill(t.accent, t.surface).rgb()) << "dark " << dark;
        if (!dark) { // towards white it loses colour; towards the dark surface it only darkens
            EXPECT_LT(fill.hsvSaturationF(), 0.6 * t.accent.hsvSaturationF());
        }
        // A mix of two colours stays between them in each channel: a tone of 40 on a surface of
        // 200 may give 40 to 200, while brightening could pass both. Min and max are needed as
        // either one can be the larger.
        for (int channel : {0, 1, 2}) {
            const int tone = channel == 0 ? t.accent.red() : channel == 1 ? t.accent.green() : t.accent.blue();
            const int under = channel == 0 ? t.surface.red() : channel == 1 ? t.surface.green() : t.surface.blue();
            const int got = channel == 0 ? fill.red() : channel == 1 ? fill.green() : fill.blue();
            EXPECT_GE(got, std::min(tone, under)) << "dark " << dark << " channel " << channel;
            EXPECT_LE(got, std::max(tone, under)) << "dark " << dark << " channel " << channel;
        }
    }
}

TEST(Button, IsItsLabelAndPadding)
{
    const Button filled(QStringLiteral("取消"), ButtonLook::filled);
    const Button outlined(QStringLiteral("取消"), ButtonLook::outlined);
    const QSize label = filled.fontMetrics().size(Qt::TextShowMnemonic, QStringLiteral("取消"));
    // 16 pixels a side and 12 in height: a label of 28 by 20 asks for 60 by 32.
    EXPECT_EQ(filled.sizeHint(), label + QSize(32, 12));
    EXPECT_EQ(outlined.sizeHint(), label + QSize(30, 12)) << "a pixel of line and 14 of padding a side";
}

TEST(Button, ReturnAndThePadsEnterPressItOnceAndTheRingFollowsTheKeyboard)
{
    QWidget window;
    auto* field = new QLineEdit(&window);
    auto* button = new Button(QStringLiteral("登录"), ButtonLook::filled, ButtonTone::accent, &window);
    button->move(0, 40);
    window.show();
    // Focus is given only inside the active window; without this the Tab below would not move it.
    QApplication::setActiveWindow(&window);
    QSignalSpy clicks(button, &QPushButton::clicked);
    field->setFocus();
    // Focus arrives by a real Tab press, not setFocus(), because the ring depends on the keyboard
    // having brought it.
    QTest::keyClick(field, Qt::Key_Tab);
    ASSERT_TRUE(button->hasFocus());
    EXPECT_TRUE(showsFocusRing(button));
    QTest::keyClick(button, Qt::Key_Return);
    QTest::keyClick(button, Qt::Key_Enter, Qt::KeypadModifier);
    // The last argument marks an auto-repeat, as sent while the key is held down. It must not
    // click again, so the count stays at the two real presses.
    QKeyEvent held(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString(), true);
    QApplication::sendEvent(button, &held);
    EXPECT_EQ(clicks.count(), 2);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(clicks.count(), 3);
    EXPECT_FALSE(showsFocusRing(button)) << "no ring after the mouse";
}

} // namespace
} // namespace nalvo
