#pragma once

// The signed-in account's friends and received friend requests, as far as the shell needs
// them: each controller loads its list once when first read; sign-out invalidates both, and
// the next reader loads the lists of the account signed in then.

#include "data/models/friend.h"
#include "features/remote_value_controller.h"

#include <vector>

namespace nalvo {

class FriendsController final : public RemoteValueController<std::vector<FriendPtr>> {
public:
    using RemoteValueController::RemoteValueController;
};

class FriendRequestsController final : public RemoteValueController<std::vector<FriendRequestPtr>> {
public:
    using RemoteValueController::RemoteValueController;
};

extern const NotifierProvider<FriendsController> friendsProvider;
extern const NotifierProvider<FriendRequestsController> friendRequestsProvider;

} // namespace nalvo
