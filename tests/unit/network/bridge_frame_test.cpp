/*
 * Sends legacy-style and service-style requests through an HTTP client wired to a NalvoBridge and
 * checks what reaches the service, what is answered on the spot and what is refused once the
 * session has moved on. Two scripted transports split the traffic: requests leaving the client
 * land in `sent`, requests the bridge issues itself land in `rawSent`. A test sets the replies,
 * starts the call as a running task and lets drive() turn the event loop and the fake clock until
 * it ends. Caches and session generation carry over between calls in one test, so the order of
 * calls decides the outcome.
 */
#include "core/network/nalvo_bridge.h"
#include "support/values.h"
#include "support/bridge_test_access.h"

#include "support/coro.h"

#include <gtest/gtest.h>

using namespace nalvo;
using namespace std::chrono_literals;

namespace {

using test::answer;

// A client whose only interceptor is the bridge, over a scripted service; the bridge's own
// client is scripted too.
struct BridgeFixture : ::testing::Test {
    // Declared first because the bridge is handed this clock's address: members are built from top
    // to bottom and destroyed in reverse.
    FakeTimeSource time;
    std::shared_ptr<NalvoBridge> bridge =
        std::make_shared<NalvoBridge>([] { return std::optional<QString>("Bearer t"); }, QStringLiteral("dev-1"),
                                      []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; },
                                      BridgeSettings{QUrl("https://service.test"), &time});
    http::Client client{http::BaseOptions{QUrl("https://service.test")}, time};

    // Holds the request objects themselves, not copies, so marks the bridge puts on a request
    // after its answer show up here too.
    std::vector<std::shared_ptr<http::Request>> sent;
    std::vector<std::shared_ptr<http::Request>> rawSent;
    // Snapshot of the shaped mark at the moment of sending. `sent` can't tell this afterwards,
    // since shaping the answer sets the mark on the same shared object.
    std::vector<bool> shapedMarkWhenSent;
    // Fake time an answer is held back; it passes only when a test advances `time`. Zero answers
    // without waiting.
    std::chrono::milliseconds delay = 0ms;
    std::function<http::Response(const http::Request&)> reply = [](const http::Request&) {
        return answer(200, Json{{"served", true}});
    };
    std::function<http::Response(const http::Request&)> rawReply = [](const http::Request&) {
        return answer(200, Json{{"items", Json::array()}});
    };

    void SetUp() override
    {
        client.interceptors() = {bridge};
        client.setTransport([this](std::shared_ptr<http::Request> r) -> QCoro::Task<http::Response> {
            sent.push_back(r);
            // Recorded before any wait, so a test can spin until the request is out and then act
            // while its answer is still pending.
            shapedMarkWhenSent.push_back(r->extras.contains(kResponseShapedExtra));
            if (delay.count() > 0)
                co_await sleepFor(time, delay);
            co_return reply(*r);
        });
        bridge->setTransport([this](std::shared_ptr<http::Request> r) -> QCoro::Task<http::Response> {
            rawSent.push_back(r);
            co_return rawReply(*r);
        });
    }

    // Builds a request as the app's older callers would. The bearer is set by hand because no
    // other interceptor is there to add one; a null body leaves the request's body as newRequest()
    // made it.
    http::Request legacy(QByteArray method, QString path, Json body = nullptr)
    {
        http::Request r = client.newRequest(std::move(method), std::move(path));
        if (!body.is_null())
            r.body = std::move(body);
        r.headers.set("Authorization", QByteArray("Bearer t"));
        return r;
    }

    // Alternates real event loop turns with 10 ms steps of the fake clock, up to 100 rounds, so at
    // most 1 s of fake time passes. A scripted delay of 50 ms is over after five rounds; one
    // beyond 1 s would not finish here.
    template <typename T>
    T drive(test::Running<T>& running)
    {
        for (int i = 0; i < 100 && !running.done(); ++i) {
            test::spinFor(1ms);
            time.advance(10ms);
        }
        return running.get();
    }

    // Rethrows the stored exception to look at its type. A foreign exception becomes a test
    // failure here instead of escaping from the helper.
    static void expectAccountSwitched(std::exception_ptr e)
    {
        try {
            std::rethrow_exception(e);
        } catch (const http::Error& err) {
            EXPECT_EQ(err.kind(), http::ErrorKind::cancel);
            EXPECT_EQ(err.message().toStdString(), "账号已切换，请重新操作");
        } catch (...) {
            ADD_FAILURE() << "not an HTTP client failure";
        }
    }
};

} // namespace

TEST_F(BridgeFixture, ServicePathsPassThroughBothWaysUntouched)
{
    const Json body = Json{{"platform", "windows"}, {"n", 3.0}};
    reply = [](const http::Request&) { return answer(200, Json{{"ok", 1}, {"x", 2.5}}); };
    auto r = test::start(client.post("/v1/me/presence", body));
    const auto resp = drive(r);
    // Compared as text, so the integer 1 and the fraction 2.5 must come back in the same form and
    // key order.
    EXPECT_EQ(resp.data.dump(), R"({"ok":1,"x":2.5})");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]->path, "/v1/me/presence");
    EXPECT_EQ(*http::jsonBody(sent[0]->body), body);
    // No kind header and no session stamp: a path that already belongs to the service is not
    // marked for reshaping or for a generation check.
    EXPECT_FALSE(sent[0]->headers.contains(kKindHeader));
    EXPECT_FALSE(sent[0]->extras.contains(kSessionGenerationExtra));
}

// The refusal is an ordinary 200 answer with success false, not an exception, so callers handle it
// like any other envelope. The path and method are unknown to the bridge, and the transport is
// never reached.
TEST_F(BridgeFixture, UnknownLegacyRequestsAreAnsweredLocally)
{
    for (const auto& [method, path] : std::vector<std::pair<QByteArray, QString>>{
             {"POST", "/api/messages/delete-for-me"}, {"GET", "/api/anything"}, {"DELETE", "/api/messages/clear"}}) {
        auto r = test::start(client.fetch(legacy(method, path, Json{{"a", 1}})));
        const auto resp = drive(r);
        EXPECT_EQ(resp.statusCode, 200);
        EXPECT_EQ(resp.data, (Json{{"success", false}, {"message", "当前电脑端暂不支持此操作"}, {"data", nullptr}}))
            << path.toStdString();
    }
    EXPECT_TRUE(sent.empty());
}

TEST_F(BridgeFixture, ExpectedGenerationIsCheckedBeforeTheRequestLeaves)
{
    http::Request req = client.newRequest("POST", "/v1/me/presence");
    // A fresh bridge is at generation 0, so this matches at first. The reset below moves the
    // bridge to 1 and makes the same request stale.
    req.extras[kExpectedSessionGenerationExtra] = 0;
    auto ok = test::start(client.fetch(req));
    drive(ok);
    EXPECT_EQ(sent.size(), 1u);

    bridge->resetSession();
    auto stale = test::start(client.fetch(req));
    // The clock needs no steps here: the refusal happens before the transport, so turning the loop
    // is enough. The unchanged count of sent requests proves it.
    for (int i = 0; i < 10 && !stale.done(); ++i)
        test::spinFor(1ms);
    ASSERT_TRUE(stale.failed());
    expectAccountSwitched(stale.error());
    EXPECT_EQ(sent.size(), 1u);
}

TEST_F(BridgeFixture, AnAnswerThatArrivesAfterResetSessionIsRejected)
{
    // With a sequence already known, the read marker needs no lookup of its own and goes straight
    // to the client's transport.
    NalvoBridgeTestAccess::_noteSequence(*bridge, "c1", 4);
    delay = 50ms;
    auto r = test::start(client.fetch(legacy("POST", "/api/messages/conversations/c1/read", Json::object())));
    // Spinning doesn't advance the fake clock, so the answer stays held for its 50 ms and the
    // reset below lands while the request is in flight.
    ASSERT_TRUE(test::spinUntil([&] { return sent.size() == 1; }));
    EXPECT_EQ(sent[0]->extras[kSessionGenerationExtra], 0);
    bridge->resetSession();
    for (int i = 0; i < 100 && !r.done(); ++i) {
        test::spinFor(1ms);
        time.advance(10ms);
    }
    ASSERT_TRUE(r.failed());
    expectAccountSwitched(r.error());
}

TEST_F(BridgeFixture, AReissuedTranslatedRequestIsJudgedByItsFirstStamp)
{
    NalvoBridgeTestAccess::_noteSequence(*bridge, "c1", 4);
    auto first = test::start(client.fetch(legacy("POST", "/api/messages/conversations/c1/read", Json::object())));
    const http::Response resp = drive(first);
    ASSERT_EQ(sent.size(), 1u);
    // The response hands back the request that was sent, now carrying the shaped mark; copying it
    // below also copies that mark and the stamp of generation 0.
    EXPECT_EQ(resp.request->extras[kResponseShapedExtra], true);

    // Issued again (as after a token refresh): not translated twice, shaped again.
    http::Request again = *resp.request;
    auto second = test::start(client.fetch(again));
    drive(second);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1]->path, "/v1/conversations/c1/read");
    // The copied mark was cleared before sending. Left in place, it would make the new, raw answer
    // look as if it had been shaped already.
    EXPECT_FALSE(shapedMarkWhenSent[1]);
    EXPECT_EQ(sent[1]->extras[kResponseShapedExtra], true);

    // The copy still bears generation 0 while the bridge is now at 1. Were it stamped afresh on
    // each issue, a request of the old session would slip into the new one.
    bridge->resetSession();
    auto stale = test::start(client.fetch(again));
    for (int i = 0; i < 10 && !stale.done(); ++i)
        test::spinFor(1ms);
    ASSERT_TRUE(stale.failed());
    expectAccountSwitched(stale.error());
    EXPECT_EQ(sent.size(), 2u);
}

TEST_F(BridgeFixture, ReadMarkerSendsTheHighestSequenceSeen)
{
    // One read request: the value the caller passes, the value that must go out, and the value the
    // bridge must remember afterwards.
    struct Case {
        Json through;
        std::int64_t sent;
        std::int64_t remembered;
    };
    NalvoBridgeTestAccess::_noteSequence(*bridge, "c1", 12);
    // The rows share one bridge, so their order matters. Starting from 12, a 7 is raised to 12;
    // the text "20" lifts the mark to 20; a missing value and -5 then both send the remembered 20.
    for (const Case& c : {Case{7, 12, 12}, Case{"20", 20, 20}, Case{Json(), 20, 20}, Case{-5, 20, 20}}) {
        Json body = Json::object();
        // A null row leaves the key out altogether instead of sending a null.
        if (!c.through.is_null())
            body["throughSequence"] = c.through;
        auto r = test::start(client.fetch(legacy("PUT", "/api/messages/conversations/c1/read", body)));
        drive(r);
        ASSERT_FALSE(sent.empty());
        // The legacy call is a PUT, but the service is always asked with POST.
        EXPECT_EQ(sent.back()->method, "POST");
        EXPECT_EQ(sent.back()->path, "/v1/conversations/c1/read");
        EXPECT_EQ(*http::jsonBody(sent.back()->body), (Json{{"through_sequence", c.sent}})) << c.through.dump();
        EXPECT_EQ(sent.back()->headers.text(kKindHeader), QStringLiteral("empty"));
        EXPECT_EQ((*NalvoBridgeTestAccess::caches(*bridge).latestSequences)["c1"], c.remembered);
    }
    EXPECT_TRUE(rawSent.empty());
}

TEST_F(BridgeFixture, ReadMarkerOfAnIdThatNeedsEncodingUsesTheSequenceSeenForTheRawId)
{
    // The mappers note sequences under the raw id; the path carries it encoded.
    NalvoBridgeTestAccess::_noteSequence(*bridge, "c:1 x", 30);
    auto r = test::start(
        client.fetch(legacy("POST", "/api/messages/conversations/c%3A1%20x/read", Json{{"throughSequence", 3}})));
    drive(r);
    ASSERT_EQ(sent.size(), 1u);
    // The path keeps its encoded id while the lookup decodes it: c%3A1%20x finds the 30 noted for
    // "c:1 x", which beats the caller's 3.
    EXPECT_EQ(sent[0]->path, "/v1/conversations/c%3A1%20x/read");
    EXPECT_EQ(*http::jsonBody(sent[0]->body), (Json{{"through_sequence", 30}}));
    // An entry under the encoded id would give one conversation two separate counters.
    EXPECT_EQ(NalvoBridgeTestAccess::caches(*bridge).latestSequences->count("c%3A1%20x"), 0u);
}

TEST_F(BridgeFixture, ReadMarkerLooksUpTheLatestSequenceOnlyWhenNoneIsKnown)
{
    // The highest usable sequence wins: the text "9" reads as 9, 11.7 is cut to 11, and the string
    // entry and the null count for nothing, so 11 is sent.
    rawReply = [](const http::Request&) {
        return answer(200,
                      Json{{"items",
                            Json::array({Json{{"server_sequence", "9"}}, Json{{"sequence_no", 11.7}}, Json("junk"),
                                         Json{{"server_sequence", nullptr}}})}});
    };
    // An id the caller encoded stays exactly one segment on the way to the service.
    auto r = test::start(client.fetch(legacy("POST", "/api/messages/conversations/a%2Fb/read", Json::object())));
    drive(r);
    ASSERT_EQ(rawSent.size(), 1u);
    // Compared in encoded form, because a decoded a/b would read as two path segments.
    EXPECT_EQ(rawSent[0]->encodedPath(), "/v1/conversations/a%2Fb/messages");
    EXPECT_EQ(rawSent[0]->queryItems(), (std::vector<std::pair<QString, QString>>{{"limit", "1"}}));
    EXPECT_EQ(rawSent[0]->headers.text("Authorization"), QStringLiteral("Bearer t"));
    EXPECT_FALSE(rawSent[0]->headers.contains("x-device-id"));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]->encodedPath(), "/v1/conversations/a%2Fb/read");
    EXPECT_EQ(*http::jsonBody(sent[0]->body), (Json{{"through_sequence", 11}}));

    // Known now: no second lookup.
    auto again = test::start(client.fetch(legacy("POST", "/api/messages/conversations/a%2Fb/read", Json::object())));
    // The 11 found by the first call was remembered, so the lookup count stays at one.
    drive(again);
    EXPECT_EQ(rawSent.size(), 1u);
}

TEST_F(BridgeFixture, ReadMarkerWithNothingToMarkSucceedsLocally)
{
    // An empty list, an error status, a body that is no map, a failed connection and a server
    // error all end the same way: no sequence is found and the caller gets a local success.
    const std::vector<std::function<http::Response(const http::Request&)>> lookups = {
        [](const http::Request&) {
            return answer(200, Json{{"items", Json::array()}});
        },
        [](const http::Request&) {
            return answer(404, Json{{"message", "no such conversation"}});
        },
        [](const http::Request&) { return answer(200, Json("not json")); },
        [](const http::Request&) -> http::Response {
            throw http::Error(http::ErrorKind::connectionError, nullptr, "refused");
        },
        [](const http::Request&) { return answer(503, Json::object()); },
    };
    for (std::size_t i = 0; i < lookups.size(); ++i) {
        rawReply = lookups[i];
        auto r = test::start(client.fetch(legacy("POST", "/api/messages/conversations/c9/read", Json::object())));
        const auto resp = drive(r);
        EXPECT_EQ(resp.data, (Json{{"success", true}, {"data", Json::object()}})) << i;
    }
    EXPECT_TRUE(sent.empty());
    // One lookup per call for the same conversation: coming back empty-handed is not remembered,
    // so the next read asks again.
    EXPECT_EQ(rawSent.size(), lookups.size());
}

TEST_F(BridgeFixture, ResetSessionEmptiesEveryCache)
{
    // Puts something into every cache first; the empty checks below would otherwise pass without
    // the reset doing anything.
    NalvoBridgeTestAccess::caches(*bridge).conversationIdByKey[NalvoBridgeTestAccess::_conversationKey(true, "g1")] =
        "c1";
    NalvoBridgeTestAccess::caches(*bridge).conversationIdByMessageId["m1"] = "c1";
    NalvoBridgeTestAccess::caches(*bridge).messageSequences["c1"]["m1"] = 3;
    NalvoBridgeTestAccess::_noteSequence(*bridge, "c1", 3);
    NalvoBridgeTestAccess::caches(*bridge).userById["u1"] = Json{{"id", "u1"}};
    NalvoBridgeTestAccess::caches(*bridge).qrPayloadByPoll["p"] = "qr";
    NalvoBridgeTestAccess::caches(*bridge).scanAuthByPoll["p"] = Json::object();
    NalvoBridgeTestAccess::caches(*bridge).smsChallengeByPoll["p"] = "s";
    NalvoBridgeTestAccess::caches(*bridge).loginSmsChallengeByPhone["+86"] = "c";
    NalvoBridgeTestAccess::caches(*bridge).downloadUrls["a1"] = {"https://x", time.now()};
    NalvoBridgeTestAccess::caches(*bridge).blockedIdSet.insert("u9");
    NalvoBridgeTestAccess::caches(*bridge).blockedFetchedAt = time.now();
    EXPECT_EQ(NalvoBridgeTestAccess::_conversationKey(true, "g1"), "group:g1");
    EXPECT_EQ(NalvoBridgeTestAccess::_conversationKey(false, "u1"), "private:u1");

    bridge->resetSession();
    // A second reset on empty caches must still count, which takes the generation from 0 to 2.
    bridge->resetSession();
    EXPECT_EQ(bridge->sessionGeneration(), 2);
    EXPECT_TRUE(NalvoBridgeTestAccess::caches(*bridge).conversationIdByKey.empty());
    EXPECT_TRUE(NalvoBridgeTestAccess::caches(*bridge).conversationIdByMessageId.empty());
    EXPECT_TRUE(NalvoBridgeTestAccess::caches(*bridge).messageSequences.empty());
    EXPECT_TRUE(NalvoBridgeTestAccess::caches(*bridge).latestSequences->empty());
    EXPECT_TRUE(NalvoBridgeTestAccess::caches(*bridge).userById.empty());
    EXPECT_TRUE(NalvoBridgeTestAccess::caches(*bridge).qrPayloadByPoll.empty());
    EXPECT_TRUE(NalvoBridgeTestAccess::caches(*bridge).scanAuthByPoll.empty());
    EXPECT_TRUE(NalvoBridgeTestAccess::caches(*bridge).smsChallengeByPoll.empty());
    EXPECT_TRUE(NalvoBridgeTestAccess::caches(*bridge).loginSmsChallengeByPhone.empty());
    EXPECT_TRUE(NalvoBridgeTestAccess::caches(*bridge).downloadUrls.empty());
    EXPECT_TRUE(NalvoBridgeTestAccess::caches(*bridge).blockedIdSet.empty());
    // The fetch time has to go along with the set. If it stayed, the new session would take its
    // empty set for a fresh one.
    EXPECT_FALSE(NalvoBridgeTestAccess::caches(*bridge).blockedFetchedAt);
}

TEST(BridgeHelpers, SequenceOfAndBodyMap)
{
    struct Case {
        Json value;
        std::int64_t expected;
    };
    // Fractions are cut toward zero, so 12.9 gives 12 and -3.5 gives -3. Numeric text is read;
    // other text, null, booleans and arrays give 0, which stands for no sequence.
    for (const Case& c : {Case{12, 12}, Case{12.9, 12}, Case{-3.5, -3}, Case{"34", 34}, Case{"x", 0}, Case{Json(), 0},
                          Case{true, 0}, Case{Json::array({1}), 0}})
        EXPECT_EQ(NalvoBridgeTestAccess::_sequenceOf(c.value), c.expected) << c.value.dump();

    // A JSON object comes through as it is; a list, a multipart form and an absent body all read
    // as an empty map, so callers can look up keys without checking the type.
    EXPECT_EQ(NalvoBridgeTestAccess::_bodyMap(http::Body{Json{{"a", 1}}}), (Json{{"a", 1}}));
    EXPECT_EQ(NalvoBridgeTestAccess::_bodyMap(http::Body{Json::array({1})}), Json::object());
    EXPECT_EQ(NalvoBridgeTestAccess::_bodyMap(http::Body{std::make_shared<http::MultipartForm>()}), Json::object());
    EXPECT_EQ(NalvoBridgeTestAccess::_bodyMap(http::Body{}), Json::object());
}
