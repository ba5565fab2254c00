// The settings dialog's blocklist over a scripted service on a fake clock: rows, one removal
// per user however often it is clicked, the refresh order after a removal, and a removal that
// outlives the dialog.

#include "core/theme/theme.h"
#include "features/contacts/people_list.h"
#include "features/settings/blocklist_dialog.h"

#include "unit/contacts/social_fixture.h"
#include "widgets/dialog_host.h"
#include "widgets/toast.h"
#include "widgets/window_overlay.h"

#include <QLabel>

namespace nalvo::socialtest {
namespace {

using settings_detail::BlocklistDialog;

Json blockedList(std::initializer_list<Json> users)
{
    return Json{{"items", Json(users)}};
}

// The dialog is held weakly: its host may delete it once it closes, and the pointer then reads
// null.
struct BlocklistDialogTest : SocialFixture {
    QWidget window;
    QPointer<BlocklistDialog> dialog;

    // Script GET /v1/friends/blocked before calling this, since the dialog fetches its list on
    // opening. The 100 ms on the fake clock let that answer arrive.
    void open()
    {
        start();
        window.resize(1000, 700);
        applyTheme(&window, false);
        WindowOverlay::setTimeSource(&window, clock);
        window.show();
        dialog = new BlocklistDialog(*c);
        (void)showDialog<bool>(&window, dialog);
        runFor(100ms);
    }
    QString toast()
    {
        auto* card = detail::visibleToast(&window);
        return card ? card->messageLabel()->text() : QString();
    }
    // Position of the latest such call, or -1 if there was none. The search runs backwards, so the
    // distance to rend() is the index plus one: in {A, B, A}, A is found at rbegin(), distance 3,
    // index 2.
    std::ptrdiff_t lastIndex(const std::string& call) const
    {
        const auto it = std::find(service.calls.rbegin(), service.calls.rend(), call);
        return it == service.calls.rend() ? -1 : std::distance(it, service.calls.rend()) - 1;
    }
};

TEST_F(BlocklistDialogTest, RemovesOnceThenRefreshesFriendsAndChatsBeforeItsOwnList)
{
    service.on("GET /v1/friends/blocked",
               blockedList({Json{{"id", "u6"}, {"display_name", "Gus"}, {"nalvo_id", "gus06"}},
                            Json{{"id", "u7"}, {"display_name", "Hal"}}}));
    service.on("GET /v1/friends", Json{{"items", Json::array()}});
    open();
    ASSERT_EQ(dialog->body(), static_cast<QWidget*>(dialog->list()));
    const auto& rows = dialog->list()->personModel()->rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].subtitle, QStringLiteral("澜珀聊天号：gus06"));
    EXPECT_EQ(rows[1].subtitle, QString()); // no account id, no subtitle

    // The 200 ms delay holds the removal open, so the busy flag and the second attempt are both
    // checked while it runs.
    service.on("DELETE /v1/friends/blocked/u7", Json{{"ok", true}}, 200, 200ms);
    dialog->list()->clickButton(1, 0);
    EXPECT_TRUE(dialog->list()->personModel()->rows()[1].busy);
    (void)dialog->_unblock(Friend{.id = QStringLiteral("u7")}); // a second click while it runs
    const std::ptrdiff_t removal = std::ptrdiff_t(service.calls.size());
    // Scripted before the delayed removal answers, so that the reload following it finds an empty
    // list.
    service.on("GET /v1/friends/blocked", blockedList({}));
    ASSERT_TRUE(runUntil([&] { return toast() == QStringLiteral("已移出黑名单"); }));
    ASSERT_TRUE(runUntil([&] { return dialog->body() == dialog->emptyView(); }));
    EXPECT_EQ(dialog->emptyView()->findChild<QLabel*>()->text(), QStringLiteral("黑名单是空的"));
    EXPECT_EQ(service.count("DELETE /v1/friends/blocked/u7"), 1);

    // Opening already fetched the blocked list once, so only the latest index tells the reload
    // from that first load.
    const auto reload = lastIndex("GET /v1/friends/blocked");
    const auto friends = lastIndex("GET /v1/friends");
    const auto chats = lastIndex("GET /v1/conversations");
    EXPECT_LT(lastIndex("DELETE /v1/friends/blocked/u7"), friends);
    EXPECT_GE(friends, removal - 1);
    EXPECT_LT(friends, reload);
    EXPECT_LT(chats, reload);
    // Also catches a conversation refresh that never ran: its -1 would pass the check against the
    // reload but cannot exceed the removal's index.
    EXPECT_GT(chats, lastIndex("DELETE /v1/friends/blocked/u7"));
}

TEST_F(BlocklistDialogTest, ARemovalThatOutlivesTheDialogShowsNothing)
{
    service.on("GET /v1/friends/blocked", blockedList({Json{{"id", "u6"}, {"display_name", "Gus"}}}));
    open();
    // The failure arrives at 300 ms, after the dialog is rejected and well within the second that
    // is run below.
    service.on("DELETE /v1/friends/blocked/u6", Json{{"message", "down"}}, 500, 300ms);
    dialog->list()->clickButton(0, 0);
    dialog->reject();
    runFor(1s);
    EXPECT_EQ(service.count("DELETE /v1/friends/blocked/u6"), 1); // the call itself went out
    EXPECT_EQ(toast(), QString());
}

TEST_F(BlocklistDialogTest, AFailedRemovalShowsItsReasonAndTheButtonAgain)
{
    service.on("GET /v1/friends/blocked", blockedList({Json{{"id", "u6"}, {"display_name", "Gus"}}}));
    open();
    service.on("DELETE /v1/friends/blocked/u6", Json{{"message", "对方不在黑名单中"}}, 400);
    dialog->list()->clickButton(0, 0);
    ASSERT_TRUE(runUntil([&] { return toast().startsWith(QStringLiteral("移出失败：")); }));
    EXPECT_FALSE(dialog->list()->personModel()->rows()[0].busy);
    // The one fetch is the load from opening.
    EXPECT_EQ(service.count("GET /v1/friends/blocked"), 1); // not reloaded
}

} // namespace
} // namespace nalvo::socialtest
