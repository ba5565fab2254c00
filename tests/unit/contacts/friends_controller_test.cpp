// The friends and friend-request controllers and the pending-remark store over a scripted
// service on a fake clock: loads, visible and silent reloads, the stream-driven refreshes and
// their throttle, the remark push, request answers and the pending count.

#include "features/contacts/friend_requests_controller.h"
#include "features/contacts/friends_controller.h"
#include "features/contacts/pending_remarks.h"
#include "features/conversations/conversations_controller.h"

#include "unit/contacts/social_fixture.h"

#include <QCoreApplication>

namespace nalvo {
namespace {

using namespace socialtest;

// Scripts one friend and no requests as the default answers. A test that needs others scripts the
// same route again before start(), and the later answer replaces the earlier one.
struct FriendsFixture : SocialFixture {
    FriendsFixture()
    {
        service.on("GET /v1/friends", Json{{"items", {friendRow("u2", "Bob", "老王")}}});
        service.on("GET /v1/friend-requests/received", Json{{"items", Json::array()}});
    }

    AsyncValue<FriendList> friends() { return c->read(friendsProvider); }
    // Gives each friend as "id:remark", with nothing after the colon when there is no remark. The
    // list must have loaded, since requireValue() needs a value.
    std::vector<std::string> friendIds()
    {
        std::vector<std::string> out;
        for (const auto& f : friends().requireValue())
            out.push_back(f->id.toStdString() + ":" + f->remark.value_or(QString()).toStdString());
        return out;
    }
    // Counts calls that reached the service, so a refresh the controller held back does not show
    // up.
    int fetches() { return service.count("GET /v1/friends"); }
    // ASSERT_TRUE returns from the function it stands in, so this helper has to return void. A
    // load that ends in an error also counts as finished here.
    void loaded()
    {
        ASSERT_TRUE(runUntil([&] { return !friends().isLoading(); }));
    }
};

TEST_F(FriendsFixture, LoadsThenReloadsVisiblyOrSilentlyAndKeepsTheListOnAFailedSilentReload)
{
    start();
    EXPECT_TRUE(friends().isLoading());
    loaded();
    EXPECT_EQ(friendIds(), (std::vector<std::string>{"u2:老王"}));

    // Bob loses his remark and Carol is new, so the old and new lists can be told apart. The 100
    // ms delay holds the answer back while the reloading state is checked.
    service.on("GET /v1/friends", Json{{"items", {friendRow("u2", "Bob"), friendRow("u3", "Carol")}}}, 200, 100ms);
    auto visible = test::start(c->notifier(friendsProvider)->refresh());
    EXPECT_TRUE(friends().isReloading()); // the old list is still shown while it reloads
    ASSERT_TRUE(runUntil([&] { return visible.done(); }));
    EXPECT_EQ(friendIds(), (std::vector<std::string>{"u2:", "u3:"}));

    // The same failing answer serves both refreshes below: the silent one must hide it and the
    // visible one must show it.
    service.on("GET /v1/friends", Json{{"message", "down"}}, 500);
    const auto before = c->readShared(friendsProvider);
    auto silent = test::start(c->notifier(friendsProvider)->silentRefresh());
    EXPECT_FALSE(friends().isLoading());
    ASSERT_TRUE(runUntil([&] { return silent.done(); }));
    // The task ends normally although the service answered 500, so a caller of silentRefresh()
    // learns nothing of the failure.
    EXPECT_FALSE(silent.failed());
    EXPECT_EQ(c->readShared(friendsProvider), before);

    auto failing = test::start(c->notifier(friendsProvider)->refresh());
    ASSERT_TRUE(runUntil([&] { return failing.done(); }));
    // refresh() does not fail its task either. The error goes into the provider's state, and
    // friendlyError takes its text from the "message" of the answer.
    EXPECT_FALSE(failing.failed());
    EXPECT_TRUE(friends().isError());
    EXPECT_EQ(friendlyError(friends().failure()), QStringLiteral("down"));
}

TEST_F(FriendsFixture, StreamsRefreshTheListAndResyncsAreThrottledToOneIn30Seconds)
{
    start();
    loaded();
    ASSERT_EQ(fetches(), 1);
    const auto sock = socket();
    // Raises a signal, lets 50 ms pass for the fetch to go out, and returns how many list fetches
    // that caused.
    auto fetchedAfter = [&](auto raise) {
        const int n = fetches();
        raise();
        runFor(50ms);
        return fetches() - n;
    };

    EXPECT_EQ(fetchedAfter([&] { emit sock->resyncSignal(); }), 1) << "the first resync always refreshes";
    clock.advance(10s);
    EXPECT_EQ(fetchedAfter([&] { emit sock->resyncSignal(); }), 0);
    // Now 10 + 20 = 30 s have passed since the resync that fetched. The refused one in between did
    // not restart the window, or only 20 s would count.
    clock.advance(20s);
    EXPECT_EQ(fetchedAfter([&] { emit sock->resyncSignal(); }), 1) << "30 s after the last one";

    // Raised twice with no time between, right after a resync has opened a new window: both must
    // fetch.
    EXPECT_EQ(fetchedAfter([&] { emit sock->friendEvents(); }), 1);
    EXPECT_EQ(fetchedAfter([&] { emit sock->friendEvents(); }), 1) << "friend events are never throttled";

    clock.advance(40s);
    EXPECT_EQ(fetchedAfter([&] { emit sock->connectionState(true); }), 1);
    // The last resync that fetched is now 60 s back, which alone would let the next one through.
    // It is refused because the link coming up 20 s ago opened a new window.
    clock.advance(20s);
    EXPECT_EQ(fetchedAfter([&] { emit sock->resyncSignal(); }), 0) << "the forced refresh restarted the window";
    EXPECT_EQ(fetchedAfter([&] { emit sock->connectionState(true); }), 0) << "no edge";
    // Going down and up again is one edge: the drop fetches nothing and the return fetches once,
    // even inside the window.
    EXPECT_EQ(fetchedAfter([&] {
                  emit sock->connectionState(false);
                  emit sock->connectionState(true);
              }),
              1);
}

TEST_F(FriendsFixture, PendingRemarksArePushedOnceTheFriendIsListedAndKeptWhileThePushFails)
{
    service.on("GET /v1/friends",
               Json{{"items", {friendRow("u2", "Bob", "老王"), friendRow("u3", "Carol"), friendRow("u4", "Dave")}}});
    // Outlives the test body: the fixture answers what is still on the wire after it.
    auto pushes = std::make_shared<std::vector<Json>>();
    // Answers the first push with 500 and later ones with 200, going by how many bodies have been
    // recorded. Each body is recorded before the answer is chosen, so the failed push is counted
    // too.
    service.routes["PUT /v1/friends/u4/settings"] = {1ms, [pushes](const http::Request& r) {
                                                         pushes->push_back(std::get<Json>(r.body));
                                                         if (pushes->size() == 1)
                                                             return answer(500, Json{{"message", "busy"}});
                                                         return answer(200, Json{{"ok", true}});
                                                     }};
    const auto& pushed = *pushes;
    start();
    // The remarks are stored before loaded() waits for the list, so the first load already finds
    // all four and has to decide on each.
    const auto store = c->read(pendingRemarkStoreProvider);
    store->put(QStringLiteral("u9"), QStringLiteral("not yet")); // not a friend yet: stays
    store->put(QStringLiteral("u2"), QStringLiteral("mine")); // the service's remark wins
    store->put(QStringLiteral("u3"), QStringLiteral("   ")); // blank: dropped, no call
    store->put(QStringLiteral("u4"), QStringLiteral("  小四 ")); // pushed, trimmed
    loaded();

    EXPECT_EQ(friendIds(), (std::vector<std::string>{"u2:老王", "u3:", "u4:"})) << "the failed push shows no remark";
    // Only u4 led to a push: u9 is not listed, u2 has a remark at the service and u3's is blank.
    ASSERT_EQ(pushed.size(), 1u);
    auto ids = [&] {
        std::vector<std::string> out;
        for (const auto& [id, remark] : c->read(pendingRemarkStoreProvider)->all())
            out.push_back(id.toStdString() + "=" + remark.toStdString());
        return out;
    };
    // The entries for u2 and u3 are gone while u9 and u4 wait on. The text for u4 still has its
    // spaces, so trimming happens on the way out and not in the store.
    EXPECT_EQ(ids(), (std::vector<std::string>{"u9=not yet", "u4=  小四 "}));

    // The failed push is tried again by the next refresh, here a silent one.
    finish(c->notifier(friendsProvider)->silentRefresh());
    ASSERT_EQ(pushed.size(), 2u);
    EXPECT_EQ(pushed[1], Json::parse(R"({"remark":"小四"})"));
    // The scripted friend list still has no remark for u4, so "小四" must have been filled in from
    // the push that succeeded.
    EXPECT_EQ(friendIds(), (std::vector<std::string>{"u2:老王", "u3:", "u4:小四"}));
    EXPECT_EQ(ids(), (std::vector<std::string>{"u9=not yet"}));
    EXPECT_EQ(service.count("PUT /v1/friends/u2/settings") + service.count("PUT /v1/friends/u3/settings"), 0);
}

TEST_F(FriendsFixture, AFetchStartedBeforeARebuildDoesNotLandInTheNextBuild)
{
    // The old account's answer takes 500 ms and the next build's 100 ms, so the older fetch
    // answers last.
    service.on("GET /v1/friends", Json{{"items", {friendRow("u7", "Old account")}}}, 200, 500ms);
    start();
    const auto first = c->notifier(friendsProvider);
    // Lets the first fetch leave with the slow answer before the route is scripted anew.
    runFor(50ms);
    service.on("GET /v1/friends", Json{{"items", {friendRow("u2", "Bob")}}}, 200, 100ms);
    c->invalidate(friendsProvider); // as a sign-out does
    EXPECT_FALSE(first->mounted());
    // Collects the ids from every value delivered, so a late "u7" would be added to the list even
    // if another state replaced it at once.
    std::vector<std::string> seen;
    auto sub = c->listen(friendsProvider,
                         [&](const AsyncValue<FriendList>*, const AsyncValue<FriendList>& next) {
                             if (next.hasValue())
                                 for (const auto& f : *next.valuePtr())
                                     seen.push_back(f->id.toStdString());
                         },
                         {.fireImmediately = true});
    // The new fetch starts about 50 ms in and answers at about 150 ms. This run ends at about 250
    // ms, well before the old answer is due at 500 ms.
    runFor(200ms);
    EXPECT_EQ(seen, (std::vector<std::string>{"u2"}));
    runFor(500ms); // the old build's answer arrives now
    EXPECT_EQ(seen, (std::vector<std::string>{"u2"}));
    EXPECT_EQ(friendIds(), (std::vector<std::string>{"u2:"}));
}

// ---- friend requests --------------------------------------------------------------------------

Json requestRow(const char* id, const char* from, const char* status, const char* created)
{
    Json row{{"id", id}, {"requester", {{"id", from}, {"display_name", from}}}, {"message", ""}, {"status", status}};
    // With a null time the key is left out altogether, which is how the sorting test gets a
    // request without a date.
    if (created)
        row["created_at"] = created;
    return row;
}

struct RequestsFixture : FriendsFixture {
    AsyncValue<FriendRequestList> requests() { return c->read(friendRequestsProvider); }
    std::vector<std::string> requestIds()
    {
        std::vector<std::string> out;
        for (const auto& r : requests().requireValue())
            out.push_back(r->id.toStdString());
        return out;
    }
    // Hides the fixture's own fetches(): in these tests the name counts loads of the requests, not
    // of the friends.
    int fetches() { return service.count("GET /v1/friend-requests/received"); }
};

TEST_F(RequestsFixture, WaitingRequestsComeFirstNewestFirstAndOnlyPendingOnesAreCounted)
{
    // The rows are given out of order so that the result must come from sorting. Pending rows
    // lead, newest first, with the undated one last among them. The others follow by time alone:
    // 10:00, then 09:00, then the day before, whatever their status.
    service.on("GET /v1/friend-requests/received",
               Json{{"items",
                     {requestRow("rejected-yesterday", "u5", "rejected", "2026-03-09T08:00:00Z"),
                      requestRow("pending-no-time", "u6", "pending", nullptr),
                      requestRow("pending-last-week", "u3", "pending", "2026-03-03T08:00:00Z"),
                      requestRow("accepted", "u7", "accepted", "2026-03-10T09:00:00Z"),
                      requestRow("other-status", "u8", "expired", "2026-03-10T10:00:00Z"),
                      requestRow("pending-today", "u4", "pending", "2026-03-10T08:00:00Z")}}});
    start();
    // Without a loaded list the count is 0, not an error or a loading state.
    EXPECT_EQ(c->read(friendPendingCountProvider), 0);
    ASSERT_TRUE(runUntil([&] { return !requests().isLoading(); }));
    EXPECT_EQ(requestIds(),
              (std::vector<std::string>{"pending-today", "pending-last-week", "pending-no-time", "other-status",
                                        "accepted", "rejected-yesterday"}));
    EXPECT_EQ(c->read(friendPendingCountProvider), 3);

    // Changes only the delay and keeps the scripted rows, so the reload stays under way while the
    // count is read.
    service.routes["GET /v1/friend-requests/received"].delay = 200ms;
    auto reload = test::start(c->notifier(friendRequestsProvider)->refresh());
    EXPECT_TRUE(requests().isReloading());
    EXPECT_EQ(c->read(friendPendingCountProvider), 3) << "the previous list is counted while reloading";
    ASSERT_TRUE(runUntil([&] { return reload.done(); }));
}

TEST_F(RequestsFixture, AFailedFirstLoadCountsNothing)
{
    service.on("GET /v1/friend-requests/received", Json{{"message", "down"}}, 503);
    start();
    ASSERT_TRUE(runUntil([&] { return !requests().isLoading(); }));
    EXPECT_TRUE(requests().isError());
    // There is no earlier list to count from, so the error gives 0, just as the first loading
    // state does.
    EXPECT_EQ(c->read(friendPendingCountProvider), 0);
}

TEST_F(RequestsFixture, AcceptingReloadsRequestsThenFriendsVisiblyThenConversationsAndRejectingOnlyRequests)
{
    service.on("GET /v1/friend-requests/received",
               Json{{"items", {requestRow("fr1", "u3", "pending", "2026-03-10T08:00:00Z")}}});
    service.on("POST /v1/friend-requests/fr1/accept", Json{{"ok", true}});
    service.on("POST /v1/friend-requests/fr1/reject", Json{{"ok", true}});
    start();
    ASSERT_TRUE(runUntil([&] { return !requests().isLoading(); }));
    ASSERT_TRUE(runUntil([&] { return !friends().isLoading(); }));
    c->read(conversationsProvider); // as the shell has it loaded
    // Lets the conversations' first load finish before the calls are cleared, so it cannot be
    // mistaken for the reload that accepting causes.
    runFor(50ms);
    std::vector<std::string> friendStates;
    auto sub = c->listen(friendsProvider, [&](const AsyncValue<FriendList>*, const AsyncValue<FriendList>& v) {
        // Reloading is asked first because a state that is reloading still holds the old list.
        friendStates.push_back(v.isReloading() ? "reloading" : v.isData() ? "data" : "other");
    });

    service.calls.clear();
    finish(c->notifier(friendRequestsProvider)->handle(QStringLiteral("fr1"), true));
    auto order = service.calls;
    // The blocked-list fetch is left out, so the order below does not depend on whether or where
    // it falls.
    std::erase_if(order, [](const std::string& k) { return k == "GET /v1/friends/blocked"; });
    EXPECT_EQ(order,
              (std::vector<std::string>{"POST /v1/friend-requests/fr1/accept", "GET /v1/friend-requests/received",
                                        "GET /v1/friends", "GET /v1/conversations"}));
    // "reloading" shows that the friends were refreshed visibly; a silent refresh would show no
    // such step.
    EXPECT_EQ(friendStates, (std::vector<std::string>{"reloading", "data"}));

    service.calls.clear();
    finish(c->notifier(friendRequestsProvider)->handle(QStringLiteral("fr1"), false));
    // Compared without a filter, so a call about friends, blocked users or conversations would
    // fail the test.
    EXPECT_EQ(service.calls,
              (std::vector<std::string>{"POST /v1/friend-requests/fr1/reject", "GET /v1/friend-requests/received"}));
}

TEST_F(RequestsFixture, AFailedAnswerReachesTheCallerAndLeavesTheListAlone)
{
    service.on("GET /v1/friend-requests/received",
               Json{{"items", {requestRow("fr1", "u3", "pending", "2026-03-10T08:00:00Z")}}});
    service.on("POST /v1/friend-requests/fr1/accept", Json{{"message", "申请已过期"}}, 409);
    start();
    ASSERT_TRUE(runUntil([&] { return !requests().isLoading(); }));
    const auto before = c->readShared(friendRequestsProvider);
    service.calls.clear();
    auto answer = test::start(c->notifier(friendRequestsProvider)->handle(QStringLiteral("fr1"), true));
    ASSERT_TRUE(runUntil([&] { return answer.done(); }));
    // Unlike a failed refresh, a failed answer fails the task itself, so the caller can show the
    // service's message.
    ASSERT_TRUE(answer.failed());
    EXPECT_EQ(friendlyError(answer.error()), QStringLiteral("申请已过期"));
    // The failed POST is the only call: no reload follows it.
    EXPECT_EQ(service.calls, (std::vector<std::string>{"POST /v1/friend-requests/fr1/accept"}));
    EXPECT_EQ(c->readShared(friendRequestsProvider), before);
}

TEST_F(RequestsFixture, ResyncsAreThrottledButTheLinkComingUpReloadsWithoutRestartingTheWindow)
{
    start();
    ASSERT_TRUE(runUntil([&] { return !requests().isLoading(); }));
    const auto sock = socket();
    auto fetchedAfter = [&](auto raise) {
        const int n = fetches();
        raise();
        runFor(50ms);
        return fetches() - n;
    };
    EXPECT_EQ(fetchedAfter([&] { emit sock->resyncSignal(); }), 1);
    // 29 s and the short run before it stay below the 30 s window, so the resync must be refused.
    clock.advance(29s);
    EXPECT_EQ(fetchedAfter([&] { emit sock->resyncSignal(); }), 0);
    EXPECT_EQ(fetchedAfter([&] { emit sock->connectionState(true); }), 1);
    // This takes the time since the first resync past 30 s, while the link came up only about a
    // second ago. The friends controller differs here: there the link coming up does restart the
    // window.
    clock.advance(1s);
    EXPECT_EQ(fetchedAfter([&] { emit sock->resyncSignal(); }), 1) << "the edge did not restart the window";
    // Raised right after a resync that fetched, so friend events pass inside the window here too.
    EXPECT_EQ(fetchedAfter([&] { emit sock->friendEvents(); }), 1);
}

// ---- the pending-remark store -----------------------------------------------------------------

TEST_F(FriendsFixture, TheRemarkStoreIsPerAccountAndReadsAnythingButAnObjectAsEmpty)
{
    start();
    // The key is a fixed prefix followed by the user id, so without a user only the prefix
    // remains.
    c->set(testUserIdProvider, QString());
    EXPECT_EQ(c->read(pendingRemarkStoreProvider)->_key(), QStringLiteral("pending_friend_remarks_"));
    c->set(testUserIdProvider, QStringLiteral("u1"));
    // Read again after the change of user, because the store that belongs to the new account
    // writes under another key.
    const auto store = c->read(pendingRemarkStoreProvider);
    EXPECT_EQ(store->_key(), QStringLiteral("pending_friend_remarks_u1"));
    store->put(QStringLiteral("u2"), QStringLiteral("first"));
    store->put(QStringLiteral("u3"), QStringLiteral("other"));
    // A second remark for u2 replaces the first instead of adding an entry, and u3's stays as it
    // was.
    store->put(QStringLiteral("u2"), QStringLiteral("second"));
    EXPECT_EQ(prefs->getString(store->_key()), QStringLiteral(R"({"u2":"second","u3":"other"})"));

    c->set(testUserIdProvider, QStringLiteral("u5"));
    EXPECT_TRUE(c->read(pendingRemarkStoreProvider)->all().empty()) << "another account's entry";

    for (const char* stored : {"[\"u2\",\"x\"]", "not json", "\"text\"", ""}) {
        // Written straight to the preferences under u5's key, past the store, and awaited so that
        // the read below finds it.
        test::await(prefs->setString(QStringLiteral("pending_friend_remarks_u5"), QString::fromUtf8(stored)));
        EXPECT_TRUE(c->read(pendingRemarkStoreProvider)->all().empty()) << stored;
    }
    c->read(pendingRemarkStoreProvider)->put(QStringLiteral("u4"), QStringLiteral("new"));
    // Since the entry read as empty, put() writes a new object holding just this remark. Nothing
    // of u1's entry appears in it.
    EXPECT_EQ(prefs->getString(QStringLiteral("pending_friend_remarks_u5")), QStringLiteral(R"({"u4":"new"})"));
}

} // namespace
} // namespace nalvo
