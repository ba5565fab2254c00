/*
 * Plays expired and refused sign-ins against a scripted service and a fake clock. A request leaves
 * with the stored bearer, a 401 leads AuthInterceptor to TokenRefresher, the refresh goes out
 * through a second client, and the request is then sent again with the new token. AuthFixture
 * holds the clients, the token store and a record of what reached the transport. A test adjusts
 * the script or the store, starts its tasks and then advances the fake time, usually with drive(),
 * because the service waits on that clock. Only then are results and counters read.
 */
#include "core/network/auth_interceptor.h"
#include "core/network/token_refresher.h"

#include "support/values.h"
#include "support/coro.h"
#include "unit/network/fake_token_store.h"

#include <gtest/gtest.h>

using namespace nalvo;
using namespace std::chrono_literals;

TEST(BareAccessToken, PrefixAndSpacesIgnored)
{
    struct Case {
        std::optional<QString> in;
        const char* out;
    };
    // The text is trimmed first, and then "bearer" in any letter case is removed if a space and a
    // token follow. "bearer " has lost its space by then, so the word itself is taken for the
    // token, and "Bearerabc" has no space to split at.
    const Case cases[] = {{std::nullopt, ""},        {"  abc ", "abc"},    {"Bearer abc", "abc"},
                          {"bEaReR   abc ", "abc"},  {"Bearer", "Bearer"}, {"bearer ", "bearer"},
                          {"Bearerabc", "Bearerabc"}};
    for (const auto& c : cases)
        EXPECT_EQ(bareAccessToken(c.in).toStdString(), c.out) << c.in.value_or("<none>").toStdString();

    // The bare tokens are compared, so a different spelling of the prefix is no replacement. With
    // nothing stored there is no newer token to use. A request sent without a bearer counts as
    // overtaken once a token is stored.
    EXPECT_FALSE(accessTokenAlreadyReplaced(QStringLiteral("bearer tok"), QStringLiteral("Bearer tok")));
    EXPECT_TRUE(accessTokenAlreadyReplaced(QStringLiteral("Bearer old"), QStringLiteral("new")));
    EXPECT_FALSE(accessTokenAlreadyReplaced(QStringLiteral("Bearer old"), std::nullopt));
    EXPECT_TRUE(accessTokenAlreadyReplaced(std::nullopt, QStringLiteral("new")));
}

namespace {

using test::answer;

// A refresh client and a main client over a scripted service. /api/auth/refresh answers
// with `refreshReply`; everything else answers 401 while the request's bearer is not the
// currently valid token.
struct AuthFixture : ::testing::Test {
    test::FakeTokenStore store;
    FakeTimeSource time;
    http::Client refreshClient{http::BaseOptions{QUrl("https://service.test")}};
    http::Client mainClient{http::BaseOptions{QUrl("https://service.test")}};
    // Members are built in the order they are declared. The refresher needs the store and the
    // refresh client, and the interceptor below needs the store and the refresher, so these lines
    // must keep their order.
    TokenRefresher refresher{store, refreshClient};
    int unauthorized = 0;
    std::shared_ptr<AuthInterceptor> auth =
        std::make_shared<AuthInterceptor>(store, refresher, [this] { ++unauthorized; });

    int refreshCalls = 0;
    std::function<http::Response()> refreshReply;
    // Longer than the 1 ms an ordinary call takes, so that other requests can meet their 401 while
    // a refresh is still under way.
    std::chrono::milliseconds refreshDelay = 10ms;
    // The store starts with "old", so a first call gets a 401 unless a test changes one of the
    // two.
    QString validToken = "new";
    std::vector<std::pair<QString, QString>> calls; // path, bearer
    std::vector<std::shared_ptr<http::Request>> sent; // as the transport got them

    // Both clients use this as their transport. A call is recorded before the first wait, so it
    // shows in `calls` even if its answer is never awaited.
    QCoro::Task<http::Response> serve(std::shared_ptr<http::Request> r)
    {
        const QString bearer = r->headers.text("Authorization").value_or(QString());
        calls.emplace_back(r->path, bearer);
        sent.push_back(r);
        if (r->path == "/api/auth/refresh") {
            ++refreshCalls;
            co_await sleepFor(time, refreshDelay);
            // The reply is made only after the delay, and one that throws stands for a failed
            // connection.
            co_return refreshReply();
        }
        co_await sleepFor(time, 1ms);
        if (bareAccessToken(bearer) != validToken)
            co_return answer(401, Json{{"message", "expired"}});
        co_return answer(200, Json{{"ok", r->path.toStdString()}});
    }

    void SetUp() override
    {
        store.access = "old";
        store.refresh = "r1";
        refreshReply = [] {
            return answer(200, Json{{"success", true}, {"data", Json{{"accessToken", "new"}, {"refreshToken", "r2"}}}});
        };
        refreshClient.setTransport([this](auto r) { return serve(r); });
        mainClient.setTransport([this](auto r) { return serve(r); });
        // Only the main client gets the interceptor. A 401 to the refresh call itself therefore
        // cannot start another refresh.
        mainClient.interceptors() = {auth};
    }

    // Lets fake time run until every started task is done.
    template <typename... R>
    void drive(R&... running)
    {
        // At most 200 rounds of 5 ms are run, one second of fake time, so a task that never ends
        // makes the test fail and not hang. The short spin lets coroutines reach their next wait
        // before the clock moves.
        for (int i = 0; i < 200 && !(running.done() && ...); ++i) {
            test::spinFor(1ms);
            time.advance(5ms);
        }
    }
    int refreshesSeen() const { return refreshCalls; }
};

} // namespace

TEST_F(AuthFixture, ParallelUnauthorizedRequestsShareOneRefreshAndAreEachReissuedOnce)
{
    std::vector<test::Running<http::Response>> running;
    for (int i = 0; i < 5; ++i)
        running.push_back(test::start(mainClient.get(QStringLiteral("/v1/r%1").arg(i))));
    // drive() takes a fixed list of tasks, not a vector, so the same loop is written out here with
    // its own bound.
    for (int i = 0; i < 300; ++i) {
        bool all = true;
        for (auto& r : running)
            all = all && r.done();
        if (all)
            break;
        test::spinFor(1ms);
        time.advance(5ms);
    }
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(running[i].get().data["ok"], QStringLiteral("/v1/r%1").arg(i).toStdString());
    EXPECT_EQ(refreshCalls, 1);
    EXPECT_EQ(store.access, QStringLiteral("new"));
    EXPECT_EQ(store.refresh, QStringLiteral("r2"));
    for (int i = 0; i < 5; ++i) {
        const QString path = QStringLiteral("/v1/r%1").arg(i);
        // Each path must have been called twice, once with the old bearer and once with another. A
        // second retry would raise sentNew to 2, and a retry with the old token would raise
        // sentOld.
        int sentOld = 0, sentNew = 0;
        for (const auto& [p, bearer] : calls) {
            if (p != path)
                continue;
            (bearer == "Bearer old" ? sentOld : sentNew) += 1;
        }
        EXPECT_EQ(sentOld, 1) << path.toStdString();
        EXPECT_EQ(sentNew, 1) << path.toStdString();
    }
    EXPECT_EQ(unauthorized, 0);
}

// An upload that meets an expired token goes again as it was: its progress still reported, its
// cancel still honoured, its time-outs, answer type and bound kept; only the bearer is new.
TEST_F(AuthFixture, TheRequestSentAgainAfterARefreshDiffersOnlyInItsBearer)
{
    // The scripted service reports no progress, so these stay at 0 until the callbacks are called
    // by hand below.
    int sendProgress = 0, receiveProgress = 0;
    http::CancelToken cancel;
    http::Request upload = mainClient.newRequest("POST", "/v1/uploads/u1/parts");
    upload.query = {{QStringLiteral("part"), QStringLiteral("2")}};
    upload.headers.set("x-nalvo-kind", QByteArray("upload"));
    upload.body = QByteArray("part bytes");
    upload.extras["nalvo.session_generation"] = 4;
    upload.options.connectTimeout = 7s;
    upload.options.sendTimeout = 600s;
    upload.options.receiveTimeout = 90s;
    // Accepting 201 but refusing 204 makes this rule easy to tell from one that takes the whole
    // 2xx range.
    upload.options.validateStatus = [](int s) { return s == 200 || s == 201; };
    upload.options.responseType = http::ResponseType::text;
    upload.options.maxAnswerBytes = 1234;
    upload.options.onSendProgress = [&](qint64, qint64) { ++sendProgress; };
    upload.options.onReceiveProgress = [&](qint64, qint64) { ++receiveProgress; };
    // The option gets a copy of the token. Cancelling the original at the end must still be seen
    // through the copy in the second request.
    upload.options.cancelToken = cancel;
    auto r = test::start(mainClient.fetch(std::move(upload)));
    drive(r);
    EXPECT_EQ(r.get().statusCode, 200);

    ASSERT_EQ(refreshCalls, 1);
    std::vector<std::shared_ptr<http::Request>> tries;
    // `sent` also holds the refresh call, which has to be left out before the tries are counted.
    for (const auto& one : sent)
        if (one->path == "/v1/uploads/u1/parts")
            tries.push_back(one);
    ASSERT_EQ(tries.size(), 2u);
    const http::Request& first = *tries[0];
    const http::Request& again = *tries[1];
    EXPECT_EQ(first.headers.text("Authorization"), QStringLiteral("Bearer old"));
    EXPECT_EQ(again.headers.text("Authorization"), QStringLiteral("Bearer new"));
    // Copies are taken because the bearer is removed before comparing, while the recorded requests
    // stay as they were sent.
    http::Headers firstHeaders = first.headers, againHeaders = again.headers;
    firstHeaders.remove("Authorization");
    againHeaders.remove("Authorization");
    EXPECT_EQ(againHeaders.entries(), firstHeaders.entries());
    EXPECT_EQ(again.method, first.method);
    EXPECT_EQ(again.url(), first.url());
    EXPECT_EQ(std::get<QByteArray>(again.body), QByteArray("part bytes"));
    EXPECT_EQ(again.extras, first.extras);

    const http::Options& o = again.options;
    EXPECT_EQ(o.connectTimeout, 7s);
    EXPECT_EQ(o.sendTimeout, 600s);
    EXPECT_EQ(o.receiveTimeout, 90s);
    ASSERT_TRUE(o.validateStatus);
    EXPECT_TRUE(o.validateStatus(201));
    EXPECT_FALSE(o.validateStatus(204));
    EXPECT_EQ(o.responseType, http::ResponseType::text);
    EXPECT_EQ(o.maxAnswerBytes, 1234);
    ASSERT_TRUE(o.onSendProgress);
    ASSERT_TRUE(o.onReceiveProgress);
    // Calling the callbacks directly proves that they are the caller's own, not merely that some
    // function is set.
    o.onSendProgress(1, 2);
    o.onReceiveProgress(1, 2);
    EXPECT_EQ(sendProgress, 1);
    EXPECT_EQ(receiveProgress, 1);
    ASSERT_TRUE(o.cancelToken);
    cancel.cancel(QStringLiteral("stopped by the user"));
    EXPECT_TRUE(o.cancelToken->isCancelled());
    EXPECT_EQ(o.cancelToken->reason(), QStringLiteral("stopped by the user"));
}

TEST_F(AuthFixture, RefusedRefreshClearsTokensAndSignsOutOnce)
{
    // A 401 from the refresh is final, unlike the 502 in a later test. Three waiting requests
    // share that one refusal, so the store is cleared once and the sign-out is reported once, yet
    // each caller still gets its own 401.
    refreshReply = [] { return answer(401, Json{{"message", "refresh expired"}}); };
    refreshClient.options().validateStatus = nullptr;
    auto a = test::start(mainClient.get("/v1/a"));
    auto b = test::start(mainClient.get("/v1/b"));
    auto c = test::start(mainClient.get("/v1/c"));
    drive(a, b, c);
    for (auto* r : {&a, &b, &c}) {
        try {
            r->get();
            // ADD_FAILURE lets the loop go on to the other requests, where FAIL would leave the
            // test.
            ADD_FAILURE() << "succeeded";
        } catch (const http::Error& e) {
            ASSERT_TRUE(e.response());
            EXPECT_EQ(e.response()->statusCode, 401);
        }
    }
    EXPECT_EQ(refreshCalls, 1);
    EXPECT_EQ(store.clears, 1);
    EXPECT_EQ(unauthorized, 1);
    EXPECT_FALSE(store.access);
}

TEST_F(AuthFixture, A401ToACallMadeWithNoSessionEndsNothing)
{
    // Signed out: a list rebuilt after the sign-out asks with no bearer. Treating its 401 as an
    // expired session would sign out again, and the rebuilt list would ask again, for ever.
    store.access.reset();
    store.refresh.reset();
    auto r = test::start(mainClient.get("/v1/conversations"));
    drive(r);
    // The caller still gets the error, though no refresh or sign-out follows from it.
    EXPECT_THROW(r.get(), http::Error);
    EXPECT_EQ(refreshCalls, 0);
    EXPECT_EQ(store.clears, 0);
    EXPECT_EQ(unauthorized, 0);
}

TEST_F(AuthFixture, A401WithOnlyARefreshTokenStoredIsRefreshedAndReissued)
{
    // A session written halfway (the refresh token kept, the access token lost): still a
    // session, refreshed and the call made again with the new token.
    store.access.reset();
    auto r = test::start(mainClient.get("/v1/conversations"));
    drive(r);
    EXPECT_EQ(r.get().data["ok"], "/v1/conversations");
    EXPECT_EQ(refreshCalls, 1);
    EXPECT_EQ(store.access, QStringLiteral("new"));
    EXPECT_EQ(unauthorized, 0);
}

TEST_F(AuthFixture, AStampOlderThanTheLastClearStartsNoRefresh)
{
    // The request has to start before the clear, so that its stamp belongs to the session that is
    // then ended.
    auto r = test::start(mainClient.get("/v1/a"));
    // Sign-out happens while the request is out.
    test::await(store.clear());
    // A token is put back so that the store does not look signed out. What is left to stop the
    // refresh is the age of the request's stamp.
    store.access = "old";
    drive(r);
    EXPECT_THROW(r.get(), http::Error);
    EXPECT_EQ(refreshCalls, 0);
    EXPECT_EQ(unauthorized, 0);
}

TEST_F(AuthFixture, AuthCallsAndOtherStatusesPassThrough)
{
    // The service answers these with 401 as well, since their bearer is not the valid one, but on
    // a sign-in path that must not lead to a refresh.
    for (const char* path : {"/v1/auth/login/password", "/api/users/login", "/v1/auth/sms/request"}) {
        auto r = test::start(mainClient.post(QString::fromUtf8(path), Json::object()));
        drive(r);
        EXPECT_THROW(r.get(), http::Error) << path;
    }
    EXPECT_EQ(refreshCalls, 0);
}

TEST_F(AuthFixture, TransientRefreshLeavesTokensAndPassesThe401On)
{
    refreshReply = [] { return answer(502, Json{{"message", "down"}}); };
    auto r = test::start(mainClient.get("/v1/a"));
    drive(r);
    try {
        r.get();
        FAIL();
    } catch (const http::Error& e) {
        // The caller sees the 401 of its own request, not the 502 that the refresh met.
        EXPECT_EQ(e.response()->statusCode, 401);
    }
    EXPECT_EQ(store.access, QStringLiteral("old"));
    EXPECT_EQ(store.clears, 0);
    EXPECT_EQ(unauthorized, 0);
}

TEST_F(AuthFixture, StampsAndBearerAreSetOnEveryRequest)
{
    store.epoch = 3;
    // The stored token is made valid, so there is no 401 and what is checked comes from the first
    // sending alone.
    validToken = "old";
    http::Request keep = mainClient.newRequest("GET", "/v1/a");
    keep.extras[kAuthSessionGenerationExtra] = 1; // an earlier stamp is kept
    // The name is in lower case on purpose: header names match in any case, so the stale value
    // must be replaced and not sent beside the new one.
    keep.headers.set("authorization", QByteArray("Bearer stale"));
    auto r = test::start(mainClient.fetch(std::move(keep)));
    drive(r);
    const auto resp = r.get();
    EXPECT_EQ(resp.request->extras[kAuthSessionGenerationExtra], 1);
    EXPECT_EQ(resp.request->headers.text("Authorization"), QStringLiteral("Bearer old"));

    auto fresh = test::start(mainClient.get("/v1/b"));
    drive(fresh);
    EXPECT_EQ(fresh.get().request->extras[kAuthSessionGenerationExtra], 3);
}

TEST_F(AuthFixture, AnAddressWhereAPathIsExpectedIsRefusedBeforeTheBearerIsAdded)
{
    // A full address could carry the user's token to another host. The scheme is recognised in any
    // letter case, and nothing may reach the transport.
    for (const char* path : {"https://elsewhere.test/v1/a", "HTTP://elsewhere.test/v1/a"}) {
        auto r = test::start(mainClient.get(QString::fromLatin1(path)));
        drive(r);
        EXPECT_THROW(r.get(), http::Error) << path;
    }
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(refreshesSeen(), 0);
}

TEST_F(AuthFixture, RefreshOutcomes)
{
    // The last two fields are what the store must hold afterwards. A reply without a usable
    // refresh token keeps "r1", since dropping it would make the next refresh impossible. Invalid
    // outcomes leave both tokens in place too: refresh() only reports them, and clearing is done
    // by its caller.
    struct Case {
        const char* name;
        std::function<http::Response()> reply;
        RefreshOutcome outcome;
        std::optional<QString> access;
        std::optional<QString> refresh;
    };
    const Case cases[] = {
        {"snake-case token, no refresh token",
         [] {
             return answer(200, Json{{"data", Json{{"access_token", "a2"}}}});
         },
         RefreshOutcome::success, "a2", "r1"},
        // The bridge shapes an answer without a refresh token into one holding "".
        {"empty refresh token",
         [] {
             return answer(200, Json{{"data", Json{{"accessToken", "a4"}, {"refreshToken", ""}}}});
         },
         RefreshOutcome::success, "a4", "r1"},
        {"tokens at the top level",
         [] {
             return answer(200, Json{{"accessToken", "a3"}, {"refresh_token", "r3"}});
         },
         RefreshOutcome::success, "a3", "r3"},
        {"no access token",
         [] {
             return answer(200, Json{{"data", Json{{"accessToken", ""}}}});
         },
         RefreshOutcome::invalid, "old", "r1"},
        {"403", [] { return answer(403, Json::object()); }, RefreshOutcome::invalid, "old", "r1"},
        {"400", [] { return answer(400, Json::object()); }, RefreshOutcome::invalid, "old", "r1"},
        {"502", [] { return answer(502, Json::object()); }, RefreshOutcome::transient, "old", "r1"},
        {"body not a map", [] { return answer(200, Json("ok")); }, RefreshOutcome::transient, "old", "r1"},
        {"no answer at all",
         []() -> http::Response { throw http::Error(http::ErrorKind::connectionError, nullptr, "refused"); },
         RefreshOutcome::transient, "old", "r1"},
    };
    for (const auto& c : cases) {
        // Successful cases overwrite the tokens, so each case starts from the same pair.
        store.access = "old";
        store.refresh = "r1";
        refreshReply = c.reply;
        auto r = test::start(refresher.refresh());
        drive(r);
        EXPECT_EQ(toString(r.get()), toString(c.outcome)) << c.name;
        EXPECT_EQ(store.access, c.access) << c.name;
        EXPECT_EQ(store.refresh, c.refresh) << c.name;
    }
    // Without a refresh token there is nothing to send. The clock is not advanced here, so the
    // outcome has to come without waiting for the service.
    store.refresh.reset();
    EXPECT_EQ(test::await(refresher.refresh()), RefreshOutcome::invalid);
    EXPECT_EQ(toString(RefreshOutcome::transient), "RefreshOutcome.transient");
}

TEST_F(AuthFixture, DisableDuringARefreshStoresNothing)
{
    auto first = test::start(refresher.refresh());
    auto second = test::start(refresher.refresh());
    // Two callers have produced one call, and it is already under way. Both are needed for
    // disable() to fall in the middle of a shared refresh.
    ASSERT_EQ(refreshCalls, 1);
    refresher.disable();
    drive(first, second);
    // The service did answer with new tokens, but they arrive after disable(), so both callers get
    // invalid and nothing is saved.
    EXPECT_EQ(first.get(), RefreshOutcome::invalid);
    EXPECT_EQ(second.get(), RefreshOutcome::invalid);
    EXPECT_EQ(store.access, QStringLiteral("old"));
    EXPECT_EQ(store.saves, 0);

    // Disabled: no call at all until enabled again.
    EXPECT_EQ(test::await(refresher.refresh()), RefreshOutcome::invalid);
    EXPECT_EQ(refreshCalls, 1);
    // Enabling again needs a new call: the outcome of the abandoned refresh is not reused, which
    // is why the count rises to 2.
    refresher.enable();
    auto again = test::start(refresher.refresh());
    drive(again);
    EXPECT_EQ(again.get(), RefreshOutcome::success);
    EXPECT_EQ(refreshCalls, 2);
}
