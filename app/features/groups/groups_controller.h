#pragma once

// The signed-in account's groups and the groups list's own state; all reset at sign-out.

#include "data/models/group.h"
#include "features/remote_value_controller.h"

#include <QString>

#include <vector>

namespace nalvo {

class GroupsController final : public RemoteValueController<std::vector<GroupPtr>> {
public:
    using RemoteValueController::RemoteValueController;
};

extern const NotifierProvider<GroupsController> groupsProvider;
// The groups list's role tab: 0 owner, 1 admin, 2 member.
extern const StateProvider<int> groupsTabProvider;
// The groups search query; "" at first.
extern const StateProvider<QString> groupSearchProvider;

} // namespace nalvo
