// The contacts tab: the friends list beside a friend's profile, the new-friends page and the
// blocklist page, all over fixed lists.

#include "scene_registry.h"

#include "features/contacts/blocklist_page.h"
#include "features/contacts/contact_profile_pane.h"
#include "features/contacts/contacts_list_pane.h"
#include "features/contacts/contacts_state.h"
#include "features/contacts/friend_requests_controller.h"
#include "features/contacts/friends_controller.h"
#include "ui/contacts/contacts_access.h"

#include <QHBoxLayout>
#include <QMenu>

namespace nalvo::screens {
namespace {

// Builds an immutable friend record. The demo friends, the senders of requests and the blocked
// people are made here, so `isFriend` is set on them all alike.
FriendPtr person(const char* id, const char* nickname, std::optional<QString> avatar = std::nullopt,
                 const char* signature = nullptr, const char* tesmarId = nullptr)
{
    Friend f;
    f.id = QString::fromUtf8(id);
    f.nickname = QString::fromUtf8(nickname);
    f.avatar = std::move(avatar);
    // A null signature or account id leaves the field at its default instead of storing an empty
    // string.
    if (signature)
        f.signature = QString::fromUtf8(signature);
    if (tesmarId)
        f.tesmarId = QString::fromUtf8(tesmarId);
    f.isFriend = true;
    return std::make_shared<const Friend>(std::move(f));
}

FriendList demoFriends()
{
    // person() hands out a pointer to a const record, so its contents are copied into a mutable
    // one that can still take the remark, city and online state.
    auto bob = std::make_shared<Friend>(
        *person("u2", "Bob", demoImageUrl(QColor(0x14B8A6), QColor(0x0E7490)), "周末去爬山 ⛰️", "bob02"));
    bob->remark = QStringLiteral("老王");
    bob->ipCity = QStringLiteral("杭州");
    bob->isOnline = true;
    // Bob leads the list because contactsTab() selects the front of what the provider returns, and
    // he has the most fields filled in for the profile. The other names start with Latin capitals,
    // a small letter, a digit or Chinese characters.
    return {bob,
            person("u3", "Apple"),
            person("u4", "bird", std::nullopt, "在忙，晚点回"),
            person("u5", "老虎"),
            person("u6", "3D 打印小组"),
            person("u7", "Annex", demoImageUrl(QColor(0xF59E0B), QColor(0xDC2626))),
            person("18", "澜珀团队", std::nullopt, "官方通知与帮助")};
}

FriendRequestList demoRequests()
{
    auto request = [](const char* id, const char* name, const char* status, const char* message) {
        FriendRequest r;
        r.id = QString::fromUtf8(id);
        r.user = *person(id, name);
        r.status = QString::fromUtf8(status);
        if (message)
            r.message = QString::fromUtf8(message);
        return std::make_shared<const FriendRequest>(std::move(r));
    };
    // Covers the three states: two pending requests, one with a message and one without, then an
    // accepted and a rejected one.
    return {request("r1", "Carol", "pending", "我是你的大学同学 Carol"),
            request("r2", "Dave Stone", "pending", nullptr), request("r3", "Erin", "accepted", "你好"),
            request("r4", "Finn", "rejected", nullptr)};
}

QWidget* contactsTab(SceneContext& ctx, ContactsView view)
{
    // The overrides are added before ctx.providers() is called, so the panes read these lists from
    // the start.
    ctx.addOverride(friendsProvider.overrideWith([](Ref ref) { return FriendsController::fixed(ref, demoFriends()); }));
    ctx.addOverride(friendRequestsProvider.overrideWith(
        [](Ref ref) { return FriendRequestsController::fixed(ref, demoRequests()); }));
    // The coroutine finishes without awaiting anything, and its lambda captures nothing, so it
    // does not depend on the lambda object staying alive.
    ctx.addOverride(blocklistLoaderProvider.overrideWithValue(BlocklistLoader([]() -> QCoro::Task<std::vector<Friend>> {
        co_return std::vector<Friend>{*person("u8", "Spam Bot", std::nullopt, nullptr, "spam88"),
                                      *person("u9", "陌生人")};
    })));
    auto& providers = ctx.providers();
    // requireValue() needs the list to be there on the first read, which the fixed controller
    // provides, and front() needs it not to be empty.
    providers.set(selectedFriendProvider, providers.read(friendsProvider).requireValue().front());
    // The friend and the view are set before the panes exist, so both are built in the state to be
    // pictured.
    providers.set(contactsViewProvider, view);
    auto* tab = new QWidget;
    auto* row = new QHBoxLayout(tab);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(new ContactsListPane(providers, tab));
    row->addWidget(new ContactProfilePane(providers, tab), 1);
    return tab;
}

} // namespace

NALVO_SCENE("contacts_profile", 1000, 700)
{
    return contactsTab(ctx, ContactsView::profile);
}

// The card's "更多" menu, open below its button.
NALVO_SCENE("contacts_profile_menu", 1000, 700)
{
    QWidget* tab = contactsTab(ctx, ContactsView::profile);
    auto* pane = tab->findChild<ContactProfilePane*>();
    // Each step may yield null: no pane found, content that is not a ProfileCard, or no menu. The
    // scene then shows the plain tab instead of crashing.
    auto* card =
        pane ? qobject_cast<contacts_detail::ProfileCard*>(ContactProfilePaneTestAccess::content(*pane)) : nullptr;
    QMenu* menu = card ? contacts_detail::ProfileCardTestAccess::menu(*card) : nullptr;
    if (menu) {
        // A child of the scene, so the picture holds it (a popup is a window of its own).
        menu->setParent(tab, Qt::Widget);
        // The menu needs its final size before the next line uses its width.
        menu->adjustSize();
        // Keeps the right edge 16 pixels inside the scene: a menu 200 wide would start at x = 784.
        // The 1000 repeats the scene width declared above, so the two must change together.
        menu->move(1000 - 16 - menu->width(), 52);
        // setParent() hides a widget, so the menu has to be shown again explicitly.
        menu->show();
    }
    return tab;
}

NALVO_SCENE("contacts_new_friends", 1000, 700)
{
    return contactsTab(ctx, ContactsView::newFriends);
}

NALVO_SCENE("contacts_blocklist", 1000, 700)
{
    return contactsTab(ctx, ContactsView::blocklist);
}

} // namespace nalvo::screens
