#pragma once

// The signed-in account's friend list for the whole client. Loaded when first read, kept fresh
// by the realtime link (a friend event reloads at once; a resync at most every 30 s; the link
// coming back up always), and at every fetch it pushes the remarks typed with friend requests
// (PendingRemarkStore) to each friend that is listed by then. Sign-out invalidates the
// provider; the next reader builds a new controller for the account signed in then.

#include "data/models/friend.h"
#include "features/live_list_controller.h"

#include <vector>

namespace nalvo {

using FriendList = std::vector<FriendPtr>;

class FriendsController final : public LiveListController<FriendPtr> {
public:
    // Made by friendsProvider: subscribes to the socket's streams and starts the first load.
    static std::shared_ptr<FriendsController> create(Ref ref);
    // Serves a fixed list (tests, the screens tool).
    static std::shared_ptr<FriendsController> fixed(Ref ref, FriendList list)
    {
        return fixedList<FriendsController>(std::move(ref), std::move(list));
    }

    // A visible reload: loading with the previous list, then the new list or the failure.
    // Never throws.
    QCoro::Task<> refresh();
    // A background reload: the new list on success; a failure changes nothing. Never throws.
    QCoro::Task<> silentRefresh();

    // A remark just saved on the service, shown at once without a reload (blank: none).
    void applyRemark(const QString& friendId, const QString& remark);

    // The list in the service's order, with the pending remarks pushed.
    QCoro::Task<FriendList> _fetchAndReconcile();

private:
    friend class LiveListController;
    explicit FriendsController(Ref ref);

    void start() override;
    // The conversation list titles private chats with the friends' remarks.
    void listed() override;
    QCoro::Task<> _autoRefresh(bool force = false);
    QCoro::Task<FriendList> _fetch();
    QCoro::Task<FriendList> fetchList() override { return _fetchAndReconcile(); }
    std::shared_ptr<FriendsController> self();
};

extern const NotifierProvider<FriendsController> friendsProvider;

} // namespace nalvo
