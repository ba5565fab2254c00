// The socket service over real TLS links to the fake service, with its timers on a fake clock.

#include "realtime_fake.h"

#include "core/socket/socket_service.h"
#include "support/coro.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace nalvo {
namespace {

using namespace std::chrono_literals;
using test::Json;
using test::spinUntil;

// The number n makes each token of the same account different, so the log shows which one a link
// used.
QString tokenFor(const QString& sub, int n)
{
    const QByteArray claims = "{\"sub\":\"" + sub.toUtf8() + "\",\"n\":" + QByteArray::number(n) + "}";
    return "h." + QString::fromLatin1(claims.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals))
        + ".s";
}

// Couples one service to one fake and records what its listeners get. Reconnects and timeouts run
// on the fake clock, while the bytes travel in real time, so tests use runUntil to move both in
// turn.
class SocketServiceOverFake : public ::testing::Test {
protected:
    // The fake and the clock are declared ahead of the service, so the ports are known and the
    // clock exists when the service is built from them.
    SocketServiceOverFake() : service(clock, RealtimeEndpoint{"127.0.0.1", fake.socketPort(), fake.origin()})
    {
        NalvoRealtime::resetSyncCursors();
        SocketCallbacks cb;
        cb.tokenProvider = [this] { return std::optional<QString>(stored); };
        cb.requestTokenRefresh = [this]() -> QCoro::Task<std::optional<QString>> {
            ++refreshes;
            // tokenProvider returns the same field, so the refreshed token is the one that the
            // next attempt picks up.
            stored = tokenFor("me", refreshes);
            // A copy: QCoro moves from an lvalue given to co_return.
            co_return std::optional<QString>(stored);
        };
        cb.currentUserId = [] { return std::optional<QString>("me"); };
        cb.reportPresence = []() -> QCoro::Task<> { co_return; };
        service.configure(std::move(cb));
        service.setNetworkWatch(nullptr);
        // The token is looked up when a line arrives, so after a refresh each line is checked
        // against the new one.
        service.setLogSink([this](const QString& line) {
            lines.push_back(line);
            EXPECT_FALSE(line.contains(stored)) << "a token in a console line: " << line.toStdString();
        });
        QObject::connect(&service, &SocketService::messages, [this](const Json& m) {
            events.push_back("message:" + m["id"].get<std::string>());
            // Counts publications by id, so a message delivered twice shows as 2 rather than
            // vanishing in a set.
            ++live[m["id"].get<std::string>()];
        });
        QObject::connect(&service, &SocketService::revokedMessages,
                         [this](const QString& id) { events.push_back("revoked:" + id.toStdString()); });
        QObject::connect(&service, &SocketService::resyncSignal, [this] { ++resyncs; });
    }

    // Moves the fake clock in steps, letting real I/O happen in between, until pred holds.
    bool runUntil(const std::function<bool()>& pred, std::chrono::milliseconds step = 1s, int maxSteps = 120)
    {
        // Each round spins up to 25 ms of real time and then moves the clock one step. With the
        // defaults that is up to 120 s of fake time in about 3 s. The check after the loop covers
        // the last step.
        for (int i = 0; i < maxSteps; ++i) {
            if (spinUntil(pred, 25ms))
                return true;
            clock.advance(step);
        }
        return pred();
    }
    Json summary() { return fake.call({{"cmd", "summary"}}); }
    // Both ends must agree, since after a drop the client may still believe in a link that the
    // fake has already given up.
    bool connected() { return service.isConnected() && summary()["live"].get<bool>(); }
    // Fields in extra replace the defaults: {"sender_id", "me"} turns the message into one of the
    // user's own.
    Json push(const std::string& id, Json extra = Json::object())
    {
        Json m{{"id", id}, {"conversation_id", "c1"}, {"sender_id", "peer"}, {"content", "hi"}};
        m.update(extra);
        return fake.call({{"cmd", "push"}, {"message", m}});
    }

    test::RealtimeFakeService fake;
    FakeTimeSource clock;
    SocketService service;
    QString stored = tokenFor("me", 0);
    int refreshes = 0;
    int resyncs = 0;
    std::vector<QString> lines;
    std::vector<std::string> events;
    std::map<std::string, int> live;
};

TEST_F(SocketServiceOverFake, OwnMessagesAreAcknowledgedAndOnlyAskForAResync)
{
    service.connect(stored);
    ASSERT_TRUE(runUntil([&] { return connected(); }));
    // Lets the sync that follows the connection finish, so that the count set to zero next covers
    // only the messages pushed below.
    test::spinFor(50ms);
    resyncs = 0;
    push("mine", {{"sender_id", "me"}});
    push("theirs");
    push("recalled", {{"revoked", true}});
    push("", {{"content", "no id"}});
    // Three ids are published: theirs, recalled and the empty one. The user's own message is left
    // out and asks for a resync instead.
    ASSERT_TRUE(spinUntil([&] { return live.size() == 3; }));
    // Also three, but a different three: the user's own message is acknowledged although it isn't
    // published, and the one without an id is published but can't be acknowledged.
    ASSERT_TRUE(spinUntil([&] { return fake.log()["acks"].size() == 3; }));
    EXPECT_EQ(fake.log()["acks"], Json::parse(R"([["c1","mine",1],["c1","theirs",1],["c1","recalled",1]])"));
    EXPECT_EQ(live.count("mine"), 0u);
    EXPECT_EQ(resyncs, 1);
    // A recalled message is published first and then reported as revoked, so listeners know the id
    // by the time the second signal comes.
    EXPECT_EQ(events, (std::vector<std::string>{"message:theirs", "message:recalled", "revoked:recalled", "message:"}));
}

TEST_F(SocketServiceOverFake, AttachmentUrlIsLookedUpWithTheLinksToken)
{
    fake.call({{"cmd", "attachment"}, {"id", "a1"}, {"body", R"({"download_url":"https://cdn.example/a1"})"}});
    std::vector<Json> maps;
    QObject::connect(&service, &SocketService::messages, [&](const Json& m) { maps.push_back(m); });
    service.connect(stored);
    ASSERT_TRUE(runUntil([&] { return connected(); }));
    push("withFile", {{"attachments", Json::array({{{"id", "a1"}}})}, {"type_code", 2}});
    push("missing", {{"attachments", Json::array({{{"id", "gone"}}})}, {"type_code", 2}});
    // Both messages are published even though one lookup finds nothing; that one just lacks
    // mediaUrl. They are compared by id because the lookups may finish in either order.
    ASSERT_TRUE(spinUntil([&] { return maps.size() == 2; }));
    std::map<std::string, Json> byId;
    for (const auto& m : maps)
        byId[m["id"].get<std::string>()] = m;
    EXPECT_EQ(byId["withFile"]["mediaUrl"], "https://cdn.example/a1");
    EXPECT_FALSE(byId["missing"].contains("mediaUrl"));
    // A download entry holds the path and then the authorization header.
    EXPECT_EQ(fake.log()["downloads"][0][1], ("Bearer " + stored).toStdString());
}

TEST_F(SocketServiceOverFake, RefusedAuthenticationRefreshesTheTokenBeforeTheNextAttempt)
{
    // Two refusals and then a success make three attempts, with the tokens numbered 0, 1 and 2 and
    // a refresh after each refusal.
    fake.call({{"cmd", "fault"}, {"kind", "refuse_auth"}, {"count", 2}});
    const QString first = stored;
    service.connect(stored);
    ASSERT_TRUE(runUntil([&] { return connected(); }));
    const Json log = fake.log();
    ASSERT_EQ(log["auths"].size(), 3u);
    EXPECT_EQ(log["auths"][0], first.toStdString());
    EXPECT_EQ(log["auths"][1], tokenFor("me", 1).toStdString());
    EXPECT_EQ(log["auths"][2], tokenFor("me", 2).toStdString());
    EXPECT_EQ(refreshes, 2);
}

// One session, a hundred faults of every kind the fake can inject. Every message the fake
// pushed must reach the listeners exactly once: live, or through the resync that the next
// link's sync result triggers (here the "refetch" reads the fake's store, standing in for
// the REST history a real listener would reload).
TEST_F(SocketServiceOverFake, HundredFaultsLoseAndDuplicateNothing)
{
    std::set<std::string> recovered;
    int refetches = 0;
    // Notes only messages that no listener has had live, so the final check can tell the two ways
    // of arrival apart.
    auto refetch = [&] {
        ++refetches;
        const Json store = fake.call({{"cmd", "store"}})["messages"];
        for (const auto& m : store)
            if (!live.count(m["id"].get<std::string>()))
                recovered.insert(m["id"].get<std::string>());
    };
    QObject::connect(&service, &SocketService::resyncSignal, refetch);

    push("seed"); // gives the account a cursor, so that later sync results count as missed
    service.connect(stored);
    ASSERT_TRUE(runUntil([&] { return connected(); }));

    // Taken in turn by i % 7. Over 100 rounds the first two kinds come up 15 times and the other
    // five 14 times.
    const char* kinds[] = {"drop", "close_mid_frame", "oversize", "zero_length", "silent", "refuse_auth", "split"};
    // Starts at 1 for the seed and must follow each message that the fake stores, because it is
    // compared with the size of the store at the end.
    int pushed = 1;
    for (int i = 0; i < 100; ++i) {
        const std::string kind = kinds[i % 7];
        const std::string tag = "f" + std::to_string(i);
        for (const char* suffix : {"-a", "-b"}) {
            push(tag + suffix);
            ++pushed;
        }
        // The second message arriving live shows that the link works before the fault hits it.
        ASSERT_TRUE(spinUntil([&] { return live.count(tag + "-b") == 1; })) << tag << "\n" << fake.log().dump();

        if (kind == "split") {
            // No fault in this round: a long message and one cut into tiny chunks must both come
            // through on the same link, so there is no reconnection to wait for.
            push(tag + "-split", {{"content", std::string(300, 'x')}});
            fake.call({{"cmd", "push"},
                       {"message", {{"id", tag + "-cut"}, {"conversation_id", "c1"}, {"sender_id", "peer"}}},
                       {"chunks", {1, 1, 2, 3, 5, 8}}});
            pushed += 2;
            ASSERT_TRUE(spinUntil([&] { return live.count(tag + "-cut") == 1; })) << tag;
            continue;
        }
        // Let the link age past the reopen throttle, so that the first reconnection opens.
        clock.advance(2s);
        if (kind == "refuse_auth") {
            // The refusal is set up first and the drop then ends the link, so it is the
            // reconnection that gets refused.
            fake.call({{"cmd", "fault"}, {"kind", "refuse_auth"}});
            fake.call({{"cmd", "fault"}, {"kind", "drop"}});
        } else if (kind == "close_mid_frame") {
            // The frame of this message is cut off by the close, yet the message stays in the
            // store and so has to be counted.
            fake.call(
                {{"cmd", "fault"}, {"kind", kind}, {"message", {{"id", tag + "-lost"}, {"conversation_id", "c1"}}}});
            ++pushed;
        } else {
            fake.call({{"cmd", "fault"}, {"kind", kind}});
        }
        // Pushed while the link is down, silent or dying: only a resync can bring it.
        push(tag + "-missed");
        ++pushed;
        // Both counts are taken before the event loop runs again, so a resync or connection from
        // an earlier round can't satisfy the wait.
        const int before = refetches;
        const int connections = summary()["connections"].get<int>();
        // A silent link stays open until the client gives up on it, which takes more fake time
        // than seeing a close, hence the longer steps.
        const auto step = kind == "silent" ? 5s : 1s;
        ASSERT_TRUE(runUntil(
            [&] {
                // The rise in connections proves that a new link is up and not the old one still
                // looking alive. The local conditions come first, which spares a round trip to the
                // fake on most polls.
                return refetches > before && service.isConnected() && summary()["connections"].get<int>() > connections
                    && connected();
            },
            step, 150))
            << tag << " " << kind << "\n"
            << fake.stderrLog().toStdString();
    }

    ASSERT_TRUE(runUntil([&] { return connected(); }));
    // Picks up what was stored without any later resync, such as the seed.
    refetch();
    const auto store = fake.call({{"cmd", "store"}})["messages"];
    // One seed, 200 messages in pairs, 28 from the 14 split rounds, 86 missed and 15 cut off give
    // 330.
    ASSERT_EQ(int(store.size()), pushed);
    int viaResync = 0;
    for (const auto& m : store) {
        const auto id = m["id"].get<std::string>();
        const int times = live.count(id) ? live[id] : 0;
        EXPECT_LE(times, 1) << id << " published more than once";
        EXPECT_TRUE(times == 1 || recovered.count(id)) << id << " lost";
        viaResync += times == 0;
    }
    // The 86 missed messages, the 15 cut off and the seed make 102, so the bound leaves a little
    // room for one that still arrives live.
    EXPECT_GE(viaResync, 100) << "every fault lost at least one message to the resync path";
    EXPECT_TRUE(service.isConnected());
    // The refusal comes up in 14 of the 100 rounds, at i = 5, 12 and so on up to 96.
    EXPECT_GE(refreshes, 14) << "each refused authentication refreshed the token";
    // No refused token may equal the current one: after a refusal the service has to go on with a
    // new token.
    const Json log = fake.log();
    for (const auto& refused : log["refused"])
        EXPECT_NE(refused.get<std::string>(), stored.toStdString());
    EXPECT_EQ(log["bad_frames"], 0);
}

} // namespace
} // namespace nalvo
