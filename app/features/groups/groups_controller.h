#pragma once

// The signed-in account's groups, the groups tab's own state, and three lookups per group id:
// its details, its members (owner, admins, members) and the first nine member briefs that
// group avatars are drawn from. Nothing here is pushed or timed: a value changes only when
// first read, refreshed, invalidated, or when the signed-in user changes.

#include "data/api/group_api.h"
#include "data/models/group.h"
#include "features/live_list_controller.h"
#include "widgets/widget_sources.h"

#include <QString>

#include <optional>
#include <vector>

namespace nalvo {

using GroupList = std::vector<GroupPtr>;

class GroupsController final : public LiveListController<GroupPtr> {
public:
    // Made by groupsProvider; starts the first load.
    static std::shared_ptr<GroupsController> create(Ref ref);
    // Serves a fixed list (tests, the screens tool).
    static std::shared_ptr<GroupsController> fixed(Ref ref, GroupList list)
    {
        return fixedList<GroupsController>(std::move(ref), std::move(list));
    }

    // Loading with the previous list, then the new list or the failure. Never throws; there is
    // no single flight: the refresh that completes last sets the state.
    QCoro::Task<> refresh();

    // The groups in the service's order.
    QCoro::Task<GroupList> _fetch();

private:
    friend class LiveListController;
    explicit GroupsController(Ref ref) : LiveListController(std::move(ref)) {}
    QCoro::Task<GroupList> fetchList() override { return _fetch(); }
};

extern const NotifierProvider<GroupsController> groupsProvider;
// The groups list's tab: the role whose groups it lists (owner at first).
extern const StateProvider<GroupRole> groupsTabProvider;
// The groups search query; "" at first.
extern const StateProvider<QString> groupSearchProvider;

// Per group id, each computed again when the signed-in user's id changes. A blank id gives the
// empty value without a request. Details and members go when nothing watches them; the member
// briefs stay once made, until invalidated.
extern const FutureProviderFamily<QString, std::optional<Group>> groupDetailProvider;
extern const FutureProviderFamily<QString, std::vector<GroupMember>> groupMembersProvider;
// The builder of the avatar collage's member briefs, groupMemberAvatarsProvider (the widgets'
// entry, widgets/widget_sources.h, handed this at the container's root).
QCoro::Task<std::vector<MemberBrief>> groupMemberBriefs(Ref ref, QString groupId);

} // namespace nalvo
