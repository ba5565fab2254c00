/*
 * Defines the neutral defaults the shared widgets read when no container overrides them: one fixed
 * official id, empty lists and an unknown link.
 */
#include "widgets/widget_sources.h"

#include "core/utils/official_accounts.h"

namespace nalvo {

const Provider<QSet<QString>> avatarOfficialIdsProvider{
    [](Ref) { return QSet<QString>{QString::fromLatin1(kOfficialUserId)}; }};

// Finishes without suspending, so an empty list is the result, not an error.
const FutureProviderFamily<QString, std::vector<MemberBrief>> groupMemberAvatarsProvider{
    [](Ref, QString) -> QCoro::Task<std::vector<MemberBrief>> { co_return std::vector<MemberBrief>{}; },
    Disposal::autoDispose};

const Provider<std::vector<FriendPtr>> knownPeersProvider{[](Ref) { return std::vector<FriendPtr>{}; }};

const Provider<LinkState> peerLinkStateProvider{[](Ref) { return LinkState::unknown; }};

} // namespace nalvo
