// The painted clickable widgets share one tappable base: each is reached with Tab (a mouse
// press does not take the focus from where the user types), pressed with Space, Enter or
// Return as with the mouse, and named as a button for assistive tools.

#include "core/theme/theme.h"
#include "features/chat/panels/chat_panels.h"
#include "features/chat/panels/panel_widgets.h"
#include "features/chat/view/chat_view_slots.h"
#include "features/contacts/contact_profile_pane.h"
#include "features/contacts/add_friend_dialog.h"
#include "features/contacts/contacts_list_pane.h"
#include "features/groups/groups_controller.h"
#include "features/groups/groups_list_pane.h"
#include "features/home/home_shell.h"
#include "features/settings/settings_widgets.h"
#include "libs/async/time_source.h"
#include "libs/reactive/provider_container.h"
#include "widgets/dialog_host.h"
#include "widgets/tappable.h"
#include "widgets/window_overlay.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>

using namespace std::chrono_literals;

namespace nalvo {
namespace {

// One row of the table below. The factory returns the shared base, so the loop can use nothing
// specific to a widget, and the parent it is given owns the result. The accessible name is
// compared exactly, once on the widget and once through the accessibility interface.
struct Widget {
    const char* name;
    std::function<Tappable*(QWidget*)> make;
    QString accessibleName;
};

TEST(Tappable, EachClickableWidgetTakesTabSpaceEnterAndTheMouse)
{
    // For the group members section: a group of one member and an opener that opens nothing.
    ProviderContainer providers({
        groupMembersProvider.overrideWith([](Ref, const QString&) -> QCoro::Task<std::vector<GroupMember>> {
            // The override ignores the group id, so the "g1" used below needs no matching group
            // anywhere.
            co_return std::vector<GroupMember>{
                GroupMember{.id = QStringLiteral("u2"), .nickname = QStringLiteral("Carol")}};
        }),
        groupMembersDialogOpenerProvider.overrideWithValue(
            GroupMembersDialogOpener([](ProviderContainer&, QWidget*, const QString&) {})),
    });
    const Widget widgets[] = {
        {"caption button",
         [](QWidget* p) { return new home_detail::CaptionButton(IconKind::close, QStringLiteral("关闭"), true, p); },
         QStringLiteral("关闭")},
        {"rail item",
         [](QWidget* p) { return new home_detail::RailIcon(QStringLiteral("通讯录"), IconKind::contacts, p); },
         QStringLiteral("通讯录")},
        {"rail settings", [](QWidget* p) { return new home_detail::RailMenuButton(p); }, QStringLiteral("设置")},
        {"contacts entry",
         [](QWidget* p) {
             return new contacts_detail::EntryRow(int(IconKind::block), QStringLiteral("黑名单"), false, p);
         },
         QStringLiteral("黑名单")},
        {"account chip", [](QWidget* p) { return new contacts_detail::TesmarIdChip(QStringLiteral("bob02"), p); },
         QStringLiteral("澜珀聊天号 bob02")},
        {"info panel row",
         [](QWidget* p) {
             return new chat_panels_detail::PanelItem(QStringLiteral("查找聊天记录"), QString(), QString(), false, p);
         },
         QStringLiteral("查找聊天记录")},
        {"profile row",
         [](QWidget* p) {
             return new chat_panels_detail::DialogInfoRow(QStringLiteral("备注"), QStringLiteral("未设置"), true, p);
         },
         QStringLiteral("备注")},
        {"settings row",
         [](QWidget* p) {
             auto* row = new settings_detail::Row(QStringLiteral("黑名单"), QString(), nullptr, true, p);
             // A row without an action refuses focus, as a later test checks, so even an empty
             // action is needed for Tab to reach it. The taps are counted through the signal, not
             // through this action.
             row->setTapAction([] {});
             return row;
         },
         QStringLiteral("黑名单")},
        {"tap area",
         [](QWidget* p) {
             auto* area = new chat_panels_detail::TapArea(p);
             area->setLabel(QStringLiteral("群成员"));
             // The area has no content here, so a minimum size ensures that there is a rectangle
             // whose centre can be clicked.
             area->setMinimumSize(40, 40);
             return area;
         },
         QStringLiteral("群成员")},
        {"group members section",
         [&providers](QWidget* p) {
             // The container is captured by reference. It is declared before the table and the
             // windows, so it outlives every section built from it.
             return new chat_panels_detail::GroupMembersSection(providers, QStringLiteral("g1"), p);
         },
         QStringLiteral("群成员")},
    };
    for (const Widget& w : widgets) {
        SCOPED_TRACE(w.name);
        // A new window for each widget keeps focus and ring state from carrying over to the next
        // row, and it deletes the field and the widget at the end of the pass.
        QWidget window;
        applyTheme(&window, false);
        auto* column = new QVBoxLayout(&window);
        // The field is created before the widget because Qt's default tab order follows creation;
        // one Tab from the field then lands on the widget.
        auto* field = new QLineEdit(&window);
        column->addWidget(field);
        Tappable* tappable = w.make(&window);
        column->addWidget(tappable);
        window.show();
        // A widget reports focus only inside the active window, so the focus checks below depend
        // on this call.
        QApplication::setActiveWindow(&window);
        field->setFocus();
        int taps = 0;
        QObject::connect(tappable, &Tappable::tapped, [&taps] { ++taps; });

        QTest::mouseClick(tappable, Qt::LeftButton, {}, tappable->rect().center());
        EXPECT_EQ(taps, 1);
        EXPECT_TRUE(field->hasFocus()) << "a click leaves the focus where the user types";

        QTest::keyClick(field, Qt::Key_Tab);
        ASSERT_TRUE(tappable->hasFocus()) << "Tab reaches it";
        EXPECT_TRUE(tappable->showsFocusRing());
        QTest::keyClick(tappable, Qt::Key_Space);
        QTest::keyClick(tappable, Qt::Key_Return);
        QTest::keyClick(tappable, Qt::Key_Enter);
        QTest::keyClick(tappable, Qt::Key_Enter, Qt::KeypadModifier); // the number pad's Enter
        // One click plus Space, Return, Enter and keypad Enter makes five.
        EXPECT_EQ(taps, 5);
        // A held Return presses once, not once per repeat (a pin would flip back and forth).
        QTest::keyPress(tappable, Qt::Key_Return);
        for (int i = 0; i < 3; ++i) {
            // The last argument marks the event as an auto-repeat, which is how a held key differs
            // from a key pressed again.
            QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString(), true);
            QApplication::sendEvent(tappable, &repeat);
        }
        QTest::keyRelease(tappable, Qt::Key_Return);
        // The held key adds one to the five; its three repeats add nothing.
        EXPECT_EQ(taps, 6);

        // The ring follows the device in use: gone after a click, back with a key.
        QTest::mouseClick(tappable, Qt::LeftButton, {}, tappable->rect().center());
        // The widget already had the focus from Tab, and a click on it does not take that away.
        // Only the ring goes, so focus and ring have to be tracked separately.
        EXPECT_TRUE(tappable->hasFocus());
        EXPECT_FALSE(tappable->showsFocusRing()) << "no ring after the mouse";
        QTest::keyClick(tappable, Qt::Key_Shift); // a modifier alone is no move to the keyboard
        EXPECT_FALSE(tappable->showsFocusRing());
        QTest::keyClick(tappable, Qt::Key_Space);
        EXPECT_TRUE(tappable->showsFocusRing());
        // The click and the Space bring six to eight, while Shift presses nothing.
        EXPECT_EQ(taps, 8);

        EXPECT_EQ(tappable->accessibleName(), w.accessibleName);
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(tappable);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->role(), QAccessible::Button);
        EXPECT_EQ(a->text(QAccessible::Name), w.accessibleName);
        ASSERT_TRUE(a->actionInterface());
        EXPECT_EQ(a->actionInterface()->actionNames().value(0), QAccessibleActionInterface::pressAction());
        // A press requested by an assistive tool arrives through the same signal as the mouse and
        // the keys, so it is counted as the ninth tap.
        a->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        EXPECT_EQ(taps, 9);
    }
}

TEST(Tappable, TabRowsAreTabStopsAndTheArrowsPickTheNeighbour)
{
    QWidget window;
    auto* groups = new groups_detail::SegmentTabs(&window);
    auto* add = new add_friend_detail::TabBar({QStringLiteral("找人"), QStringLiteral("找群")}, &window);
    std::vector<int> picked;
    QObject::connect(groups, &groups_detail::SegmentTabs::clicked, [&picked](int i) { picked.push_back(i); });
    // The offset of 10 tells the two rows apart in one list: 1 is the second tab of the first row,
    // 11 the second tab of the other.
    QObject::connect(add, &add_friend_detail::TabBar::tapped, [&picked](int i) { picked.push_back(10 + i); });
    for (QWidget* w : {static_cast<QWidget*>(groups), static_cast<QWidget*>(add)})
        EXPECT_TRUE(w->focusPolicy() & Qt::TabFocus);
    QTest::keyClick(groups, Qt::Key_Left); // nothing left of the first
    QTest::keyClick(groups, Qt::Key_Right);
    // The test moves the selection itself. Setting it emits no signal, since the expected list
    // holds no entry for it.
    groups->setSelected(2);
    QTest::keyClick(groups, Qt::Key_Right); // nothing right of the last
    QTest::keyClick(add, Qt::Key_Right);
    add->setSelected(1);
    QTest::keyClick(add, Qt::Key_Left);
    // Right from tab 0 gives 1, Right in the second row gives 11, and Left from its tab 1 gives
    // 10. The two presses at an end add nothing, so the arrows do not wrap around.
    EXPECT_EQ(picked, (std::vector<int>{1, 11, 10}));
}

TEST(Tappable, ASettingsRowWithoutAnActionIsNotATabStop)
{
    QWidget window;
    // The row lives on the stack although it has a parent. Being declared after the window, it is
    // destroyed first and leaves the parent's child list, so it is not deleted twice.
    settings_detail::Row row(QStringLiteral("版本"), QString(), nullptr, true, &window);
    EXPECT_EQ(row.focusPolicy(), Qt::NoFocus);
    row.setTapAction([] {});
    // Tab focus alone is expected, not click focus, so that a mouse press leaves the focus where
    // it was.
    EXPECT_EQ(row.focusPolicy(), Qt::TabFocus);
}

TEST(DialogKeys, EnterPressesTheFocusedOrDefaultButtonAndEscapeCancels)
{
    FakeTimeSource time;
    QWidget window;
    window.resize(600, 400);
    applyTheme(&window, false);
    WindowOverlay::setTimeSource(&window, time);
    window.show();
    QApplication::setActiveWindow(&window);
    // Builds a two-button dialog, hands both buttons out through the pointers and returns the task
    // that yields the answer. The buttons are set by the time the call returns, before anything
    // awaits the task.
    auto open = [&window](bool withDefault, QPushButton** no, QPushButton** yes) {
        auto* panel = new DialogPanel;
        auto* row = new QHBoxLayout(panel);
        *no = new QPushButton(QStringLiteral("取消"), panel);
        *yes = new QPushButton(QStringLiteral("确定"), panel);
        (*yes)->setDefault(withDefault);
        row->addWidget(*no);
        row->addWidget(*yes);
        // The panel is the context object, so the connection ends with it and the lambda cannot
        // use a deleted panel.
        QObject::connect(*no, &QPushButton::clicked, panel, [panel] { panel->accept(false); });
        QObject::connect(*yes, &QPushButton::clicked, panel, [panel] { panel->accept(true); });
        return showDialog<bool>(&window, panel);
    };
    struct Case {
        const char* name;
        bool withDefault;
        bool focusCancel;
        int key;
        // An empty answer means the dialog was dismissed; false means the cancel button was
        // pressed. The two must stay distinct.
        std::optional<bool> answer;
    };
    const Case cases[] = {
        {"Enter takes the default", true, false, Qt::Key_Return, true},
        {"keypad Enter too", true, false, Qt::Key_Enter, true},
        {"Enter presses the focused button first", true, true, Qt::Key_Return, false},
        {"Escape dismisses", true, false, Qt::Key_Escape, std::nullopt},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        QPushButton* no = nullptr;
        QPushButton* yes = nullptr;
        // The outer optional tells whether the dialog has finished, the inner one holds its
        // answer. With a single optional, a dismissed dialog would look like one still open.
        std::optional<std::optional<bool>> result;
        // The coroutine starts at once and runs on after its own task is dropped. It takes its
        // inputs as parameters because captures would die with the temporary lambda, while
        // parameters live in the coroutine frame.
        [](QCoro::Task<std::optional<bool>> t, std::optional<std::optional<bool>>& out) -> QCoro::Task<> {
            out = co_await t;
        }(open(k.withDefault, &no, &yes), result);
        ASSERT_TRUE(no && yes);
        if (k.focusCancel)
            no->setFocus(Qt::TabFocusReason);
        // Keys go to the focused widget, as they would from a real keyboard, or to the dialog
        // itself when nothing in it has the focus.
        QWidget* target = topDialog(&window)->focusWidget() ? topDialog(&window)->focusWidget() : topDialog(&window);
        QTest::keyClick(target, Qt::Key(k.key));
        // Runs whatever closing the dialog has queued, so the waiting coroutine can store its
        // result before it is read.
        QCoreApplication::processEvents();
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(*result, k.answer);
    }
}

} // namespace
} // namespace nalvo
