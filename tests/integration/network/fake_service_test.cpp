// The HTTP layer against the fake chat service over real TLS on loopback.

#include "support/values.h"
#include "support/bridge_test_access.h"
#include "core/network/api_endpoints.h"
#include "core/network/dio_client.h"
#include "core/network/http_overrides.h"
#include "libs/http/content_type.h"

#include "support/coro.h"
#include "support/fake_process.h"
#include "unit/network/fake_token_store.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

#include <gtest/gtest.h>

using namespace nalvo;
using namespace std::chrono_literals;

namespace {

using test::s;

// Drives the HTTP client stack against a separate service process that is started once for the
// suite and reset before every test. Tests shape the service's answers through its control paths,
// make calls through a DioClient or a hand-wired interceptor chain, and then read the service's
// request log to check what went over the wire. The process must be running before a client is
// built, because ports and the CA file are read from it. The token store and the sign-out counter
// belong to the fixture object, so they start fresh with each test while the process is shared.
class FakeService : public ::testing::Test {
protected:
    // Static because the suite-level set-up and tear-down have no fixture object; it is null
    // before the first and after the second.
    static inline std::unique_ptr<test::FakeProcess> service;

    static void SetUpTestSuite()
    {
        NalvoHttpOverrides::install();
        service = std::make_unique<test::FakeProcess>("server.py", QStringList{"--workdir", test::testCertDir()});
        // The CA path comes from the running process, so this has to follow its start. Calls over
        // TLS, including the control calls in SetUp, depend on that trust.
        test::trustTestCa(service->text("ca"));
    }
    static void TearDownTestSuite() { service.reset(); }

    // Several tests assert exact counts for the same path, such as one hit on /v1/auth/me, in the
    // one shared process. Those counts hold because the log is reset here first.
    void SetUp() override { control("POST", "/_control/reset"); }

    static QUrl originOf(const char* portKey, const char* host = "127.0.0.1")
    {
        return QUrl(QStringLiteral("https://%1:%2").arg(QString::fromLatin1(host)).arg(service->port(portKey)));
    }
    static QUrl origin() { return originOf("https_port"); }

    // Calls the control API with a bare client.
    static Json control(QByteArray method, QString path, Json body = nullptr)
    {
        // This client gets no interceptors, so control traffic carries no bearer and cannot
        // disturb the store or trigger a refresh. It lives until await returns, which covers the
        // whole call.
        http::Client c(http::BaseOptions{origin()});
        http::Request r = c.newRequest(std::move(method), std::move(path));
        // Null is the marker for "no body", so a JSON null cannot be sent through this helper.
        if (!body.is_null())
            r.body = std::move(body);
        return test::await(c.fetch(std::move(r))).data;
    }
    static void script(Json rules) { control("POST", "/_control/script", Json{{"rules", std::move(rules)}}); }
    // The logged requests, optionally only those to one path.
    static std::vector<Json> logged(const std::string& path = {})
    {
        std::vector<Json> out;
        // The answer needs a name: before C++23, looping directly over a member of the returned
        // temporary would read it after its destruction.
        const Json log = control("GET", "/_control/log");
        for (const auto& e : log["requests"])
            if (path.empty() || e["path"] == path)
                out.push_back(e);
        return out;
    }

    test::FakeTokenStore store;
    // Raised by the callback given to the clients. 0 means the session was kept; 1 after several
    // failed calls means they signed out once between them.
    int unauthorized = 0;

    std::unique_ptr<DioClient> facade(QUrl at = origin(), TimeSource* time = nullptr)
    {
        // The callback captures the fixture, so the client must not outlive the test. Tests that
        // pass a fake clock declare it before the client, so that it is destroyed after it.
        return std::make_unique<DioClient>([this] { ++unauthorized; }, store, DioClientSettings{at, time});
    }

    // Runs a call that is expected to fail and returns a copy of its ApiException, so the caller
    // can check several properties. An exception of another type passes straight through and fails
    // the test.
    template <typename T>
    static ApiException failureOf(QCoro::Task<T>&& task)
    {
        try {
            test::await(std::move(task), 30s);
        } catch (const ApiException& e) {
            return e;
        }
        // Reached when the call succeeded. Throwing ends the test here, where returning a made-up
        // exception would let the checks compare against nothing real.
        throw std::runtime_error("no ApiException");
    }
};

} // namespace

TEST_F(FakeService, EveryCallCarriesTheFixedHeadersAndTheBearer)
{
    store.access = "at-valid";
    auto client = facade();
    const Json me = test::await(client->get("/v1/auth/me"));
    EXPECT_EQ(me["user"]["id"], "u1");
    const auto log = logged("/v1/auth/me");
    ASSERT_EQ(log.size(), 1u);
    // The log keys header names in lower case, so the lookups below must be lower case too.
    const Json& h = log[0]["headers"];
    EXPECT_EQ(h["user-agent"], "NalvoApp/1.5.1 (windows; qt)");
    EXPECT_EQ(h["x-device-id"], s(store.device));
    EXPECT_EQ(h["x-platform"], "windows");
    EXPECT_EQ(h["x-app-version"], "1.5.1");
    EXPECT_EQ(h["x-client-version"], "1.5.1");
    EXPECT_EQ(h["authorization"], "Bearer at-valid");
}

TEST_F(FakeService, CertificateProblemsGiveTheCertificateText)
{
    for (const char* port : {"selfsigned_port", "wronghost_port"}) {
        auto client = facade(originOf(port));
        const ApiException e = failureOf(client->get("/v1/auth/me"));
        EXPECT_EQ(s(e.message()), "安全证书校验失败，请检查系统时间是否正确，或暂时关闭杀毒软件的 HTTPS 扫描") << port;
        // The handshake fails before there is a response, so there is no status to report. The
        // failure must also stay distinct from a cancelled call.
        EXPECT_FALSE(e.statusCode());
        EXPECT_FALSE(e.cancelled());
    }
    // Neither call got as far as sending its request. Fetching the log is itself a control call,
    // so this also relies on control calls staying out of it.
    EXPECT_TRUE(logged().empty());
}

// The test CA is trusted by test clients and the demo build: it may vouch for loopback names
// only, and no key to sign anything else with is left behind (openssl is the referee).
TEST_F(FakeService, TheTestAuthorityIsBoundToLoopbackNamesAndKeepsNoKey)
{
    const QString ca = service->text("ca");
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"), {"x509", "-noout", "-ext", "nameConstraints", "-in", ca});
    // This also returns false when openssl could not be started, so a machine without it stops
    // here and not at the text checks below.
    ASSERT_TRUE(openssl.waitForFinished(30000));
    const QString out = QString::fromUtf8(openssl.readAllStandardOutput());
    EXPECT_TRUE(out.contains("critical")) << s(out);
    EXPECT_TRUE(out.contains("Permitted:")) << s(out);
    EXPECT_TRUE(out.contains("IP:127.0.0.1/255.255.255.255")) << s(out);
    EXPECT_TRUE(out.contains("DNS:localhost")) << s(out);
    EXPECT_FALSE(out.contains("Excluded:")) << s(out);
    // The pattern matches any file with the stem ca, for example a ca.key or a ca.srl, so equality
    // with the certificate alone rules out leftovers next to it.
    const QStringList left = QDir(QFileInfo(ca).path()).entryList({"ca.*"}, QDir::Files);
    EXPECT_EQ(left, QStringList{"ca.crt"});
}

TEST_F(FakeService, AClosedPortGivesTheConnectionText)
{
    auto client = facade(originOf("closed_port"));
    const ApiException e = failureOf(client->get("/v1/auth/me"));
    // A refused connection must read differently from a certificate failure or a time-out, which
    // have texts of their own.
    EXPECT_EQ(s(e.message()), "无法连接服务器，请稍后重试");
    EXPECT_FALSE(e.cancelled());
}

TEST_F(FakeService, ASilentServerTimesOutRatherThanCancelling)
{
    // The rule matters for the https_port case; on silent_port the exchange stops before a path is
    // sent.
    script(Json::array({Json{{"path", "/v1/auth/me"}, {"silent", true}}}));
    struct Case {
        const char* port;
        std::chrono::milliseconds limit;
        bool reachesTheService;
    };
    // No TLS handshake at all: the connect wait; a request accepted but never answered: the
    // receive wait.
    for (const Case c : {Case{"silent_port", 15s, false}, Case{"https_port", 20s, true}}) {
        // A new clock for each case, so the time advanced for the connect limit does not count
        // towards the receive limit.
        FakeTimeSource time;
        auto client = facade(originOf(c.port), &time);
        // Started without waiting, because the call can finish only after the test itself has
        // moved the clock.
        auto running = test::start(client->get("/v1/auth/me"));
        if (c.reachesTheService) {
            // The clock may move only once the request has arrived, or the advance could fall into
            // the connect wait. The log needs no reset between the cases, since the first one
            // leaves no entry for this path.
            ASSERT_TRUE(test::spinUntil([] { return !logged("/v1/auth/me").empty(); }));
        }
        test::spinFor(100ms);
        // Brackets the limit by 10 ms on either side. For 15 s the clock stands at 14,990 ms,
        // where the call must still be pending, and then at 15,010 ms, where it must have ended. A
        // limit that is too short or too long fails one of the two checks.
        time.advance(c.limit - 10ms);
        test::spinFor(50ms);
        EXPECT_FALSE(running.done()) << c.port;
        time.advance(20ms);
        ASSERT_TRUE(test::spinUntil([&] { return running.done(); })) << c.port;
        try {
            // Rethrows the failure of the finished call; reaching the next line means that it
            // returned an answer.
            running.get();
            ADD_FAILURE() << c.port << " answered";
        } catch (const ApiException& e) {
            EXPECT_EQ(s(e.message()), "网络超时，请检查网络后重试") << c.port;
            EXPECT_FALSE(e.cancelled()) << c.port;
        }
    }
}

TEST_F(FakeService, RedirectsStayWithinTheOrigin)
{
    // Differs from the client's origin in both host and port, but leads to the same process, so a
    // followed redirect would show up in the log.
    const std::string other = "https://localhost:" + std::to_string(service->port("alt_https_port")) + "/v1/auth/me";
    const std::string same = "https://127.0.0.1:" + std::to_string(service->port("https_port")) + "/v1/auth/me";
    script(
        Json::array({Json{{"path", "/v1/away"}, {"redirect", other}}, Json{{"path", "/v1/near"}, {"redirect", same}}}));
    store.access = "at-valid";
    auto client = facade();

    const ApiException e = failureOf(client->get("/v1/away"));
    // The redirect that was not followed surfaces as an error with its own 302 status.
    EXPECT_EQ(e.statusCode(), 302);
    for (const auto& entry : logged())
        EXPECT_NE(entry["port"], "alt") << "followed to another origin with " << entry["headers"].dump();

    const Json me = test::await(client->get("/v1/near"));
    EXPECT_EQ(me["user"]["id"], "u1");
    const auto followed = logged("/v1/auth/me");
    // Both redirects point at this path, so a single entry also confirms that the first one was
    // not followed.
    ASSERT_EQ(followed.size(), 1u);
    EXPECT_EQ(followed[0]["headers"]["authorization"], "Bearer at-valid");
}

TEST_F(FakeService, ErrorAnswersAndBodiesThatAreNotJson)
{
    script(Json::array({
        Json{{"path", "/v1/html"}, {"status", 200}, {"text", "<html>ok</html>"}, {"content_type", "text/html"}},
        Json{{"path", "/v1/gateway"},
             {"status", 502},
             {"text", "<html>bad gateway</html>"},
             {"content_type", "text/html"}},
        Json{{"path", "/v1/banned"}, {"status", 403}, {"json", Json{{"message", "账号已被封禁"}}}},
        Json{{"path", "/v1/busy"}, {"status", 429}, {"json", Json::object()}},
        Json{{"path", "/v1/broken"}, {"status", 200}, {"text", "{not json"}, {"content_type", "application/json"}},
    }));
    auto client = facade();
    // A successful answer that is not JSON reaches the caller as a string. The next check shows
    // the same for a body that claims to be JSON but does not parse: the raw text comes back and
    // no parse error is thrown.
    EXPECT_EQ(test::await(client->get("/v1/html")), Json("<html>ok</html>"));
    EXPECT_EQ(test::await(client->get("/v1/broken")), Json("{not json"));
    // The HTML of a gateway page must not reach the user, so a fixed text replaces it. The 403
    // below carries a JSON message, and that message is shown as it is. The 429 has an empty
    // object, so it falls back to a fixed text for its status.
    EXPECT_EQ(s(failureOf(client->get("/v1/gateway")).message()), "服务器繁忙，请稍后重试");
    EXPECT_EQ(s(failureOf(client->get("/v1/banned")).message()), "账号已被封禁");
    const ApiException busy = failureOf(client->get("/v1/busy"));
    EXPECT_EQ(s(busy.message()), "操作太频繁，请稍后再试");
    EXPECT_EQ(busy.statusCode(), 429);
    const ApiException missing = failureOf(client->get("/v1/nothing-here"));
    EXPECT_EQ(missing.statusCode(), 404);
    // With no data the fallback is a null Json, whose "code" is null, so the check fails cleanly
    // where reading an empty optional would not.
    EXPECT_EQ(missing.data().value_or(Json())["code"], "NOT_FOUND");
}

// ---- token refresh over the wire ----

namespace {

// Stands in for the bridge's refresh translation in these tests: the legacy refresh call
// becomes the service's, and its answer the envelope the refresher reads.
class RefreshRewrite : public http::Interceptor {
public:
    QCoro::Task<http::Action> onRequest(http::Request& r) override
    {
        // The other paths pass unchanged, which lets the same interceptor sit in the main client's
        // list as well.
        if (r.path == "/api/auth/refresh") {
            const Json* body = http::jsonBody(r.body);
            r.path = "/v1/auth/refresh";
            // A body that is not JSON, or one without refreshToken, is sent on as an empty
            // refresh_token.
            r.body = Json{{"refresh_token", body ? body->value("refreshToken", "") : ""}};
        }
        co_return http::Action::next();
    }
    QCoro::Task<http::Action> onResponse(http::Response& r) override
    {
        // Compares with the new path because onRequest has already rewritten it. An answer of
        // {"access_token": "at-1", "refresh_token": "rt-1"} becomes {"success": true, "data":
        // {"accessToken": "at-1", "refreshToken": "rt-1"}}.
        if (r.request && r.request->path == "/v1/auth/refresh")
            r.data = Json{{"success", true},
                          {"data",
                           Json{{"accessToken", r.data.value("access_token", "")},
                                {"refreshToken", r.data.value("refresh_token", "")}}}};
        co_return http::Action::next();
    }
};

// Wires the interceptors by hand, without the facade or the bridge. Members are initialised in
// declaration order, and the refresher is built from the refresh client and the auth interceptor
// from the refresher, so that order must stay.
struct Chain {
    http::Client main;
    http::Client refresh;
    TokenRefresher refresher;
    std::shared_ptr<AuthInterceptor> auth;
    Chain(TokenStore& store, const QUrl& origin, std::function<void()> onUnauthorized)
        : main(http::BaseOptions{origin}), refresh(http::BaseOptions{origin}), refresher(store, refresh),
          auth(std::make_shared<AuthInterceptor>(store, refresher, std::move(onUnauthorized)))
    {
        auto rewrite = std::make_shared<RefreshRewrite>();
        auto type = std::make_shared<http::ContentTypeInterceptor>();
        main.interceptors() = {type, auth, rewrite};
        // The refresh client goes without the auth interceptor, so a 401 on the refresh call
        // itself cannot start another refresh.
        refresh.interceptors() = {type, rewrite};
    }
};

} // namespace

TEST_F(FakeService, ParallelUnauthorizedCallsRefreshOnceAndEachIsReissuedOnce)
{
    store.access = "at-expired";
    store.refresh = "rt-valid";
    Chain chain(store, origin(), [this] { ++unauthorized; });
    // All calls are started before the first is awaited, so they are under way together and their
    // 401s meet one refresh.
    std::vector<test::Running<http::Response>> running;
    for (int i = 0; i < 5; ++i)
        running.push_back(test::start(chain.main.get("/v1/auth/me")));
    for (auto& r : running)
        EXPECT_EQ(r.get(30s).data["user"]["id"], "u1");
    EXPECT_EQ(logged("/v1/auth/refresh").size(), 1u);
    const auto calls = logged("/v1/auth/me");
    // Five calls refused with the expired token plus five reissues make ten. The count below shows
    // that five of them carried the new token.
    EXPECT_EQ(calls.size(), 10u);
    int withNew = 0;
    for (const auto& c : calls)
        withNew += c["headers"]["authorization"] == "Bearer at-1" ? 1 : 0;
    EXPECT_EQ(withNew, 5);
    EXPECT_EQ(store.access, QStringLiteral("at-1"));
    EXPECT_EQ(store.refresh, QStringLiteral("rt-1"));
    EXPECT_EQ(unauthorized, 0);
}

TEST_F(FakeService, ARefusedRefreshClearsTheTokensAndSignsOutOnce)
{
    store.access = "at-expired";
    store.refresh = "rt-revoked";
    Chain chain(store, origin(), [this] { ++unauthorized; });
    std::vector<test::Running<http::Response>> running;
    for (int i = 0; i < 3; ++i)
        running.push_back(test::start(chain.main.get("/v1/auth/me")));
    for (auto& r : running) {
        try {
            r.get(30s);
            ADD_FAILURE() << "succeeded";
        } catch (const http::Error& e) {
            // The bare client throws http::Error, so the test applies the facade's own translation
            // to check the text a user would see.
            EXPECT_EQ(DioClient::toApiException(e).message().toStdString(), "未登录或登录已过期");
            EXPECT_EQ(e.response()->statusCode, 401);
        }
    }
    EXPECT_EQ(logged("/v1/auth/refresh").size(), 1u);
    EXPECT_EQ(store.clears, 1);
    EXPECT_EQ(unauthorized, 1);
    EXPECT_FALSE(store.access);
}

TEST_F(FakeService, AStaleStampAfterClearStartsNoRefresh)
{
    // The delay holds back the 401 long enough for the store to be cleared while the call is still
    // out.
    script(Json::array({Json{{"path", "/v1/auth/me"}, {"delay_ms", 3000}}}));
    store.access = "at-expired";
    store.refresh = "rt-valid";
    Chain chain(store, origin(), [this] { ++unauthorized; });
    auto running = test::start(chain.main.get("/v1/auth/me"));
    ASSERT_TRUE(test::spinUntil([] { return !logged("/v1/auth/me").empty(); }));
    test::await(store.clear()); // signed out while the call is out
    EXPECT_THROW(running.get(30s), http::Error);
    EXPECT_TRUE(logged("/v1/auth/refresh").empty());
    // The user has already signed out, so the late 401 must not report a second sign-out.
    EXPECT_EQ(unauthorized, 0);
}

// ---- the bridge's own calls ----

TEST_F(FakeService, ReadMarkerLooksUpTheLatestSequenceWithTheCallersBearer)
{
    control("POST", "/_control/state",
            Json{{"messages",
                  Json{{"c1",
                        Json::array({Json{{"id", "m1"}, {"server_sequence", 4}},
                                     Json{{"id", "m2"}, {"server_sequence", 5}}})}}}});
    store.access = "at-valid";
    auto client = facade();
    test::await(client->post(ApiEndpoints::conversationRead("c1"), Json{{"throughSequence", 0}}));
    const auto lookups = logged("/v1/conversations/c1/messages");
    ASSERT_EQ(lookups.size(), 1u);
    // The service logs query arguments as lists of strings, so limit=1 appears as ["1"].
    EXPECT_EQ(lookups[0]["args"]["limit"], Json::array({"1"}));
    EXPECT_EQ(lookups[0]["headers"]["authorization"], "Bearer at-valid");
    EXPECT_FALSE(lookups[0]["headers"].contains("x-device-id")); // the bridge's own bare client
    const auto marks = logged("/v1/conversations/c1/read");
    ASSERT_EQ(marks.size(), 1u);
    // The caller's 0 was replaced by 5, the higher of the two sequences seeded above.
    EXPECT_EQ(marks[0]["json"], (Json{{"through_sequence", 5}}));
    EXPECT_EQ(marks[0]["headers"]["x-nalvo-kind"], "empty");
}

TEST_F(FakeService, AnAnswerAfterResetSessionReachesTheCallerAsCancelled)
{
    script(Json::array({Json{{"path", "/v1/conversations/c1/read"}, {"delay_ms", 400}}}));
    store.access = "at-valid";
    auto client = facade();
    NalvoBridgeTestAccess::_noteSequence(client->bridge(), "c1", 3);
    auto running = test::start(client->post(ApiEndpoints::conversationRead("c1"), Json::object()));
    // The reset has to fall between the request's arrival and the end of the 400 ms delay;
    // earlier, it would not be testing an answer of the old session.
    ASSERT_TRUE(test::spinUntil([] { return !logged("/v1/conversations/c1/read").empty(); }));
    client->resetSession();
    try {
        running.get(30s);
        FAIL() << "answer of the old session delivered";
    } catch (const ApiException& e) {
        EXPECT_TRUE(e.cancelled());
        EXPECT_EQ(s(e.message()), "请求已取消");
    }
}

TEST_F(FakeService, TheFacadeRefreshesThroughTheBridgeOnceForAWaveOf401s)
{
    struct Case {
        const char* refresh;
        bool refreshed;
    };
    for (const Case c : {Case{"rt-valid", true}, Case{"rt-revoked", false}}) {
        // SetUp runs once per test and not per loop pass, so the service, the store and the
        // counter are all put back by hand before the exact counts below.
        control("POST", "/_control/reset");
        store = test::FakeTokenStore();
        unauthorized = 0;
        store.access = "at-expired";
        store.refresh = QString::fromUtf8(c.refresh);
        auto client = facade();
        std::vector<test::Running<Json>> running;
        for (int i = 0; i < 3; ++i)
            running.push_back(test::start(client->get("/v1/auth/me")));
        for (auto& r : running) {
            if (c.refreshed) {
                EXPECT_EQ(r.get(30s)["user"]["id"], "u1");
                continue;
            }
            try {
                r.get(30s);
                ADD_FAILURE() << "succeeded without a session";
            } catch (const ApiException& e) {
                EXPECT_EQ(e.statusCode(), 401);
                EXPECT_EQ(s(e.message()), "未登录或登录已过期");
            }
        }
        const auto refreshes = logged("/v1/auth/refresh");
        ASSERT_EQ(refreshes.size(), 1u) << c.refresh;
        EXPECT_EQ(refreshes[0]["json"], (Json{{"refresh_token", c.refresh}}));
        EXPECT_FALSE(refreshes[0]["headers"].contains("authorization")); // the refresh client stamps nothing
        EXPECT_EQ(refreshes[0]["headers"]["x-device-id"], s(store.device));
        // Three refused calls plus three reissues make six; after a refused refresh nothing is
        // reissued, so it stays at three.
        EXPECT_EQ(logged("/v1/auth/me").size(), c.refreshed ? 6u : 3u) << c.refresh;
        EXPECT_EQ(unauthorized, c.refreshed ? 0 : 1) << c.refresh;
        EXPECT_EQ(store.clears, c.refreshed ? 0 : 1) << c.refresh;
        EXPECT_EQ(store.access, c.refreshed ? std::optional<QString>("at-1") : std::nullopt) << c.refresh;
    }
}

TEST_F(FakeService, ConnectionsSpeakHttp11AndIdleOnesCloseAfterFourSeconds)
{
    store.access = "at-valid";
    FakeTimeSource time;
    // This port would pick h2 if the client offered it.
    auto client = facade(originOf("h2_port"), &time);
    auto call = [&] { EXPECT_EQ(test::await(client->get("/v1/auth/me"))["user"]["id"], "u1"); };
    call();
    call();
    // Stays below the four-second idle limit, so the third call reuses the connection. The next
    // advance is a full 4,000 ms since that call and must close it. The clock reaches 7,900 ms in
    // all, but the limit applies to each idle gap.
    time.advance(3900ms);
    call();
    time.advance(4000ms);
    // Gives the event loop a chance to carry out the close before the last call looks for a
    // connection.
    test::spinFor(50ms);
    call();
    const auto log = logged("/v1/auth/me");
    ASSERT_EQ(log.size(), 4u);
    for (const auto& e : log)
        EXPECT_EQ(e["alpn"], "http/1.1");
    // The client's source port identifies the TCP connection: equal ports mean it was reused, and
    // a different one means a new connection was opened.
    EXPECT_EQ(log[0]["client_port"], log[1]["client_port"]);
    EXPECT_EQ(log[1]["client_port"], log[2]["client_port"]);
    EXPECT_NE(log[2]["client_port"], log[3]["client_port"]);
}
