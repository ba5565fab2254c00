/*
 * Loads the account's groups through a controller and looks up one group's details, members or
 * member briefs by id. The lookups share one order: watch the signed-in user's id, answer a blank
 * id with an empty value, then await the group API. Watching comes first so that a blank id's
 * result also depends on the user.
 */
#include "features/groups/groups_controller.h"

#include "features/auth/auth_controller.h"
#include "providers.h"

namespace nalvo {

std::shared_ptr<GroupsController> GroupsController::create(Ref ref)
{
    return made<GroupsController>(std::move(ref));
}

QCoro::Task<> GroupsController::refresh()
{
    return load(true);
}

QCoro::Task<GroupList> GroupsController::_fetch()
{
    // Keeps the controller alive while the request is pending, even if its other owners let go.
    auto me = shared_from_this();
    const auto api = ref_.read(groupApiProvider);
    co_return sharedAll(co_await api->groups());
}

const NotifierProvider<GroupsController> groupsProvider{[](Ref ref) { return GroupsController::create(ref); }};

const StateProvider<GroupRole> groupsTabProvider{[](Ref) { return GroupRole::owner; }};
const StateProvider<QString> groupSearchProvider{[](Ref) { return QString(); }};

const FutureProviderFamily<QString, std::optional<Group>> groupDetailProvider{
    [](Ref ref, QString groupId) -> QCoro::Task<std::optional<Group>> {
        ref.watch(signedInUserIdProvider);
        // Trimming serves this test only: "  " gives nullopt, but " g1 " is requested with its
        // spaces.
        if (groupId.trimmed().isEmpty())
            co_return std::nullopt;
        const auto api = ref.read(groupApiProvider);
        co_return co_await api->detail(groupId);
    },
    Disposal::autoDispose};

const FutureProviderFamily<QString, std::vector<GroupMember>> groupMembersProvider{
    [](Ref ref, QString groupId) -> QCoro::Task<std::vector<GroupMember>> {
        ref.watch(signedInUserIdProvider);
        if (groupId.trimmed().isEmpty())
            co_return std::vector<GroupMember>{};
        const auto api = ref.read(groupApiProvider);
        co_return co_await api->members(groupId); // owner, then admins, then members
    },
    Disposal::autoDispose};

QCoro::Task<std::vector<MemberBrief>> groupMemberBriefs(Ref ref, QString groupId)
{
    ref.watch(signedInUserIdProvider);
    // Set before the blank-id return, so that empty result is kept too.
    ref.keepAlive();
    if (groupId.trimmed().isEmpty())
        co_return std::vector<MemberBrief>{};
    const auto api = ref.read(groupApiProvider);
    co_return co_await api->memberBriefs(groupId);
}

} // namespace nalvo
