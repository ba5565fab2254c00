/*
 * Loads a group's member briefs from the group API, keyed by group id, and prepares them for
 * display; a change of the signed-in user's id makes the provider load again.
 */
#include "features/groups/group_member_avatars.h"

#include "features/auth/auth_controller.h"
#include "providers.h"

namespace nalvo {

namespace {

QCoro::Task<std::vector<MemberBrief>> loadMembers(std::shared_ptr<GroupApi> api, QString groupId)
{
    // A blank id gives an empty list without a request.
    if (groupId.trimmed().isEmpty())
        co_return std::vector<MemberBrief>{};
    std::vector<MemberBrief> members = co_await api->memberBriefs(groupId);
    if (members.size() > std::size_t(GroupApi::kMaxMemberBriefs))
        members.resize(GroupApi::kMaxMemberBriefs);
    // Blank names get a placeholder, so later code has text to show.
    for (auto& m : members)
        if (m.name.trimmed().isEmpty())
            m.name = QStringLiteral("用户");
    co_return members;
}

} // namespace

const FutureProviderFamily<QString, std::vector<MemberBrief>> groupMemberAvatarsProvider{
    [](Ref ref, const QString& groupId) {
        ref.watch(authControllerProvider, [](const AuthState& s) { return s.user ? s.user->id : QString(); });
        (void)ref.keepAlive();
        return loadMembers(ref.read(groupApiProvider), groupId);
    },
    Disposal::autoDispose};

} // namespace nalvo
