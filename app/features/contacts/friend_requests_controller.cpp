#include "features/contacts/friend_requests_controller.h"

#include "features/contacts/friends_controller.h"
#include "features/contacts/refresh_chain.h"
#include "features/conversations/conversations_controller.h"
#include "core/network/api_exception.h"
#include "providers.h"

#include <algorithm>
#include <limits>

namespace nalvo {

FriendRequestsController::FriendRequestsController(Ref ref)
    : LiveListController(std::move(ref)), time_(&ref_.read(serviceSettingsProvider).clock())
{
}

std::shared_ptr<FriendRequestsController> FriendRequestsController::create(Ref ref)
{
    auto controller = std::shared_ptr<FriendRequestsController>(new FriendRequestsController(std::move(ref)));
    controller->_subscribe();
    (void)controller->load(false);
    return controller;
}

std::shared_ptr<FriendRequestsController> FriendRequestsController::self()
{
    return std::static_pointer_cast<FriendRequestsController>(shared_from_this());
}

void FriendRequestsController::_subscribe()
{
    const auto socket = ref_.read(socketServiceProvider);
    std::weak_ptr<FriendRequestsController> weak = self();
    QObject::connect(socket.get(), &SocketService::friendEvents, connections(), [weak] {
        if (auto me = weak.lock())
            (void)me->_silentReload();
    });
    // Unlike the friends list, the link's edge does not restart the resync window.
    QObject::connect(socket.get(), &SocketService::connectionState, connections(), [weak](bool connected) {
        auto me = weak.lock();
        if (!me)
            return;
        const bool rising = connected && !me->lastConnected_;
        me->lastConnected_ = connected;
        if (rising)
            (void)me->_silentReload();
    });
    QObject::connect(socket.get(), &SocketService::resyncSignal, connections(), [weak] {
        auto me = weak.lock();
        if (!me)
            return;
        const auto now = me->time_->now();
        if (!me->throttleAllows(now))
            return;
        me->lastAutomatic_ = now;
        (void)me->_silentReload();
    });
}

QCoro::Task<> FriendRequestsController::refresh()
{
    return load(true);
}

QCoro::Task<> FriendRequestsController::_silentReload()
{
    return loadSilently();
}

FriendRequestList FriendRequestsController::_sorted(FriendRequestList list)
{
    // No time is older than any real one.
    const auto timeOf = [](const FriendRequestPtr& r) {
        return r->createdAt ? r->createdAt->toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
    };
    std::stable_sort(list.begin(), list.end(), [&](const FriendRequestPtr& a, const FriendRequestPtr& b) {
        if (a->isPending() != b->isPending())
            return a->isPending();
        return timeOf(a) > timeOf(b);
    });
    return list;
}

QCoro::Task<FriendRequestList> FriendRequestsController::_fetch()
{
    auto me = self();
    const auto api = ref_.read(friendApiProvider);
    std::vector<FriendRequest> received = co_await api->requests();
    FriendRequestList out;
    out.reserve(received.size());
    for (auto& r : received)
        out.push_back(std::make_shared<const FriendRequest>(std::move(r)));
    co_return _sorted(std::move(out));
}

QCoro::Task<> FriendRequestsController::handle(QString requestId, bool accept)
{
    auto me = self();
    if (!mounted())
        throw ApiException(QStringLiteral("请求已取消"), std::nullopt, std::nullopt, true);
    const auto api = ref_.read(friendApiProvider);
    co_await api->handleRequest(requestId, accept);
    co_await me->_silentReload();
    if (!accept || !me->mounted())
        co_return;
    try {
        auto friends = me->ref_.notifier(friendsProvider);
        co_await awaitRefresh(std::move(friends));
        if (me->mounted()) {
            auto conversations = me->ref_.notifier(conversationsProvider);
            co_await awaitRefresh(std::move(conversations));
        }
    } catch (...) {
        // The answer was taken; the reloads keep their failures in their own states.
    }
}

const NotifierProvider<FriendRequestsController> friendRequestsProvider{
    [](Ref ref) { return FriendRequestsController::create(ref); }};

const Provider<int> friendPendingCountProvider{[](Ref ref) {
    const auto requests = ref.watch(friendRequestsProvider);
    const FriendRequestList* list = requests.valuePtr();
    if (!list)
        return 0;
    return int(std::count_if(list->begin(), list->end(), [](const FriendRequestPtr& r) { return r->isPending(); }));
}};

} // namespace nalvo
