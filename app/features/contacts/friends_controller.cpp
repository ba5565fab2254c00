#include "features/contacts/friends_controller.h"

#include "providers.h"

namespace nalvo {

namespace {

template <typename T>
std::vector<std::shared_ptr<const T>> shared(std::vector<T> items)
{
    std::vector<std::shared_ptr<const T>> out;
    out.reserve(items.size());
    for (auto& item : items)
        out.push_back(std::make_shared<const T>(std::move(item)));
    return out;
}

} // namespace

const NotifierProvider<FriendsController> friendsProvider{[](Ref ref) {
    auto api = ref.read(friendApiProvider);
    return FriendsController::started(std::make_shared<FriendsController>(
        [api]() -> QCoro::Task<std::vector<FriendPtr>> { co_return shared(co_await api->friends()); }));
}};

const NotifierProvider<FriendRequestsController> friendRequestsProvider{[](Ref ref) {
    auto api = ref.read(friendApiProvider);
    return FriendRequestsController::started(std::make_shared<FriendRequestsController>(
        [api]() -> QCoro::Task<std::vector<FriendRequestPtr>> { co_return shared(co_await api->requests()); }));
}};

} // namespace nalvo
