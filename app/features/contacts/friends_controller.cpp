/*
 * Keeps the friend list and settles remarks that were typed before the friendship existed. A load
 * goes through _fetchAndReconcile(), which fetches the list, pushes the waiting remarks to the
 * service and writes them into the list it returns. Remark changes then travel on to the
 * conversation list through listed(). Automatic refreshes share one time stamp, lastAutomatic_,
 * which limits the unforced ones.
 */
#include "features/contacts/friends_controller.h"

#include "features/contacts/pending_remarks.h"
#include "features/conversations/conversations_controller.h"
#include "providers.h"
#include "libs/async/detach.h"

#include <algorithm>

namespace nalvo {

FriendsController::FriendsController(Ref ref) : LiveListController(ref, &ref.read(serviceSettingsProvider).clock())
{
}

std::shared_ptr<FriendsController> FriendsController::create(Ref ref)
{
    return made<FriendsController>(std::move(ref));
}

std::shared_ptr<FriendsController> FriendsController::self()
{
    return selfAs<FriendsController>();
}

void FriendsController::start()
{
    connectStreams<FriendsController>(
        *ref_.read(socketServiceProvider),
        [](FriendsController& me) { detach(me.silentRefresh(), "friends: refreshing the list"); },
        [](FriendsController& me) { detach(me._autoRefresh(), "friends: an automatic refresh"); },
        [](FriendsController& me) { detach(me._autoRefresh(true), "friends: an automatic refresh"); });
    LiveListController::start();
}

void FriendsController::listed()
{
    // Only a list that is there already: it reads the friends itself when it loads.
    if (const FriendList* list = state().valuePtr();
        list && ref_.mounted() && ref_.container().exists(conversationsProvider))
        ref_.container().notifier(conversationsProvider)->applyFriendRemarks(*list);
}

void FriendsController::applyRemark(const QString& friendId, const QString& remark)
{
    const FriendList* held = state().valuePtr();
    if (!held)
        return;
    FriendList list = *held;
    bool changed = false;
    for (auto& f : list) {
        if (f->id == friendId) {
            // Friend objects are shared and const, so the entry is swapped for a changed copy, and
            // anyone holding the old pointer still sees the old remark. The text is trimmed first:
            // " Bob " is shown as "Bob".
            f = std::make_shared<const Friend>(f->copyWith({.remark = remark.trimmed()}));
            changed = true;
        }
    }
    // An unknown friend id sets no state, so watchers are not woken for an identical list.
    if (!changed)
        return;
    setState(Value::data(std::move(list)));
    // No fetch happens here, so the conversation titles are brought up to date by hand.
    listed();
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
    // Forcing skips the throttle test but not the stamp below.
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
    co_return sharedAll(co_await api->friends());
}

QCoro::Task<FriendList> FriendsController::_fetchAndReconcile()
{
    auto me = self();
    if (!mounted())
        co_return FriendList{};
    // Both are read before the first suspension. The store is bound to one user id for its
    // lifetime, so even if the account changes during the awaits, entries are removed from the
    // account they were read from.
    const auto store = ref_.read(pendingRemarkStoreProvider);
    const auto api = ref_.read(friendApiProvider);
    FriendList fetched = co_await me->_fetch();
    if (!me->mounted())
        co_return FriendList{};
    // Read after the fetch, so a remark stored while it was running is included. The result is a
    // copy, which lets the loop remove entries from the store while iterating.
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
            continue; // not accepted yet, or not listed: try again at the next fetch
        // With " Bob " waiting and no remark on the service, "Bob" is pushed. With "Rob" already
        // there, no call is made and the entry is just dropped.
        if (!remark.isEmpty() && (*it)->remark.value_or(QString()).trimmed().isEmpty()) {
            bool pushed = true;
            try {
                co_await api->setRemark(friendId, remark);
            } catch (...) {
                // One failed push neither ends the loop nor fails the fetch; the other friends
                // still get their turn.
                pushed = false;
            }
            if (!pushed)
                continue; // kept for the next fetch
            // Leaving here keeps the stored entry although the push succeeded. A later fetch that
            // lists the remark drops the entry without a second call.
            if (!me->mounted())
                co_return copy;
            // The iterator is still valid after the await, because the loop replaces elements of
            // copy but does not add or remove any.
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
