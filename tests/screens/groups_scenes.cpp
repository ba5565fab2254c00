// The groups tab and the dialogs of the add menu and of a group's members, over fixed lists
// and a local stand-in for the few service calls they make.

#include "scene_registry.h"

#include "core/theme/theme.h"
#include "features/auth/auth_controller.h"
#include "features/contacts/add_friend_dialog.h"
#include "ui/contacts/contacts_access.h"
#include "features/contacts/friends_controller.h"
#include "features/groups/create_group_dialog.h"
#include "features/groups/friend_picker.h"
#include "features/groups/group_members_dialog.h"
#include "features/groups/groups_list_pane.h"
#include "providers.h"
#include "widgets/dialog_host.h"
#include "widgets/window_overlay.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>

namespace nalvo::screens {
namespace {

// Without an account the `tesmarId` field keeps its default, so the lists contain people both with
// and without one.
FriendPtr pal(const char* id, const char* nickname, const char* account = nullptr)
{
    Friend f;
    f.id = QString::fromUtf8(id);
    f.nickname = QString::fromUtf8(nickname);
    if (account)
        f.tesmarId = QString::fromUtf8(account);
    f.isFriend = true;
    return std::make_shared<const Friend>(std::move(f));
}

FriendList pals()
{
    // The ids u2 to u4 occur in members() too, so some friends already belong to the group while
    // u5 to u8 do not.
    return {pal("u2", "Bob", "bob02"), pal("u3", "Carol"), pal("u4", "小明"), pal("u5", "Dave Stone"),
            pal("u6", "老虎 🐯"),       pal("u7", "Erin"),  pal("u8", "Finn")};
}

std::vector<GroupMember> members()
{
    // u1 is the id commonOverrides() signs in, so the member dialogs are seen through the eyes of
    // the group's owner. The rest cover the admin and member roles, a long name, and two people
    // (u9, u10) who are not in pals().
    return {{.id = "u1", .nickname = "我自己", .role = GroupRole::owner},
            {.id = "u2", .nickname = "Bob", .role = GroupRole::admin},
            {.id = "u3", .nickname = "Carol", .role = GroupRole::member},
            {.id = "u4", .nickname = "小明", .role = GroupRole::member},
            {.id = "u9", .nickname = "一个名字很长的群成员", .role = GroupRole::member},
            {.id = "u10", .nickname = "Zoe", .role = GroupRole::member}};
}

// Call this before the first use of ctx.providers() in a scene, as the scenes below do, so that
// the dialogs read the fixed data.
void commonOverrides(SceneContext& ctx)
{
    ctx.addOverride(friendsProvider.overrideWith([](Ref ref) { return FriendsController::fixed(ref, pals()); }));
    ctx.addOverride(signedInUserIdProvider.overrideWith([](Ref) { return QStringLiteral("u1"); }));
    // The group id is ignored: whichever group is asked for gets the same six members.
    ctx.addOverride(groupMembersProvider.overrideWith(
        [](Ref, const QString&) -> QCoro::Task<std::vector<GroupMember>> { co_return members(); }));
}

// Answers the user search locally; everything else fails as offline.
void answerSearch(ProviderContainer& providers)
{
    // The transport replies without awaiting, and nothing is captured, so it holds no reference to
    // the scene.
    auto transport = [](std::shared_ptr<http::Request> r) -> QCoro::Task<http::Response> {
        http::Response out;
        // Just the path is compared. The search text is not looked at, so a different query would
        // get the same three people.
        if (r->encodedPath() == QLatin1String("/v1/users/search")) {
            out.statusCode = 200;
            // The last person has no `nalvo_id`, which covers a result without an account name.
            out.data = Json{{"items",
                             {{{"id", "u2"}, {"display_name", "Bob"}, {"nalvo_id", "bob02"}},
                              {{"id", "u20"}, {"display_name", "Bobby Tables"}, {"nalvo_id", "bobby"}},
                              {{"id", "u21"}, {"display_name", "波波"}}}}};
        } else {
            out.statusCode = 503;
            out.data = Json{{"message", "offline"}};
        }
        co_return out;
    };
    // Replaces the transport of the container's main client, so it has to happen before a dialog
    // sends its first request.
    providers.read(dioClientProvider)->mainClient().setTransport(transport);
}

// Dialogs need a window to lie over. This one is bare, with the theme applied by hand, and its
// overlay follows the scene's clock, which must be set before a dialog is shown.
QWidget* windowFor(SceneContext& ctx)
{
    auto* w = new QWidget;
    applyTheme(w, ctx.dark());
    WindowOverlay::setTimeSource(w, ctx.time());
    return w;
}

} // namespace

NALVO_SCENE("groups_tab", 1000, 640)
{
    ctx.addOverride(groupsProvider.overrideWith([](Ref ref) {
        auto g = [](const char* id, const char* name, int count, GroupRole role) {
            return std::make_shared<const Group>(Group{.id = id, .name = name, .memberCount = count, .myRole = role});
        };
        // Three groups are owned and one is administered, and one name is very long to show how
        // the row shortens or wraps it.
        return GroupsController::fixed(ref,
                                       GroupList{g("g1", "周末爬山小分队 ⛰️", 12, GroupRole::owner),
                                                 g("g2", "产品讨论组", 38, GroupRole::owner),
                                                 g("g3", "一个名字特别特别长的群聊用来看省略号", 5, GroupRole::owner),
                                                 g("g4", "Admins", 3, GroupRole::admin)});
    }));
    auto& providers = ctx.providers();
    auto* tab = new QWidget;
    auto* row = new QHBoxLayout(tab);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(new GroupsListPane(providers, tab));
    // The stretch factor gives the placeholder the width the list pane leaves over.
    row->addWidget(new GroupPlaceholderPane(tab), 1);
    return tab;
}

NALVO_SCENE("add_friend_dialog", 760, 700)
{
    commonOverrides(ctx);
    auto& providers = ctx.providers();
    answerSearch(providers);
    auto* w = windowFor(ctx);
    // The result of showDialog() is discarded here and in the scenes below: nothing waits for the
    // dialog to close, so the window is returned with it still open.
    auto* dialog = new AddFriendDialog(providers);
    (void)showDialog<bool>(w, dialog);
    AddFriendDialogTestAccess::searchField(*dialog)->setText(QStringLiteral("bob"));
    // Starts the search directly, with no click or key press. The field must be filled first, and
    // answerSearch() must have installed its transport.
    dialog->_search();
    return w;
}

NALVO_SCENE("add_friend_dialog_empty", 760, 700)
{
    // No search is made, so neither the fixed lists nor the local transport is set up.
    auto* w = windowFor(ctx);
    (void)showDialog<bool>(w, new AddFriendDialog(ctx.providers()));
    return w;
}

NALVO_SCENE("friend_request_dialog", 640, 520)
{
    auto* w = windowFor(ctx);
    // Bobby Tables is the u20 of the local search results and is not in pals(), so the request
    // goes to someone who is not yet a friend.
    auto* dialog = new add_friend_detail::AddRequestDialog(ctx.providers(), *pal("u20", "Bobby Tables", "bobby"));
    (void)showDialog<add_friend_detail::AddRequestResult>(w, dialog);
    add_friend_detail::AddRequestDialogTestAccess::messageField(*dialog)->setText(QStringLiteral("我是你的大学同学"));
    return w;
}

NALVO_SCENE("create_group_dialog", 900, 660)
{
    commonOverrides(ctx);
    auto* w = windowFor(ctx);
    auto* dialog = new CreateGroupDialog(ctx.providers());
    (void)showDialog<bool>(w, dialog);
    // The ids are clicked in an order that differs from pals(): Carol, Bob, the tiger, then Dave
    // Stone. A picture can thus tell the order of picking from the order of the list.
    for (const char* id : {"u3", "u2", "u6", "u5"})
        dialog->picker()->clickId(QString::fromLatin1(id));
    return w;
}

NALVO_SCENE("group_members_dialog", 700, 660)
{
    commonOverrides(ctx);
    auto* w = windowFor(ctx);
    (void)showGroupMembersDialog(ctx.providers(), w, QStringLiteral("g1"));
    return w;
}

NALVO_SCENE("group_members_dialog_managing", 700, 660)
{
    commonOverrides(ctx);
    auto* w = windowFor(ctx);
    (void)showGroupMembersDialog(ctx.providers(), w, QStringLiteral("g1"));
    // The dialog is created inside showGroupMembersDialog(), so it is fetched back as the window's
    // top dialog. If that is some other type or null, nothing is clicked and the scene matches the
    // one above.
    if (auto* d = qobject_cast<GroupMembersDialog*>(topDialog(w)))
        d->manageButton()->click();
    return w;
}

NALVO_SCENE("invite_members_dialog", 700, 660)
{
    commonOverrides(ctx);
    auto* w = windowFor(ctx);
    // u2 and u3 are handed over as ids and appear in pals() as well. The barrier below is black
    // with alpha 89 of 255, about 35 percent.
    auto* dialog =
        new InviteMembersDialog(ctx.providers(), QStringLiteral("g1"), {QStringLiteral("u2"), QStringLiteral("u3")});
    (void)showDialog<bool>(w, dialog, {.barrierColor = QColor(0, 0, 0, 89)});
    // Both picks are friends outside the ids given to the constructor.
    dialog->candidates()->clickId(QStringLiteral("u4"));
    dialog->candidates()->clickId(QStringLiteral("u6"));
    return w;
}

// Nobody picked yet: "邀请" disabled.
NALVO_SCENE("invite_members_dialog_none", 700, 660)
{
    commonOverrides(ctx);
    auto* w = windowFor(ctx);
    // Same arguments and barrier as the scene above, so the two pictures differ just by the picks.
    auto* dialog =
        new InviteMembersDialog(ctx.providers(), QStringLiteral("g1"), {QStringLiteral("u2"), QStringLiteral("u3")});
    (void)showDialog<bool>(w, dialog, {.barrierColor = QColor(0, 0, 0, 89)});
    return w;
}

} // namespace nalvo::screens
