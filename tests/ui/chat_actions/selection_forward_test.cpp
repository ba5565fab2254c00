// The selection bar and forwarding: counts and disabled buttons, delete leaving the mode
// first, and forwarding that ends, narrows or keeps the selection by its outcome.

#include "features/chat/actions/forwarding.h"
#include "features/chat/actions/message_menu.h"
#include "features/chat/actions/selection_bar.h"

#include "ui/chat_actions/actions_fixture.h"

#include <QAccessible>
#include <QListView>
#include <QTest>
#include <QToolButton>

namespace nalvo::actionstest {
namespace {

using chattest::conversationMap;

// Tests the selection bar, the conversation picker and the forwarding that joins them. The
// constructor loads a chat with three sent messages and one still being sent, plus three
// conversations, which the tests then select from and forward to. A forward waits for the picker,
// sends copies of the eligible messages and then ends, narrows or keeps the selection, which the
// tests read from the host, the toast and the recorded request bodies. Selections are written
// straight into the host, so a test that uses the bar also has to tell it the count.
struct SelectionAndForwarding : ActionsFixture {
    SelectionAndForwarding()
    {
        // The backend is filled before the controller and the conversation list are first read,
        // since those reads load from it.
        backend.seedPrivate("u2", 3); // m1..m3
        // The newest comes first, so the list and the picker start as u2, u3, g1; several tests
        // count on that order.
        backend.conversations = {conversationMap("c2", false, "u2", 1'600'000'010'000),
                                 conversationMap("c3", false, "u3", 1'600'000'005'000),
                                 conversationMap("g1", true, "g1", 1'600'000'001'000)};
        auto controller = chat();
        // Waits use EXPECT because googletest's ASSERT macros return from the function and cannot
        // be used in a constructor.
        EXPECT_TRUE(settle([&] { return controller->state().messages.size() == 3; }));
        (void)c->read(conversationsProvider);
        EXPECT_TRUE(settle([&] { return c->read(conversationsProvider).hasValue(); }));
        // A message still on its way, between m1 and m2.
        Message pending = *message("x", "u1", QDateTime::fromMSecsSinceEpoch(1'600'000'001'500));
        // The temporary id goes with the client id: c9 becomes temp_c9. Tests select the unsent
        // message by this id.
        pending.id = QStringLiteral("temp_c9");
        pending.clientMessageId = QStringLiteral("c9");
        pending.sendStatus = SendStatus::sending;
        // Added after the load has finished, so the chat holds all four messages when a test
        // begins.
        controller->_upsert(std::make_shared<const Message>(pending));
    }

    // Null while no picker is on top, which is what the waits below test for.
    ForwardPickerDialog* picker() { return qobject_cast<ForwardPickerDialog*>(topDialog(view)); }
    // Picks the conversation with this target in the open picker.
    void pick(const char* targetId)
    {
        // Forwarding opens the picker in its own time, so it may not be there yet when the caller
        // gets here.
        ASSERT_TRUE(settle([&] { return picker() != nullptr; }));
        ForwardPickerDialog* p = picker();
        for (int i = 0; i < p->rowCount(); ++i)
            if (p->rowAt(i)->targetId == QString::fromUtf8(targetId)) {
                // Choosing lets the forward go on and the picker close, so nothing touches the
                // picker afterwards.
                p->choose(i);
                return;
            }
        // Leaves only this helper; the caller carries on with no choice made.
        FAIL() << "no row for " << targetId;
    }
    // The backend records the bodies of other requests as well, such as the ids of a delete. Those
    // with both content and messageType are the sends, returned in the order they went out.
    std::vector<std::string> sentContents() const
    {
        std::vector<std::string> out;
        for (const Json& b : backend.bodies)
            if (b.contains("content") && b.contains("messageType"))
                out.push_back(b["content"].get<std::string>());
        return out;
    }
    // Sets the host's fields directly and so leaves no trace in its log, which lets tests claim
    // that the log is empty or holds just "exit".
    void select(std::vector<QString> ids)
    {
        host->selecting_ = true;
        host->selected = std::move(ids);
    }
};

TEST_F(SelectionAndForwarding, BarCountsAndDisablesWithNothingSelected)
{
    auto* bar = static_cast<SelectionActionBar*>(makeSelectionBar(*host, view));
    EXPECT_EQ(bar->countLabel()->text(), QStringLiteral("已选择 0 条"));
    EXPECT_FALSE(bar->forwardButton()->isEnabled());
    EXPECT_FALSE(bar->deleteButton()->isEnabled());
    // Cancel stays usable with nothing selected, as the way out of selection mode.
    EXPECT_TRUE(bar->cancelButton()->isEnabled());
    EXPECT_EQ(bar->forwardButton()->text(), QStringLiteral("转发"));
    EXPECT_EQ(bar->deleteButton()->text(), QStringLiteral("删除"));

    // The bar shows the number it is told. The host's own selection is still empty here, yet the
    // bar reads 2 and enables its buttons.
    bar->setSelectedCount(2);
    EXPECT_EQ(bar->countLabel()->text(), QStringLiteral("已选择 2 条"));
    EXPECT_TRUE(bar->forwardButton()->isEnabled());
    EXPECT_TRUE(bar->deleteButton()->isEnabled());

    select({QStringLiteral("m1")});
    bar->cancelButton()->click();
    EXPECT_FALSE(host->selecting());
    EXPECT_TRUE(host->selected.empty());
}

TEST_F(SelectionAndForwarding, DeleteLeavesSelectionModeBeforeItsRequest)
{
    auto* bar = static_cast<SelectionActionBar*>(makeSelectionBar(*host, view));
    select({QStringLiteral("m2"), QStringLiteral("m1")});
    bar->setSelectedCount(2);
    // Counted relative to what is already recorded, so bodies from the setup do not matter.
    const std::size_t bodiesBefore = backend.bodies.size();
    bar->deleteButton()->click();
    // Read right after the click, before the event loop runs on towards the answer: leaving the
    // mode does not wait for the request.
    EXPECT_FALSE(host->selecting());
    EXPECT_EQ(host->log, std::vector<std::string>{"exit"});
    ASSERT_TRUE(settle([&] { return !toastText().isEmpty(); }));
    // The ids selected before the mode ended went out; the service refused them.
    ASSERT_EQ(backend.bodies.size(), bodiesBefore + 1);
    const Json ids = backend.bodies.back()["messageIds"];
    // Both ids arrive although the mode has ended by then, so they must be taken before the exit
    // clears the selection.
    EXPECT_EQ(ids.size(), 2u);
    EXPECT_TRUE(toastText().startsWith(QStringLiteral("删除失败：")));
    EXPECT_TRUE(toastIsError());
    // A refused delete does not bring selection mode back.
    EXPECT_FALSE(host->selecting());
}

TEST_F(SelectionAndForwarding, PartialFailureNarrowsTheSelectionToTheFailedOnes)
{
    auto* bar = static_cast<SelectionActionBar*>(makeSelectionBar(*host, view));
    // Selected out of chat order: the copies still go oldest first.
    select({QStringLiteral("m3"), QStringLiteral("temp_c9"), QStringLiteral("m1")});
    bar->setSelectedCount(3);
    bar->forwardButton()->click();
    pick("u3");
    ASSERT_TRUE(settle([&] { return !toastText().isEmpty(); }));
    // m3 was selected before m1, but the copies follow the chat. The message still being sent is
    // skipped and counts as the one failure: 2 sent and 1 failed make up the 3 selected.
    EXPECT_EQ(sentContents(), (std::vector<std::string>{"text 1", "text 3"}));
    EXPECT_EQ(toastText(), QStringLiteral("已转发 2 条，1 条失败，请重试"));
    EXPECT_TRUE(toastIsError());
    EXPECT_TRUE(host->selecting());
    // What stays selected is just the failed message, so trying again does not send the other two
    // twice.
    EXPECT_EQ(host->selected, std::vector<QString>{QStringLiteral("temp_c9")});
    // The target moved to the top with the last copy as its preview.
    const auto list = *c->read(conversationsProvider).valuePtr();
    // u3 was second when the list was loaded.
    EXPECT_EQ(list.front()->targetId, QStringLiteral("u3"));
    EXPECT_EQ(list.front()->lastMessage.value_or(QString()), QStringLiteral("text 3"));
}

TEST_F(SelectionAndForwarding, FullSuccessEndsTheModeAndNamesTheTarget)
{
    select({QStringLiteral("m2")});
    // Called without the bar; selectedInChatOrder turns the host's selected ids into the messages
    // to send.
    auto running = test::start(_forwardMessages(*host, selectedInChatOrder(*host)));
    pick("g1");
    ASSERT_TRUE(settle([&] { return running.done(); }));
    EXPECT_EQ(toastText(), QStringLiteral("已转发给 name of g1"));
    EXPECT_FALSE(toastIsError());
    EXPECT_FALSE(host->selecting());
    ASSERT_FALSE(backend.bodies.empty());
    const Json& body = backend.bodies.back();
    // The target decides these fields: the message comes from a private chat but goes out as a
    // group message.
    EXPECT_EQ(body["chatType"], "group");
    EXPECT_EQ(body["groupId"], "g1");
    EXPECT_EQ(body["content"], "text 2");
    // A fresh client id, not the original's; no reply.
    EXPECT_FALSE(body.contains("replyToId"));
}

TEST_F(SelectionAndForwarding, AnImageKeepsItsTypeAndAddresses)
{
    Message m = *message("img1", "u2", now(), MessageType::image, QStringLiteral("/uploads/a.png"));
    m.thumbnailUrl = QStringLiteral("/uploads/a_t.png");
    // Forwards a single message from its menu. It is not part of the loaded chat, so everything in
    // the request has to come from the message itself.
    auto running = test::start(runMessageMenuChoice(*host, std::make_shared<const Message>(m), MessageAction::forward));
    pick("u3");
    ASSERT_TRUE(settle([&] { return running.done(); }));
    ASSERT_FALSE(backend.bodies.empty());
    const Json& body = backend.bodies.back();
    EXPECT_EQ(body["messageType"], "image");
    EXPECT_EQ(body["mediaUrl"], "/uploads/a.png");
    // Read with a default, so a missing address shows up as an unequal empty string.
    EXPECT_EQ(body.value("thumbnailUrl", std::string()), "/uploads/a_t.png");
    const auto list = *c->read(conversationsProvider).valuePtr();
    // The preview is a fixed label for pictures and not the message's content.
    EXPECT_EQ(list.front()->lastMessage.value_or(QString()), QStringLiteral("[图片]"));
}

TEST_F(SelectionAndForwarding, NothingSentOrNothingEligible)
{
    select({QStringLiteral("m1")});
    // The picker closed without a choice: nothing at all.
    auto closed = test::start(_forwardMessages(*host, selectedInChatOrder(*host)));
    ASSERT_TRUE(settle([&] { return picker() != nullptr; }));
    // The unsent message adds nothing here; the three rows are the conversations.
    EXPECT_EQ(picker()->rowCount(), 3);
    picker()->reject();
    ASSERT_TRUE(settle([&] { return closed.done(); }));
    EXPECT_TRUE(sentContents().empty());
    EXPECT_TRUE(toastText().isEmpty());
    EXPECT_TRUE(host->selecting());

    // Only an unsent message: the refusal, and the mode stays as it was.
    select({QStringLiteral("temp_c9")});
    auto refused = test::start(_forwardMessages(*host, selectedInChatOrder(*host)));
    pick("u3");
    ASSERT_TRUE(settle([&] { return refused.done(); }));
    EXPECT_TRUE(sentContents().empty());
    // The picker opens even for this selection and the refusal follows the choice. With nothing
    // eligible the toast gives the reason and no counts.
    EXPECT_EQ(toastText(), QStringLiteral("转发失败：这条消息目前不能转发"));
    EXPECT_EQ(host->selected, std::vector<QString>{QStringLiteral("temp_c9")});
    // No exit was logged, so the mode was not left and entered again.
    EXPECT_TRUE(host->log.empty());
}

TEST_F(SelectionAndForwarding, AnAccountSwitchDuringTheBatchStopsItSilently)
{
    select({QStringLiteral("m1"), QStringLiteral("m2"), QStringLiteral("m3")});
    // Held sends keep the first copy unanswered, which stops the batch midway and gives the test a
    // moment to change the session.
    backend.holdSends = true;
    auto running = test::start(_forwardMessages(*host, selectedInChatOrder(*host)));
    pick("u3");
    // One request for three selected messages: copies go out one after another, each waiting for
    // the answer before it.
    ASSERT_TRUE(settle([&] { return backend.count("POST /api/messages") == 1; }));
    facade.client.bridge().resetSession();
    // The answer now arrives in a session other than the one that asked, and the batch has to
    // notice before the second copy.
    backend.releaseSends();
    ASSERT_TRUE(settle([&] { return running.done(); }));
    // Gives a second copy time to appear if the batch were still running.
    runFor(100ms);
    EXPECT_EQ(backend.count("POST /api/messages"), 1);
    EXPECT_TRUE(toastText().isEmpty());
    EXPECT_TRUE(host->log.empty());
    EXPECT_EQ(host->selected.size(), 3u);
}

TEST_F(SelectionAndForwarding, PickerListsTheConversationsOrEmptyText)
{
    auto* p = new ForwardPickerDialog(*c, view);
    EXPECT_EQ(p->size(), QSize(320, 460));
    EXPECT_EQ(p->rowCount(), 3);
    EXPECT_EQ(p->rowAt(0)->targetId, QStringLiteral("u2")); // the current chat is listed too
    // isVisibleTo asks whether the list would show along with its dialog, so the dialog itself
    // need not be on screen.
    EXPECT_TRUE(p->list()->isVisibleTo(p));
    delete p;

    backend.conversations.clear();
    // Emptying the backend does not touch the list already loaded; the provider has to be made to
    // load again.
    c->invalidate(conversationsProvider);
    ASSERT_TRUE(settle([&] {
        const auto v = c->read(conversationsProvider);
        // Having a value is not enough, because that could still be the old list of three; the
        // wait ends when the value is empty.
        return v.hasValue() && v.valuePtr()->empty();
    }));
    auto* empty = new ForwardPickerDialog(*c, view);
    EXPECT_EQ(empty->rowCount(), 0);
    EXPECT_TRUE(empty->emptyLabel()->isVisibleTo(empty));
    EXPECT_EQ(empty->emptyLabel()->text(), QStringLiteral("暂无会话"));
    delete empty;
}

TEST_F(SelectionAndForwarding, APickerRowIsChosenByKeysAloneOrByItsRowsAction)
{
    select({QStringLiteral("m2")});
    auto running = test::start(_forwardMessages(*host, selectedInChatOrder(*host)));
    ASSERT_TRUE(settle([&] { return picker() != nullptr; }));
    // The list can take real keyboard focus only in an active window.
    QApplication::setActiveWindow(window.get());
    QListView* list = picker()->list();
    ASSERT_GE(picker()->rowCount(), 2);
    // The list takes the keyboard with its first row current; Down, then Return sends there.
    list->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(list->currentIndex().row(), 0);
    QTest::keyClick(list, Qt::Key_Down);
    // Noted before Return is pressed, because the picker closes with the choice.
    const QString target = picker()->rowAt(1)->targetId;
    QAccessibleInterface* rows = QAccessible::queryAccessibleInterface(list);
    ASSERT_EQ(rows->childCount(), picker()->rowCount());
    // Screen readers follow this state, so it has to move with the current row and not stay on the
    // first.
    EXPECT_TRUE(rows->child(1)->state().focused);
    QTest::keyClick(list, Qt::Key_Return);
    ASSERT_TRUE(settle([&] { return running.done(); }));
    ASSERT_FALSE(backend.bodies.empty());
    const Json& body = backend.bodies.back();
    // A private and a group target are named in different fields, so the whole body is searched
    // for the id and the test holds for either kind of row.
    bool toTarget = false;
    for (const auto& [key, value] : body.items())
        toTarget = toTarget || (value.is_string() && value.get<std::string>() == target.toStdString());
    EXPECT_TRUE(toTarget) << body.dump();

    // An assistive tool presses a row.
    select({QStringLiteral("m2")});
    auto again = test::start(_forwardMessages(*host, selectedInChatOrder(*host)));
    ASSERT_TRUE(settle([&] { return picker() != nullptr; }));
    QAccessibleInterface* row = QAccessible::queryAccessibleInterface(picker()->list())->child(0);
    ASSERT_TRUE(row && row->actionInterface());
    // The spoken name is the same text that the model shows for the row.
    EXPECT_EQ(row->text(QAccessible::Name), picker()->list()->model()->index(0, 0).data().toString());
    // Pressing through the accessibility interface must choose the row just as Return does, with
    // no key or pointer event involved.
    row->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_TRUE(settle([&] { return again.done(); }));
    EXPECT_TRUE(toastText().startsWith(QStringLiteral("已转发给 "))) << toastText().toStdString();
}

TEST_F(SelectionAndForwarding, PickerRowsStayPutWhileTheListMoves)
{
    auto* p = new ForwardPickerDialog(*c, view);
    ASSERT_EQ(p->rowCount(), 3);
    ASSERT_EQ(p->rowAt(2)->targetId, QStringLiteral("g1"));
    // A forward (or a pushed message) moves the group to the top of the live list while the
    // picker is open: the row the user aims at is still the group.
    c->notifier(conversationsProvider)->bumpOnSend(QStringLiteral("[文件]"), true, QStringLiteral("g1"));
    // Makes sure the live list really changed; otherwise the unchanged rows below would prove
    // nothing.
    ASSERT_EQ(c->read(conversationsProvider).valuePtr()->front()->targetId, QStringLiteral("g1"));
    EXPECT_EQ(p->rowCount(), 3);
    EXPECT_EQ(p->rowAt(0)->targetId, QStringLiteral("u2"));
    // The live order is now g1, u2, u3 while the picker keeps u2, u3, g1. Looked up in the live
    // list, row 2 would be u3 and the message would go to the wrong conversation.
    EXPECT_EQ(p->rowAt(2)->targetId, QStringLiteral("g1"));
    delete p;
}

} // namespace
} // namespace nalvo::actionstest
