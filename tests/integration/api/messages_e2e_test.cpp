// The message API through the whole chain (facade, auth interceptor, bridge) against the fake
// service over TLS on loopback: what the service saw and what the caller got.

#include "data/api/message_api.h"

#include "integration/network/bridge_fake_service.h"

#include "support/values.h"

#include <QBuffer>
#include <QImage>

using namespace nalvo;
using namespace std::chrono_literals;

namespace {

using test::s;

// seq serves as the server sequence and as the last digit of the seconds, so it must stay between
// 0 and 9: 3 gives 03:04:03Z, while 10 would give the malformed 03:04:010Z. The client id is the
// message id behind a "k", such as km1.
Json storedMessage(const char* id, const char* sender, const char* content, int seq)
{
    return Json{{"id", id},
                {"conversation_id", "c-u1-u2"},
                {"sender_id", sender},
                {"content_type", "text"},
                {"content", content},
                {"client_message_id", std::string("k") + id},
                {"server_sequence", seq},
                {"created_at", "2026-01-02T03:04:0" + std::to_string(seq) + "Z"}};
}

class MessagesE2E : public test::BridgeService {
protected:
    std::unique_ptr<DioClient> client = facade();
    // Time moves only when a test calls advance, so a retry waits for the test and not for the
    // real clock. Declared above api, which is built from it.
    FakeTimeSource time;
    MessageApi api{*client, time};

    void SetUp() override
    {
        // The base fixture goes first, before the state is set and the first request is made.
        BridgeService::SetUp();
        // Three messages in the private chat of u1 and u2. Only m2 comes from u1, the account the
        // tests read as, so it is the one that counts as its own.
        setState(Json{{"messages",
                       Json{{"c-u1-u2",
                             Json::array({storedMessage("m1", "u2", "one", 1), storedMessage("m2", "u1", "two", 2),
                                          storedMessage("m3", "u2", "three", 3)})}}}});
        // The bridge learns the chats' conversation ids from the list.
        const auto list = test::await(api.conversations());
        ASSERT_GE(list.size(), 2u);
    }

    static Json sent(const Json& entry) { return entry["json"]; }
};

} // namespace

TEST_F(MessagesE2E, ConversationsListTheService)
{
    const auto list = test::await(api.conversations());
    std::vector<std::string> targets;
    for (const auto& c : list)
        targets.push_back(s(c.targetId) + (c.isGroup ? "/group" : "/private"));
    EXPECT_EQ(targets, (std::vector<std::string>{"u2/private", "g1/group"}));
    const auto calls = logged("/v1/conversations");
    // Not an exact count, because SetUp has already asked for the list once; the last entry is the
    // call of this test.
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back()["args"]["limit"], Json::array({"100"}));
}

TEST_F(MessagesE2E, HistoryNewestPageThenOlderBeforeTheOldestSeen)
{
    // The braces hold, in order, the etag of an earlier answer, the message to page back from, and
    // the page size. With the first two empty this asks for the newest page.
    const HistoryResult newest =
        test::await(api.historyCached("u2", QStringLiteral("u1"), false, {std::nullopt, std::nullopt, 2}));
    auto calls = logged("/v1/conversations/c-u1-u2/messages");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["args"], (Json{{"limit", {"2"}}}));
    ASSERT_TRUE(newest.messages);
    // Collected in a set, so the test does not depend on the order of messages within a page.
    std::set<std::string> ids;
    for (const auto& m : *newest.messages)
        ids.insert(s(m.id));
    EXPECT_EQ(ids, (std::set<std::string>{"m2", "m3"}));
    EXPECT_EQ(newest.hasMore, true);
    for (const auto& m : *newest.messages)
        EXPECT_EQ(m.isMine, m.id == QLatin1String("m2")) << s(m.id);

    const HistoryResult older =
        test::await(api.historyCached("u2", QStringLiteral("u1"), false, {std::nullopt, "m2", 2}));
    calls = logged("/v1/conversations/c-u1-u2/messages");
    ASSERT_EQ(calls.size(), 2u);
    // The caller names the message m2, but the service is asked by sequence. m2 has sequence 2, so
    // the page holds what lies below it, which is m1 alone.
    EXPECT_EQ(calls[1]["args"], (Json{{"limit", {"2"}}, {"before_sequence", {"2"}}}));
    ASSERT_TRUE(older.messages);
    ASSERT_EQ(older.messages->size(), 1u);
    EXPECT_EQ(s(older.messages->front().id), "m1");
    EXPECT_EQ(s(older.messages->front().content), "one");
    EXPECT_EQ(older.hasMore, false);
}

TEST_F(MessagesE2E, HistoryNotModifiedAnswersWithTheSentEtag)
{
    script(Json::array(
        {Json{{"method", "GET"},
              {"path", "/v1/conversations/c-u1-u2/messages"},
              {"times", 0},
              {"etag", "\"v7\""},
              {"status", 200},
              {"json", Json{{"items", Json::array({storedMessage("m3", "u2", "three", 3)})}, {"has_more", false}}}}}));
    const HistoryResult first = test::await(api.historyCached("u2", QStringLiteral("u1"), false));
    EXPECT_EQ(first.etag, QStringLiteral("\"v7\""));
    ASSERT_TRUE(first.messages);
    EXPECT_EQ(first.messages->size(), 1u);

    // Hands back the etag of the first answer, as a caller with a stored copy of the page would.
    const HistoryResult again = test::await(api.historyCached("u2", QStringLiteral("u1"), false, {first.etag}));
    const auto calls = logged("/v1/conversations/c-u1-u2/messages");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_FALSE(calls[0]["headers"].contains("if-none-match"));
    // The etag goes out under two header names with the same value, and the first read must carry
    // neither.
    EXPECT_EQ(calls[1]["headers"]["if-none-match"], "\"v7\"");
    EXPECT_EQ(calls[1]["headers"]["x-if-none-match"], "\"v7\"");
    // No list at all, as opposed to an empty one: the caller keeps the messages it has, and the
    // etag stays valid for the next read.
    EXPECT_FALSE(again.messages);
    EXPECT_EQ(again.etag, QStringLiteral("\"v7\""));
}

// Two scripted 503 answers make the send go out three times. The test moves the clock itself, 1
// second before the second attempt and 2 seconds before the third.
TEST_F(MessagesE2E, SendIsRetriedAfterTwoServerFailuresWithOneClientId)
{
    script(Json::array({Json{{"method", "POST"},
                             {"path", "/v1/conversations/c-u1-u2/messages"},
                             {"times", 2},
                             {"status", 503},
                             {"json", Json{{"message", "busy"}}}}}));
    // Started and not awaited, because the send cannot finish until this thread has advanced the
    // clock.
    auto running =
        test::start(api.send("你好", QStringLiteral("u1"), false, "u2", {.replyToId = QStringLiteral("m3")}));
    // Waits for both the nth POST in the log and a pending timer. The log entry alone is too
    // early: the client may not have its answer yet, and an advance before the timer exists would
    // not wake it.
    auto postsSeen = [&](std::size_t n) {
        return test::spinUntil(
            [&] { return time.pending() == 1 && logged("/v1/conversations/c-u1-u2/messages").size() == n; });
    };
    ASSERT_TRUE(postsSeen(1));
    time.advance(1s);
    ASSERT_TRUE(postsSeen(2));
    time.advance(2s);
    const auto message = running.get(30s);

    const auto posts = logged("/v1/conversations/c-u1-u2/messages");
    ASSERT_EQ(posts.size(), 3u);
    const Json body = sent(posts[0]);
    EXPECT_EQ(body["content_type"], "text");
    EXPECT_EQ(body["content"], "你好");
    EXPECT_EQ(body["reply_to_message_id"], "m3");
    EXPECT_TRUE(body["client_message_id"].get<std::string>().starts_with("c"));
    // Each attempt must repeat the id of the first one, which marks them as one message; a fresh
    // id per attempt would fail here.
    for (const auto& p : posts)
        EXPECT_EQ(sent(p)["client_message_id"], body["client_message_id"]);
    ASSERT_TRUE(message);
    EXPECT_EQ(s(message->content), "你好");
    EXPECT_TRUE(message->isMine);
    EXPECT_EQ(message->clientMessageId, QString::fromStdString(body["client_message_id"].get<std::string>()));
}

// Switches the account while the send sits between two attempts, so the check has to happen when
// the wait is over, before the request is repeated.
TEST_F(MessagesE2E, SendAfterAnAccountSwitchIsRefusedWithoutSendingAgain)
{
    script(Json::array({Json{{"method", "POST"},
                             {"path", "/v1/conversations/c-u1-u2/messages"},
                             {"status", 502},
                             {"json", Json::object()}}}));
    auto running = test::start(api.send("x", QStringLiteral("u1"), false, "u2"));
    // The first attempt has failed and its retry is waiting; only from this point does the switch
    // fall into the pause.
    ASSERT_TRUE(test::spinUntil([&] { return time.pending() == 1; }));
    client->resetSession();
    time.advance(1s);
    try {
        running.get(30s);
        // FAIL returns from the test and does not throw by default, so the handler below sees only
        // what get raised.
        FAIL() << "sent after the switch";
    } catch (const ApiException& e) {
        EXPECT_EQ(s(e.message()), "账号已切换，请重新发送");
        EXPECT_TRUE(e.cancelled());
    }
    EXPECT_EQ(logged("/v1/conversations/c-u1-u2/messages").size(), 1u);
}

TEST_F(MessagesE2E, ASwitchWhileTheSendIsOnTheWireCancelsItWithoutARetry)
{
    // The delay holds the answer back for 400 ms, which leaves time to reset the session while the
    // request is still open.
    script(Json::array({Json{{"method", "POST"}, {"path", "/v1/conversations/c-u1-u2/messages"}, {"delay_ms", 400}}}));
    auto running = test::start(api.send("x", QStringLiteral("u1"), false, "u2"));
    // The log entry proves that the request has arrived, so the reset below hits a call on the
    // wire and not one still queued.
    ASSERT_TRUE(test::spinUntil([&] { return logged("/v1/conversations/c-u1-u2/messages").size() == 1; }));
    client->resetSession();
    try {
        running.get(30s);
        FAIL() << "the answer of the previous account was taken";
    } catch (const ApiException& e) {
        EXPECT_EQ(s(e.message()), "请求已取消");
        EXPECT_TRUE(e.cancelled());
    }
    // No timer is left, so the cancellation was not taken for a failure worth retrying.
    EXPECT_EQ(time.pending(), 0u);
    EXPECT_EQ(logged("/v1/conversations/c-u1-u2/messages").size(), 1u);
}

TEST_F(MessagesE2E, UploadsAnImageAndAFile)
{
    QImage image(8, 6, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");

    qint64 lastDone = 0, lastTotal = 0;
    // The callback writes to locals by reference, which holds because await returns only after the
    // upload has finished.
    const QString imageRef = test::await(api.upload(png, "red.png", "image/png", [&](qint64 d, qint64 t) {
        lastDone = d;
        lastTotal = t;
    }));
    EXPECT_TRUE(imageRef.startsWith(QLatin1String("nalvo-attachment:image:"))) << s(imageRef);

    const QByteArray pdf("%PDF-1.4 not much of a document");
    const QString fileRef = test::await(api.upload(pdf, "说明.pdf", "application/pdf"));
    EXPECT_TRUE(fileRef.startsWith(QLatin1String("nalvo-attachment:file:"))) << s(fileRef);

    const auto inits = logged("/v1/attachments/init");
    ASSERT_EQ(inits.size(), 2u);
    EXPECT_EQ(sent(inits[0])["media_type"], "image/png");
    EXPECT_EQ(sent(inits[1])["media_type"], "application/pdf");
    EXPECT_EQ(sent(inits[1])["file_name"], "说明.pdf");
    // The size is sent as decimal text, not as a number.
    EXPECT_EQ(sent(inits[1])["byte_size"], std::to_string(pdf.size()));
    const Json puts = state()["storage_puts"];
    ASSERT_EQ(puts.size(), 2u);
    for (const auto& p : puts) {
        EXPECT_TRUE(p["accepted"].get<bool>()) << p.dump();
        // The upload to storage must not carry the account's authorization header.
        EXPECT_FALSE(p["authorization"].get<bool>()) << p.dump();
    }
    // Without this check the next one would also pass if the callback never ran, as both values
    // start at 0.
    EXPECT_GT(lastTotal, 0);
    EXPECT_EQ(lastDone, lastTotal);

    // The reference sends as an attachment of the chat.
    test::await(
        api.send("", QStringLiteral("u1"), false, "u2", {.mediaUrl = imageRef, .type = QStringLiteral("image")}));
    const Json body = sent(logged("/v1/conversations/c-u1-u2/messages").back());
    EXPECT_EQ(body["content_type"], "image");
    // Section 2 is everything after the second colon, so nalvo-attachment:image:ID gives the bare
    // ID that the service expects.
    EXPECT_EQ(body["attachment_ids"], Json::array({s(imageRef.section(QLatin1Char(':'), 2))}));
}

TEST_F(MessagesE2E, ReadMarkerRecallAndTheLocallyRefusedCalls)
{
    test::await(api.markConversationRead("c-u1-u2", 2));
    const auto reads = logged("/v1/conversations/c-u1-u2/read");
    ASSERT_EQ(reads.size(), 1u);
    // Read through the newest message the list showed, not only through the one passed.
    EXPECT_EQ(sent(reads[0]), (Json{{"through_sequence", 3}}));

    // Recall needs the message's conversation, which the history read taught the bridge.
    test::await(api.historyCached("u2", QStringLiteral("u1"), false));
    // Has to follow the history read above. An id the session has not met is refused, as the
    // never-seen case below shows.
    test::await(api.revoke("m2"));
    const auto recalls = logged("/v1/conversations/c-u1-u2/messages/m2");
    ASSERT_EQ(recalls.size(), 1u);
    EXPECT_EQ(recalls[0]["method"], "DELETE");
    EXPECT_EQ(s(failureOf(api.revoke("never-seen")).message()), "这条消息还不能撤回");

    const auto before = logged().size();
    EXPECT_EQ(s(failureOf(api.deleteForMe(false, {"m1"}, "u2")).message()), "当前电脑端暂不支持此操作");
    EXPECT_EQ(s(failureOf(api.clear("u2", false)).message()), "当前电脑端暂不支持此操作");
    // With no ids there is nothing to delete, so the call succeeds quietly, while the same call
    // with an id is refused above.
    test::await(api.deleteForMe(false, {}, "u2"));
    EXPECT_EQ(logged().size(), before);
}
