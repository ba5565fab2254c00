// The add menu's add-friend dialog over a scripted service on a fake clock: the search and its
// body states, each hit's action (a friend, a request sent, a request to send), the friend
// request dialog's limits and what it sends and stores, and the remark that is kept when the
// dialog closes while its request is on the way.

#include "features/contacts/add_friend_dialog.h"
#include "ui/contacts/contacts_access.h"
#include "core/theme/theme.h"
#include "features/contacts/pending_remarks.h"
#include "features/contacts/people_list.h"
#include "features/groups/create_group_dialog.h"

#include "unit/contacts/social_fixture.h"
#include "widgets/dialog_host.h"
#include "widgets/toast.h"
#include "widgets/window_overlay.h"

#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace nalvo {
namespace {

using namespace socialtest;
using namespace add_friend_detail;
using namespace contacts_detail;
using DialogAccess = AddFriendDialogTestAccess;
using RequestAccess = AddRequestDialogTestAccess;

// Three hits, none marked as a friend. Dan has no nalvo_id, which gives the rows a case with an
// empty subtitle.
Json hits()
{
    return Json{{"items",
                 {{{"id", "u2"}, {"display_name", "Bob"}, {"nalvo_id", "bob02"}},
                  {{"id", "u3"}, {"display_name", "Carol"}, {"nalvo_id", "carol03"}},
                  {{"id", "u4"}, {"display_name", "Dan"}}}}};
}

// Shared setup for the tests below. The constructor scripts default answers and open() shows the
// dialog, so a test that needs another answer from the start replaces the route before calling
// open().
struct AddFriendUi : SocialFixture {
    QWidget window;
    // Becomes null if the dialog is deleted after closing, so a test can ask whether it is gone
    // without touching freed memory.
    QPointer<AddFriendDialog> dialog;
    std::vector<Json> requestBodies;

    AddFriendUi()
    {
        service.on("GET /v1/friends", Json{{"items", {friendRow("u2", "Bob", "老同学")}}});
        service.on("GET /v1/friend-requests/received", Json{{"items", Json::array()}});
        service.on("GET /v1/users/search", hits());
        onRequest(200, Json::object(), 1ms);
    }
    // Scripts the answer to a friend request and keeps each JSON body the service receives, so
    // tests can check both how many were sent and what they said. A later call replaces the
    // status, body and delay but keeps the bodies recorded so far.
    void onRequest(int status, Json body, std::chrono::milliseconds delay)
    {
        service.routes["POST /v1/friend-requests"] = {delay, [this, status, body](const http::Request& r) {
                                                          if (const Json* j = http::jsonBody(r.body))
                                                              requestBodies.push_back(*j);
                                                          return shelltest::answer(status, body);
                                                      }};
    }
    void open()
    {
        start();
        window.resize(1000, 760);
        applyTheme(&window, false);
        WindowOverlay::setTimeSource(&window, clock);
        window.show();
        (void)c->read(friendsProvider);
        // Gives the friend list time to arrive before the dialog opens, so hits can be matched
        // against it. A test that delays the list beyond this gets a dialog whose friends are
        // still loading.
        runFor(50ms);
        dialog = new AddFriendDialog(*c);
        (void)showDialog<bool>(&window, dialog);
        runFor(20ms);
    }
    // Runs no time, so right after it the dialog is still waiting for the answer; callers use
    // runFor() before they look at rows.
    void search(const QString& keyword)
    {
        DialogAccess::searchField(*dialog)->setText(keyword);
        DialogAccess::searchButton(*dialog)->click();
    }
    // Each hit as "name|subtitle|action", the action being a button's text ("-" when disabled)
    // or the grey status in brackets.
    std::vector<std::string> rows()
    {
        std::vector<std::string> out;
        for (const auto& r : DialogAccess::results(*dialog)->personModel()->rows()) {
            std::string action = r.status.isEmpty() ? "" : "[" + r.status.toStdString() + "]";
            // A disabled 添加 button reads "-添加", while a status such as 已申请 reads "[已申请]" with no
            // button after it.
            for (const auto& b : r.buttons)
                action += (b.enabled ? "" : "-") + b.text.toStdString();
            out.push_back(r.name.toStdString() + "|" + r.subtitle.toStdString() + "|" + action);
        }
        return out;
    }
    // Index in the rows shown now, or -1 when no row has that id. A new search can move rows, so
    // look it up again for each click.
    int rowOf(const char* id)
    {
        const auto& rs = DialogAccess::results(*dialog)->personModel()->rows();
        for (std::size_t i = 0; i < rs.size(); ++i)
            if (rs[i].key == QLatin1String(id))
                return int(i);
        return -1;
    }
    // Null when the top dialog is of another type, such as the add-friend dialog itself, so it
    // also tells whether the request dialog is open.
    AddRequestDialog* requestDialog() { return qobject_cast<AddRequestDialog*>(topDialog(&window)); }
    QString toast()
    {
        auto* card = detail::visibleToast(&window);
        return card ? card->messageLabel()->text() : QString();
    }
};

TEST_F(AddFriendUi, TheBodyFollowsTheSearchAndTheTabAndEachHitShowsItsAction)
{
    open();
    EXPECT_EQ(DialogAccess::bodyText(*dialog), QStringLiteral("暂无内容"));
    search(QStringLiteral("   "));
    EXPECT_EQ(DialogAccess::bodyText(*dialog), QStringLiteral("暂无内容"));
    EXPECT_EQ(service.count("GET /v1/users/search"), 0) << "a blank keyword asks nothing";

    search(QStringLiteral(" 138 "));
    // Both sides are char pointers and are compared by address. That works because a widget
    // without its own meta object returns the very string held by QWidget's, whereas the label or
    // the results list would return another.
    EXPECT_EQ(DialogAccess::body(*dialog)->metaObject()->className(), QWidget::staticMetaObject.className())
        << "the busy ring";
    runFor(50ms);
    // Bob's own flag is off, but the loaded friend list holds him; Dan has no account number.
    EXPECT_EQ(
        rows(),
        (std::vector<std::string>{"Bob|澜珀聊天号：bob02|发消息", "Carol|澜珀聊天号：carol03|添加", "Dan||添加"}));

    // Emits the tab bar's signal directly, as a tap would; 1 is the group tab and 0 the user tab.
    DialogAccess::tabBar(*dialog)->tapped(1);
    EXPECT_FALSE(DialogAccess::searchButton(*dialog)->isEnabled());
    EXPECT_EQ(DialogAccess::bodyText(*dialog), QStringLiteral("暂不支持群号搜索，请通过群成员邀请加入群聊"));
    DialogAccess::searchField(*dialog)->setText(QStringLiteral("x"));
    // The search button is disabled on this tab, but Enter in the field is a separate way to start
    // a search and has to be blocked too. The count of 1 below is the earlier search for 138.
    QTest::keyClick(DialogAccess::searchField(*dialog), Qt::Key_Return);
    DialogAccess::tabBar(*dialog)->tapped(0);
    EXPECT_EQ(service.count("GET /v1/users/search"), 1) << "Enter on the group tab searches nothing";
    EXPECT_EQ(DialogAccess::body(*dialog), static_cast<QWidget*>(DialogAccess::results(*dialog)))
        << "the last results are back";

    // Replaces the route, so the searches from here on get an empty list and, further down, a 429
    // whose message is appended to the failure text.
    service.on("GET /v1/users/search", Json{{"items", Json::array()}});
    search(QStringLiteral("nobody"));
    runFor(50ms);
    EXPECT_EQ(DialogAccess::bodyText(*dialog), QStringLiteral("未找到用户"));
    service.on("GET /v1/users/search", Json{{"message", "搜索太频繁"}}, 429);
    search(QStringLiteral("again"));
    runFor(200ms);
    EXPECT_EQ(DialogAccess::bodyText(*dialog), QStringLiteral("搜索失败：搜索太频繁"));
}

TEST_F(AddFriendUi, OnlyTheLastOfTwoSearchesIsShownAndAFriendListStillLoadingCountsAsNotLoaded)
{
    // Set before open(), which starts the load. The 50, 20 and 500 ms run after that make 570,
    // well short of 1500, so the list is still loading when the rows are checked.
    service.on("GET /v1/friends", Json{{"items", {friendRow("u2", "Bob")}}}, 200, 1500ms);
    open();
    service.on("GET /v1/users/search", Json{{"items", {{{"id", "u9"}, {"display_name", "Slow"}}}}}, 200, 300ms);
    search(QStringLiteral("slow"));
    service.on("GET /v1/users/search", hits(), 200, 100ms);
    // No time runs between the two searches. The answer for "fast" is due after 100 ms and the one
    // for "slow" after 300, so both fall within the 500 ms run, and a late "slow" answer would
    // replace the three rows if the dialog accepted it.
    search(QStringLiteral("fast"));
    runFor(500ms);
    // Bob gets 添加 here, not 发消息 as in the test above: without the loaded friend list nothing in
    // the hit says he is a friend.
    EXPECT_EQ(rows(),
              (std::vector<std::string>{"Bob|澜珀聊天号：bob02|添加", "Carol|澜珀聊天号：carol03|添加", "Dan||添加"}));
}

TEST_F(AddFriendUi, TheRequestDialogLimitsItsFieldsAndASentRequestStoresTheTrimmedRemark)
{
    open();
    search(QStringLiteral("c"));
    runFor(50ms);
    DialogAccess::results(*dialog)->clickButton(rowOf("u3"), 0);
    runFor(10ms);
    AddRequestDialog* request = requestDialog();
    ASSERT_TRUE(request);
    EXPECT_TRUE(RequestAccess::messageField(*request)->text().isEmpty());
    EXPECT_TRUE(RequestAccess::remarkField(*request)->text().isEmpty());
    EXPECT_EQ(rows()[1], "Carol|澜珀聊天号：carol03|-添加") << "no second request while composing";
    // The button is disabled now, so this click must leave the same dialog on top and not stack a
    // second one.
    DialogAccess::results(*dialog)->clickButton(rowOf("u3"), 0);
    EXPECT_EQ(requestDialog(), request);

    QTest::keyClicks(RequestAccess::messageField(*request), QString(70, QLatin1Char('m')));
    // Typing offers 33 characters and the insert below two more, so the limit is checked against
    // single keys and against text that arrives in one piece.
    QTest::keyClicks(RequestAccess::remarkField(*request), QStringLiteral("  x") + QString(30, QLatin1Char('r')));
    RequestAccess::remarkField(*request)->insert(QStringLiteral("同事"));
    EXPECT_EQ(RequestAccess::messageField(*request)->text().size(), kRequestMessageLimit);
    EXPECT_EQ(RequestAccess::remarkField(*request)->text().size(), kRequestRemarkLimit);
    EXPECT_EQ(RequestAccess::messageCounter(*request)->text(), QStringLiteral("60/60"));
    // setText() replaces the full fields. The blank message and the padded remark then show what
    // is trimmed before sending and storing.
    RequestAccess::messageField(*request)->setText(QStringLiteral("   "));
    RequestAccess::remarkField(*request)->setText(QStringLiteral("  小卡 "));
    RequestAccess::sendButton(*request)->click();
    runFor(50ms);

    ASSERT_EQ(requestBodies.size(), 1u);
    EXPECT_EQ(requestBodies[0].value("target_user_id", ""), "u3");
    // The "?" default separates a missing message field from an empty one: only a field that is
    // present and empty passes.
    EXPECT_EQ(requestBodies[0].value("message", "?"), "") << "a blank message goes as none";
    EXPECT_EQ(rows()[1], "Carol|澜珀聊天号：carol03|[已申请]");
    EXPECT_EQ(toast(), QStringLiteral("好友申请已发送"));
    EXPECT_EQ(c->read(pendingRemarkStoreProvider)->all(),
              (PendingRemarks{{QStringLiteral("u3"), QStringLiteral("小卡")}}));
    // The id has to be released once the request is done; the row now stays closed to a second
    // request through its status.
    EXPECT_TRUE(DialogAccess::sendingIds(*dialog).isEmpty());
}

TEST_F(AddFriendUi, AFailedOrCancelledRequestOffersAddAgainAndStoresNothing)
{
    open();
    search(QStringLiteral("c"));
    runFor(50ms);
    DialogAccess::results(*dialog)->clickButton(rowOf("u4"), 0);
    runFor(10ms);
    // Cancelling must enable the button again without sending; the row reads 添加 with no "-" in
    // front, and no body was recorded.
    RequestAccess::cancelButton(*requestDialog())->click();
    runFor(10ms);
    EXPECT_EQ(rows()[2], "Dan||添加");
    EXPECT_TRUE(requestBodies.empty());

    // From here the service refuses the request, and the toast has to show the message from its
    // answer.
    onRequest(400, Json{{"message", "对方已拒绝添加"}}, 1ms);
    DialogAccess::results(*dialog)->clickButton(rowOf("u4"), 0);
    runFor(10ms);
    RequestAccess::remarkField(*requestDialog())->setText(QStringLiteral("D"));
    RequestAccess::sendButton(*requestDialog())->click();
    runFor(200ms);
    EXPECT_EQ(toast(), QStringLiteral("对方已拒绝添加"));
    EXPECT_EQ(rows()[2], "Dan||添加");
    // The remark "D" was filled in before sending, so an empty store shows that a remark is kept
    // only once the request succeeds.
    EXPECT_TRUE(c->read(pendingRemarkStoreProvider)->all().empty());

    DialogAccess::results(*dialog)->clickButton(rowOf("u4"), 0);
    runFor(10ms);
    ASSERT_TRUE(requestDialog());
    EXPECT_TRUE(RequestAccess::remarkField(*requestDialog())->text().isEmpty()) << "a new attempt starts empty";
}

TEST_F(AddFriendUi, ARemarkIsStoredEvenWhenTheDialogClosedWhileItsRequestWasOnTheWay)
{
    // Long enough to close the dialog in between: it closes 50 ms after the send, and the 800 ms
    // run that follows passes the remaining 450.
    onRequest(200, Json::object(), 500ms);
    open();
    search(QStringLiteral("c"));
    runFor(50ms);
    DialogAccess::results(*dialog)->clickButton(rowOf("u3"), 0);
    runFor(10ms);
    RequestAccess::messageField(*requestDialog())->setText(QStringLiteral("你好"));
    RequestAccess::remarkField(*requestDialog())->setText(QStringLiteral("卡罗"));
    RequestAccess::sendButton(*requestDialog())->click();
    runFor(50ms);
    DialogAccess::header(*dialog)->closeButton()->click();
    // Counted after the close but before the answer arrives, so a higher count later comes from
    // the work done after the request succeeded. From here on the test no longer uses dialog,
    // which may already be deleted.
    const int friendFetches = service.count("GET /v1/friends");
    runFor(800ms);
    ASSERT_EQ(requestBodies.size(), 1u);
    EXPECT_EQ(requestBodies[0].value("message", ""), "你好");
    EXPECT_EQ(c->read(pendingRemarkStoreProvider)->all(),
              (PendingRemarks{{QStringLiteral("u3"), QStringLiteral("卡罗")}}));
    EXPECT_GT(service.count("GET /v1/friends"), friendFetches) << "the friend list is fetched to push it";
    EXPECT_EQ(toast(), QString()) << "no toast for a closed dialog";
}

TEST_F(AddFriendUi, SendMessageOpensTheFriendsChatUnderTheRemark)
{
    open();
    // Starts on another tab, so that finding the messages tab at the end proves the click switched
    // it.
    c->set(railTabProvider, RailTab::contacts);
    search(QStringLiteral("bob"));
    runFor(50ms);
    DialogAccess::results(*dialog)->clickButton(rowOf("u2"), 0);
    runFor(10ms);
    // Closing may already have deleted the dialog, so either a null pointer or a finished dialog
    // will do.
    EXPECT_TRUE(!dialog || dialog->isFinished());
    const ConversationPtr chat = c->read(selectedConversationProvider);
    ASSERT_TRUE(chat);
    EXPECT_EQ(chat->id, QStringLiteral("private_u2"));
    EXPECT_EQ(chat->targetId, QStringLiteral("u2"));
    // The remark comes from the friend list scripted in the constructor; the search hit itself
    // only carries "Bob".
    EXPECT_EQ(chat->title.value_or(QString()), QStringLiteral("老同学"));
    EXPECT_FALSE(chat->isGroup);
    EXPECT_EQ(c->read(railTabProvider), RailTab::messages);
}

// Does without open(), because the dialogs here have to come from the menu's own actions. The
// button is a child of the window, which deletes it.
TEST_F(AddFriendUi, TheAddMenuOpensEitherDialog)
{
    start();
    window.resize(1000, 760);
    WindowOverlay::setTimeSource(&window, clock);
    window.show();
    auto* button = new AddMenuButton(*c, &window);
    const auto actions = button->menu()->actions();
    ASSERT_EQ(actions.size(), 2);
    EXPECT_EQ(actions[0]->text(), QStringLiteral("加好友/群"));
    EXPECT_EQ(actions[1]->text(), QStringLiteral("发起群聊"));
    // Only a painted "+" shows; what assistive tools read names the two entries.
    QAccessibleInterface* named = QAccessible::queryAccessibleInterface(button);
    ASSERT_TRUE(named);
    EXPECT_EQ(named->text(QAccessible::Name), QStringLiteral("加好友/群、发起群聊"));
    EXPECT_EQ(named->role(), QAccessible::Button);
    // It opens as the client's other pop-up menus do: rounded, its corners cut out of its
    // shape, 40-pixel rows.
    button->click();
    // The checks need the menu on screen, so the click has to return while the menu is still open.
    QMenu* menu = button->menu();
    ASSERT_TRUE(menu->isVisible());
    EXPECT_EQ(menu->actionGeometry(actions[0]).height(), 40);
    const QRegion shape = menu->mask();
    EXPECT_FALSE(shape.isEmpty());
    // The top left pixel lies outside the mask and the centre inside it, which is what a rounded
    // shape gives; a plain rectangle would contain both.
    EXPECT_FALSE(shape.contains(QPoint(0, 0)));
    EXPECT_TRUE(shape.contains(menu->rect().center()));
    menu->close();
    actions[0]->trigger();
    EXPECT_TRUE(qobject_cast<AddFriendDialog*>(topDialog(&window)));
    // Closed before the next action is triggered, so that topDialog() can only find the dialog
    // that action opens.
    topDialog(&window)->reject();
    actions[1]->trigger();
    EXPECT_TRUE(qobject_cast<CreateGroupDialog*>(topDialog(&window)));
    topDialog(&window)->reject();
    runFor(20ms);
}

} // namespace
} // namespace nalvo
