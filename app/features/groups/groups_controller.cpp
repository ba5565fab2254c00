#include "features/groups/groups_controller.h"

#include "providers.h"

namespace nalvo {

const NotifierProvider<GroupsController> groupsProvider{[](Ref ref) {
    auto api = ref.read(groupApiProvider);
    return GroupsController::started(std::make_shared<GroupsController>([api]() -> QCoro::Task<std::vector<GroupPtr>> {
        std::vector<GroupPtr> out;
        for (auto& g : co_await api->groups())
            out.push_back(std::make_shared<const Group>(std::move(g)));
        co_return out;
    }));
}};

const StateProvider<int> groupsTabProvider{[](Ref) { return 0; }};
const StateProvider<QString> groupSearchProvider{[](Ref) { return QString(); }};

} // namespace nalvo
