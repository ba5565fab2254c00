/*
 * Points four providers that the shared widgets read at the features' data; the closures watch
 * their source, so a change there reaches the widgets.
 */
#include "features/widget_sources.h"

#include "features/contacts/friends_controller.h"
#include "features/contacts/official_ids.h"
#include "features/groups/groups_controller.h"
#include "features/shell/link_state.h"
#include "widgets/widget_sources.h"

namespace nalvo {

std::vector<Override> widgetSourceOverrides()
{
    return {
        avatarOfficialIdsProvider.overrideWith([](Ref ref) { return ref.watch(officialUserIdsProvider); }),
        groupMemberAvatarsProvider.overrideWith(groupMemberBriefs),
        knownPeersProvider.overrideWith([](Ref ref) {
            const auto friends = ref.watch(friendsProvider);
            // dataPtr() is null while the friends value carries no data; the widgets then see an
            // empty list.
            const auto* list = friends.dataPtr();
            return list ? *list : FriendList{};
        }),
        peerLinkStateProvider.overrideWith([](Ref ref) { return ref.watch(linkStateProvider); }),
    };
}

} // namespace nalvo
