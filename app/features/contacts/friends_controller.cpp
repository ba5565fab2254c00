#include "features/contacts/friends_controller.h"

#include "features/contacts/pending_remarks.h"
#include "providers.h"

#include <algorithm>

namespace nalvo {

FriendsController::FriendsController(Ref ref)
    : LiveListController(std::move(ref)), time_(&ref_.read(serviceSettingsProvider).clock())
{
}

std::shared_ptr<FriendsController> FriendsController::create(Ref ref)
{
    auto controller = std::shared_ptr<FriendsController>(new FriendsController(std::move(ref)));
    controller->_subscribe();
    (void)controller->load(false);
    return controller;
}

std::shared_ptr<FriendsController> FriendsController::self()
{
    return std::static_pointer_cast<FriendsController>(shared_from_this());
}

void FriendsController::_subscribe()
{
    const auto socket = ref_.read(socketServiceProvider);
    std::weak_ptr<FriendsController> weak = self();
    QObject::connect(socket.get(), &SocketService::friendEvents, connections(), [weak] {
        if (auto me = weak.lock())
            (void)me->silentRefresh();
    });
    QObject::connect(socket.get(), &SocketService::resyncSignal, connections(), [weak] {
        if (auto me = weak.lock())
            (void)me->_autoRefresh();
    });
    QObject::connect(socket.get(), &SocketService::connectionState, connections(), [weak](bool connected) {
        auto me = weak.lock();
        if (!me)
            return;
        const bool rising = connected && !me->lastConnected_;
        me->lastConnected_ = connected;
        if (rising)
            (void)me->_autoRefresh(true);
    });
}

QCoro::Task<> FriendsController::refresh()
{
    return load(true);
}

QCoro::Task<> FriendsController::silentRefresh()
{
    return loadSilently();
}

QCoro::Task<> FriendsController::_autoRefresh(bool force)
{
    auto me = self();
    const auto now = time_->now();
    if (!force && !throttleAllows(now))
        co_return;
    // A forced refresh restarts the window for resync events too.
    lastAutomatic_ = now;
    co_await me->silentRefresh();
}

QCoro::Task<FriendList> FriendsController::_fetch()
{
    auto me = self();
    const auto api = ref_.read(friendApiProvider);
    std::vector<Friend> friends = co_await api->friends();
    FriendList out;
    out.reserve(friends.size());
    for (auto& f : friends)
        out.push_back(std::make_shared<const Friend>(std::move(f)));
    co_return out;
}

QCoro::Task<FriendList> FriendsController::_fetchAndReconcile()
{
    auto me = self();
    if (!mounted())
        co_return FriendList{};
    const auto store = ref_.read(pendingRemarkStoreProvider);
    const auto api = ref_.read(friendApiProvider);
    FriendList fetched = co_await me->_fetch();
    if (!me->mounted())
        co_return FriendList{};
    const PendingRemarks pending = store->all();
    if (pending.empty())
        co_return fetched;

    FriendList copy = fetched;
    for (const auto& [friendId, stored] : pending) {
        if (!me->mounted())
            co_return copy;
        const QString remark = stored.trimmed();
        auto it = std::find_if(copy.begin(), copy.end(), [&](const FriendPtr& f) { return f->id == friendId; });
        if (it == copy.end())
            continue;  // not accepted yet, or not listed: try again at the next fetch
        if (!remark.isEmpty() && (*it)->remark.value_or(QString()).trimmed().isEmpty()) {
            bool pushed = true;
            try {
                co_await api->setRemark(friendId, remark);
            } catch (...) {
                pushed = false;
            }
            if (!pushed)
                continue;  // kept for the next fetch
            if (!me->mounted())
                co_return copy;
            const auto index = it - copy.begin();
            Friend::Changes changes;
            changes.remark = remark;
            copy[index] = std::make_shared<const Friend>(copy[index]->copyWith(changes));
        }
        // A blank remark, or one the service already holds (which wins), goes without a call.
        store->remove(friendId);
    }
    co_return copy;
}

const NotifierProvider<FriendsController> friendsProvider{[](Ref ref) { return FriendsController::create(ref); }};

} // namespace nalvo
