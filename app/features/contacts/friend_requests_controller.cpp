/*
 * Holds the received friend requests and derives the count of waiting ones from them. The socket's
 * events, the visible reload and the reload after an answer are all meant to end in _fetch(),
 * which sorts the list before handing it over. handle() sends an answer first and then reloads in
 * sequence, so its caller resumes once the dependent lists have been tried too.
 */
#include "features/contacts/friend_requests_controller.h"

#include "features/contacts/friends_controller.h"
#include "features/contacts/refresh_chain.h"
#include "features/conversations/conversations_controller.h"
#include "core/network/api_exception.h"
#include "providers.h"
#include "libs/async/detach.h"

#include <algorithm>
#include <limits>

namespace nalvo {

FriendRequestsController::FriendRequestsController(Ref ref)
    : LiveListController(ref, &ref.read(serviceSettingsProvider).clock())
{
}

std::shared_ptr<FriendRequestsController> FriendRequestsController::create(Ref ref)
{
    return made<FriendRequestsController>(std::move(ref));
}

std::shared_ptr<FriendRequestsController> FriendRequestsController::self()
{
    return selfAs<FriendRequestsController>();
}

void FriendRequestsController::start()
{
    // Unlike the friends list, the link's edge does not restart the resync window.
    connectStreams<FriendRequestsController>(
        *ref_.read(socketServiceProvider),
        [](FriendRequestsController& me) { detach(me._silentReload(), "friend requests: reloading the list"); },
        [](FriendRequestsController& me) {
            const auto now = me.time_->now();
            if (!me.throttleAllows(now))
                return;
            // Stamped before the reload starts rather than when it ends, so a second resync event
            // arriving during a slow reload is already held back.
            me.lastAutomatic_ = now;
            detach(me._silentReload(), "friend requests: reloading the list");
        },
        [](FriendRequestsController& me) { detach(me._silentReload(), "friend requests: reloading the list"); });
    // The base start comes after the subscriptions, so the streams are already connected when it
    // runs.
    LiveListController::start();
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
    // Waiting state outranks time: an accepted request at 300 and waiting ones at 100 and 200 come
    // out as waiting 200, waiting 100, accepted 300. The sort is stable, so requests with equal
    // times keep the order the service gave them.
    std::stable_sort(list.begin(), list.end(), [&](const FriendRequestPtr& a, const FriendRequestPtr& b) {
        if (a->isPending() != b->isPending())
            return a->isPending();
        return timeOf(a) > timeOf(b);
    });
    return list;
}

QCoro::Task<FriendRequestList> FriendRequestsController::_fetch()
{
    // The local shared pointer keeps the controller alive while the coroutine is suspended, even
    // if its provider is dropped meanwhile.
    auto me = self();
    const auto api = ref_.read(friendApiProvider);
    co_return _sorted(sharedAll(co_await api->requests()));
}

QCoro::Task<> FriendRequestsController::handle(QString requestId, bool accept)
{
    auto me = self();
    // Refuses before anything is sent, because ref_ is needed for the service and an unmounted
    // controller must not use it.
    if (!mounted())
        throw ApiException(QStringLiteral("请求已取消"), std::nullopt, std::nullopt, true);
    const auto api = ref_.read(friendApiProvider);
    co_await api->handleRequest(requestId, accept);
    co_await me->_silentReload();
    // A rejection leaves the friends and conversations as they are, so it stops after the
    // requests' own reload.
    if (!accept || !me->mounted())
        co_return;
    try {
        auto friends = me->ref_.notifier(friendsProvider);
        co_await awaitRefresh(std::move(friends));
        // Checked again because the controller may have been unmounted during the friends' reload,
        // and the next line goes through its ref_.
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
