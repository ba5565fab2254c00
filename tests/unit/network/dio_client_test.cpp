/*
 * Exercises DioClient twice over: first its static helpers, fed with hand-built responses and
 * errors, then a whole client whose transport is replaced. Between the two come the image cache
 * key and the endpoint builders, which need no client. In the Facade tests the transport answers
 * from the fixture's reply and status and records what it was given in sent, so a test sets the
 * first two before calling the client and inspects sent afterwards.
 */
#include "core/config/app_config.h"
#include "core/network/api_endpoints.h"
#include "core/network/dio_client.h"
#include "core/storage/token_storage.h"

#include "support/values.h"
#include "support/coro.h"
#include "unit/network/fake_token_store.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

using namespace nalvo;
using namespace std::chrono_literals;

// The application's token storage fits the store the HTTP layer asks for.
template class nalvo::TokenStoreOver<nalvo::TokenStorage>;

namespace {

// Stores the status without acting on it: a 404 built here is still an ordinary response, and
// turning it into an error is left to the client under test.
http::Response responseWith(Json body, int status = 200)
{
    http::Response r;
    r.statusCode = status;
    r.data = std::move(body);
    return r;
}

using test::s;

} // namespace

// A body counts as an envelope when it has success, code or message beside data. With data alone,
// as in {"data":[1,2]}, it comes back whole, and so does {"success":true}, which has nothing to
// open. A data key that is present but null is opened and gives null.
TEST(Unwrap, OpensTheEnvelopeOrReturnsTheBody)
{
    struct Case {
        const char* body;
        const char* expected;
    };
    const Case cases[] = {
        {R"({"success":true})", R"({"success":true})"},
        {R"({"success":true,"data":null})", "null"},
        {R"({"success":true,"data":{"a":1}})", R"({"a":1})"},
        {R"({"data":[1,2]})", R"({"data":[1,2]})"},
        {R"({"code":"0","data":"x"})", R"("x")"},
        {R"({"code":200,"data":"x"})", R"("x")"},
        {R"({"code":0,"data":"x"})", R"("x")"},
        {R"({"code":null,"message":"ok","data":"x"})", R"("x")"},
        {R"({"message":"ok","data":3.0})", "3.0"},
        {R"({"a":1})", R"({"a":1})"},
        {R"([1,2])", R"([1,2])"},
        {R"("text")", R"("text")"},
        {"null", "null"},
    };
    // Comparing dumped text keeps 3.0 apart from 3, which are equal as numbers. The expected text
    // is parsed and dumped too, so spacing in the table does not matter.
    for (const auto& c : cases)
        EXPECT_EQ(DioClient::_unwrap(responseWith(Json::parse(c.body))).dump(), Json::parse(c.expected).dump())
            << c.body;
}

// Only the boolean true passes as success: the string "true" and null both fail. For code, the
// string "200" fails although the number 200 and the string "0" are accepted. A missing or null
// message gives the general text, and a numeric one is turned into text, 5 becoming "5".
TEST(Unwrap, FailuresCarryTheMessageStatusAndWholeBody)
{
    struct Case {
        const char* body;
        const char* message;
    };
    const Case cases[] = {
        {R"({"success":false})", "请求失败"},
        {R"({"success":false,"message":null})", "请求失败"},
        {R"({"success":"true","message":"m"})", "m"},
        {R"({"success":null,"message":5})", "5"},
        {R"({"code":1,"message":"m","data":"x"})", "m"},
        {R"({"code":"200","message":"m","data":"x"})", "m"},
        {R"({"code":"NEW_DEVICE","data":{}})", "请求失败"},
    };
    for (const auto& c : cases) {
        // The exception's contents matter here, so it is caught by hand. ADD_FAILURE does not end
        // the test, so the remaining cases still run when one body is accepted.
        try {
            DioClient::_unwrap(responseWith(Json::parse(c.body)));
            ADD_FAILURE() << c.body << " did not fail";
        } catch (const ApiException& e) {
            EXPECT_EQ(s(e.message()), c.message) << c.body;
            // This is the HTTP status that responseWith sets by default, not the code inside the
            // body, which is 1 in one of the cases.
            EXPECT_EQ(e.statusCode(), 200) << c.body;
            // The next line dereferences the optional, so an absent body has to stop the test
            // here.
            ASSERT_TRUE(e.data()) << c.body;
            EXPECT_EQ(*e.data(), Json::parse(c.body)) << c.body;
            EXPECT_FALSE(e.cancelled());
        }
    }
}

namespace {

// A response is attached only when a status is given. Without one the body argument is dropped, so
// a case that needs a body must also name a status.
http::Error failure(http::ErrorKind kind, std::optional<int> status = std::nullopt, Json body = nullptr,
                    http::ErrorCause cause = {}, QString message = {})
{
    std::optional<http::Response> r;
    if (status)
        r = responseWith(std::move(body), *status);
    return http::Error(kind, nullptr, std::move(message), std::move(cause), r);
}

// Takes two texts, the error's own message and the system's wording, because the hint may be
// recognised from either: "Connection refused" is passed as the second, "Connection timed out" as
// the first.
http::ErrorCause socketCause(const char* message, const char* os)
{
    return {http::ErrorCause::Kind::socket, QString::fromUtf8(message), QString::fromUtf8(os), nullptr};
}

// Leaves the system text empty, so a hint for this kind can come from the message alone.
http::ErrorCause otherCause(const char* message)
{
    return {http::ErrorCause::Kind::other, QString::fromUtf8(message), {}, nullptr};
}

} // namespace

// For a bad response the server's trimmed message wins over the text for the status. A cancelled
// request ignores its own message. For an unknown error a recognised cause comes first, then the
// error's own message, then the general text: with an SSL cause the message "x" is not shown.
TEST(MessageFromDio, TextsByKindAndStatus)
{
    using K = http::ErrorKind;
    struct Case {
        const char* name;
        http::Error error;
        const char* text;
    };
    // A blank message counts as none: 403 with "  " falls to the text for 403, while " 账号被封禁 " is
    // shown trimmed. The 429 body is a plain string, so reading a message must cope with bodies
    // that are not objects. Statuses without a text of their own, such as 404, show the number.
    const Case cases[] = {
        {"connect timeout", failure(K::connectionTimeout), "网络超时，请检查网络后重试"},
        {"send timeout", failure(K::sendTimeout), "网络超时，请检查网络后重试"},
        {"receive timeout", failure(K::receiveTimeout), "网络超时，请检查网络后重试"},
        {"bad certificate", failure(K::badCertificate),
         "安全证书校验失败，请检查系统时间是否正确，或暂时关闭杀毒软件的 HTTPS 扫描"},
        {"cancel", failure(K::cancel, std::nullopt, nullptr, {}, "账号已切换，请重新操作"), "请求已取消"},
        {"server message wins", failure(K::badResponse, 403, Json{{"message", " 账号被封禁 "}}), "账号被封禁"},
        {"403 before 401", failure(K::badResponse, 403, Json{{"message", "  "}}), "请求被拒绝，请更新到最新版本后重试"},
        {"401", failure(K::badResponse, 401, Json::object()), "登录已失效，请重新登录"},
        {"429", failure(K::badResponse, 429, "too many"), "操作太频繁，请稍后再试"},
        {"502 blank message", failure(K::badResponse, 502, Json{{"message", "   "}}), "服务器繁忙，请稍后重试"},
        {"404 no message", failure(K::badResponse, 404, Json{{"error", "x"}}), "服务器错误(404)"},
        {"numeric message", failure(K::badResponse, 404, Json{{"message", 7}}), "7"},
        {"no response", failure(K::badResponse), "服务器错误"},
        {"connection, no cause", failure(K::connectionError), "网络连接失败，请检查网络或关闭代理后重试"},
        {"connection refused",
         failure(K::connectionError, std::nullopt, nullptr, socketCause("x", "Connection refused")),
         "无法连接服务器，请稍后重试"},
        {"unknown with own message", failure(K::unknown, std::nullopt, nullptr, {}, "  形状错误 "), "形状错误"},
        {"unknown without anything", failure(K::unknown), "网络异常，请检查网络、系统时间或代理设置后重试"},
        {"unknown with TLS-ish cause",
         failure(K::unknown, std::nullopt, nullptr, otherCause("SSL routines failed"), "x"),
         "安全连接失败，请检查系统时间是否正确，或暂时关闭杀毒软件的 HTTPS 扫描"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(s(DioClient::messageFromDio(c.error)), c.text) << c.name;
}

// Whether a failed request may still have been carried out: only an answer or a failure
// that came before the service could act says it was not.
TEST(OutcomeUnknown, OnlyFailuresThatNeverReachedTheServiceOrWereRefusedAreKnown)
{
    using K = http::ErrorKind;
    // Takes the system's own wording for a reset, so the case does not depend on how one platform
    // phrases it. The message "closed" gives no clue, which leaves the system text to decide.
    const std::string reset = std::strerror(ECONNRESET);
    // A send timeout is unknown because the request may already have arrived, while a connection
    // timeout means that no connection was made. Among the server errors 500, 502 and 504 leave
    // the outcome open, but 503 counts as a refusal. Treating an unknown outcome as known could
    // let a caller repeat something already done.
    const std::pair<http::Error, bool> cases[] = {
        {failure(K::badResponse, 504, "<html>gateway time-out</html>"), true},
        {failure(K::badResponse, 502), true},
        {failure(K::badResponse, 500, Json{{"message", "x"}}), true},
        {failure(K::receiveTimeout), true},
        {failure(K::sendTimeout), true},
        {failure(K::connectionError, std::nullopt, nullptr, socketCause("closed", reset.c_str())), true},
        {failure(K::badResponse, 503), false},
        {failure(K::badResponse, 400, Json{{"message", "bad"}}), false},
        {failure(K::badResponse, 401), false},
        {failure(K::connectionTimeout), false},
        {failure(K::connectionError, std::nullopt, nullptr, socketCause("x", "Connection refused")), false},
        {failure(K::badCertificate), false},
        {failure(K::cancel), false},
    };
    for (const auto& [error, unknown] : cases) {
        EXPECT_EQ(DioClient::outcomeUnknown(error), unknown) << error.what();
        // Callers of the facade catch ApiException rather than http::Error, so the answer has to
        // survive the conversion.
        EXPECT_EQ(DioClient::toApiException(error).outcomeUnknown(), unknown) << error.what();
    }
}

TEST(NetworkHint, SocketWordingAndOtherErrors)
{
    struct Case {
        http::ErrorCause cause;
        const char* hint; // nullptr: none
    };
    // A socket error with no closer match, such as a reset, still gets the general connection
    // text, whereas another kind of cause gets no hint unless its wording is recognised. The same
    // words can lead to different hints: "Proxy connection refused" in a non-socket cause points
    // to the proxy, not the server.
    const Case cases[] = {
        {{}, nullptr},
        {{http::ErrorCause::Kind::tls, "handshake", {}, nullptr},
         "安全连接失败，请检查系统时间是否正确，或暂时关闭杀毒软件的 HTTPS 扫描"},
        {socketCause("Host x not found", "Name or service not known"), "无法解析服务器地址，请检查网络或 DNS"},
        {socketCause("Failed host lookup: 'a'", ""), "无法解析服务器地址，请检查网络或 DNS"},
        {socketCause("getaddrinfo ENOTFOUND", ""), "无法解析服务器地址，请检查网络或 DNS"},
        {socketCause("x", "Connection refused"), "无法连接服务器，请稍后重试"},
        {socketCause("Connection timed out", ""), "网络超时，请检查网络后重试"},
        {socketCause("x", "No route to host"), "当前网络不可用，请切换网络后重试"},
        {socketCause("Network is unreachable", ""), "当前网络不可用，请切换网络后重试"},
        {socketCause("Connection reset by peer", ""), "网络连接失败，请检查网络或关闭代理后重试"},
        {otherCause("bad certificate chain"), "安全连接失败，请检查系统时间是否正确，或暂时关闭杀毒软件的 HTTPS 扫描"},
        {otherCause("Proxy connection refused"), "代理连接失败，请关闭系统代理或 VPN 后重试"},
        {otherCause("something else"), nullptr},
    };
    for (const auto& c : cases) {
        const auto hint = DioClient::_networkHint(&c.cause);
        if (c.hint)
            EXPECT_EQ(s(hint.value_or("<none>")), c.hint) << c.cause.message.toStdString();
        else
            EXPECT_FALSE(hint) << c.cause.message.toStdString() << " -> " << s(hint.value_or(""));
    }
    EXPECT_FALSE(DioClient::_networkHint(nullptr));
}

TEST(StableImageCacheKey, SignedUrlsShareTheirObjectsKey)
{
    const QString a = "https://s.test/o/1.png?X-Amz-Date=1&X-Amz-Signature=aa";
    const QString b = "https://s.test/o/1.png?X-Amz-Date=2&X-Amz-Signature=bb";
    EXPECT_EQ(stableImageCacheKey(a), "https://s.test/o/1.png");
    EXPECT_EQ(stableImageCacheKey(a), stableImageCacheKey(b));
    EXPECT_EQ(stableImageCacheKey("https://s.test/o/1.png?size=2"), "https://s.test/o/1.png?size=2");
    EXPECT_EQ(stableImageCacheKey("https://s.test/X-Amz-Signature/1.png"), "https://s.test/X-Amz-Signature/1.png");
}

// Path ids are percent-encoded as raw text: the slash in "../admin" becomes %2F, so it cannot add
// a segment, and "c%2F" becomes c%252F because its percent sign is encoded again. Callers must
// therefore pass ids that are not encoded yet.
TEST(ApiEndpoints, IdsBecomeExactlyOneEncodedSegment)
{
    EXPECT_EQ(ApiEndpoints::userById("42"), "/api/users/42");
    EXPECT_EQ(ApiEndpoints::friendBlock("../admin"), "/api/friends/..%2Fadmin/block");
    EXPECT_EQ(ApiEndpoints::groupMember("g 1", "u?x=1#f"), "/api/groups/g%201/members/u%3Fx%3D1%23f");
    EXPECT_EQ(ApiEndpoints::conversationRead("c%2F"), "/api/messages/conversations/c%252F/read");
    EXPECT_EQ(ApiEndpoints::loginChallengeScanStatus("p-1_~."), "/api/users/login/challenge/scan/status/p-1_~.");
    // Encoding cannot help with these: an empty id leaves no segment, and "." and ".." consist of
    // characters that encoding leaves alone but that have a meaning in paths. Ids with control
    // characters, 0x7f included, are refused as well.
    for (const char* bad : {"", ".", "..", "c1\r\nX-Injected: 1", "c1\n", "c1\t", "c1\x7f"})
        EXPECT_THROW(ApiEndpoints::groupQuit(QString::fromUtf8(bad)), ApiException) << bad;
    // The search word is a query value with form encoding, so a space becomes + and a real plus
    // becomes %2B, unlike the %20 used in paths. 中 turns into its three UTF-8 bytes.
    EXPECT_EQ(ApiEndpoints::userSearch("a b+c&中"), "/api/users/search?keyword=a+b%2Bc%26%E4%B8%AD");
    EXPECT_EQ(AppConfig::userAgent("windows"), "NalvoApp/1.5.1 (windows; qt)");
}

// ---- the facade over a fake transport ----

namespace {

// Sits before the bridge and answers /api/messages as the service would, so the facade's own
// handling of the conditional read can be seen.
class HistoryStub : public http::Interceptor {
public:
    // Holds a copy of the latest matching request, and each new one replaces it.
    std::optional<http::Request> seen;
    int status = 200;
    QCoro::Task<http::Action> onRequest(http::Request& r) override
    {
        if (!r.encodedPath().startsWith("/api/messages"))
            co_return http::Action::next();
        // Copied at this point of the chain, so it shows the headers set by the facade and by the
        // interceptors that ran earlier.
        seen = r;
        // The items are wrapped in an envelope, so the caller sees them bare only if the facade
        // unwraps this answer too.
        http::Response resp = responseWith(Json{{"success", true}, {"data", Json{{"items", Json::array()}}}}, status);
        // Set for a 304 as well, which lets the test tell this tag from the one the caller sent.
        resp.headers.set("ETag", QByteArray("\"v2\""));
        co_return http::Action::resolve(resp);
    }
};

// The client is handed the store and a callback that uses the counter. Members are built in the
// order they are declared and destroyed in reverse, so both must stay above client to outlive it.
struct Facade : ::testing::Test {
    test::FakeTokenStore store;
    int unauthorized = 0;
    DioClient client{[this] { ++unauthorized; }, store, DioClientSettings{QUrl("https://service.test"), nullptr}};
    std::vector<std::shared_ptr<http::Request>> sent;
    int status = 200;
    Json reply = Json{{"ok", true}};

    void SetUp() override
    {
        // Reads reply and status at the time of each call, so a test can change them between
        // requests. The request is recorded before the answer is made, which means that failed
        // calls show up in sent too.
        auto transport = [this](std::shared_ptr<http::Request> r) -> QCoro::Task<http::Response> {
            sent.push_back(r);
            co_return responseWith(reply, status);
        };
        // Both inner clients get the same transport, so nothing reaches a real network and their
        // requests land in one list.
        client.mainClient().setTransport(transport);
        client.refreshClient().setTransport(transport);
    }
};

} // namespace

TEST_F(Facade, EveryRequestCarriesTheFixedHeaders)
{
    store.access = "tok";
    // The reply has no success, code or message key, so it comes back whole.
    EXPECT_EQ(test::await(client.get("/v1/me/presence")), (Json{{"ok", true}}));
    ASSERT_EQ(sent.size(), 1u);
    const auto& h = sent[0]->headers;
    EXPECT_EQ(h.text("User-Agent"), QStringLiteral("NalvoApp/1.5.1 (windows; qt)"));
    EXPECT_EQ(h.text("x-device-id"), store.device);
    EXPECT_EQ(h.text("x-platform"), QStringLiteral("windows"));
    EXPECT_EQ(h.text("x-app-version"), QStringLiteral("1.5.1"));
    EXPECT_EQ(h.text("x-client-version"), QStringLiteral("1.5.1"));
    EXPECT_EQ(h.text("Authorization"), QStringLiteral("Bearer tok"));
    // Zero is the generation of a client whose session has not been reset.
    EXPECT_EQ(sent[0]->extras[kAuthSessionGenerationExtra], 0);
}

TEST_F(Facade, TransportFailuresBecomeApiExceptions)
{
    status = 404;
    reply = Json{{"error", "missing"}};
    try {
        test::await(client.del("/v1/friends/x"));
        FAIL() << "404 accepted";
    } catch (const ApiException& e) {
        // The body has error but no message, so the text falls back to the one built from the
        // status, while data keeps the body as it came.
        EXPECT_EQ(s(e.message()), "服务器错误(404)");
        EXPECT_EQ(e.statusCode(), 404);
        EXPECT_EQ(e.data(), reply);
        EXPECT_FALSE(e.cancelled());
    }
    // Legacy requests the bridge does not know are answered locally, never sent.
    try {
        test::await(client.post("/api/messages/clear", Json{{"a", 1}}));
        FAIL() << "unknown request succeeded";
    } catch (const ApiException& e) {
        EXPECT_EQ(s(e.message()), "当前电脑端暂不支持此操作");
        // The local refusal carries status 200, so a caller cannot recognise it by an error
        // status.
        EXPECT_EQ(e.statusCode(), 200);
    }
    // The one entry is the earlier delete call.
    EXPECT_EQ(sent.size(), 1u);
}

TEST_F(Facade, PostOptionsReachTheRequest)
{
    int progressCalls = 0;
    PostOptions o;
    // Matches the current generation, so this first request is allowed out.
    o.expectedSessionGeneration = 0;
    o.receiveTimeout = 90s;
    o.onSendProgress = [&](qint64, qint64) { ++progressCalls; };
    test::await(client.post("/v1/me/presence", Json{{"platform", "windows"}}, o));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]->extras[kExpectedSessionGenerationExtra], 0);
    EXPECT_EQ(sent[0]->options.receiveTimeout, std::chrono::milliseconds(90s));
    ASSERT_TRUE(sent[0]->options.onSendProgress);
    // The fake transport reports no progress itself, so the test calls the stored callback by hand
    // to show that it is the caller's own: the count goes from 0 to 1.
    sent[0]->options.onSendProgress(1, 2);
    EXPECT_EQ(progressCalls, 1);
    EXPECT_EQ(sent[0]->headers.text("content-type"), QStringLiteral("application/json"));

    // An expected generation that no longer holds never leaves.
    client.resetSession();
    // The options still expect generation 0, but the reset has moved the client past it. The
    // caller sees a cancellation without a status, since no answer was received.
    try {
        test::await(client.post("/v1/me/presence", Json::object(), o));
        FAIL() << "stale request was sent";
    } catch (const ApiException& e) {
        EXPECT_TRUE(e.cancelled());
        EXPECT_EQ(s(e.message()), "请求已取消");
        EXPECT_FALSE(e.statusCode());
    }
    EXPECT_EQ(sent.size(), 1u);
}

TEST_F(Facade, GetCachedSendsConditionalHeadersOnlyForARealEtag)
{
    auto stub = std::make_shared<HistoryStub>();
    auto& chain = client.mainClient().interceptors();
    // Inserting before the last entry puts the stub ahead of the bridge, which would otherwise
    // handle /api/messages first. The subtraction needs a chain that is not empty.
    chain.insert(chain.end() - 1, stub);
    const std::vector<std::pair<QString, QString>> query{{"targetId", "u2"}, {"limit", "40"}};

    // A missing tag and an empty one must act alike: the headers are left out altogether, not sent
    // blank.
    for (const std::optional<QString>& etag : {std::optional<QString>(), std::optional<QString>("")}) {
        const CachedResponse r = test::await(client.getCached(etag, query));
        ASSERT_TRUE(stub->seen);
        EXPECT_FALSE(stub->seen->headers.contains("If-None-Match"));
        EXPECT_FALSE(stub->seen->headers.contains("X-If-None-Match"));
        EXPECT_FALSE(r.notModified);
        EXPECT_EQ(r.etag, QStringLiteral("\"v2\""));
        EXPECT_EQ(r.data, (Json{{"items", Json::array()}}));
    }
    // Compares the items as a list, so their order has to survive as well.
    EXPECT_EQ(stub->seen->queryItems(), query);

    // A 304 must come back as a result instead of an exception, and without data even though the
    // stub still sends a body.
    stub->status = 304;
    const CachedResponse r = test::await(client.getCached(QStringLiteral("\"v1\""), query));
    EXPECT_EQ(stub->seen->headers.text("If-None-Match"), QStringLiteral("\"v1\""));
    EXPECT_EQ(stub->seen->headers.text("X-If-None-Match"), QStringLiteral("\"v1\""));
    EXPECT_TRUE(r.notModified);
    EXPECT_FALSE(r.data);
    EXPECT_EQ(r.etag, QStringLiteral("\"v1\"")); // the one sent, not the answer's
}
