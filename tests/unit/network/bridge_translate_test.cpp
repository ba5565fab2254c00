// The bridge's request side without a network: the body mappers, the answers it gives
// itself, and the upload failures decided before anything is sent.

#include "core/network/bridge_kinds.h"
#include "core/network/nalvo_bridge.h"
#include "support/values.h"
#include "support/bridge_test_access.h"

#include "support/coro.h"

#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

using namespace nalvo;
using namespace std::chrono_literals;

namespace {

using test::j;
using test::s;

// Both mappers run over one table because they agree on most rows and part where separators are
// typed. _e164 drops spaces and hyphens before testing for a mainland mobile number, while
// _loginId only trims the ends, so a hyphenated number stays a login name.
TEST(BridgeMappers, E164AndLoginIds)
{
    struct Case {
        const char* in;
        const char* e164;
        const char* loginId;
    };
    // Two shapes gain a prefix: 11 digits starting with 1 become +86 plus the digits, and 13
    // digits starting with 86 gain just the plus. 23800138000 has 11 digits but starts with 2, and
    // 1380013800 has 10, so both come back unchanged. The +44 number loses its final space and
    // keeps the inner ones.
    const Case cases[] = {
        {"13800138000", "+8613800138000", "+8613800138000"},
        {" 138-0013-8000 ", "+8613800138000", "138-0013-8000"},
        {"8613800138000", "+8613800138000", "+8613800138000"},
        {"+44 20 7946 0958 ", "+44 20 7946 0958", "+44 20 7946 0958"},
        {"23800138000", "23800138000", "23800138000"},
        {"1380013800", "1380013800", "1380013800"},
        {"12345", "12345", "12345"},
        {" alice01 ", "alice01", "alice01"},
        {"138a0013800", "138a0013800", "138a0013800"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(s(NalvoBridgeTestAccess::_e164(QString::fromUtf8(c.in))), c.e164) << c.in;
        EXPECT_EQ(s(NalvoBridgeTestAccess::_loginId(QString::fromUtf8(c.in))), c.loginId) << c.in;
    }
    // Digits of other scripts are not ASCII digits: the name is sent as typed.
    EXPECT_EQ(s(NalvoBridgeTestAccess::_loginId(QString::fromUtf8("１３８００１３８０００"))),
              "１３８００１３８０００");
}

TEST(BridgeMappers, ServerTypesAndAttachmentReferences)
{
    // The match is exact and case-sensitive: image stays image, but Image falls to the file
    // default, as card does. A blank type is not treated as unknown; it becomes text. Video and
    // music have no type of their own on the v1 side and travel as file.
    const std::pair<const char*, const char*> types[] = {
        {"voice", "audio"}, {"video", "file"},  {"music", "file"}, {"sticker", "image"}, {"location", "location"},
        {"image", "image"}, {"audio", "audio"}, {"text", "text"},  {"file", "file"},     {"system", "system"},
        {"card", "file"},   {"Image", "file"},  {"", "text"},      {"  ", "text"},
    };
    for (const auto& [legacy, v1] : types)
        EXPECT_EQ(s(NalvoBridgeTestAccess::_serverType(QString::fromUtf8(legacy))), v1) << '"' << legacy << '"';

    // The kind between the prefix and the id is optional. When it is present, everything after its
    // colon is the id, so nalvo-attachment:video:a:b yields a:b and not b. Blanks around the id
    // are trimmed.
    const std::pair<const char*, const char*> refs[] = {
        {"nalvo-attachment:image:att-1", "att-1"},
        {"nalvo-attachment:att-2", "att-2"},
        {"nalvo-attachment:file: att-3 ", "att-3"},
        {"nalvo-attachment:video:a:b", "a:b"},
    };
    for (const auto& [url, id] : refs)
        EXPECT_EQ(NalvoBridgeTestAccess::_attachmentId(QString::fromUtf8(url)).value_or("<none>"),
                  QString::fromUtf8(id))
            << url;
    // A reference whose id is empty after trimming counts as no reference. The prefix must open
    // the string: one leading space is enough to make it an ordinary URL.
    for (const char* url : {"nalvo-attachment:", "nalvo-attachment:image:", "nalvo-attachment:image:  ",
                            "https://cdn.test/a.png", " nalvo-attachment:image:x", ""})
        EXPECT_FALSE(NalvoBridgeTestAccess::_attachmentId(QString::fromUtf8(url))) << url;
}

TEST(BridgeMappers, PatchesAndIdLists)
{
    // A key that is present with null or an empty string is kept, since clearing a field differs
    // from leaving it out. The nickname null arrives as display_name null, the empty signature
    // stays, and avatar is dropped because this patch does not carry it.
    EXPECT_EQ(NalvoBridgeTestAccess::_profilePatch(j(R"({"gender":1,"avatar":"x","signature":"","nickname":null})")),
              j(R"({"display_name":null,"signature":"","gender":1})"));
    // With no known key the result is an empty object, not null.
    EXPECT_EQ(NalvoBridgeTestAccess::_profilePatch(j(R"({"phone":"1"})")), Json::object());

    // Only booleans pass, in the fixed order.
    EXPECT_EQ(
        NalvoBridgeTestAccess::_privacyPatch(j(R"({"showOnlineStatus":"true","searchByPhone":false,"extra":true})")),
        j(R"({"search_by_phone":false})"));
    // The names on the two sides do not match one to one by spelling: searchByAccount becomes
    // add_by_nalvo_id and showOnlineStatus becomes show_online. The number 1 is not accepted as
    // true, and null is dropped here, unlike in the profile patch.
    EXPECT_EQ(NalvoBridgeTestAccess::_privacyPatch(j(R"({"showOnlineStatus":true,"friendRequestNeedVerify":false,
        "searchByGroup":1,"searchByAccount":true,"searchByPhone":null})")),
              j(R"({"add_by_nalvo_id":true,"friend_request_need_verify":false,"show_online":true})"));

    // Entries are trimmed, blank ones skipped and numbers written as text, then joined by commas:
    // " u2 ", "", 7, "u3" gives u2,7,u3. A lone value counts as a list of one, and null as an
    // empty list.
    const std::pair<const char*, const char*> lists[] = {
        {R"([" u2 ", "", 7, "u3"])", "u2,7,u3"}, {R"([])", ""}, {R"(" u9 ")", "u9"}, {R"(42)", "42"}, {R"(null)", ""},
    };
    for (const auto& [in, out] : lists)
        EXPECT_EQ(s(NalvoBridgeTestAccess::_idList(j(in))), out) << in;
}

// GoogleTest builds this fixture anew for each TEST_F, so caches filled by one test do not reach
// the next. The clock and the stored bearer are declared before the bridge, which refers to both:
// they exist when it is built and are destroyed after it.
struct BridgeRequests : ::testing::Test {
    FakeTimeSource time;
    // Read through the bridge's first callback at the time of the call, so a test can change the
    // signed-in account by assigning here.
    std::optional<QString> stored = QStringLiteral("Bearer t");
    NalvoBridge bridge{[this] { return stored; }, QStringLiteral("dev-1"),
                       []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; },
                       BridgeSettings{QUrl("https://service.test"), &time}};
    // Counts calls of the transport from SetUp. A test that installs its own transport bypasses
    // this counter and has to record calls itself.
    int rawCalls = 0;

    void SetUp() override
    {
        // onRequest may itself send through this transport, as uploads do. The 500 keeps an
        // unexpected send from looking like a success, and the counter makes it visible.
        bridge.setTransport([this](std::shared_ptr<http::Request>) -> QCoro::Task<http::Response> {
            ++rawCalls;
            http::Response r;
            r.statusCode = 500;
            co_return r;
        });
    }

    // A legacy request as the facade hands it to the bridge.
    static http::Request legacy(QByteArray method, QString path, Json body = nullptr)
    {
        http::Request r;
        r.method = std::move(method);
        r.baseUrl = QUrl("https://service.test");
        r.path = std::move(path);
        // A null body leaves the request's body at its default. Table rows use this by giving the
        // text null, which j parses to a JSON null.
        if (!body.is_null())
            r.body = std::move(body);
        r.headers.set("Authorization", QByteArray("Bearer t"));
        return r;
    }

    // The local answer the bridge gave (the envelope), or a test failure when it sent the
    // request on instead.
    Json localAnswer(http::Request r)
    {
        // onRequest rewrites the request it is given in place. The helper takes its own copy, so
        // the caller's request stays as it was, and the failure text below can show the method and
        // path the bridge made of it.
        const http::Action a = test::await(bridge.onRequest(r));
        if (a.kind != http::Action::Kind::resolve || !a.response) {
            ADD_FAILURE() << "not answered locally; rewritten to " << s(r.method) << ' ' << s(r.path);
            // GoogleTest's fatal ASSERT macros need a function returning void, so the helper
            // records a failure and returns JSON null. The caller's comparison then fails as well,
            // without a.response being dereferenced.
            return nullptr;
        }
        // Local refusals carry status 200 too; whether the call worked is told by success inside
        // the envelope.
        EXPECT_EQ(a.response->statusCode, 200);
        return a.response->data;
    }
    // A failure holds data as an explicit null, while a success has no message key. Comparisons
    // are on the whole envelope, so an added or missing key fails the test.
    static Json failure(const char* message)
    {
        return Json{{"success", false}, {"message", message}, {"data", nullptr}};
    }
    static Json success(Json data) { return Json{{"success", true}, {"data", std::move(data)}}; }
};

// The caches start empty here, so rows that depend on an earlier step, such as a requested code or
// a synchronised chat, fail for lack of it. Other rows fail on their input, or because the method
// and path have no translation.
TEST_F(BridgeRequests, LocalFailuresWithoutWhatTheyNeed)
{
    struct Case {
        const char* name;
        QByteArray method;
        const char* path;
        const char* body;
        const char* message;
    };
    // send-code appears with both POST and GET and reaches the phone check each way. For friend
    // requests, an unusable action gives the unsupported answer, while a usable action with a
    // missing id, a dot segment or a line break in the id gives the invalid-parameter answer.
    // Accept with a capital is not accept.
    const Case cases[] = {
        {"code login before a code", "POST", "/api/users/login/by-code", R"({"phone":"13800138000","code":"1"})",
         "请先获取验证码"},
        {"code for a user name", "POST", "/api/users/login/send-code", R"({"phone":"alice"})",
         "验证码登录请输入手机号"},
        {"code for too few digits", "GET", "/api/users/login/send-code", R"({"phone":"12345"})",
         "验证码登录请输入手机号"},
        {"device SMS verify before the SMS", "POST", "/api/users/login/challenge/sms/verify",
         R"({"challengeToken":"p1","code":"1"})", "请先获取短信验证码"},
        {"history of an unknown chat", "GET", "/api/messages?targetId=u2&chatType=private", "null",
         "会话还没同步完成，请稍后再打开"},
        {"send to an unknown chat", "POST", "/api/messages",
         R"({"chatType":"private","receiverId":"u2","content":"x"})", "会话还没同步完成，请稍后再发送"},
        {"recall of an unknown message", "DELETE", "/api/messages/m1/revoke", "null", "这条消息还不能撤回"},
        {"scan without a QR payload", "POST", "/api/users/login/challenge/scan/new", R"({"challengeToken":"p1"})",
         "二维码已失效，请重新登录"},
        {"finalize before approval", "POST", "/api/users/login/challenge/scan/finalize", R"({"challengeToken":"p1"})",
         "原设备还没有确认"},
        {"delete for me", "POST", "/api/messages/delete-for-me", R"({"messageIds":["m1"]})",
         "当前电脑端暂不支持此操作"},
        {"clear chat", "DELETE", "/api/messages/clear", "null", "当前电脑端暂不支持此操作"},
        {"device password check", "POST", "/api/users/login/challenge/password/verify", "{}",
         "当前电脑端暂不支持此操作"},
        {"wrong method on a known path", "PATCH", "/api/friends", "null", "当前电脑端暂不支持此操作"},
        {"friends path with a final slash", "GET", "/api/friends/", "null", "当前电脑端暂不支持此操作"},
        // A friend request is answered only when the action says which way.
        {"handle without action", "POST", "/api/friends/handle", R"({"requestId":"fr1"})", "当前电脑端暂不支持此操作"},
        {"handle with other action", "POST", "/api/friends/handle", R"({"requestId":"fr1","action":"Accept"})",
         "当前电脑端暂不支持此操作"},
        {"handle with action true", "POST", "/api/friends/handle", R"({"requestId":"fr1","action":true})",
         "当前电脑端暂不支持此操作"},
        {"handle without request id", "POST", "/api/friends/handle", R"({"action":"accept"})", "请求参数无效"},
        {"handle with a dot id", "POST", "/api/friends/handle", R"({"requestId":"..","action":"reject"})",
         "请求参数无效"},
        {"handle with a line break in the id", "POST", "/api/friends/handle",
         R"({"requestId":"fr1\r\nX-Injected: 1","action":"reject"})", "请求参数无效"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(localAnswer(legacy(c.method, QString::fromUtf8(c.path), j(c.body))), failure(c.message)) << c.name;
    // The messages alone would not show whether the bridge had tried the network first; the
    // counter does.
    EXPECT_EQ(rawCalls, 0);
}

TEST_F(BridgeRequests, HistoryNeedsTheSequenceOfTheOldestLoadedMessage)
{
    // Conversation ids are cached under chat type, colon, target id. The history requests below
    // that name no chatType still find this entry, so private is the default.
    NalvoBridgeTestAccess::caches(bridge).conversationIdByKey["private:u2"] = "c1";
    // Sequences are kept per conversation and then per message id, so the chat has to be resolved
    // before lastId can be looked up.
    NalvoBridgeTestAccess::caches(bridge).messageSequences["c1"]["m5"] = 57;
    // A stored 0 counts as not known. Paging before m0 therefore gives the same refusal as m4,
    // which has no entry at all.
    NalvoBridgeTestAccess::caches(bridge).messageSequences["c1"]["m0"] = 0;

    EXPECT_EQ(localAnswer(legacy("GET", "/api/messages?targetId=u2&lastId=m4")),
              failure("这条消息的服务器序号尚未同步，无法加载更早记录"));
    EXPECT_EQ(localAnswer(legacy("GET", "/api/messages?targetId=u2&lastId=m0")),
              failure("这条消息的服务器序号尚未同步，无法加载更早记录"));
    // The chat type decides the key: the same target as a group is another chat.
    EXPECT_EQ(localAnswer(legacy("GET", "/api/messages?targetId=u2&chatType=group")),
              failure("会话还没同步完成，请稍后再打开"));

    struct Case {
        const char* query;
        const char* expected;
    };
    // The limit is held between 1 and 100: 500 becomes 100, and 0 and -3 become 1. Text that is no
    // number gives the default 40, as does a missing limit. 010 is read as decimal 10, not octal
    // 8. lastId m5 turns into its cached sequence, before_sequence=57.
    const Case cases[] = {
        {"targetId=u2&limit=500", "limit=100"},
        {"targetId=u2&limit=0", "limit=1"},
        {"targetId=u2&limit=-3", "limit=1"},
        {"targetId=u2&limit=abc", "limit=40"},
        {"targetId=u2&limit=010", "limit=10"},
        {"targetId=u2", "limit=40"},
        {"targetId=u2&limit=20&lastId=m5", "limit=20&before_sequence=57"},
    };
    for (const auto& c : cases) {
        http::Request r = legacy("GET", QStringLiteral("/api/messages?") + QString::fromUtf8(c.query));
        const http::Action a = test::await(bridge.onRequest(r));
        // Fatal on purpose: if the request was not passed on, it holds no rewritten URL worth
        // comparing.
        ASSERT_EQ(a.kind, http::Action::Kind::next) << c.query;
        EXPECT_EQ(s(r.url().toString(QUrl::FullyEncoded)),
                  std::string("https://service.test/v1/conversations/c1/messages?") + c.expected)
            << c.query;
        // The new path names the conversation c1 and no longer the user, so the header carries the
        // legacy target id along.
        EXPECT_EQ(r.headers.text(kTargetHeader), QStringLiteral("u2"));
    }
}

// Each translated request carries the bound of what the service may legitimately answer it:
// a page or a list by its count of items at the realtime frame's size, anything else the
// general bound.
TEST_F(BridgeRequests, EachCallIsBoundedByWhatItsAnswerMayHold)
{
    // Both the history rows and the send row need this entry; without it they would be answered
    // locally and have no bounds to check.
    NalvoBridgeTestAccess::caches(bridge).conversationIdByKey["private:u2"] = "c1";
    // Three separate limits are checked: bound is the size in bytes, items the number of entries,
    // and elements the number of JSON values. An empty optional means the bridge sets no limit of
    // that sort on the request.
    struct Case {
        QByteArray method;
        const char* path;
        const char* body;
        qint64 bound;
        std::optional<qint64> items;
        std::optional<qint64> elements;
    };
    const qint64 item = kMaxAnswerItemBytes;
    const qint64 values = kMaxAnswerItemElements;
    // Bounds scale with the requested page: limit=100 allows 100 items plus the envelope, limit=20
    // allows 20 plus the same envelope. The conversation list is sized in bytes for 100 items. A
    // sent message keeps the general byte bound but may hold only one item's worth of values plus
    // the envelope.
    const Case cases[] = {
        {"GET", "/api/messages?targetId=u2&limit=100", "null", 100 * item + kAnswerEnvelopeBytes, 100,
         100 * values + kAnswerEnvelopeElements},
        {"GET", "/api/messages?targetId=u2&limit=20", "null", 20 * item + kAnswerEnvelopeBytes, 20,
         20 * values + kAnswerEnvelopeElements},
        // The service may list every conversation, whatever count was asked for: the general
        // rule on values, no count of entries.
        {"GET", "/api/messages/conversations", "null", 100 * item + kAnswerEnvelopeBytes, std::nullopt, std::nullopt},
        {"POST", "/api/messages", R"({"chatType":"private","receiverId":"u2","content":"x"})",
         http::kMaxJsonAnswerBytes, std::nullopt, values + kAnswerEnvelopeElements},
        {"GET", "/api/friends", "null", http::kMaxJsonAnswerBytes, std::nullopt, std::nullopt},
        {"GET", "/api/users/profile", "null", http::kMaxJsonAnswerBytes, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        http::Request r = legacy(c.method, QString::fromUtf8(c.path), j(c.body));
        const http::Action a = test::await(bridge.onRequest(r));
        ASSERT_EQ(a.kind, http::Action::Kind::next) << c.path;
        EXPECT_EQ(r.options.maxAnswerBytes, c.bound) << c.path;
        EXPECT_EQ(r.options.maxAnswerItems, c.items) << c.path;
        EXPECT_EQ(r.options.maxAnswerElements, c.elements) << c.path;
    }
    // A page of five texts at 900 KB among a hundred fits its bound by far.
    EXPECT_GT(answerBoundFor(QString::fromUtf8(bridge_kind::messages), 100), 5 * 900'000 + 95 * 2'000);
}

TEST_F(BridgeRequests, IdsFromCachesAndPathsStayOneSegment)
{
    // Keys are decoded text while the values are raw ids, chosen to hold characters with a meaning
    // in URLs: a slash would add a path segment and a question mark would start the query.
    NalvoBridgeTestAccess::caches(bridge).conversationIdByKey["private:a b"] = "c/1";
    NalvoBridgeTestAccess::caches(bridge).conversationIdByMessageId["m/9"] = "c?2";
    // Dots are unreserved in URLs, so percent-encoding cannot turn .. into an ordinary segment.
    // That is why this id is refused while c/1 and c?2 are encoded.
    NalvoBridgeTestAccess::caches(bridge).conversationIdByKey["group:g1"] = "..";

    // The plus in the query stands for a space, so the lookup key becomes private:a b. The cached
    // c/1 then goes out as c%2F1, still one segment.
    http::Request history = legacy("GET", "/api/messages?targetId=a+b");
    EXPECT_EQ(test::await(bridge.onRequest(history)).kind, http::Action::Kind::next);
    EXPECT_EQ(s(history.encodedPath()), "/v1/conversations/c%2F1/messages");
    EXPECT_EQ(history.headers.text(kTargetHeader), QStringLiteral("a b"));

    // The message id arrives encoded in the legacy path and is looked up decoded.
    http::Request recall = legacy("DELETE", "/api/messages/m%2F9/revoke");
    EXPECT_EQ(test::await(bridge.onRequest(recall)).kind, http::Action::Kind::next);
    EXPECT_EQ(s(recall.encodedPath()), "/v1/conversations/c%3F2/messages/m%2F9");

    // The user id is decoded from the legacy path and encoded again for the new one. The header
    // gets the decoded u/7, so the two forms differ on purpose.
    http::Request block = legacy("PUT", "/api/friends/u%2F7/block");
    EXPECT_EQ(test::await(bridge.onRequest(block)).kind, http::Action::Kind::next);
    EXPECT_EQ(s(block.encodedPath()), "/v1/friends/u%2F7/settings");
    EXPECT_EQ(block.headers.text(kTargetHeader), QStringLiteral("u/7"));

    // A cached id that would name another path is refused rather than sent.
    EXPECT_EQ(localAnswer(legacy("POST", "/api/messages", j(R"({"chatType":"group","groupId":"g1","content":"x"})"))),
              failure("请求参数无效"));
}

TEST_F(BridgeRequests, UserLookupAnswersFromTheCacheOfThisSessionOnly)
{
    // The cache key is the decoded id. The request below spells it u%205, so a lookup with the raw
    // path text would miss.
    NalvoBridgeTestAccess::caches(bridge).userById["u 5"] = j(R"({"id":"u 5","nickname":"Eve"})");
    EXPECT_EQ(localAnswer(legacy("GET", "/api/users/u%205")), success(j(R"({"id":"u 5","nickname":"Eve"})")));

    // Another account may sign in next, and a cached user must not be shown to it. After the reset
    // the same request has to go out.
    bridge.resetSession();
    http::Request r = legacy("GET", "/api/users/u%205");
    EXPECT_EQ(test::await(bridge.onRequest(r)).kind, http::Action::Kind::next);
    // The lookup becomes a request for the friend list, whose URL does not name the wanted user.
    // The kind and target headers hold what was really asked for.
    EXPECT_EQ(s(r.url().toString(QUrl::FullyEncoded)), "https://service.test/v1/friends?limit=100");
    EXPECT_EQ(r.headers.text(kKindHeader), QString::fromUtf8(bridge_kind::friendOne));
    EXPECT_EQ(r.headers.text(kTargetHeader), QStringLiteral("u 5"));
}

TEST_F(BridgeRequests, ChallengeCancelForgetsOnlyItsOwnToken)
{
    // p2 gets the same entries as p1 and is the control: cancelling p1 must leave all three of its
    // entries in place.
    for (const char* poll : {"p1", "p2"}) {
        NalvoBridgeTestAccess::caches(bridge).qrPayloadByPoll[poll] = "nalvo-login://approve?token=x";
        NalvoBridgeTestAccess::caches(bridge).scanAuthByPoll[poll] = j(R"({"token":"t"})");
        NalvoBridgeTestAccess::caches(bridge).smsChallengeByPoll[poll] = "s";
    }
    const Json body = j(R"({"challengeToken":"p1"})");
    EXPECT_EQ(localAnswer(legacy("POST", "/api/users/login/challenge/cancel", body)), success(Json::object()));
    // By now p1 has nothing left to forget. Cancelling again still succeeds, and DELETE is
    // accepted like POST.
    EXPECT_EQ(localAnswer(legacy("DELETE", "/api/users/login/challenge/cancel", body)), success(Json::object()));
    EXPECT_FALSE(NalvoBridgeTestAccess::caches(bridge).qrPayloadByPoll.count("p1")
                 || NalvoBridgeTestAccess::caches(bridge).scanAuthByPoll.count("p1")
                 || NalvoBridgeTestAccess::caches(bridge).smsChallengeByPoll.count("p1"));
    EXPECT_TRUE(NalvoBridgeTestAccess::caches(bridge).qrPayloadByPoll.count("p2")
                && NalvoBridgeTestAccess::caches(bridge).scanAuthByPoll.count("p2")
                && NalvoBridgeTestAccess::caches(bridge).smsChallengeByPoll.count("p2"));
    // The cancelled token has lost its QR payload, so a new scan session for it ends like one
    // whose code has expired.
    EXPECT_EQ(localAnswer(legacy("POST", "/api/users/login/challenge/scan/new", body)),
              failure("二维码已失效，请重新登录"));

    // Finalize reads, never removes.
    const Json p2 = j(R"({"challengeToken":"p2"})");
    EXPECT_EQ(localAnswer(legacy("POST", "/api/users/login/challenge/scan/finalize", p2)),
              success(j(R"({"token":"t"})")));
    // Had the first call taken the entry out, this one would report that the original device has
    // not confirmed yet.
    EXPECT_EQ(localAnswer(legacy("POST", "/api/users/login/challenge/scan/finalize", p2)),
              success(j(R"({"token":"t"})")));
    // Message search gets an empty list from the bridge itself, which reads as no hits and not as
    // an error.
    EXPECT_EQ(localAnswer(legacy("GET", "/api/messages/search?keyword=x")), success(Json::array()));
}

TEST_F(BridgeRequests, ScanSessionCarriesBothImagesOnlyForTheSiblingAppsPayload)
{
    // The first payload starts with the nalvo-login scheme and the second does not; that
    // difference decides whether qrImageAndroid is added.
    NalvoBridgeTestAccess::caches(bridge).qrPayloadByPoll["p1"] = "nalvo-login://approve?token=abc";
    NalvoBridgeTestAccess::caches(bridge).qrPayloadByPoll["p2"] = "other-payload";
    const Json a = localAnswer(legacy("POST", "/api/users/login/challenge/scan/new", j(R"({"challengeToken":"p1"})")));
    ASSERT_TRUE(a["success"].get<bool>());
    std::vector<std::string> keys;
    // The keys are gathered in iteration order and compared as a list, so the check covers their
    // order as well as their names.
    for (const auto& [k, v] : a["data"].items())
        keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"scanId", "qrPayload", "qrImage", "qrImageAndroid", "status"}));
    EXPECT_EQ(a["data"]["scanId"], "p1");
    EXPECT_EQ(a["data"]["status"], "pending");
    for (const char* key : {"qrImage", "qrImageAndroid"}) {
        const std::string url = a["data"][key];
        // Fatal because the next step cuts off a fixed 22 characters, the length of this prefix,
        // and would throw on a shorter string.
        ASSERT_EQ(url.rfind("data:image/png;base64,", 0), 0u) << key;
        const QByteArray png = QByteArray::fromBase64(QByteArray::fromStdString(url.substr(22)));
        // These eight bytes are the PNG signature. Checking them shows that the Base64 text
        // decodes to an image file without tying the test to particular pixels.
        EXPECT_TRUE(png.startsWith("\x89PNG\r\n\x1a\n")) << key;
    }
    // Equal images would mean the second one encodes nothing of its own.
    EXPECT_NE(a["data"]["qrImage"], a["data"]["qrImageAndroid"]);

    const Json b = localAnswer(legacy("POST", "/api/users/login/challenge/scan/new", j(R"({"challengeToken":"p2"})")));
    EXPECT_FALSE(b["data"].contains("qrImageAndroid"));
    EXPECT_EQ(b["data"]["qrPayload"], "other-payload");
}

TEST_F(BridgeRequests, MessagePayloads)
{
    // The clock is fixed to the microsecond because a missing clientMessageId is replaced by c
    // plus the wall time in microseconds, giving c1700000000123456 below.
    time.setWall(std::chrono::system_clock::time_point(std::chrono::microseconds(1'700'000'000'123'456)));
    struct Case {
        const char* name;
        const char* body;
        const char* expected;
    };
    const Case cases[] = {
        {"plain text, no type", R"({"content":"hi","clientMessageId":"c1"})",
         R"({"client_message_id":"c1","content_type":"text","content":"hi"})"},
        {"image by reference",
         R"({"messageType":"image","content":"","mediaUrl":"nalvo-attachment:image:att-1","clientMessageId":"c1"})",
         R"({"client_message_id":"c1","content_type":"image","content":" ","attachment_ids":["att-1"]})"},
        {"image by plain URL keeps it as content",
         R"({"messageType":"image","mediaUrl":"https://cdn.test/a.png","clientMessageId":"c1"})",
         R"({"client_message_id":"c1","content_type":"image","content":"https://cdn.test/a.png"})"},
        {"voice with duration", R"({"messageType":"voice","mediaDuration":7,"clientMessageId":"c1"})",
         R"({"client_message_id":"c1","content_type":"audio","content":"voice:7"})"},
        {"voice without duration", R"({"messageType":"voice","mediaDuration":null,"clientMessageId":"c1"})",
         R"({"client_message_id":"c1","content_type":"audio","content":"voice:0"})"},
        {"sticker",
         R"({"messageType":"sticker","content":"  ","mediaUrl":"nalvo-attachment:image:s1","clientMessageId":"c1"})",
         R"({"client_message_id":"c1","content_type":"image","content":"[sticker]","attachment_ids":["s1"]})"},
        {"file without name", R"({"messageType":"file","mediaUrl":"nalvo-attachment:file:f1","clientMessageId":"c1"})",
         R"({"client_message_id":"c1","content_type":"file","content":"文件","attachment_ids":["f1"]})"},
        {"music", R"({"messageType":"music","clientMessageId":"c1"})",
         R"({"client_message_id":"c1","content_type":"file","content":"文件"})"},
        {"video named .MOV", R"({"messageType":"video","content":"Trip.MOV ","clientMessageId":"c1"})",
         R"({"client_message_id":"c1","content_type":"file","content":"Trip.MOV "})"},
        {"video named otherwise", R"({"messageType":"video","content":"clip.mkv","clientMessageId":"c1"})",
         R"({"client_message_id":"c1","content_type":"file","content":"video"})"},
        {"video without content",
         R"({"messageType":"video","mediaUrl":"nalvo-attachment:video:v1","clientMessageId":"c1"})",
         R"({"client_message_id":"c1","content_type":"file","content":"video","attachment_ids":["v1"]})"},
        {"unknown type", R"({"messageType":"card","content":"","clientMessageId":"c1"})",
         R"({"client_message_id":"c1","content_type":"file","content":"文件"})"},
        {"location", R"({"messageType":"location","content":"","clientMessageId":"c1"})",
         R"({"client_message_id":"c1","content_type":"location","content":" "})"},
        {"reply as text only", R"({"content":"a","clientMessageId":"c1","reply_to_message_id":"m7"})",
         R"({"client_message_id":"c1","content_type":"text","content":"a","reply_to_message_id":"m7"})"},
        {"reply empty or not text", R"({"content":"a","clientMessageId":"c1","reply_to_message_id":""})",
         R"({"client_message_id":"c1","content_type":"text","content":"a"})"},
        {"reply as number", R"({"content":"a","clientMessageId":"c1","reply_to_message_id":7})",
         R"({"client_message_id":"c1","content_type":"text","content":"a"})"},
        {"no client id", R"({"content":"a"})",
         R"({"client_message_id":"c1700000000123456","content_type":"text","content":"a"})"},
        {"numeric content", R"({"content":12,"clientMessageId":"c1"})",
         R"({"client_message_id":"c1","content_type":"text","content":"12"})"},
    };
    for (const auto& c : cases) {
        // The mapper is called directly, so no conversation has to be cached for it as it would
        // for a send through onRequest.
        const Json out = NalvoBridgeTestAccess::_messagePayload(bridge, j(c.body));
        EXPECT_EQ(out, j(c.expected)) << c.name << ": " << out.dump();
    }
}

TEST(BridgeRandom, UuidsAreVersion4AndHexRunsHaveTheirLength)
{
    NalvoBridge bridge{[] { return std::optional<QString>(); }, QStringLiteral("d"),
                       []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; }};
    // The 4 opening the third group is the UUID version, and one of 8, 9, a or b opening the
    // fourth is the standard variant.
    const QRegularExpression uuid(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    QSet<QString> seen;
    for (int i = 0; i < 200; ++i) {
        const QString u = NalvoBridgeTestAccess::_uuid(bridge);
        EXPECT_TRUE(uuid.match(u).hasMatch()) << s(u);
        seen.insert(u);
    }
    // A set drops duplicates, so a size of 200 shows that no two generated ids were equal.
    EXPECT_EQ(seen.size(), 200);
    // The argument counts bytes, not characters: 12 bytes make 24 hex digits and 16 make 32.
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{24}$").match(NalvoBridgeTestAccess::_randomHex(bridge, 12)).hasMatch());
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{32}$").match(NalvoBridgeTestAccess::_randomHex(bridge, 16)).hasMatch());
}

TEST(BridgeMappers, AttachmentKindsAndInitIds)
{
    // The part of the content type before the slash decides. Anything other than video, audio or
    // image, an empty type included, is a plain file.
    const std::pair<const char*, const char*> kinds[] = {{"video/mp4", "video"},
                                                         {"audio/aac", "audio"},
                                                         {"image/webp", "image"},
                                                         {"application/pdf", "file"},
                                                         {"", "file"}};
    for (const auto& [type, kind] : kinds)
        EXPECT_EQ(s(NalvoBridgeTestAccess::_attachmentKind(QString::fromUtf8(type))), kind) << type;
    // The id nested in attachment comes first and is trimmed. If it is blank the top-level id is
    // used, with a number written as text, so 7 becomes "7". An attachment that is a string and
    // not an object supplies no id, and the result is empty.
    EXPECT_EQ(s(NalvoBridgeTestAccess::_idFromInit(j(R"({"attachment":{"id":" a1 "},"id":"top"})"))), "a1");
    EXPECT_EQ(s(NalvoBridgeTestAccess::_idFromInit(j(R"({"attachment":{"id":"  "},"id":7})"))), "7");
    EXPECT_EQ(s(NalvoBridgeTestAccess::_idFromInit(j(R"({"attachment":"a1"})"))), "");
}

// ---- uploads refused before anything is sent ----

std::shared_ptr<http::MultipartForm> form(std::vector<http::FormFile> files)
{
    // The form is held by a shared pointer, so assigning a table row's body to a request copies
    // the pointer and not the file bytes.
    auto f = std::make_shared<http::MultipartForm>();
    for (auto& file : files)
        f->addFile(std::move(file));
    return f;
}

http::FormFile file(QString field, QByteArray bytes, QString name = QStringLiteral("a.bin"),
                    QString type = QStringLiteral("application/octet-stream"))
{
    http::FormFile f;
    f.field = std::move(field);
    f.filename = std::move(name);
    f.contentType = std::move(type);
    f.bytes = std::move(bytes);
    return f;
}

TEST_F(BridgeRequests, UploadsRefusedBeforeAnythingIsSent)
{
    struct Case {
        const char* name;
        http::Body body;
        bool avatar;
        const char* message;
    };
    // It has no bytes, like the empty file in the table, but it has a path. The path makes the
    // bridge try to read it, so the outcome is a failed upload and not the empty-file message.
    http::FormFile unreadable = file("file", {});
    unreadable.path = QStringLiteral("/nonexistent/for/sure.bin");
    // A part counts as the upload only under the field name file; an image part is neither used in
    // its place nor in the way of the empty-file check. The avatar limit is 2 x 1,048,576 =
    // 2,097,152 bytes, so 2,097,153 is the smallest size refused.
    const Case cases[] = {
        {"JSON body", Json{{"file", "x"}}, false, "文件格式无法读取"},
        {"no body", std::monostate{}, false, "文件格式无法读取"},
        {"only an image part", form({file("image", "abc")}), false, "没有找到要上传的文件"},
        {"empty file", form({file("image", "abc"), file("file", {})}), false, "不能发送空文件"},
        {"unreadable file", form({unreadable}), false, "文件上传失败"},
        {"avatar one byte too big", form({file("file", QByteArray(2'097'153, 'x'), "avatar_me.png", "image/png")}),
         true, "头像不能超过 2MB"},
    };
    for (const auto& c : cases) {
        http::Request r = legacy("POST", "/api/upload");
        r.body = c.body;
        // The size limit for avatars depends on this extra, which the caller sets on the request.
        if (c.avatar)
            r.extras[NalvoBridge::kUploadAvatarExtra] = true;
        EXPECT_EQ(localAnswer(r), failure(c.message)) << c.name;
    }
    EXPECT_EQ(rawCalls, 0);
}

TEST_F(BridgeRequests, FilesGoOnlyToAnEncryptedStorageAddress)
{
    // The service on https hands out a storage address; one in plain http is never used.
    for (const char* address :
         {"http://storage.test/put/1", "HTTP://storage.test/put/2", "https://storage.test/put/3"}) {
        std::vector<std::string> sent;
        // The lambda refers to this round's sent and address, so it is installed again for each
        // address and must not be called once the round is over.
        bridge.setTransport([&](std::shared_ptr<http::Request> r) -> QCoro::Task<http::Response> {
            sent.push_back(s(r->method) + " " + s(r->url().toString()));
            http::Response resp;
            resp.statusCode = 200;
            // One transport plays both servers: a PUT is the storage upload and gets an empty
            // answer, and any other method is the registration, which returns the attachment id
            // and the address to upload to.
            resp.data = r->method == "PUT" ? Json() : Json{{"attachment", {{"id", "a1"}}}, {"upload_url", address}};
            co_return resp;
        });
        http::Request r = legacy("POST", "/api/upload");
        r.body = form({file("file", "hello", "a.txt", "text/plain")});
        const Json answer = localAnswer(r);
        const bool encrypted = QUrl(QString::fromLatin1(address)).scheme() == QLatin1String("https");
        const bool put =
            std::any_of(sent.begin(), sent.end(), [](const std::string& x) { return x.rfind("PUT", 0) == 0; });
        // The recorded calls are what matters: for a plain http address the registration may go
        // out, but no PUT may follow it.
        EXPECT_EQ(put, encrypted) << address;
        if (!encrypted) {
            EXPECT_EQ(answer, failure("文件上传失败")) << address;
        }
    }
}

TEST_F(BridgeRequests, AnUploadOverlappingASessionChangeIsCancelledAndNeverRetriedWithTheNewToken)
{
    // The registration answers 401; while it was on its way the user signed out and another
    // account signed in, so the stored bearer now belongs to someone else.
    std::vector<QString> bearers;
    bridge.setTransport([&](std::shared_ptr<http::Request> r) -> QCoro::Task<http::Response> {
        bearers.push_back(r->headers.text("Authorization").value_or(QString()));
        // The switch happens inside the transport, after the request was sent and before its
        // answer is seen. The bridge therefore meets the 401 with a new session and a different
        // stored bearer.
        bridge.resetSession();
        stored = QStringLiteral("Bearer other-account");
        http::Response resp;
        resp.statusCode = 401;
        resp.data = Json::object();
        co_return resp;
    });
    http::Request r = legacy("POST", "/api/upload");
    r.body = form({file("file", "hello", "a.txt", "text/plain")});
    // localAnswer cannot be used here, since it accepts only a resolved action and this upload has
    // to end in a rejection.
    const http::Action a = test::await(bridge.onRequest(r));
    // Fatal because a.error is dereferenced next. A resolved failure envelope would be wrong too:
    // the new account would be shown an error for an upload it did not start.
    ASSERT_EQ(a.kind, http::Action::Kind::reject);
    EXPECT_EQ(a.error->kind(), http::ErrorKind::cancel);
    EXPECT_EQ(s(a.error->message()), kAccountSwitchedText);
    // Exactly one call with the old bearer. A retry after the 401 would add a second entry, and
    // with the current stored value that would send the first user's file under the other account.
    EXPECT_EQ(bearers, (std::vector<QString>{QStringLiteral("Bearer t")}));
}

} // namespace
