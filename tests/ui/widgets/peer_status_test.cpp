/*
 * Drives the location and status badges of one peer with a fake clock, card requests answered by
 * hand and link changes emitted by the test, so each test decides what arrives and in which order.
 * A badge view asks for the "detail" card when it is built and each minute after, and turns to the
 * "public" one if that fails. Until an answer comes it shows what the selected conversation or the
 * friends list knows. The tests therefore build a view, answer its open request, move the clock
 * and read the badges.
 */
#include "core/socket/socket_service.h"
#include "features/auth/auth_controller.h"
#include "features/contacts/friends_controller.h"
#include "features/widget_sources.h"
#include "libs/async/completion.h"
#include "providers.h"
#include "support/coro.h"
#include "widgets/peer_status_badges.h"

#include <gtest/gtest.h>

#include <deque>

using namespace std::chrono_literals;

namespace nalvo {
namespace {

// Card requests that the test answers by hand, in any order.
struct ScriptedCards {
    struct Call {
        QString kind; // "detail" or "public"
        QString userId;
        Completion<std::optional<Friend>> answer; // nothing: the request fails
    };
    // In the order asked. Answered calls stay in the list, which lets answer() find the oldest
    // open one from the front and count() give the total ever asked.
    std::deque<Call> calls;

    // The arguments are taken by value because a coroutine can outlive its caller's temporaries.
    // It waits on its own copy of the completion while the test completes the one in calls, so
    // both must share one outcome. An empty answer ends the task with an exception, which is how
    // the badges see a failed request.
    QCoro::Task<Friend> ask(QString kind, QString userId)
    {
        calls.push_back({kind, userId, {}});
        auto answer = calls.back().answer;
        std::optional<Friend> f = co_await answer.wait();
        if (!f)
            throw std::runtime_error("no card");
        co_return *f;
    }
    // Answers the oldest open request of this kind and user.
    void answer(const QString& kind, const QString& userId, std::optional<Friend> card)
    {
        for (auto& c : calls)
            if (c.kind == kind && c.userId == userId && !c.answer.done()) {
                // Completing can resume the waiting view on the spot, and a failed "detail" then
                // pushes a "public" call onto this same deque. That push invalidates the loop's
                // iterators, so the loop must end right here.
                c.answer.complete(std::move(card));
                return;
            }
        ADD_FAILURE() << "no open " << kind.toStdString() << " request for " << userId.toStdString();
    }
    int count(const QString& kind) const
    {
        int n = 0;
        for (const auto& c : calls)
            n += c.kind == kind;
        return n;
    }
};

Friend card(QString id, std::optional<QString> city, bool online, std::optional<QDateTime> lastActive = {},
            bool hideIp = false)
{
    Friend f;
    f.id = std::move(id);
    f.ipCity = std::move(city);
    f.isOnline = online;
    f.lastActiveAt = std::move(lastActive);
    f.hideIp = hideIp;
    return f;
}

class PeerStatus : public ::testing::Test {
protected:
    PeerStatus() : providers(overrides()) {}

    // The features' friends list and link state, handed to the badges as at the client's root.
    std::vector<Override> overrides()
    {
        auto all = widgetSourceOverrides();
        // The badges' refresh timing and their "minutes ago" texts run on the fake clock, so
        // time.advance() moves both.
        all.push_back(serviceSettingsProvider.overrideWithValue(ServiceSettings{.time = &time}));
        // Both kinds of request land in the one ScriptedCards list and are told apart by kind
        // alone.
        all.push_back(peerCardSourceProvider.overrideWithValue(
            PeerCardSource{[this](QString id) { return cards.ask(QStringLiteral("detail"), std::move(id)); },
                           [this](QString id) { return cards.ask(QStringLiteral("public"), std::move(id)); }}));
        // Captures this and reads friends when the provider is built, not now. A test can thus
        // fill friends in its body, as long as it does so before it makes the first view.
        all.push_back(friendsProvider.overrideWith([this](Ref ref) { return FriendsController::fixed(ref, friends); }));
        all.push_back(socketServiceProvider.overrideWithValue(socket));
        all.push_back(currentUserIdProvider.overrideWithValue(std::optional<QString>(QStringLiteral("me"))));
        return all;
    }

    // Requests still open end as failures, so that no waiting fetch outlives the test.
    void TearDown() override
    {
        for (auto& c : cards.calls)
            c.answer.complete(std::nullopt);
        socket->dispose();
    }

    static std::shared_ptr<SocketService> quietSocket(TimeSource& time)
    {
        auto s = std::make_shared<SocketService>(time, RealtimeEndpoint{"127.0.0.1", 9, ""});
        s->setNetworkWatch(nullptr);
        s->setLogSink([](const QString&) {});
        return s;
    }
    // Emits the socket's own signal in place of a real connection, then runs the event loop so
    // that queued reactions are done before the next check.
    void link(bool up)
    {
        Q_EMIT socket->connectionState(up);
        QCoreApplication::processEvents();
    }

    // Taken from the fake clock, so a lastActiveAt of now() minus 300 s is exactly five minutes
    // old for the badges too.
    QDateTime now() const { return QDateTime::fromMSecsSinceEpoch(time.nowMs()); }

    FakeTimeSource time;
    ScriptedCards cards;
    std::vector<FriendPtr> friends;
    std::shared_ptr<SocketService> socket = quietSocket(time);
    // Declared last on purpose: members are initialised in this order, and overrides() uses time,
    // cards and socket. It is also destroyed first, while what its overrides point to is still
    // alive.
    ProviderContainer providers;
};

TEST_F(PeerStatus, SwitchingUsersShowsTheNewCardAtOnceAndDropsTheOldAnswer)
{
    friends = {std::make_shared<const Friend>(card("b", QStringLiteral("杭州"), true))};
    PeerStatusBadges view(providers, QStringLiteral("a"));
    // "a" is not in the friends list and its request is still open, so nothing is known yet.
    EXPECT_EQ(view.locationBadge()->value(), QStringLiteral("未知"));
    EXPECT_EQ(view.statusBadge()->value(), QStringLiteral("未知"));

    view.setUserId(QStringLiteral("b"));
    EXPECT_EQ(view.locationBadge()->value(), QStringLiteral("杭州")); // from the friends list, before any answer
    EXPECT_EQ(view.statusBadge()->value(), QStringLiteral("在线"));

    cards.answer("detail", "a", card("a", QStringLiteral("北京"), false)); // late, for the old user
    EXPECT_EQ(view.locationBadge()->value(), QStringLiteral("杭州"));
    // The city differs from the one in the friends list, which shows that a fetched card replaces
    // the first guess.
    cards.answer("detail", "b", card("b", QStringLiteral("上海"), true));
    EXPECT_EQ(view.locationBadge()->value(), QStringLiteral("上海"));
}

TEST_F(PeerStatus, FallsBackToThePublicProfileAndKeepsTheCardWhenBothFail)
{
    PeerStatusBadges view(providers, QStringLiteral("u"));
    cards.answer("detail", "u", std::nullopt);
    // The failed "detail" has already opened this request, with no event loop run in between. The
    // spaces around the city must be trimmed before it is shown.
    cards.answer("public", "u", card("u", QStringLiteral(" 广州 "), false, now().addSecs(-5 * 60)));
    EXPECT_EQ(view.locationBadge()->value(), QStringLiteral("广州"));
    EXPECT_EQ(view.statusBadge()->value(), QStringLiteral("5分钟前"));
    EXPECT_FALSE(view.online());
    const QColor offline = view.statusBadge()->foreground();

    // One minute on, the refresh opens a new "detail" request; the two failures below belong to
    // that round.
    time.advance(60s);
    cards.answer("detail", "u", std::nullopt);
    cards.answer("public", "u", std::nullopt);
    EXPECT_EQ(view.locationBadge()->value(), QStringLiteral("广州")); // a failed fetch clears nothing

    time.advance(60s);
    cards.answer("detail", "u", card("u", QStringLiteral("广州"), true, std::nullopt, /*hideIp*/ true));
    EXPECT_EQ(view.locationBadge()->value(), QStringLiteral("未知")); // hidden even though known
    EXPECT_EQ(view.statusBadge()->value(), QStringLiteral("在线"));
    EXPECT_NE(view.statusBadge()->foreground(), offline); // green, not grey
}

TEST_F(PeerStatus, RefreshesEveryMinuteButNeverTwiceAtOnceForOneUser)
{
    PeerStatusBadges view(providers, QStringLiteral("u"));
    // Each pass answers the open request before the clock moves, since one left open would hold
    // back the next. After three passes the clock stands at 180 s with the fourth request open.
    for (int i = 0; i < 3; ++i) {
        cards.answer("detail", "u", card("u", std::nullopt, false));
        time.advance(60s);
    }
    EXPECT_EQ(cards.count("detail"), 4); // at 0, 60, 120 and 180 s
    time.advance(60s); // the 180 s one is still open: no fifth
    EXPECT_EQ(cards.count("detail"), 4);
}

TEST_F(PeerStatus, WhileTheLinkIsDownPresenceIsUnknownAndItsReturnAsksAgain)
{
    PeerStatusBadges view(providers, QStringLiteral("u"));
    cards.answer("detail", "u", card("u", QStringLiteral("杭州"), true));
    ASSERT_EQ(view.statusBadge()->value(), QStringLiteral("在线"));
    const QColor online = view.statusBadge()->foreground();

    link(false);
    EXPECT_EQ(view.statusBadge()->value(), QStringLiteral("未知")); // nothing could tell us it went offline
    EXPECT_FALSE(view.online());
    EXPECT_NE(view.statusBadge()->foreground(), online);
    EXPECT_EQ(view.locationBadge()->value(), QStringLiteral("杭州")); // where it was last seen still holds

    time.advance(60s); // the minute's fetch, still open when the link returns
    link(true);
    // The three are the first one, the one of the minute that passed while the link was down, and
    // the one its return triggered. The second is still open, so a returning link is the exception
    // to one request at a time.
    EXPECT_EQ(cards.count("detail"), 3) << "asked at once, not after the open one";
    cards.answer("detail", "u", card("u", QStringLiteral("杭州"), true)); // the older one: dropped
    EXPECT_EQ(view.statusBadge()->value(), QStringLiteral("未知"));
    // Only the request made after the link came back may settle presence; 120 s since the last
    // activity gives two minutes.
    cards.answer("detail", "u", card("u", QStringLiteral("杭州"), false, now().addSecs(-120)));
    EXPECT_EQ(view.statusBadge()->value(), QStringLiteral("2分钟前"));

    // Asked before the link went down, answered after: no word on what happened since.
    time.advance(60s);
    link(false);
    cards.answer("detail", "u", card("u", QStringLiteral("杭州"), true));
    EXPECT_EQ(view.statusBadge()->value(), QStringLiteral("未知"));
}

TEST_F(PeerStatus, SelectedConversationWithoutPresenceDefersToTheFriendsList)
{
    friends = {std::make_shared<const Friend>(card("p", QStringLiteral("成都"), false))};
    auto withPresence = std::make_shared<const Conversation>(
        Conversation{.id = "c", .targetId = "p", .ipCity = QStringLiteral("西安")});
    // No request is answered in this test, so the badges show only their starting values. This
    // conversation carries a city, and it wins over the one in the friends list.
    providers.set(selectedConversationProvider, withPresence);
    PeerStatusBadges first(providers, QStringLiteral("p"));
    EXPECT_EQ(first.locationBadge()->value(), QStringLiteral("西安"));

    providers.set(selectedConversationProvider,
                  std::make_shared<const Conversation>(Conversation{.id = "c", .targetId = "p"}));
    // A new view, because the point is what it starts from: the conversation now has no city, so
    // the friends list supplies it.
    PeerStatusBadges second(providers, QStringLiteral("p"));
    EXPECT_EQ(second.locationBadge()->value(), QStringLiteral("成都"));
}

} // namespace
} // namespace nalvo
