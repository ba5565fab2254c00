/*
 * Drives the message API over a stubbed transport and checks both the requests it builds and the
 * results it reads back. A test queues answers in stub.script, makes a call on api, then looks at
 * stub.last() or at the whole of stub.seen. Waits between send attempts run on the fake clock, so
 * a retry happens only once a test advances time. Calls that must be watched midway are begun with
 * test::start and stepped; the others are awaited in place. Where a call is expected to send
 * nothing, the test checks stub.seen rather than the result alone.
 */
#include "data/api/api_support.h"
#include "data/api/message_api.h"

#include "support/values.h"
#include "support/coro.h"
#include "unit/api/legacy_stub.h"

#include <gtest/gtest.h>

#include <set>

using namespace nalvo;
using namespace std::chrono_literals;

namespace {

using test::s;

using Query = std::vector<std::pair<QString, QString>>;

// Members are initialised in the order they are declared, and api is built from f.client and time,
// so those two must stay above it. stub is only a shorter name for the object f points to. Each
// test gets a new fixture, so scripts, seen requests and the clock do not carry over from one test
// to the next.
struct MessageApiTest : ::testing::Test {
    test::StubbedFacade f;
    FakeTimeSource time;
    MessageApi api{f.client, time};
    test::LegacyStub& stub = *f.stub;
};

} // namespace

TEST_F(MessageApiTest, HistoryQueryAndPage)
{
    stub.script.push_back(test::ok(Json{{"items",
                                         Json::array({Json{{"id", "m1"}, {"senderId", "u1"}, {"content", "hi"}},
                                                      Json{{"id", "m2"}, {"senderId", "u2"}}})},
                                        {"has_more", true}}));
    // The quotes belong to the etag itself. The value must come back with them, since it is later
    // sent as If-None-Match just as it was received.
    stub.script.back().etag = "\"e1\"";
    // The second argument is the reader's own id, against which senderId is compared to fill
    // isMine: m1 from u1 is mine, m2 from u2 is not. The braces hold the known etag, the last
    // message id and the limit.
    const HistoryResult page =
        test::await(api.historyCached("u2", QStringLiteral("u1"), false, {std::nullopt, "", 30}));
    const auto& r = stub.last();
    EXPECT_EQ(r.encodedPath(), QStringLiteral("/api/messages"));
    // Query is a vector of pairs, so the order of the items is checked too. The empty last id adds
    // no lastId item.
    EXPECT_EQ(r.queryItems(), (Query{{"targetId", "u2"}, {"chatType", "private"}, {"limit", "30"}}));
    // No etag was passed in, so the request must not be conditional; there would be no held page
    // for a 304 to refer to.
    EXPECT_FALSE(r.headers.contains("If-None-Match"));
    ASSERT_TRUE(page.messages);
    ASSERT_EQ(page.messages->size(), 2u);
    EXPECT_EQ(s((*page.messages)[0].id), "m1");
    EXPECT_TRUE((*page.messages)[0].isMine);
    EXPECT_FALSE((*page.messages)[1].isMine);
    EXPECT_EQ(page.etag, QStringLiteral("\"e1\""));
    EXPECT_EQ(page.hasMore, true);

    // An older page of a group; "has_more" that is not a boolean says nothing; "rows" is not a
    // list key here.
    stub.script.push_back(test::ok(Json{{"rows", Json::array({Json{{"id", "m0"}}})}, {"has_more", "true"}}));
    const HistoryResult older = test::await(api.historyCached("g1", std::nullopt, true, {std::nullopt, "m1", 15}));
    EXPECT_EQ(stub.last().queryItems(),
              (Query{{"targetId", "g1"}, {"chatType", "group"}, {"limit", "15"}, {"lastId", "m1"}}));
    ASSERT_TRUE(older.messages);
    // A list that is not found gives an empty page, not a missing one. A missing list is what a
    // 304 gives, so the two must stay apart.
    EXPECT_TRUE(older.messages->empty());
    EXPECT_FALSE(older.hasMore);
    EXPECT_FALSE(older.etag);
}

// A page whose texts are long is read on a worker: it holds the same messages, in order, as a
// page of short texts would.
TEST_F(MessageApiTest, APageOfLongTextsReadsAsAShortOne)
{
    // 600,000 one-byte letters and three Chinese characters of three bytes each make 600,009 bytes
    // in UTF-8. The tail shows whether the end of the text survives and is decoded properly.
    const QString longText = QString(600'000, QLatin1Char('a')) + QStringLiteral("的末尾");
    const auto pageWith = [](const QString& text) {
        return Json{{"items",
                     Json::array({Json{{"id", "m1"}, {"senderId", "u1"}, {"content", text.toStdString()}},
                                  Json{{"id", "m2"}, {"senderId", "u2"}, {"content", "short"}},
                                  Json{{"id", "m3"}, {"senderId", "u2"}, {"content", (text + "!").toStdString()}}})},
                    {"has_more", true}};
    };
    // The short text runs first and the long one second, through the same checks, so a difference
    // between the two ways of reading shows up under the name "long".
    for (const QString& text : {QStringLiteral("hi"), longText}) {
        stub.script.push_back(test::ok(pageWith(text)));
        stub.script.back().etag = "\"e1\"";
        const HistoryResult page =
            test::await(api.historyCached("u2", QStringLiteral("u1"), false, {std::nullopt, "", 30}));
        // "hi" has exactly two characters, so it counts as short and anything longer as long.
        const std::string name = text.size() > 2 ? "long" : "short";
        ASSERT_TRUE(page.messages) << name;
        ASSERT_EQ(page.messages->size(), 3u) << name;
        const auto& m = *page.messages;
        EXPECT_EQ(s(m[0].id) + s(m[1].id) + s(m[2].id), "m1m2m3") << name;
        // Comparing inside EXPECT_TRUE keeps a failure from printing both 600,000-character texts.
        EXPECT_TRUE(m[0].content == text) << name;
        EXPECT_EQ(s(m[1].content), "short") << name;
        EXPECT_TRUE(m[2].content == text + QLatin1Char('!')) << name;
        EXPECT_TRUE(m[0].isMine && !m[1].isMine && !m[2].isMine) << name;
        EXPECT_EQ(page.etag, QStringLiteral("\"e1\"")) << name;
        EXPECT_EQ(page.hasMore, true) << name;
    }
}

TEST_F(MessageApiTest, HistoryNotModifiedKeepsTheSentEtag)
{
    // The 304 deliberately carries a different etag from the one sent. The result must keep the
    // sent one, because that is the etag of the page the caller already holds.
    stub.script.push_back(test::StubAnswer{304, nullptr, "\"other\""});
    const HistoryResult page = test::await(api.historyCached("u2", std::nullopt, false, {QStringLiteral("\"e1\"")}));
    EXPECT_EQ(stub.last().headers.text("If-None-Match"), QStringLiteral("\"e1\""));
    // No messages at all means that the held page still stands; an empty list would instead say
    // that the conversation has none.
    EXPECT_FALSE(page.messages);
    EXPECT_EQ(page.etag, QStringLiteral("\"e1\""));
    EXPECT_FALSE(page.hasMore);
}

TEST_F(MessageApiTest, ConversationsReadOnlyTheirOwnListKeys)
{
    const Json entry = Json{{"id", "c1"}, {"targetId", "u2"}};
    struct Case {
        Json data;
        std::size_t count;
    };
    // A bare array is taken as the list, and its count of 2 includes the entry that is not a map.
    // A "list" that is no array does not hide the one under "data". "rows" is not read here, and a
    // plain text gives an empty list rather than an error.
    const Case cases[] = {
        {Json::array({entry, "junk"}), 2},
        {Json{{"records", Json::array({entry})}}, 1},
        {Json{{"data", Json::array({entry})}, {"list", "x"}}, 1},
        {Json{{"rows", Json::array({entry})}}, 0},
        {"text", 0},
    };
    for (const auto& c : cases) {
        stub.script.push_back(test::ok(c.data));
        const auto list = test::await(api.conversations());
        EXPECT_EQ(list.size(), c.count) << c.data.dump();
        EXPECT_EQ(stub.last().encodedPath(), QStringLiteral("/api/messages/conversations"));
    }
}

TEST_F(MessageApiTest, SendBodies)
{
    struct Case {
        const char* name;
        bool group;
        SendOptions options;
        Json body;
    };
    // The options are, in order, client id, media URL, replied-to id, thumbnail URL and type. An
    // absent media URL is left out, while an empty one is sent as "". An empty replied-to id is
    // left out, so the first case has no reply_to_message_id. The group flag chooses both chatType
    // and whether t1 goes under groupId or receiverId.
    const Case cases[] = {
        {"private text",
         false,
         {QStringLiteral("c1"), std::nullopt, QString(), std::nullopt, "text"},
         Json::parse(
             R"({"chatType":"private","receiverId":"t1","content":"hi","messageType":"text","clientMessageId":"c1"})")},
        {"group image reply",
         true,
         {QStringLiteral("c2"), QString(), QStringLiteral("m9"), QStringLiteral("th"), "image"},
         Json::parse(R"({"chatType":"group","groupId":"t1","content":"hi","messageType":"image","clientMessageId":"c2",
                         "reply_to_message_id":"m9","mediaUrl":"","thumbnailUrl":"th"})")},
    };
    for (const auto& c : cases) {
        stub.script.push_back(test::ok(Json{{"id", "s1"}, {"senderId", "me"}, {"clientMessageId", "c1"}}));
        const auto m = test::await(api.send("hi", QStringLiteral("me"), c.group, "t1", c.options));
        const auto& r = stub.last();
        EXPECT_EQ(r.method, "POST") << c.name;
        EXPECT_EQ(r.encodedPath(), QStringLiteral("/api/messages")) << c.name;
        // Comparing the dumped texts checks the order of the keys as well as their values.
        EXPECT_EQ(test::LegacyStub::bodyOf(r).dump(), c.body.dump()) << c.name;
        EXPECT_EQ(r.options.receiveTimeout, std::chrono::milliseconds(12s)) << c.name;
        // A send is tagged with the session generation it began in, which is 0 as long as nothing
        // has reset the session.
        EXPECT_EQ(r.extras[kExpectedSessionGenerationExtra], 0) << c.name;
        ASSERT_TRUE(m) << c.name;
        EXPECT_TRUE(m->isMine) << c.name;
    }
    // An answer that is not a map gives no message.
    stub.script.push_back(test::ok("queued"));
    EXPECT_FALSE(test::await(api.send("x", std::nullopt, false, "t1")));
}

TEST_F(MessageApiTest, SendRetriesServerFailuresWithTheSameClientId)
{
    // Two kinds of failure that may be tried again, an unavailable service and no connection, come
    // before the success.
    stub.script.push_back(test::StubAnswer{503, Json{{"message", "busy"}}, {}});
    stub.script.push_back(test::StubAnswer{0});
    stub.script.push_back(test::ok(Json{{"id", "s1"}}));
    auto running = test::start(api.send("hi", std::nullopt, false, "t1"));
    // Waiting for the pending timer as well as the request matters: if the clock moved before the
    // retry wait was registered, that wait would be counted from the later time and the checks
    // below would be off.
    ASSERT_TRUE(test::spinUntil([&] { return stub.seen.size() == 1 && time.pending() == 1; }));
    EXPECT_EQ(time.nextDueInMs(), 1000);
    // At 999 ms of the 1000 the retry is not yet due. The spin gives a request sent too early the
    // chance to show up before the count is checked.
    time.advance(999ms);
    test::spinFor(20ms);
    EXPECT_EQ(stub.seen.size(), 1u);
    time.advance(1ms);
    ASSERT_TRUE(test::spinUntil([&] { return stub.seen.size() == 2 && time.pending() == 1; }));
    // The second wait is twice the first, 2000 ms after 1000 ms.
    EXPECT_EQ(time.nextDueInMs(), 2000);
    time.advance(2s);
    const auto m = running.get();
    ASSERT_TRUE(m);
    EXPECT_EQ(s(m->id), "s1");
    ASSERT_EQ(stub.seen.size(), 3u);
    // No client id was given, so one is made up for the send. It must be made once, before the
    // first attempt: with a new id for each attempt, a repeat could not be told from a second
    // message.
    const Json id = test::LegacyStub::bodyOf(stub.seen[0])["clientMessageId"];
    EXPECT_TRUE(id.get<std::string>().starts_with("c"));
    for (const auto& r : stub.seen)
        EXPECT_EQ(test::LegacyStub::bodyOf(r)["clientMessageId"], id);
}

TEST_F(MessageApiTest, SendStopsOnClientErrorsAndAfterAnAccountSwitch)
{
    stub.script.push_back(test::StubAnswer{400, Json{{"message", "内容违规"}}, {}});
    try {
        test::await(api.send("x", std::nullopt, false, "t1"));
        FAIL() << "accepted";
    } catch (const ApiException& e) {
        EXPECT_EQ(s(e.message()), "内容违规");
    }
    // A 400 ends the send at once: one request, and no timer left for another attempt.
    EXPECT_EQ(stub.seen.size(), 1u);
    EXPECT_EQ(time.pending(), 0u);

    // The account switches while the send waits to try again: nothing more is sent.
    stub.seen.clear();
    stub.script.push_back(test::StubAnswer{502, Json::object(), {}});
    auto running = test::start(api.send("x", std::nullopt, false, "t1"));
    // The session may be reset only when the retry wait is pending; otherwise the switch would not
    // fall between two attempts.
    ASSERT_TRUE(test::spinUntil([&] { return time.pending() == 1; }));
    f.client.resetSession();
    // The wait ends normally after its 1 s, and the send finds the changed session only then. It
    // fails as cancelled, and the count below stays at the one request made before the switch.
    time.advance(1s);
    try {
        running.get();
        FAIL() << "sent after the switch";
    } catch (const ApiException& e) {
        EXPECT_EQ(s(e.message()), "账号已切换，请重新发送");
        EXPECT_TRUE(e.cancelled());
    }
    EXPECT_EQ(stub.seen.size(), 1u);
}

// A send that one attempt may have stored is not known to have failed, whatever the last
// attempt met; one that never reached the service, or was refused, is.
TEST_F(MessageApiTest, SendFailureSaysWhetherTheServiceMayHaveStoredIt)
{
    struct Case {
        const char* name;
        std::vector<int> statuses; // one per attempt; 0: no connection
        bool unknown;
    };
    // After a 504 the gateway has given up waiting, but the service behind it may still have
    // stored the message. One such attempt settles the outcome as unknown: 504, 0, 0 stays unknown
    // although the last two never connected. 0, 503 and 400 on their own leave the failure
    // certain.
    const Case cases[] = {
        {"gateway time-out each time", {504, 504, 504}, true},
        {"gateway time-out, then the service gone", {504, 0, 0}, true},
        {"never reached", {0, 0, 0}, false},
        {"unavailable each time", {503, 503, 503}, false},
        {"refused", {400}, false},
    };
    for (const Case& c : cases) {
        stub.seen.clear();
        for (int status : c.statuses)
            stub.script.push_back(test::StubAnswer{status, Json{{"message", "x"}}, {}});
        auto running = test::start(api.send("hi", std::nullopt, false, "t1"));
        // Each step first lets the send run up to its next wait and then moves the clock by 100
        // ms. The waits of 1 s and 2 s add up to about 30 steps.
        ASSERT_TRUE(test::stepUntil([&] { return running.done(); },
                                    [&](int) {
                                        test::spinFor(1ms);
                                        time.advance(100ms);
                                    },
                                    200));
        try {
            running.get();
            // ADD_FAILURE does not leave the test, so the remaining cases still run.
            ADD_FAILURE() << c.name << ": sent";
        } catch (const ApiException& e) {
            EXPECT_EQ(e.outcomeUnknown(), c.unknown) << c.name;
            EXPECT_FALSE(e.cancelled()) << c.name;
        }
        // As many requests as statuses means that the third failure ends the send, and that a
        // refusal ends it at the first.
        EXPECT_EQ(stub.seen.size(), c.statuses.size()) << c.name;
    }
}

TEST(ClientMessageId, UniqueEvenWithinOneMicrosecond)
{
    // This clock is never advanced, so ids made from the time alone would be equal 50 times over.
    FakeTimeSource frozen;
    std::set<QString> ids;
    QString previous;
    for (int i = 0; i < 50; ++i) {
        const QString id = MessageApi::newClientMessageId(frozen);
        EXPECT_TRUE(ids.insert(id).second) << s(id);
        if (!previous.isEmpty()) {
            // Dropping the leading "c" leaves a decimal number, which must grow with each id and
            // not merely differ.
            EXPECT_GT(id.mid(1).toLongLong(nullptr, 10), previous.mid(1).toLongLong(nullptr, 10));
        }
        previous = id;
    }
    // Time moving on is followed again.
    FakeTimeSource later(std::chrono::system_clock::time_point(std::chrono::hours(24 * 365 * 100)));
    const QString fresh = MessageApi::newClientMessageId(later);
    EXPECT_EQ(fresh, QStringLiteral("c") + QString::number(later.nowUs()));
}

TEST_F(MessageApiTest, UploadSendsOneFilePartAndReturnsItsUrl)
{
    struct Case {
        Json data;
        const char* url; // nullptr: the call fails for want of a URL
    };
    // "url" is preferred, and "path" serves when there is no "url". An empty "url" does not fall
    // back to "path": it fails, just as an answer that is no map does.
    const Case cases[] = {
        {Json{{"url", "https://cdn/x.png"}, {"path", "/p"}}, "https://cdn/x.png"},
        {Json{{"path", "/uploads/x.png"}}, "/uploads/x.png"},
        {Json{{"url", ""}, {"path", "/p"}}, nullptr},
        {Json::array(), nullptr},
    };
    for (const auto& c : cases) {
        stub.script.push_back(test::ok(c.data));
        int progress = 0;
        std::string outcome;
        try {
            outcome = s(test::await(
                api.upload("PNGDATA", "a.png", "image/png; charset=\"x\"", [&](qint64, qint64) { ++progress; })));
        } catch (const ApiException& e) {
            outcome = "ApiException " + s(e.message());
        } catch (const UserFacingError& e) {
            // The prefix keeps the kind of exception in the compared text, so the right words
            // thrown as an ApiException would still fail the case.
            outcome = "! " + s(e.text());
        }
        EXPECT_EQ(outcome, c.url ? std::string(c.url) : "! 上传失败：服务器未返回文件地址") << c.data.dump();
        const auto& r = stub.last();
        EXPECT_EQ(r.encodedPath(), QStringLiteral("/api/upload"));
        const auto* form = http::formBody(r.body);
        ASSERT_TRUE(form);
        ASSERT_EQ(form->files().size(), 1u);
        EXPECT_EQ(form->files()[0].field, QStringLiteral("file"));
        EXPECT_EQ(form->files()[0].filename, QStringLiteral("a.png"));
        EXPECT_EQ(form->files()[0].contentType, QStringLiteral("image/png; charset=\"x\""));
        EXPECT_EQ(form->files()[0].bytes, QByteArray("PNGDATA"));
        // Both directions get 600 s, against the 12 s that a text message waits for its answer.
        EXPECT_EQ(r.options.sendTimeout, std::chrono::milliseconds(600s));
        EXPECT_EQ(r.options.receiveTimeout, std::chrono::milliseconds(600s));
        ASSERT_TRUE(r.options.onSendProgress);
        // Calling the callback by hand shows that the caller's own function reached the request.
        // The count must be exactly 1, so nothing had called it before.
        r.options.onSendProgress(1, 2);
        EXPECT_EQ(progress, 1);
    }
}

TEST_F(MessageApiTest, UploadRefusesAContentTypeThatIsNoMediaType)
{
    // In turn: no slash, nothing at all, no type, no subtype, a parameter without a value, a line
    // break that would begin another header, and characters outside ASCII.
    for (const char* type :
         {"image", "", "/png", "image/", "image/png; charset", "image/png\r\nX-Evil: 1", "图片/png"}) {
        try {
            test::await(api.upload("x", "a.bin", type));
            ADD_FAILURE() << type << " accepted";
        } catch (const FormatError&) {
        }
    }
    // The check comes before the request is made, so not one of the refused types leads to
    // traffic.
    EXPECT_TRUE(stub.seen.empty());
}

TEST_F(MessageApiTest, ReadMarkerRecallDeleteAndClearRequests)
{
    test::await(api.markConversationRead("conv/1", 57));
    EXPECT_EQ(stub.last().method, "PUT");
    // The slash inside the id is escaped, so "conv/1" stays one path segment and does not become
    // two.
    EXPECT_EQ(stub.last().encodedPath(), QStringLiteral("/api/messages/conversations/conv%2F1/read"));
    EXPECT_EQ(test::LegacyStub::bodyOf(stub.last()), (Json{{"throughSequence", 57}}));

    test::await(api.revoke("m 1"));
    EXPECT_EQ(stub.last().method, "DELETE");
    EXPECT_EQ(stub.last().encodedPath(), QStringLiteral("/api/messages/m%201/revoke"));
    EXPECT_FALSE(http::hasBody(stub.last().body));

    test::await(api.deleteForMe(true, {}, "g1"));
    // With no message ids there is nothing to delete and no request goes out: the count stays at
    // the two made by the read marker and the recall.
    EXPECT_EQ(stub.seen.size(), 2u);
    test::await(api.deleteForMe(true, {"m1", "m2"}, "g1"));
    EXPECT_EQ(stub.last().encodedPath(), QStringLiteral("/api/messages/delete-for-me"));
    EXPECT_EQ(test::LegacyStub::bodyOf(stub.last()).dump(),
              Json::parse(R"({"targetId":"g1","chatType":"group","messageIds":["m1","m2"]})").dump());

    test::await(api.clear("u2", false));
    EXPECT_EQ(stub.last().encodedPath(), QStringLiteral("/api/messages/clear"));
    EXPECT_EQ(test::LegacyStub::bodyOf(stub.last()).dump(),
              Json::parse(R"({"targetId":"u2","chatType":"private"})").dump());
}
