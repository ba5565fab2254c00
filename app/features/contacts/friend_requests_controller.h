#pragma once

// The friend requests the signed-in account received, waiting ones first and newest first, and
// the number still waiting (the contacts badge). Kept fresh like the friends list: a friend
// event and the link coming back up reload at once, a resync at most every 30 s.

#include "data/models/friend.h"
#include "features/live_list_controller.h"

#include <QString>

#include <vector>

namespace nalvo {

using FriendRequestList = std::vector<FriendRequestPtr>;

class FriendRequestsController final : public LiveListController<FriendRequestPtr> {
public:
    // Made by friendRequestsProvider: subscribes to the socket's streams and starts the first
    // load.
    static std::shared_ptr<FriendRequestsController> create(Ref ref);
    // Serves a fixed list (tests, the screens tool).
    static std::shared_ptr<FriendRequestsController> fixed(Ref ref, FriendRequestList list)
    {
        return fixedList<FriendRequestsController>(std::move(ref), std::move(list));
    }

    // A visible reload; never throws.
    QCoro::Task<> refresh();
    // Answers one request. Fails with the service's failure when the answer was not taken;
    // once it was, nothing after it fails: the requests reload silently and, for an accepted
    // request, the friends and then the conversations reload visibly.
    QCoro::Task<> handle(QString requestId, bool accept);

    // Waiting ("pending") requests first, then the newest first; a request without a time
    // counts as the oldest.
    static FriendRequestList _sorted(FriendRequestList list);

private:
    friend class LiveListController;
    explicit FriendRequestsController(Ref ref);

    void start() override;
    QCoro::Task<> _silentReload();
    QCoro::Task<FriendRequestList> _fetch();
    QCoro::Task<FriendRequestList> fetchList() override { return _fetch(); }
    std::shared_ptr<FriendRequestsController> self();
};

extern const NotifierProvider<FriendRequestsController> friendRequestsProvider;
// The received requests still waiting: counted in the current list, or in the list a reload
// still shows; 0 without a list.
extern const Provider<int> friendPendingCountProvider;

} // namespace nalvo
