/*
 * Checks how SocketService opens, watches, replaces and drops its realtime link, with both the
 * network and the time faked. The service gets its links from a factory, and the fixture keeps the
 * LinkState of each, through which a test reports frames, authentication, messages and closes.
 * Signals and log lines end up in the fixture's lists and counters, while configure supplies the
 * token, user id, presence and refresh callbacks and comes before connect in each test. Time moves
 * only through advance, which also delivers queued signals, so a test must advance or flush before
 * it looks for them.
 */
#include "core/socket/socket_service.h"

#include "support/coro.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace nalvo {
namespace {

using namespace std::chrono_literals;

// A link the test drives by hand. Its state outlives the link object, which the service
// destroys on a later loop turn once it is replaced.
struct LinkState {
    RealtimeCallbacks cb;
    QString token;
    qint64 openedAtMs = 0;
    bool authenticated = false;
    bool closed = false;
    int heartbeats = 0;

    // The flag is set before the callbacks run, so the service already sees an authenticated link
    // if it asks from inside them.
    void authenticate()
    {
        authenticated = true;
        cb.onFrame();
        cb.onAuthenticated();
    }
    // Marks the link closed before reporting it, so a later close() by the service returns early
    // and does not report a second time.
    void drop(bool rejected = false)
    {
        closed = true;
        cb.onClosed(rejected);
    }
    void push(const NalvoLiveMessage& m)
    {
        cb.onFrame();
        cb.onLiveMessage(m);
    }
};

class FakeLink final : public RealtimeLink {
public:
    FakeLink(std::shared_ptr<LinkState> s, TimeSource& clock) : s_(std::move(s)), clock_(clock) {}
    // Opens nothing. It records the token and the fake time, from which the tests work out how
    // long a reconnection waited.
    void start(const QString& token) override
    {
        s_->token = token;
        s_->openedAtMs = clock_.nowMs();
    }
    // Reports onClosed from inside the call, so the service receives the callback while it is
    // still closing the link. Closing again, or after drop, is silent.
    void close() override
    {
        if (s_->closed)
            return;
        s_->closed = true;
        s_->cb.onClosed(false);
    }
    void heartbeat() override { ++s_->heartbeats; }
    bool isAuthenticated() const override { return s_->authenticated; }
    bool isClosed() const override { return s_->closed; }

private:
    std::shared_ptr<LinkState> s_;
    TimeSource& clock_;
};

class FakeWatch final : public NetworkWatch {
public:
    // Destroying the subscription clears whichever listener is set, so an old one must be gone
    // before a new one is made. It holds a bare pointer, so the watch must outlive it.
    struct Sub final : NetworkSubscription {
        FakeWatch* w;
        explicit Sub(FakeWatch* watch) : w(watch) {}
        ~Sub() override { w->listener = nullptr; }
    };
    std::unique_ptr<NetworkSubscription> subscribe(Listener l) override
    {
        listener = std::move(l);
        ++subscriptions;
        return std::make_unique<Sub>(this);
    }
    void deliver(QList<ConnectionKind> kinds)
    {
        if (listener)
            listener(kinds);
    }
    Listener listener;
    int subscriptions = 0;
};

// The middle part carries the claims as unpadded base64url, with exp in seconds since the epoch.
QString tokenExpiringAt(qint64 exp)
{
    const QByteArray claims = "{\"sub\":\"u1\",\"exp\":" + QByteArray::number(exp) + "}";
    return "h." + QString::fromLatin1(claims.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals))
        + ".s";
}

// Counts from the fake clock, so the token's remaining life shrinks as the test advances time.
QString tokenExpiringIn(const FakeTimeSource& clock, std::chrono::seconds in)
{
    return tokenExpiringAt(std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count()
                           + in.count());
}

NalvoLiveMessage message(const QString& id, const QString& sender = "peer")
{
    NalvoLiveMessage m;
    m.id = id;
    m.conversationId = "c1";
    m.senderId = sender;
    m.content = "hi";
    m.createdAtMs = 1;
    return m;
}

class SocketServiceTest : public ::testing::Test {
protected:
    SocketServiceTest()
    {
        // Runs for each link the service opens, so links.size() counts the openings and last() is
        // the newest link.
        service.setLinkFactory([this](RealtimeCallbacks cb) {
            auto s = std::make_shared<LinkState>();
            s->cb = std::move(cb);
            links.push_back(s);
            return std::make_unique<FakeLink>(s, clock);
        });
        watch = std::make_shared<FakeWatch>();
        service.setNetworkWatch(watch);
        service.setLogSink([this](const QString& line) { lines.push_back(line); });
        // Messages, recalls and connection changes share one events list, so a test can check
        // their order relative to each other.
        QObject::connect(&service, &SocketService::messages, [this](const Json& m) {
            events.push_back("message:" + QString::fromStdString(m["id"].get<std::string>()));
            maps.push_back(m);
        });
        QObject::connect(&service, &SocketService::revokedMessages,
                         [this](const QString& id) { events.push_back("revoked:" + id); });
        QObject::connect(&service, &SocketService::connectionState,
                         [this](bool up) { events.push_back(up ? "up" : "down"); });
        QObject::connect(&service, &SocketService::resyncSignal, [this] { ++resyncs; });
        QObject::connect(&service, &SocketService::friendEvents, [this] { ++friendEvents; });
    }

    void configure()
    {
        SocketCallbacks cb;
        // Reads stored at the time of the call, so a test can change the token while the service
        // runs.
        cb.tokenProvider = [this] { return std::optional<QString>(stored); };
        cb.currentUserId = [this] { return me; };
        cb.reportPresence = [this]() -> QCoro::Task<> {
            ++presenceReports;
            co_return;
        };
        cb.requestTokenRefresh = [this]() -> QCoro::Task<std::optional<QString>> {
            // Counted before the wait, so this is the number of refreshes started, not finished.
            ++refreshes;
            if (refreshDelay > 0ms)
                co_await sleepFor(clock, refreshDelay);
            // Looked at after the wait. An empty refreshGives stands for a refresh that failed:
            // stored keeps its value and the caller gets nullopt.
            if (!refreshGives.isEmpty())
                stored = refreshGives;
            co_return refreshGives.isEmpty() ? std::nullopt : std::optional<QString>(refreshGives);
        };
        service.configure(std::move(cb));
    }

    // Delivers queued signal emissions.
    void flush()
    {
        // Handling one event may queue another, so a single round might not deliver everything.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }
    void advance(std::chrono::milliseconds by)
    {
        clock.advance(by);
        flush();
    }
    qint64 elapsedMs() const { return clock.nowMs() - startMs; }
    std::shared_ptr<LinkState> last() const { return links.empty() ? nullptr : links.back(); }

    // Declared first because startMs and service are initialised from it.
    FakeTimeSource clock;
    qint64 startMs = clock.nowMs();
    SocketService service{clock, RealtimeEndpoint{"127.0.0.1", 1, "https://127.0.0.1:1"}};
    std::shared_ptr<FakeWatch> watch;
    std::vector<std::shared_ptr<LinkState>> links;
    std::vector<QString> lines;
    std::vector<QString> events;
    std::vector<Json> maps;
    int resyncs = 0, friendEvents = 0, presenceReports = 0, refreshes = 0;
    QString stored = "stored";
    QString refreshGives;
    std::chrono::milliseconds refreshDelay{0};
    std::optional<QString> me = QString("me");
};

// No link in the loop authenticates, so the delay keeps doubling: 1, 2, 4 and 8 s, then 15 s
// instead of 16 s, where it stays.
TEST_F(SocketServiceTest, BackOffDoublesToFifteenSecondsAndAuthenticationResetsIt)
{
    configure();
    service.connect("t0");
    std::vector<qint64> delays;
    for (int i = 0; i < 7; ++i) {
        advance(2s); // past the reopen throttle
        auto link = last();
        const auto droppedAt = clock.nowMs();
        link->drop();
        const auto before = links.size();
        while (links.size() == before)
            advance(100ms);
        delays.push_back(last()->openedAtMs - droppedAt);
    }
    EXPECT_EQ(delays, (std::vector<qint64>{1000, 2000, 4000, 8000, 15000, 15000, 15000}));

    advance(2s);
    last()->authenticate();
    advance(2s);
    const auto droppedAt = clock.nowMs();
    last()->drop();
    advance(1s);
    EXPECT_EQ(last()->openedAtMs - droppedAt, 1000);
    // Reconnections take the token from the provider, not the t0 that was given to connect.
    EXPECT_EQ(last()->token, "stored");
}

TEST_F(SocketServiceTest, QuickFailureIsThrottledAndTheWatchdogTriesAgain)
{
    configure();
    service.connect("t0");
    last()->drop(); // within the first second
    advance(1s);
    EXPECT_EQ(links.size(), 1u) << "the 1 s reconnection lands inside the 2 s throttle";
    advance(9s); // watchdog tick at 10 s schedules the next delay, 2 s
    EXPECT_EQ(links.size(), 1u);
    advance(2s);
    ASSERT_EQ(links.size(), 2u);
    // The throttled attempt still used up the 1 s step, so the watchdog's delay is the next one:
    // 10 s + 2 s = 12 s.
    EXPECT_EQ(last()->openedAtMs - startMs, 12000);
}

TEST_F(SocketServiceTest, WatchdogReopensAnIdleLinkWithoutRefreshing)
{
    configure();
    service.connect("t0");
    last()->authenticate();
    flush();
    // Frames keep it alive.
    for (int i = 0; i < 5; ++i) {
        advance(20s);
        last()->cb.onFrame();
    }
    EXPECT_EQ(links.size(), 1u);
    events.clear();
    // The last frame came at 100 s, so at 150 s the link has been idle for 50 s, the figure in the
    // log line. The new link opens at once, without a back-off delay.
    advance(50s);
    ASSERT_EQ(links.size(), 2u);
    EXPECT_TRUE(links[0]->closed);
    // No "up" follows yet, because the new link has not authenticated.
    EXPECT_EQ(events, std::vector<QString>{"down"});
    EXPECT_EQ(refreshes, 0);
    EXPECT_EQ(last()->token, "stored");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), QStringLiteral("[socket] 链路疑似僵死(空闲50s)，强制重连"));
}

TEST_F(SocketServiceTest, RefusedAuthRefreshesBeforeTheNextAttempt)
{
    configure();
    refreshGives = "fresh";
    service.connect("t0");
    advance(2s);
    // The rejected flag is what calls for a refresh; the reconnection still waits out its normal
    // first delay of 1 s.
    last()->drop(true);
    advance(1s);
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(last()->token, "fresh");
    EXPECT_EQ(lines.back(), QStringLiteral("[socket] 长连接断开 authRejected=true"));

    // A refresh that gives nothing falls back to the stored token.
    refreshGives.clear();
    stored = "kept";
    advance(2s);
    last()->drop(true);
    // The second link never authenticated either, so its drop gets the next back-off step, 2 s.
    advance(2s);
    ASSERT_EQ(links.size(), 3u);
    EXPECT_EQ(refreshes, 2);
    EXPECT_EQ(last()->token, "kept");
}

// An ensureConnected call that does open a link refreshes the token first. The throttled one opens
// nothing and must not leave that wish behind, or the drop a minute later would fetch "fresh" for
// no reason.
TEST_F(SocketServiceTest, AThrottledEnsureConnectedLeavesNoRefreshForALaterDrop)
{
    configure();
    refreshGives = "fresh";
    service.connect("t0");
    service.ensureConnected(); // the link is still opening: throttled
    EXPECT_EQ(links.size(), 1u);
    last()->authenticate();
    flush();
    for (int i = 0; i < 3; ++i) {
        advance(20s);
        last()->cb.onFrame();
    }
    last()->drop(); // a plain drop a minute later
    advance(1s);
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(refreshes, 0);
    EXPECT_EQ(last()->token, "stored");
}

TEST_F(SocketServiceTest, ConcurrentRefreshesShareOneFlight)
{
    configure();
    refreshGives = "fresh";
    refreshDelay = 5s;
    service.connect("t0");
    advance(2s);
    last()->drop(true);
    advance(1s); // reconnection waits for the refresh
    service.ensureConnected(); // a second reconnection joins it
    EXPECT_EQ(refreshes, 1);
    advance(5s);
    EXPECT_EQ(refreshes, 1);
    // The shared refresh ends at 8 s and each of the two waiting reconnections then opens a link:
    // 1 from connect plus 2 makes 3.
    ASSERT_EQ(links.size(), 3u);
    EXPECT_EQ(links[1]->token, "fresh") << "every waiter gets the refreshed token";
    EXPECT_EQ(last()->token, "fresh");
}

TEST_F(SocketServiceTest, PollTickWithoutALinkMakesTheScheduledReconnectionRefresh)
{
    configure();
    refreshGives = "fresh";
    service.connect("t0");
    // Three quick failures raise the next delay to 8 s.
    for (auto wait : {2s, 2s, 2s}) {
        advance(wait);
        last()->drop();
        while (last()->closed)
            advance(100ms);
    }
    ASSERT_EQ(links.size(), 4u);
    EXPECT_EQ(clock.nowMs() - startMs, 13000);
    advance(5s);
    last()->drop(); // at 18 s: reconnection due at 26 s; the poll ticks at 20 s without a link
    advance(7900ms);
    EXPECT_EQ(links.size(), 4u) << "the poll tick started no timer of its own";
    // The tick at 20 s only marks the pending reconnection. The refresh itself starts when that
    // one is due, at 18 s + 8 s = 26 s.
    EXPECT_EQ(refreshes, 0);
    advance(100ms);
    ASSERT_EQ(links.size(), 5u);
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(last()->token, "fresh");
}

TEST_F(SocketServiceTest, OwnMessageOnlyAsksForAResync)
{
    configure();
    service.connect("t0");
    last()->authenticate();
    flush();
    // Counting starts here, so a resync asked for during authentication is not included.
    resyncs = 0;
    last()->push(message("m1", "me"));
    flush();
    EXPECT_TRUE(maps.empty());
    EXPECT_EQ(resyncs, 1);

    // Without a user id, no message counts as one's own.
    for (const std::optional<QString>& id : {std::optional<QString>(), std::optional<QString>("")}) {
        me = id;
        // The sender is empty as well, so a plain comparison with an empty user id would wrongly
        // hide the message. Both rounds push the same id and both are published, so a repeated id
        // is not filtered out here.
        NalvoLiveMessage m = message("m2", "");
        last()->push(m);
        flush();
    }
    EXPECT_EQ(maps.size(), 2u);
}

TEST_F(SocketServiceTest, RecallIsPublishedAfterItsMessage)
{
    configure();
    service.connect("t0");
    last()->authenticate();
    flush();
    events.clear();
    // A message that arrives already revoked goes out on two signals: first in full with isRevoked
    // set, then as a bare id on revokedMessages.
    auto m = message("m9");
    m.isRevoked = true;
    last()->push(m);
    EXPECT_TRUE(events.empty()) << "delivery waits for a later loop turn";
    flush();
    EXPECT_EQ(events, (std::vector<QString>{"message:m9", "revoked:m9"}));
    EXPECT_EQ(maps[0]["isRevoked"], true);
}

TEST_F(SocketServiceTest, NothingCountsFromALinkThatIsNoLongerCurrent)
{
    configure();
    service.connect("t0");
    // Holding the state keeps the old callbacks callable after the service has let go of the link
    // object.
    auto old = last();
    old->authenticate();
    advance(2s);
    service.connect("t1"); // replaces the link
    ASSERT_EQ(links.size(), 2u);
    EXPECT_TRUE(old->closed);
    events.clear();
    old->push(message("stale"));
    old->cb.onAuthenticated();
    // From the current link this would bring a refresh and a new link well within the 30 s that
    // follow.
    old->cb.onClosed(true);
    advance(30s);
    EXPECT_TRUE(maps.empty());
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(links.size(), 2u) << "a stale close schedules nothing";
    EXPECT_EQ(refreshes, 0);
}

TEST_F(SocketServiceTest, AttachmentLookupFinishingAfterSignOutPublishesNothing)
{
    configure();
    std::vector<std::pair<QString, QString>> lookups;
    // The parameters are taken by value, so they live in the coroutine and id is still valid when
    // the URL is built after the wait.
    service.setAttachmentLookup([this, &lookups](QString id, QString token) -> QCoro::Task<QString> {
        lookups.emplace_back(id, token);
        co_await sleepFor(clock, 3s);
        co_return "https://cdn/" + id;
    });
    service.connect("t0");
    last()->authenticate();
    auto withFile = message("m1");
    withFile.attachmentId = "a1";
    last()->push(withFile);
    last()->push(message("m2"));
    advance(3s);
    // The message without an attachment overtakes the one waiting for its lookup.
    EXPECT_EQ(events, (std::vector<QString>{"up", "message:m2", "message:m1"}));
    EXPECT_EQ(maps.back()["mediaUrl"], "https://cdn/a1");
    EXPECT_EQ(lookups.front(), std::make_pair(QString("a1"), QString("t0")));

    // The lookup started under t1 ends 3 s later, once with nobody signed in and once during the
    // t2 session. In neither case may its message appear, so being connected again is not enough
    // to let it through.
    for (bool reconnect : {false, true}) {
        maps.clear();
        service.connect("t1");
        last()->authenticate();
        last()->push(withFile);
        service.disconnect();
        if (reconnect)
            service.connect("t2");
        advance(3s);
        EXPECT_TRUE(maps.empty()) << reconnect;
    }
}

TEST_F(SocketServiceTest, FailedAttachmentLookupPublishesWithoutMedia)
{
    configure();
    // The co_return is never reached, but it makes the lambda a coroutine. The exception is then
    // carried by the task and appears when the service awaits it, instead of leaving the call
    // itself.
    service.setAttachmentLookup([](QString, QString) -> QCoro::Task<QString> {
        throw std::runtime_error("lookup failed");
        co_return QString();
    });
    service.connect("t0");
    auto m = message("m1");
    m.attachmentId = "a1";
    last()->push(m);
    flush();
    ASSERT_EQ(maps.size(), 1u);
    // The key is left out altogether, not set to an empty string.
    EXPECT_FALSE(maps[0].contains("mediaUrl"));
}

TEST_F(SocketServiceTest, ReconnectionFromBeforeSignOutDoesNotReplaceTheNextSessionsLink)
{
    configure();
    refreshGives = "old-session";
    refreshDelay = 5s;
    service.connect("t0");
    advance(2s);
    last()->drop(true);
    // The refresh runs from 3 s to 8 s. Sign-out and the next sign-in both happen at 3 s, so it
    // finishes inside the new session, where its result must not open a link.
    advance(1s); // the reconnection now waits for its refresh
    ASSERT_EQ(refreshes, 1);
    service.disconnect();
    service.connect("next");
    auto fresh = last();
    EXPECT_EQ(fresh->token, "next");
    advance(5s);
    EXPECT_EQ(last(), fresh);
    EXPECT_FALSE(fresh->closed);
}

TEST_F(SocketServiceTest, ProactiveRefreshWithinTenMinutesOfExpiry)
{
    struct Case {
        const char* name;
        std::function<QString()> token;
        bool refreshes;
    };
    // Tokens are built by functions because the clock moves between cases. At the tick 20 s later
    // the 9-minute token has 8 min 40 s left and is refreshed, while the 11-minute one has 10 min
    // 40 s and is not. The year 3000 is about 3.25e19 ns, above the 9.22e18 that a signed 64-bit
    // count can hold.
    const std::vector<Case> cases = {
        {"9 minutes", [this] { return tokenExpiringIn(clock, 9min); }, true},
        {"expired", [this] { return tokenExpiringIn(clock, -1h); }, true},
        {"11 minutes", [this] { return tokenExpiringIn(clock, 11min); }, false},
        {"no exp", [] { return QString("h.") + QByteArray("{\"sub\":\"u\"}").toBase64() + ".s"; }, false},
        {"two parts", [] { return QString("h.e30"); }, false},
        // Past what the clock's nanoseconds hold (the year 2262), yet well within the claims
        // that are read: far in the future, no refresh.
        {"year 3000", [] { return tokenExpiringAt(32503680000); }, false},
        {"2^40 s", [] { return tokenExpiringAt(qint64(1) << 40); }, false},
    };
    configure();
    service.connect("t0");
    last()->authenticate();
    flush();
    for (const auto& c : cases) {
        // Refreshes give nothing in this test, so the token stays in place after the first one and
        // both checks below see the same token.
        stored = c.token();
        refreshes = 0;
        advance(20s);
        // Keeps the link from going idle, so the watchdog does not reopen it during the cases.
        last()->cb.onFrame();
        EXPECT_EQ(refreshes, c.refreshes ? 1 : 0) << c.name << " at a poll tick";
        refreshes = 0;
        service.ensureConnected();
        EXPECT_EQ(refreshes, c.refreshes ? 1 : 0) << c.name << " at ensureConnected";
    }
}

TEST_F(SocketServiceTest, ResyncEveryThirdPollTickWhileLiveAndEveryTickWithout)
{
    configure();
    service.connect("t0");
    last()->authenticate();
    flush();
    resyncs = 0;
    std::vector<int> perTick;
    for (int i = 0; i < 6; ++i) {
        advance(20s);
        last()->cb.onFrame();
        perTick.push_back(resyncs);
    }
    // On a live link the ticks at 60 s and 120 s ask for a resync; the four others do not.
    EXPECT_EQ(perTick, (std::vector<int>{0, 0, 1, 1, 1, 2}));

    // No token, so no link at all.
    service.disconnect();
    // With stored empty as well, neither connect nor the provider has a token to offer.
    stored.clear();
    service.connect("");
    resyncs = 0;
    advance(60s);
    // Polling goes on without a link, and each of the three ticks in 60 s asks for a resync.
    EXPECT_EQ(resyncs, 3);
    EXPECT_EQ(links.size(), 1u);
}

TEST_F(SocketServiceTest, NetworkWatchIgnoresTheFirstEventAndOfflineEvents)
{
    configure();
    service.connect("t0");
    last()->authenticate();
    flush();
    resyncs = 0;
    watch->deliver({ConnectionKind::wifi}); // the state at subscription
    watch->deliver({ConnectionKind::none});
    flush();
    EXPECT_EQ(last()->heartbeats, 0);
    EXPECT_EQ(resyncs, 0);
    // One usable kind in the list is enough, even next to none.
    watch->deliver({ConnectionKind::none, ConnectionKind::ethernet});
    flush();
    EXPECT_EQ(last()->heartbeats, 1);
    EXPECT_EQ(resyncs, 1);
    EXPECT_EQ(lines.back(), QStringLiteral("[socket] 网络恢复/变化，尝试重连并同步"));
    EXPECT_EQ(watch->subscriptions, 1);

    // After sign-out the subscription is gone; the next session's first event is ignored again.
    service.disconnect();
    // Sign-out destroys the subscription, whose destructor clears the listener.
    EXPECT_FALSE(watch->listener);
    service.connect("t1");
    watch->deliver({ConnectionKind::wifi});
    flush();
    EXPECT_EQ(links.size(), 2u);
}

TEST_F(SocketServiceTest, EnsureConnectedOnLiveAndDeadLinks)
{
    configure();
    refreshGives = "fresh";
    service.connect("t0");
    last()->authenticate();
    flush();
    resyncs = 0;
    // On a live link this sends a heartbeat and asks for a resync instead of opening another link.
    service.ensureConnected();
    flush();
    EXPECT_EQ(links.size(), 1u);
    EXPECT_EQ(last()->heartbeats, 1);
    EXPECT_EQ(resyncs, 1);

    last()->drop();
    service.ensureConnected(); // within 2 s of the last open: throttled
    EXPECT_EQ(links.size(), 1u);
    advance(2s); // the back-off reconnection (1 s) was throttled too; try by hand
    const auto before = links.size();
    // Opens a link within the call, without waiting for a back-off delay, and refreshes the token
    // first.
    service.ensureConnected();
    ASSERT_EQ(links.size(), before + 1);
    EXPECT_EQ(last()->token, "fresh");
}

TEST_F(SocketServiceTest, DisconnectIsSilentAndStopsEveryTimer)
{
    configure();
    service.connect("t0");
    last()->authenticate();
    flush();
    EXPECT_TRUE(service.isConnected());
    events.clear();
    presenceReports = 0;
    resyncs = 0;
    service.disconnect();
    // A second sign-out has nothing left to close and must not change the outcome.
    service.disconnect();
    EXPECT_FALSE(service.isConnected());
    EXPECT_TRUE(links[0]->closed);
    advance(10min);
    // Not even "down" is published when the caller ends the session.
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(resyncs, 0);
    EXPECT_EQ(links.size(), 1u);
    EXPECT_EQ(presenceReports, 0);
    // Also catches a timer that is still scheduled but has had no visible effect so far.
    EXPECT_EQ(clock.pending(), 0u);
}

TEST_F(SocketServiceTest, PresenceNowAndEveryTwoMinutes)
{
    configure();
    service.connect("t0");
    // The first report is made during connect, before the link has authenticated.
    EXPECT_EQ(presenceReports, 1);
    advance(240s);
    EXPECT_EQ(presenceReports, 3);
    service.ensureConnected(); // reports, but starts no second timer
    advance(120s);
    // Three reports up to 240 s, one from ensureConnected and one from the timer at 360 s make 5.
    // A second timer would have made it 6.
    EXPECT_EQ(presenceReports, 5);
}

TEST_F(SocketServiceTest, DisposeClosesTheStreams)
{
    configure();
    service.connect("t0");
    last()->authenticate();
    // There is no flush before this, so a signal still queued from authentication would show up in
    // the checks below as well.
    service.dispose();
    service.requestResync();
    last()->cb.onFriendEvent();
    flush();
    EXPECT_EQ(resyncs, 0);
    EXPECT_EQ(friendEvents, 0);
    EXPECT_EQ(clock.pending(), 0u);
}

TEST_F(SocketServiceTest, FriendEventsAndSyncResyncsAreForwarded)
{
    configure();
    service.connect("t0");
    last()->authenticate();
    flush();
    resyncs = 0;
    last()->cb.onFriendEvent();
    last()->cb.onResync(4);
    flush();
    EXPECT_EQ(friendEvents, 1);
    // The page's four items lead to one signal, not four.
    EXPECT_EQ(resyncs, 1);
}

} // namespace
} // namespace nalvo
