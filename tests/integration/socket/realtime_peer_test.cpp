// The link against an independent protobuf peer: what we write must decode there, and what
// protobuf writes must decode here, over real TLS with frames cut and joined arbitrarily.

#include "realtime_fake.h"

#include "core/socket/nalvo_realtime.h"
#include "core/socket/socket_service.h"
#include "support/coro.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace nalvo {
namespace {

using namespace std::chrono_literals;
using test::Json;
using test::spinUntil;

// Three parts joined by dots in the shape of a JWT, of which only the middle one carries data: the
// claims as base64url without padding. The sub claim tells accounts apart, such as u1 and u7.
QString tokenFor(const char* sub)
{
    const QByteArray claims = QByteArray("{\"sub\":\"") + sub + "\"}";
    return "h." + QString::fromLatin1(claims.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals))
        + ".s";
}

// One link together with a record of all that it reports. The callbacks hold this, so a Client
// must stay where it was built. The link is declared last and thus destroyed first, while the
// clock and the records it uses still exist.
struct Client {
    FakeTimeSource clock;
    std::vector<NalvoLiveMessage> messages;
    // One entry for each close, true when the service refused the authentication and false for any
    // other end.
    std::vector<bool> closed;
    std::vector<int> resyncs;
    int authenticated = 0, frames = 0, friendEvents = 0;
    std::unique_ptr<NalvoRealtime> link;

    explicit Client(quint16 port)
    {
        RealtimeCallbacks cb;
        cb.onLiveMessage = [this](const NalvoLiveMessage& m) { messages.push_back(m); };
        cb.onAuthenticated = [this] { ++authenticated; };
        cb.onClosed = [this](bool rejected) { closed.push_back(rejected); };
        cb.onFrame = [this] { ++frames; };
        cb.onFriendEvent = [this] { ++friendEvents; };
        cb.onResync = [this](int n) { resyncs.push_back(n); };
        link = std::make_unique<NalvoRealtime>(std::move(cb), clock, RealtimeEndpoint{"127.0.0.1", port, {}});
    }
    // A close ends the wait as well, so a refused link fails at once instead of using up the
    // timeout; the second condition then tells the two outcomes apart.
    bool waitAuthenticated()
    {
        return spinUntil([this] { return authenticated > 0 || !closed.empty(); }) && authenticated > 0;
    }
};

class RealtimePeer : public ::testing::Test {
protected:
    // The cursors are shared by all links of the process. Left over from another test, they would
    // make the first sync of u1 start somewhere other than 0.
    void SetUp() override { NalvoRealtime::resetSyncCursors(); }
    test::RealtimeFakeService fake;
};

TEST_F(RealtimePeer, ClientEnvelopesDecodeWithProtobuf)
{
    Client c(fake.socketPort());
    c.link->start(tokenFor("u1"));
    ASSERT_TRUE(c.waitAuthenticated()) << fake.stderrLog().toStdString();
    // Waiting for the sync request before the push fixes the order of the frames compared below.
    ASSERT_TRUE(spinUntil([&] { return fake.log()["syncs"].size() == 1; }));

    fake.call({{"cmd", "push"},
               {"message",
                {{"id", "m1"},
                 {"conversation_id", "c1"},
                 {"chat_type", 2},
                 {"sender_id", "u9"},
                 {"type_code", 5},
                 {"content", "clip.MP4"},
                 {"created_at_ms", 1'700'000'000'123},
                 {"revoked", true},
                 {"reply_to", Json::array({{{"id", ""}}, {{"id", "r1"}}})},
                 {"attachments", Json::array({{{"id", "a1"}}, {{"id", "a2"}}})},
                 {"sender_nickname", "Ann"}}}});
    // call() blocks without running the event loop, so the pushed message hasn't been handled yet.
    // The heartbeat is therefore sent ahead of the ack, and the expected list of kinds relies on
    // that.
    c.link->heartbeat();
    ASSERT_TRUE(spinUntil([&] { return fake.log()["heartbeats"] == 1 && fake.log()["acks"].size() == 1; }));

    const Json log = fake.log();
    EXPECT_EQ(log["auths"], Json::array({tokenFor("u1").toStdString()}));
    EXPECT_EQ(log["syncs"][0], Json::array({1, 0, 50})) << "first sync of an unknown account starts at 0";
    EXPECT_EQ(log["acks"][0], Json::array({"c1", "m1", 1}));
    EXPECT_EQ(log["bad_frames"], 0);
    EXPECT_EQ(log["bad_versions"], 0);
    EXPECT_EQ(log["bad_request_ids"], 0);
    EXPECT_EQ(log["kinds"], Json::array({31, 53, 10, 55}));

    ASSERT_EQ(c.messages.size(), 1u);
    const auto& m = c.messages[0];
    EXPECT_EQ(m.id, "m1");
    EXPECT_TRUE(m.isGroup);
    EXPECT_EQ(m.uiType(), "video");
    EXPECT_EQ(m.createdAtMs, 1'700'000'000'123);
    EXPECT_TRUE(m.isRevoked);
    // The first reply_to entry has an empty id and is passed over, so r1 is taken. Of the two
    // attachments the first one counts.
    EXPECT_EQ(m.replyToId, std::optional<QString>("r1"));
    EXPECT_EQ(m.attachmentId, "a1");
    EXPECT_EQ(m.senderNickname, "Ann");
    // The first message pushed to this fake has sequence 1, the same number that its ack carried
    // above.
    EXPECT_EQ(m.serverSequence, 1);

    // The heartbeat timer runs on the injected clock.
    c.clock.advance(20s);
    EXPECT_TRUE(spinUntil([&] { return fake.log()["heartbeats"] == 2; }));
}

// The service answers each heartbeat with a frame of its own (a kind the client ignores but
// counts as activity), so a quiet chat never looks idle to the watchdog; a silent peer doesn't.
TEST_F(RealtimePeer, EveryHeartbeatIsAnswered)
{
    Client c(fake.socketPort());
    c.link->start(tokenFor("u1"));
    ASSERT_TRUE(c.waitAuthenticated());
    ASSERT_TRUE(spinUntil([&] { return fake.log()["syncs"].size() == 1 && c.frames == 2; })); // auth, sync
    c.link->heartbeat();
    ASSERT_TRUE(spinUntil([&] { return c.frames == 3; })) << "no answer to the heartbeat";
    c.clock.advance(20s);
    ASSERT_TRUE(spinUntil([&] { return c.frames == 4; }));
    EXPECT_TRUE(c.closed.empty());

    fake.call({{"cmd", "fault"}, {"kind", "silent"}});
    c.link->heartbeat();
    // Two heartbeats by hand and one by the timer make three. The fake still records them while
    // silent, so this shows that the last one arrived.
    ASSERT_TRUE(spinUntil([&] { return fake.log()["heartbeats"] == 3; }));
    // The absence of a frame can't be waited for, so a late answer gets 200 ms of real time to
    // show itself.
    test::spinFor(std::chrono::milliseconds(200));
    EXPECT_EQ(c.frames, 4);
}

TEST_F(RealtimePeer, ProtobufFramesSurviveAnySplitOrCoalescing)
{
    Client c(fake.socketPort());
    c.link->start(tokenFor("u1"));
    ASSERT_TRUE(c.waitAuthenticated());
    auto live = [](const char* id) { return Json{{"live_message", {{"id", id}, {"conversation_id", "c"}}}}; };
    // Three envelopes in one write, then three more cut into records of 1, 2, 3, 5 and 8 bytes.
    fake.call({{"cmd", "send"}, {"envelopes", {live("a"), live("b"), live("c")}}});
    fake.call({{"cmd", "send"}, {"envelopes", {live("d"), live("e"), live("f")}}, {"chunks", {1, 2, 3, 5, 8}}});
    fake.call({{"cmd", "push"}, {"message", {{"id", "g"}, {"conversation_id", "c"}}}, {"chunks", {3, 1, 40}}});
    // Three joined, three cut up and one pushed in chunks make seven. The ids are compared as one
    // string below, so order counts as well as number.
    ASSERT_TRUE(spinUntil([&] { return c.messages.size() == 7; }));
    std::string ids;
    for (const auto& m : c.messages)
        ids += m.id.toStdString();
    EXPECT_EQ(ids, "abcdefg");
    EXPECT_TRUE(c.closed.empty());
    EXPECT_TRUE(spinUntil([&] { return fake.log()["acks"].size() == 7; }));
}

TEST_F(RealtimePeer, FrameLengthLimits)
{
    // One length to try; closes says whether the link must end because of it.
    struct Case {
        const char* name;
        Json cmd;
        bool closes;
    };
    // The limit is inclusive: 1'048'576 bytes pass, one byte more ends the link, and so does a
    // length of zero.
    const std::vector<Case> cases = {
        {"1 MiB", {{"cmd", "send"}, {"sized_friend_event", 1'048'576}}, false},
        {"1 MiB + 1", {{"cmd", "fault"}, {"kind", "oversize"}}, true},
        {"zero", {{"cmd", "fault"}, {"kind", "zero_length"}}, true},
    };
    for (const auto& k : cases) {
        // Each case gets its own link, because a bad length ends the one it is sent on.
        Client c(fake.socketPort());
        c.link->start(tokenFor("u1"));
        ASSERT_TRUE(c.waitAuthenticated()) << k.name;
        fake.call(k.cmd);
        if (k.closes) {
            ASSERT_TRUE(spinUntil([&] { return !c.closed.empty(); })) << k.name;
            // Exactly one close, and not one that counts as refused authentication.
            EXPECT_EQ(c.closed, std::vector<bool>{false}) << k.name;
            EXPECT_EQ(c.friendEvents, 0) << k.name << ": nothing after a bad length is handled";
        } else {
            ASSERT_TRUE(spinUntil([&] { return c.friendEvents == 1; })) << k.name;
            EXPECT_TRUE(c.closed.empty());
        }
        c.link->close();
    }
    // A 1 MiB + 1 envelope built by protobuf itself closes the link too.
    Client c(fake.socketPort());
    c.link->start(tokenFor("u1"));
    ASSERT_TRUE(c.waitAuthenticated());
    fake.call({{"cmd", "send"}, {"sized_friend_event", 1'048'577}});
    ASSERT_TRUE(spinUntil([&] { return !c.closed.empty(); }));
    EXPECT_EQ(c.friendEvents, 0);
}

TEST_F(RealtimePeer, LastLengthDelimitedKindWinsAndTextsAreNeverRejected)
{
    Client c(fake.socketPort());
    c.link->start(tokenFor("u1"));
    ASSERT_TRUE(c.waitAuthenticated());
    // protobuf writes field 52 before field 54: the envelope is a sync result.
    fake.call({{"cmd", "send"},
               {"envelopes",
                {{{"live_message", {{"id", "x"}, {"conversation_id", "c"}}}, {"sync_result", {{"cursor", 77}}}},
                 {{"live_message",
                   {{"id", {{"hex", "6d31ff"}}}, {"conversation_id", "c"}, {"content", {{"hex", "68c328"}}}}}}}}});
    // Two envelopes were sent, but the first counts as a sync result, so its message x is never
    // published.
    ASSERT_TRUE(spinUntil([&] { return c.messages.size() == 1; }));
    // The byte ff can't occur in UTF-8, so "m1" is followed by one replacement character.
    EXPECT_EQ(c.messages[0].id, QStringLiteral("m1\uFFFD"));
    // The byte c3 needs a continuation byte, but 28 is "(". The c3 alone is replaced and the
    // bracket is kept.
    EXPECT_EQ(c.messages[0].content, QStringLiteral("h\uFFFD("));
    EXPECT_TRUE(spinUntil([&] { return fake.log()["acks"].size() == 1; }));
    // The ack carries the id as the client decoded it, with the replacement character in place of
    // the bad byte.
    EXPECT_EQ(fake.log()["acks"][0][1], "m1\uFFFD");
}

TEST_F(RealtimePeer, SyncPagesFollowHasMoreUpToThreeTimes)
{
    // At 50 messages a page, 230 of them would need five requests. The client stops after the
    // first and three more, which start at 0, 50, 100 and 150.
    for (int i = 1; i <= 230; ++i)
        fake.call({{"cmd", "push"}, {"message", {{"id", "s" + std::to_string(i)}, {"conversation_id", "c"}}}});
    Client c(fake.socketPort());
    c.link->start(tokenFor("u7"));
    ASSERT_TRUE(c.waitAuthenticated());
    ASSERT_TRUE(spinUntil([&] { return fake.log()["syncs"].size() == 4; }));
    // Gives an unwanted fifth request time to arrive before the log is compared.
    test::spinFor(100ms);
    const Json syncs = fake.log()["syncs"];
    EXPECT_EQ(syncs, Json::parse("[[1,0,50],[1,50,50],[1,100,50],[1,150,50]]")) << "no fifth request";
    // The first page only records where the account stands.
    EXPECT_EQ(c.resyncs, (std::vector<int>{50, 50, 50}));

    // A new link of the same account resumes from the stored cursor.
    c.link->close();
    // Four pages of 50 left the cursor at 200, where the second link goes on. The first number of
    // a sync entry rises with the link: 1 for all four requests above, 2 here.
    Client again(fake.socketPort());
    again.link->start(tokenFor("u7"));
    ASSERT_TRUE(again.waitAuthenticated());
    ASSERT_TRUE(spinUntil([&] { return fake.log()["syncs"].size() == 5; }));
    EXPECT_EQ(fake.log()["syncs"][4], Json::array({2, 200, 50}));
}

TEST_F(RealtimePeer, RefusedAndMissingAuthentication)
{
    fake.call({{"cmd", "fault"}, {"kind", "refuse_auth"}});
    Client refused(fake.socketPort());
    refused.link->start(tokenFor("u1"));
    ASSERT_TRUE(spinUntil([&] { return !refused.closed.empty(); }));
    EXPECT_EQ(refused.closed, std::vector<bool>{true});
    EXPECT_EQ(refused.authenticated, 0);

    fake.call({{"cmd", "config"}, {"answer_auth", false}});
    Client unanswered(fake.socketPort());
    unanswered.link->start(tokenFor("u1"));
    // The refused attempt was logged too, so the second entry shows that the new token has reached
    // the fake.
    ASSERT_TRUE(spinUntil([&] { return fake.log()["auths"].size() == 2; }));
    // The deadline for an answer lies between 11 s and 12 s on the fake clock: at 11 s the link
    // must still be open, one second later it must be closed.
    unanswered.clock.advance(11s);
    test::spinFor(50ms);
    EXPECT_TRUE(unanswered.closed.empty());
    unanswered.clock.advance(1s);
    // Checked without spinning, so the close has to be reported from within advance().
    EXPECT_EQ(unanswered.closed, std::vector<bool>{false});
}

TEST(RealtimeTls, UntrustedOrMisnamedCertificatesAreRejected)
{
    for (const char* cert : {"selfsigned", "wronghost"}) {
        test::RealtimeFakeService fake(cert);
        Client c(fake.socketPort());
        c.link->start(tokenFor("u1"));
        ASSERT_TRUE(spinUntil([&] { return !c.closed.empty(); })) << cert;
        // A failed TLS handshake is reported as an ordinary close, not as a refused token.
        EXPECT_EQ(c.closed, std::vector<bool>{false});
        EXPECT_EQ(fake.log()["auths"].size(), 0u) << cert << ": the token never left the client";
    }
}

TEST_F(RealtimePeer, AttachmentDownloadLookup)
{
    FakeTimeSource clock;
    // The slash in the id must be sent as %2F, or it would split the path into one more segment.
    fake.call({{"cmd", "attachment"},
               {"id", "a/1"},
               {"status", 200},
               {"body", R"({"download_url":"https://cdn.example/a1?sig=x"})"}});
    // The answer is held back for 30 s, far longer than the test waits; only the lookup's own time
    // limit on the fake clock can end it.
    fake.call({{"cmd", "attachment"},
               {"id", "slow"},
               {"status", 200},
               {"body", R"({"download_url":"late"})"},
               {"delay", 30}});
    // Valid JSON with status 200 but not an object, which must give an empty URL just as an
    // unknown id does.
    fake.call({{"cmd", "attachment"}, {"id", "odd"}, {"status", 200}, {"body", "[1]"}});

    EXPECT_EQ(test::await(fetchAttachmentDownloadUrl(clock, fake.origin(), "a/1", "tok")),
              "https://cdn.example/a1?sig=x");
    const Json first = fake.log()["downloads"][0];
    EXPECT_EQ(first, Json::array({"/v1/attachments/a%2F1/download", "Bearer tok"}));
    EXPECT_EQ(test::await(fetchAttachmentDownloadUrl(clock, fake.origin(), "missing", "tok")), "");
    EXPECT_EQ(test::await(fetchAttachmentDownloadUrl(clock, fake.origin(), "odd", "tok")), "");

    // Started without being awaited, because the clock has to move while the lookup is under way.
    auto slow = test::start(fetchAttachmentDownloadUrl(clock, fake.origin(), "slow", "tok"));
    // The fourth request, after a/1, missing and odd. Seeing it at the fake proves that the lookup
    // is running before the clock jumps.
    ASSERT_TRUE(spinUntil([&] { return fake.log()["downloads"].size() == 4; }));
    clock.advance(10s);
    EXPECT_EQ(slow.get(2s), "");

    // Ids that would be resolved as dot segments are looked up nowhere.
    for (const char* id : {".", ".."})
        EXPECT_EQ(test::await(fetchAttachmentDownloadUrl(clock, fake.origin(), id, "tok")), "") << id;
    EXPECT_EQ(fake.log()["downloads"].size(), 4u) << fake.log()["downloads"].dump();
}

} // namespace
} // namespace nalvo
