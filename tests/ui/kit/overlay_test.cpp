// Toasts and the in-window dialog host, on a fake clock and without any event loop spinning
// for the results: a dialog's result and a toast's end arrive inside the call that caused them.

#include "core/theme/theme.h"
#include "libs/async/time_source.h"
#include "support/coro.h"
#include "widgets/dialog_host.h"
#include "widgets/toast.h"
#include "widgets/window_overlay.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QShortcut>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace nalvo {
namespace {

// Each case starts a toast or dialog as a coroutine, acts on it, and reads done() or get()
// straight after, with the clock moved only by advance(). The window is the shared state: its time
// source, its one visible toast and its top dialog are all looked up from it, even when a child
// widget was passed as the context. The time source is set before the first toast or dialog, so
// that their waits run on the fake clock.
class Overlay : public ::testing::Test {
protected:
    Overlay()
    {
        window.resize(800, 600);
        applyTheme(&window, false);
        WindowOverlay::setTimeSource(&window, time);
        field = new QLineEdit(&window);
        field->setGeometry(10, 10, 200, 30);
        window.show();
    }

    // Declared before the window and so destroyed after it: the clock still exists while the
    // window ends its toasts and dialogs.
    FakeTimeSource time;
    QWidget window;
    // Owned by the window. It serves as a context below the window and as the outside widget that
    // focus leaves and returns to.
    QLineEdit* field;
};

TEST_F(Overlay, BlankMessageOrNoContextShowsNothingAndEndsAtOnce)
{
    auto blank = test::start(showAppToast(&window, QStringLiteral("  \n ")));
    EXPECT_TRUE(blank.done());
    EXPECT_EQ(detail::visibleToast(&window), nullptr);
    auto orphan = test::start(showAppToast(nullptr, QStringLiteral("好")));
    EXPECT_TRUE(orphan.done());
    // No timer was started at all, so neither call ended through a wait of zero length.
    EXPECT_EQ(time.pending(), 0u);
}

TEST_F(Overlay, NewerToastEndsTheFirstOnesWaitAndKeepsItsOwnFullTime)
{
    auto first = test::start(showAppToast(&window, QStringLiteral("已复制")));
    auto* firstCard = detail::visibleToast(&window);
    ASSERT_NE(firstCard, nullptr);
    EXPECT_EQ(firstCard->messageLabel()->textFormat(), Qt::PlainText);
    time.advance(1s);
    EXPECT_FALSE(first.done());

    auto second = test::start(showAppToast(&window, QStringLiteral("<b>第二条</b>")));
    // Showing the second toast ends the first one's wait inside that same call, with 1 s of its
    // time left.
    EXPECT_TRUE(first.done());
    auto* secondCard = detail::visibleToast(&window);
    ASSERT_NE(secondCard, nullptr);
    // A new card, not the old one with new text. The old pointer is used only for this comparison.
    EXPECT_NE(secondCard, firstCard);
    EXPECT_EQ(secondCard->messageLabel()->text(), QStringLiteral("<b>第二条</b>"));

    time.advance(1999ms); // past the first toast's own end: it must not take the second along
    EXPECT_FALSE(second.done());
    // The second toast began at 1 s and lasts 2 s. The step before reached 2.999 s, well past the
    // first one's end at 2 s, and this millisecond reaches 3 s.
    time.advance(1ms);
    EXPECT_TRUE(second.done());
    EXPECT_EQ(detail::visibleToast(&window), nullptr);
}

TEST_F(Overlay, DisplayTimes)
{
    struct Case {
        const char* name;
        // A function and not a task, because a QCoro task starts when it is created: tasks in the
        // table would show all the toasts at once, each replacing the one before.
        std::function<QCoro::Task<>()> show;
        std::chrono::milliseconds lasts;
    };
    const std::vector<Case> cases = {
        {"info", [&] { return showAppToast(&window, QStringLiteral("好")); }, 2000ms},
        {"error", [&] { return showAppError(&window, QStringLiteral("失败：网络错误")); }, 5000ms},
        {"chosen", [&] { return showAppToast(&window, QStringLiteral("好"), {.duration = 700ms}); }, 700ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto toast = test::start(c.show());
        // Stopping one millisecond short and then adding it pins the time exactly: 1999 ms is
        // still waiting, 2000 ms is done.
        time.advance(c.lasts - 1ms);
        EXPECT_FALSE(toast.done());
        time.advance(1ms);
        EXPECT_TRUE(toast.done());
    }
}

TEST_F(Overlay, CloseButtonEndsAtOnceAndTheLaterTimerChangesNothing)
{
    auto first = test::start(showAppToast(&window, QStringLiteral("已保存")));
    auto* card = detail::visibleToast(&window);
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->closeButton()->toolTip(), QStringLiteral("关闭提示"));
    time.advance(500ms);
    card->closeButton()->click();
    EXPECT_TRUE(first.done());
    EXPECT_EQ(detail::visibleToast(&window), nullptr);

    // Begins at 0.5 s and is due at 2.5 s, so the first toast's old end at 2 s falls within its
    // time.
    auto second = test::start(showAppToast(&window, QStringLiteral("第二条")));
    time.advance(1500ms); // the first toast's 2 s would end here
    EXPECT_FALSE(second.done());
    EXPECT_NE(detail::visibleToast(&window), nullptr);
}

// Two fields give the dialog a first and a last stop for the Tab key, and the fixed size makes its
// centred position something a case can work out.
class ValuePanel : public DialogPanel {
public:
    ValuePanel()
    {
        auto* column = new QVBoxLayout(this);
        a = new QLineEdit(this);
        b = new QLineEdit(this);
        column->addWidget(new QLabel(QStringLiteral("请输入"), this));
        column->addWidget(a);
        column->addWidget(b);
        setFixedSize(300, 160);
    }
    QLineEdit* a;
    QLineEdit* b;
};

// The position is in the target's own coordinates and the event goes to that widget, whatever lies
// over it. QPoint(0, 0) counts as a null point, which QTest takes as the widget's centre.
void clickAt(QWidget* target, QPoint pos)
{
    QTest::mouseClick(target, Qt::LeftButton, {}, pos);
}

TEST_F(Overlay, DialogResultArrivesWithoutAnEventLoop)
{
    auto* panel = new ValuePanel;
    // The context is a field inside the window, yet the dialog is hosted by the window as a whole.
    auto result = test::start(showDialog<int>(field, panel));
    EXPECT_FALSE(result.done());
    EXPECT_EQ(topDialog(&window), panel);
    EXPECT_TRUE(panel->isVisible());
    // (800 - 300) / 2 = 250 and (600 - 160) / 2 = 220.
    EXPECT_EQ(panel->mapTo(&window, QPoint(0, 0)), QPoint(250, 220)); // centred
    panel->accept(42);
    ASSERT_TRUE(result.done());
    EXPECT_EQ(result.get(), std::optional<int>(42));
    EXPECT_EQ(topDialog(&window), nullptr);

    auto* wrongType = new ValuePanel;
    auto other = test::start(showDialog<int>(&window, wrongType));
    // A result of another type is not converted: the text "42" gives an int dialog no value, the
    // same as a dismissal.
    wrongType->accept(QStringLiteral("42"));
    EXPECT_EQ(other.get(), std::nullopt);
}

TEST_F(Overlay, EscapeAndBarrierFollowEachDialogsOptions)
{
    struct Case {
        const char* name;
        DialogOptions options;
        bool byEscape;
        bool ends;
    };
    // Each pair differs in one option, so a refusal can come only from the option named.
    const Case cases[] = {
        {"escape allowed", {}, true, true},
        {"escape refused", {.dismissOnEscape = false}, true, false},
        {"barrier allowed", {}, false, true},
        {"barrier refused", {.dismissOnBarrier = false}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto* panel = new ValuePanel;
        auto result = test::start(showDialog<int>(&window, panel, c.options));
        // The barrier is the panel's parent, which covers the window; (20, 20) on it is clear of
        // the panel, which starts at (250, 220).
        auto* barrier = panel->parentWidget();
        if (c.byEscape)
            QTest::keyClick(panel->a, Qt::Key_Escape);
        else
            clickAt(barrier, QPoint(20, 20));
        clickAt(barrier, panel->geometry().center()); // a click on the panel never dismisses
        EXPECT_EQ(result.done(), c.ends);
        // A dialog that refused is still open and has no result to read until it is rejected. Both
        // ways out give an empty result.
        if (!c.ends)
            panel->reject();
        EXPECT_EQ(result.get(), std::nullopt);
    }
}

TEST_F(Overlay, FocusStaysInsideTheDialog)
{
    QApplication::setActiveWindow(&window);
    field->setFocus();
    auto* panel = new ValuePanel;
    auto result = test::start(showDialog<int>(&window, panel));
    EXPECT_TRUE(panel->a->hasFocus());
    // The reason tells which way focus was going: Tab wraps round to the first field, Backtab to
    // the last.
    field->setFocus(Qt::TabFocusReason); // something outside tries to take it
    EXPECT_TRUE(panel->a->hasFocus());
    field->setFocus(Qt::BacktabFocusReason);
    EXPECT_TRUE(panel->b->hasFocus());
    // The window's shortcuts are held while the dialog is open.
    int fired = 0;
    auto* shortcut = new QShortcut(QKeySequence(QStringLiteral("Ctrl+K")), &window);
    QObject::connect(shortcut, &QShortcut::activated, [&] { ++fired; });
    QTest::keyClick(panel->a, Qt::Key_K, Qt::ControlModifier);
    EXPECT_EQ(fired, 0);
    panel->reject();
    EXPECT_TRUE(field->hasFocus()); // handed back to where it was
    // The same keys now fire once, which shows that the earlier zero came from the open dialog and
    // not from a shortcut that was never connected.
    QTest::keyClick(field, Qt::Key_K, Qt::ControlModifier);
    EXPECT_EQ(fired, 1);
}

// A confirmation-like panel: a title over a paragraph that has to wrap, and a button.
class WrappedTextPanel : public DialogPanel {
public:
    // A width of 0 leaves the panel free, so that the room in the window decides where the text
    // wraps.
    explicit WrappedTextPanel(int fixedWidth)
    {
        auto* column = new QVBoxLayout(this);
        column->addWidget(new QLabel(QStringLiteral("删除该聊天"), this));
        text =
            new QLabel(QStringLiteral("从本机聊天列表移除此聊天，收到新消息后重新显示。聊天记录会保留，也不会删除好友；"
                                      "之后对方再发来消息时，这个聊天会重新出现在列表的最上面。"),
                       this);
        // With wrapping the height depends on the width: a panel sized for the text's preferred
        // width would be too short at a narrower one.
        text->setWordWrap(true);
        column->addWidget(text);
        // Last in the column, so a panel that is too short pushes this button past its bottom
        // edge.
        button = new QToolButton(this);
        button->setText(QStringLiteral("删除"));
        column->addWidget(button);
        if (fixedWidth > 0)
            setFixedWidth(fixedWidth);
    }
    QLabel* text;
    QToolButton* button;
};

TEST_F(Overlay, PanelIsTallEnoughForItsWrappedTextAtTheWidthItGets)
{
    struct Case {
        const char* name;
        int windowWidth;
        int panelWidth; // 0: no fixed width, the window's room bounds it
    };
    for (const Case& c : {Case{"fixed width", 800, 300}, Case{"narrow window", 260, 0}}) {
        SCOPED_TRACE(c.name);
        window.resize(c.windowWidth, 600);
        auto* panel = new WrappedTextPanel(c.panelWidth);
        auto result = test::start(showDialog<int>(&window, panel));
        // Places the children now, since no event loop runs to do it before their geometry is
        // read.
        panel->layout()->activate();
        // The panel keeps 48 pixels of the window's width free: at most 212 in the window of 260.
        EXPECT_LE(panel->width(), c.windowWidth - 48);
        EXPECT_GE(panel->text->height(), panel->text->heightForWidth(panel->text->width()));
        EXPECT_LE(panel->button->geometry().bottom(), panel->contentsRect().bottom());
        panel->reject();
    }
}

TEST_F(Overlay, ToastFromADialogSitsAboveItAndStaysAboveLaterOnes)
{
    auto* panel = new ValuePanel;
    auto result = test::start(showDialog<int>(&window, panel));
    auto toast = test::start(showAppToast(panel->a, QStringLiteral("已发送")));
    auto* card = detail::visibleToast(&window);
    ASSERT_NE(card, nullptr);
    // The card belongs to the window and not to the dialog it was raised from, which is what lets
    // it lie over any dialog.
    EXPECT_EQ(card->parentWidget(), &window);
    const QPoint onCard = card->geometry().center();
    // childAt() gives the topmost child there, either something inside the card or the card
    // itself; isAncestorOf() is false for the card itself, hence both checks.
    EXPECT_TRUE(card->isAncestorOf(window.childAt(onCard)) || window.childAt(onCard) == card);

    auto* second = new ValuePanel;
    auto secondResult = test::start(showDialog<int>(&window, second));
    EXPECT_TRUE(card->isAncestorOf(window.childAt(onCard)) || window.childAt(onCard) == card);
    // The same window, the same single toast: one raised from the window replaces it.
    auto fromWindow = test::start(showAppToast(&window, QStringLiteral("另一条")));
    EXPECT_TRUE(toast.done());
    second->reject();
    panel->reject();
}

// A header that names what is on screen (the open chat's) is not covered by a toast of the
// window; over a dialog the toast stays at the window's top, above the dialog.
TEST_F(Overlay, AToastOfTheWindowStaysUnderTheHeadersThatAskForIt)
{
    auto* page = new QWidget(&window);
    page->setGeometry(0, 0, 800, 600);
    // Asks for the top 104 pixels to be kept clear. The card may start from there to 16 pixels
    // below.
    page->setProperty(kToastClearanceProperty, 104);
    page->show();
    auto plain = test::start(showAppToast(&window, QStringLiteral("群聊创建成功")));
    auto* card = detail::visibleToast(&window);
    ASSERT_NE(card, nullptr);
    EXPECT_GE(card->geometry().top(), 104);
    EXPECT_LE(card->geometry().top(), 120) << "still near the top";

    auto* panel = new ValuePanel;
    auto result = test::start(showDialog<int>(&window, panel));
    auto fromDialog = test::start(showAppToast(panel->a, QStringLiteral("已发送")));
    // The toast raised from the dialog replaced the first one, so the card has to be looked up
    // again.
    card = detail::visibleToast(&window);
    ASSERT_NE(card, nullptr);
    EXPECT_LT(card->geometry().top(), 40);
    panel->reject();
}

TEST(OverlayLifetime, DialogsAndToastsEndWithTheirWindow)
{
    // Created before the window, so it outlives the reset below.
    FakeTimeSource time;
    auto window = std::make_unique<QWidget>();
    window->resize(400, 300);
    WindowOverlay::setTimeSource(window.get(), time);
    auto result = test::start(showDialog<int>(window.get(), new ValuePanel));
    auto toast = test::start(showAppToast(window.get(), QStringLiteral("好")));
    // Both waits must end while the window is being destroyed: the dialog with no value, the toast
    // with its timer removed from the clock.
    window.reset();
    EXPECT_TRUE(result.done());
    EXPECT_EQ(result.get(), std::nullopt);
    EXPECT_TRUE(toast.done());
    EXPECT_EQ(time.pending(), 0u);
}

} // namespace
} // namespace nalvo
