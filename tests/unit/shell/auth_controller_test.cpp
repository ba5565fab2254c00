// The auth controller in a real container over a scripted service: every request that leaves
// the HTTP client is answered here, after a delay on the fake clock, so that the races between
// logins, logouts, token saves and profile loads can be played out in a fixed order.

#include "features/auth/auth_controller.h"
#include "features/chat/chat_controller.h"
#include "features/contacts/contacts_state.h"
#include "features/contacts/friend_requests_controller.h"
#include "features/contacts/friends_controller.h"
#include "features/conversations/conversations_controller.h"
#include "features/groups/groups_controller.h"
#include "features/settings/privacy_controller.h"
#include "providers.h"

#include "support/coro.h"
#include "support/file_size_limit.h"
#include "unit/shell/shell_test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

namespace nalvo {
namespace {

using namespace std::chrono_literals;
using shelltest::answer;
using shelltest::RecordingLink;
using shelltest::ScriptedService;

// The id matches the service's profile but the nickname does not, so a test can tell which of the
// two a user came from: "Cached Alice" is the stored copy, "Fresh Alice" the answer of GET
// /v1/auth/me.
const char* const kCached = R"({"id":"u1","nickname":"Cached Alice"})";

// The refresh token is derived from the access token, "at-new" giving "rt-at-new", so a check on
// either one shows which login answer was stored.
Json loginAnswer(const char* access, const char* user = "u1")
{
    return Json{{"status", "authenticated"},
                {"access_token", access},
                {"refresh_token", std::string("rt-") + access},
                {"user", {{"id", user}, {"display_name", std::string("Name of ") + user}}}};
}

// One client run at a time over a preference file that outlives it: storeSession() writes what an
// earlier run would have left, start() builds a container over it, and stop() followed by start()
// plays a restart. The overrides capture this fixture and its clock, so the container has to be
// gone before the members are destroyed; the destructor sees to that through stop().
struct AuthFixture : ::testing::Test {
    QTemporaryDir dir;
    FakeTimeSource clock;
    ScriptedService service{clock};
    // Shared because the link factory keeps its own reference to the list. The entries, such as
    // "start:at-new" and "close", stay readable after the container that caused them is gone.
    std::shared_ptr<std::vector<std::string>> links = std::make_shared<std::vector<std::string>>();
    std::shared_ptr<PreferenceStore> prefs;
    std::unique_ptr<ProviderContainer> c;

    // Default answers for the routes most tests touch. A test replaces one with service.on() or
    // changes only its delay through service.routes, and does so before the request is made.
    AuthFixture()
    {
        service.on("POST /v1/me/presence", Json{{"ok", true}});
        service.on("POST /v1/auth/logout", Json{{"ok", true}});
        service.on("GET /v1/auth/me", Json{{"user", {{"id", "u1"}, {"display_name", "Fresh Alice"}}}});
        service.on("POST /v1/auth/login/password", loginAnswer("at-new"));
    }
    ~AuthFixture() override
    {
        // Requests still waiting on the fake clock are answered, so no coroutine is left hanging.
        if (c)
            runFor(50ms);
        stop();
    }

    // Not const: a test may point it at another folder, but only before start(), which opens the
    // store at this path. Its initialiser needs dir, which is declared earlier and so exists by
    // then.
    QString prefsFile = dir.filePath(QStringLiteral("prefs.json"));
    QString prefsPath() const { return prefsFile; }
    // storeSession() and start() both take their key from this folder, so tokens sealed for the
    // earlier run can be opened by the next one.
    QString keyFolder() const { return dir.filePath(QStringLiteral("NalvoChat")); }

    // What an earlier run left in the preference file.
    void storeSession(const char* access, const char* cachedUser = kCached)
    {
        // A store of its own, separate from the container's. Call this only while no container
        // runs, before start() or after stop(), so that two stores do not write the same file.
        PreferenceStore p(prefsPath());
        // Loaded before anything is written, so the keys an earlier run left in the file are known
        // to this store when it saves.
        p.load();
        LinuxSecretProtector protector(keyFolder(), LinuxSecretProtector::KeySource::FileOnly);
        TokenStorage storage(p, protector);
        // Waited for, so the session is in place before start() reads the file.
        test::await(storage.save(QString::fromUtf8(access), QStringLiteral("rt-old")));
        // Written as raw text, not as parsed JSON, so a test can leave a broken cached user
        // behind. Null leaves the key alone.
        if (cachedUser)
            test::await(p.setString(QStringLiteral("cachedUser"), QString::fromUtf8(cachedUser)));
    }

    void start(std::vector<Override> extra = {})
    {
        // A new store read from disk on each start: nothing an earlier run held only in memory can
        // pass for something it saved.
        prefs = std::make_shared<PreferenceStore>(prefsPath());
        prefs->load();
        std::vector<Override> overrides = {
            sharedPreferencesProvider.overrideWithValue(prefs),
            secretProtectorProvider.overrideWith([this](Ref) -> std::shared_ptr<SecretProtector> {
                return std::make_shared<LinuxSecretProtector>(keyFolder(), LinuxSecretProtector::KeySource::FileOnly);
            }),
            serviceSettingsProvider.overrideWithValue(ServiceSettings{QUrl(QStringLiteral("https://service.test")),
                                                                      RealtimeEndpoint{"127.0.0.1", 9, ""}, &clock}),
            socketServiceProvider.overrideWith([this](Ref ref) {
                auto s = std::make_shared<SocketService>(clock, RealtimeEndpoint{"127.0.0.1", 9, ""});
                s->setNetworkWatch(nullptr);
                s->setLogSink([](const QString&) {});
                auto events = links;
                // The callbacks are dropped, so no link ever reports back to the socket service.
                // Tests see only that a link was started, with which token, and that it was
                // closed.
                s->setLinkFactory([events](RealtimeCallbacks) { return std::make_unique<RecordingLink>(events); });
                ref.onDispose([s] { s->dispose(); });
                return s;
            }),
        };
        for (auto& o : extra)
            overrides.push_back(std::move(o));
        c = std::make_unique<ProviderContainer>(std::move(overrides));
        // The transports go in before the auth controller is first read. That read restores a
        // stored session and asks for the profile at once, and the request must already meet the
        // scripted service.
        const auto dio = c->read(dioClientProvider);
        auto transport = [this](std::shared_ptr<http::Request> r) { return service.serve(std::move(r)); };
        dio->mainClient().setTransport(transport);
        dio->refreshClient().setTransport(transport);
        c->read(authControllerProvider); // as the root view's first build does
    }
    // The container goes first, so its objects are torn down while the fixture still holds the
    // store. Calling this with nothing started is fine, as both pointers are then empty.
    void stop()
    {
        c.reset();
        prefs.reset();
    }

    // Belongs to the current container: fetch it again after a restart instead of keeping the
    // pointer.
    std::shared_ptr<AuthController> auth() { return c->notifier(authControllerProvider); }
    AuthState state() { return c->read(authControllerProvider); }
    std::shared_ptr<TokenStorage> storage() { return c->read(tokenStorageProvider); }

    // Lets fake time run, step by step, until pred holds. Each step also gives the real
    // event loop a moment: preference writes finish on a worker thread.
    bool runUntil(const std::function<bool()>& pred, std::chrono::milliseconds step = 1ms, int maxSteps = 5000)
    {
        // With the defaults this covers at most 5000 steps of 1 ms, five seconds of fake time,
        // which leaves room for the delays of one or two seconds used below. A wait for something
        // later needs a larger step or more steps.
        return test::stepUntil(
            pred,
            [&](int) {
                test::spinFor(1ms);
                // The spin alone may have made the condition true. The clock then stays where it
                // is, so no timer beyond the awaited moment fires.
                if (!pred())
                    clock.advance(step);
            },
            maxSteps);
    }
    // Advances in whole steps, so 50 ms at the default step is five advances and 25 ms would
    // become 30. Each step also costs a real millisecond, which is why the long waits pass 100 ms:
    // a minute is then 600 steps instead of 6000.
    void runFor(std::chrono::milliseconds total, std::chrono::milliseconds step = 10ms)
    {
        for (auto t = 0ms; t < total; t += step) {
            test::spinFor(1ms);
            clock.advance(step);
        }
        // Lets work that the last advance woke up run before the caller checks anything.
        test::spinFor(1ms);
    }
    template <typename T>
    T finish(test::Running<T>& running)
    {
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
        // function that returns one.
        EXPECT_TRUE(runUntil([&] { return running.done(); }));
        return running.get();
    }
};

std::string failureText(const LoginOutcome& outcome)
{
    // Any other outcome gives a marker text instead of a null access, so a wrong outcome shows up
    // as a readable mismatch.
    const auto* failed = std::get_if<LoginFailed>(&outcome);
    return failed ? failed->text.toStdString() : std::string("<not a failure>");
}

// A login that did not fail but never ran or was overtaken: told as information.
bool isNotice(const LoginOutcome& outcome)
{
    const auto* failed = std::get_if<LoginFailed>(&outcome);
    return failed && failed->notice;
}

// ---- session restore ------------------------------------------------------------------------

TEST_F(AuthFixture, RestoredSessionIsTrustedAtOnceAndTheProfileArrivesLater)
{
    storeSession("at-stored");
    service.routes["GET /v1/auth/me"].delay = 500ms;
    start();

    // Read before any fake time has passed: the session, its cached user and the link must all
    // come from start() itself, with the profile answer still 500 ms away.
    const AuthState first = state();
    EXPECT_TRUE(first.loggedIn);
    EXPECT_FALSE(first.loading);
    ASSERT_TRUE(first.user);
    EXPECT_EQ(first.user->nickname, QStringLiteral("Cached Alice"));
    EXPECT_EQ(*links, (std::vector<std::string>{"start:at-stored"}));
    EXPECT_EQ(service.count("GET /v1/auth/me"), 1) << "asked for, not waited for";

    ASSERT_TRUE(runUntil([&] { return state().user->nickname == QStringLiteral("Fresh Alice"); }));
    // The later profile replaces the stored copy too, so the next start would show the fresh name.
    EXPECT_EQ(storage()->cachedUser().value_or(Json())["nickname"], "Fresh Alice");
    EXPECT_EQ(service.count("POST /v1/me/presence"), 1);
}

TEST_F(AuthFixture, StoredSessionsThatRestoreNothingOrNoUser)
{
    // An empty token counts as no session even with a good cached user beside it. With a token, a
    // cached user that does not parse, or that parses to something other than an object, costs
    // only the user: the session stays and the profile request supplies it.
    struct Case {
        const char* access; // null: none stored
        const char* cachedUser;
        bool loggedIn;
    };
    const Case cases[] = {
        {nullptr, nullptr, false},
        {"", kCached, false},
        {"at-1", "{not json", true},
        {"at-1", "[1,2]", true},
    };
    for (const auto& k : cases) {
        // The loop reuses one fixture, so each case first ends the previous run and removes its
        // file. Otherwise the tokens of one case would be restored in the next.
        stop();
        QFile::remove(prefsPath());
        links->clear();
        service.calls.clear();
        if (k.access)
            storeSession(k.access, k.cachedUser);
        start();
        const AuthState s = state();
        EXPECT_EQ(s.loggedIn, k.loggedIn) << (k.access ? k.access : "<none>");
        EXPECT_FALSE(s.user) << "no usable cached user";
        if (!k.loggedIn) {
            EXPECT_TRUE(links->empty());
            // Gives a request that was merely late the time to show itself before the list is
            // checked for being empty.
            runFor(100ms);
            EXPECT_TRUE(service.calls.empty());
            continue;
        }
        ASSERT_TRUE(runUntil([&] { return state().user != nullptr; }));
        EXPECT_EQ(state().user->id, QStringLiteral("u1"));
    }
}

TEST_F(AuthFixture, AProfileThatKeepsFailingIsTriedSixTimesOverThirtySeconds)
{
    storeSession("at-stored");
    service.on("GET /v1/auth/me", Json{{"message", "boom"}}, 500);
    start();
    const auto t0 = clock.monotonic();
    // Twice the length of the retry schedule, so a seventh attempt would be seen. The larger step
    // keeps the real time short.
    runFor(60s, 100ms);

    std::vector<long> offsets;
    // Offsets are cut to whole seconds, which absorbs the 100 ms grain of the clock steps. The
    // pauses grow by two seconds each time: 2, 4, 6, 8 and 10 after the first attempt give 0, 2,
    // 6, 12, 20 and 30.
    for (const auto& [key, at] : service.timed)
        if (key == "GET /v1/auth/me")
            offsets.push_back(long(std::chrono::duration_cast<std::chrono::seconds>(at - t0).count()));
    EXPECT_EQ(offsets, (std::vector<long>{0, 2, 6, 12, 20, 30}));
    // Running out of attempts is not a sign-out: the session and its cached user stay as they
    // were.
    EXPECT_TRUE(state().loggedIn);
    EXPECT_EQ(state().user->nickname, QStringLiteral("Cached Alice"));
}

TEST_F(AuthFixture, LogoutStopsTheProfileRetriesAndALateProfileChangesNothing)
{
    storeSession("at-stored");
    service.on("GET /v1/auth/me", Json{{"message", "boom"}}, 500);
    start();
    // One second in, the first attempt has failed and the second is due at two. The logout falls
    // in that pause, and the minute that follows would hold the remaining attempts.
    runFor(1s);
    ASSERT_EQ(service.count("GET /v1/auth/me"), 1);
    auto out = test::start(auth()->logout());
    finish(out);
    runFor(60s, 100ms);
    EXPECT_EQ(service.count("GET /v1/auth/me"), 1);

    // A profile still in flight when the sign-out happens.
    stop();
    // The first logout removed the stored tokens, so the second half needs a session of its own.
    // Its profile answer is due at five seconds, the logout comes at one, and the ten seconds
    // after that go well past the answer.
    storeSession("at-stored");
    service.on("GET /v1/auth/me", Json{{"user", {{"id", "u1"}, {"display_name", "Late"}}}}, 200, 5s);
    start();
    runFor(1s);
    auto second = test::start(auth()->logout());
    finish(second);
    runFor(10s);
    EXPECT_FALSE(state().user);
    EXPECT_FALSE(state().loggedIn);
    EXPECT_FALSE(storage()->cachedUser());
}

// ---- logins ---------------------------------------------------------------------------------

TEST_F(AuthFixture, PasswordLoginIsAdoptedWithTheSocketConnected)
{
    start();
    ASSERT_FALSE(state().loggedIn);
    // The signed-in screens are built as the state says so: the link must be on its way by
    // then, or the conversation list is fetched before it and again at its connection.
    std::optional<std::size_t> linksWhenSignedIn;
    // Keeps only the count at the first signed-in state. A link started just after that state
    // would leave 0 here, although the final list of links would look the same.
    auto sub = c->listen(authControllerProvider, [&](const AuthState*, const AuthState& s) {
        if (s.loggedIn && !linksWhenSignedIn)
            linksWhenSignedIn = links->size();
    });
    auto login = test::start(auth()->loginWithPassword(QStringLiteral("alice"), QStringLiteral("pw")));
    // No time has run since the call: loading is set as the login starts, before the service
    // answers, while loggedIn waits for the result.
    EXPECT_TRUE(state().loading);
    EXPECT_FALSE(state().loggedIn);

    EXPECT_TRUE(std::holds_alternative<LoginOk>(finish(login)));
    EXPECT_TRUE(state().loggedIn);
    EXPECT_FALSE(state().loading);
    EXPECT_EQ(state().user->id, QStringLiteral("u1"));
    EXPECT_EQ(storage()->accessToken(), QStringLiteral("at-new"));
    EXPECT_EQ(storage()->refreshToken(), QStringLiteral("rt-at-new"));
    EXPECT_EQ(*links, (std::vector<std::string>{"start:at-new"}));
    EXPECT_EQ(linksWhenSignedIn, std::optional<std::size_t>(1));
    EXPECT_EQ(service.count("GET /v1/auth/me"), 0) << "the answer carried the user";
    // Waited for separately, since the login may report success before the cached user has been
    // stored.
    ASSERT_TRUE(runUntil([&] { return storage()->cachedUser().has_value(); }));
    EXPECT_EQ((*storage()->cachedUser())["id"], "u1");
    EXPECT_GE(auth()->generation(), 1);
}

TEST_F(AuthFixture, LoginAnswersBecomeOutcomes)
{
    struct Case {
        const char* name;
        Json body;
        int status;
        const char* failure; // null: a new-device challenge
    };
    const Case cases[] = {
        {"no token", Json{{"status", "authenticated"}, {"access_token", ""}, {"user", {{"id", "u1"}}}}, 200,
         "登录失败：未返回 token"},
        {"refused", Json{{"message", "账号或密码错误"}}, 401, "账号或密码错误"},
        {"server fault", Json::object(), 500, nullptr},
        {"challenge",
         Json{{"status", "pending_verification"},
              {"challenge", {{"poll_token", "poll-1"}, {"methods", {"sms", "original_device_scan"}}}}},
         200, nullptr},
    };
    start();
    // All cases share one container, which also checks that each ends fit for another login: a
    // loading flag left set would have the next attempt turned away.
    for (const auto& k : cases) {
        service.on("POST /v1/auth/login/password", k.body, k.status);
        auto login = test::start(auth()->loginWithPassword(QStringLiteral("alice"), QStringLiteral("pw")));
        const LoginOutcome outcome = finish(login);
        EXPECT_FALSE(state().loading) << k.name << ": the button is usable again";
        EXPECT_FALSE(state().loggedIn) << k.name;
        EXPECT_FALSE(storage()->accessToken()) << k.name;
        // A case with a text expects exactly that text. One without is told apart by its status:
        // 200 is the challenge, and 500 only has to give some failure text, as the service sent
        // none to show.
        if (k.failure) {
            EXPECT_EQ(failureText(outcome), k.failure) << k.name;
            EXPECT_FALSE(isNotice(outcome)) << k.name;
        } else if (k.status == 200) {
            const auto* verify = std::get_if<LoginNeedsVerify>(&outcome);
            ASSERT_TRUE(verify) << k.name;
            // The service's poll_token arrives as the challenge token, and its two method names
            // become the two questions asked here.
            EXPECT_EQ(verify->challenge.challengeToken, QStringLiteral("poll-1"));
            EXPECT_TRUE(verify->challenge.allowsSmsCode());
            EXPECT_TRUE(verify->challenge.allowsScan());
        } else {
            EXPECT_FALSE(failureText(outcome).empty()) << k.name;
            EXPECT_TRUE(std::holds_alternative<LoginFailed>(outcome)) << k.name;
            EXPECT_FALSE(isNotice(outcome)) << k.name;
        }
    }
    EXPECT_TRUE(links->empty());
}

TEST_F(AuthFixture, ASecondLoginWhileOneRunsIsTurnedAwayAndTheFirstGoesOn)
{
    service.routes["POST /v1/auth/login/password"].delay = 1s;
    start();
    auto first = test::start(auth()->loginWithPassword(QStringLiteral("alice"), QStringLiteral("pw")));
    auto second = test::start(auth()->loginWithCode(QStringLiteral("+8613800000001"), QStringLiteral("1")));
    // Done without the clock moving, so the second login is refused on the spot. It is a login by
    // code while the first is by password: the guard covers both kinds together.
    ASSERT_TRUE(second.done());
    const LoginOutcome turnedAway = second.get();
    EXPECT_EQ(failureText(turnedAway), "正在处理登录，请稍候");
    EXPECT_TRUE(isNotice(turnedAway));
    EXPECT_TRUE(std::holds_alternative<LoginOk>(finish(first)));
    EXPECT_EQ(service.count("POST /v1/auth/login/password"), 1);
    EXPECT_TRUE(state().loggedIn);
}

TEST_F(AuthFixture, ALoginAnsweredAfterALogoutStartedIsCancelledAndStoresNothing)
{
    service.routes["POST /v1/auth/login/password"].delay = 2s;
    start();
    auto login = test::start(auth()->loginWithPassword(QStringLiteral("alice"), QStringLiteral("pw")));
    // Leaves the login request in flight: its answer, tokens included, comes only at two seconds,
    // after the logout has begun.
    runFor(100ms);
    auto out = test::start(auth()->logout());
    EXPECT_TRUE(state().loading);
    const LoginOutcome cancelled = finish(login);
    EXPECT_EQ(failureText(cancelled), "登录已取消");
    EXPECT_TRUE(isNotice(cancelled));
    finish(out);
    // The late answer did carry "at-new", so an empty store shows that it was thrown away and not
    // saved and then overlooked.
    EXPECT_FALSE(storage()->accessToken());
    EXPECT_FALSE(state().loggedIn);
    EXPECT_FALSE(state().loading);
    EXPECT_TRUE(links->empty());
}

TEST_F(AuthFixture, CompleteLoginDuringALogoutDoesNothingAtAll)
{
    storeSession("at-stored");
    // Holds the logout open for a second, so that completeLogin() is called in the middle of it.
    service.routes["POST /v1/auth/logout"].delay = 1s;
    start();
    auto out = test::start(auth()->logout());
    AuthResult late;
    late.accessToken = QStringLiteral("at-late");
    late.refreshToken = QStringLiteral("rt-late");
    late.user = std::make_shared<const User>(User{.id = QStringLiteral("u2")});
    auto adopt = test::start(auth()->completeLogin(late));
    EXPECT_TRUE(adopt.done());
    // Compared with the late token only: whether the old one has already been cleared at this
    // point is left open. That no token remains is checked once the logout has finished.
    EXPECT_NE(storage()->accessToken(), QStringLiteral("at-late"));
    finish(out);
    EXPECT_FALSE(storage()->accessToken());
    EXPECT_FALSE(state().loggedIn);
}

TEST_F(AuthFixture, ATokenSaveThatFailsEndsTheLoginSignedOutWithNothingKept)
{
    // The preference file's folder disappears under the running client: every write fails.
    const QString folder = dir.filePath(QStringLiteral("instance"));
    ASSERT_TRUE(QDir().mkpath(folder));
    // Set before start(), which opens the store there. The key folder lies outside this one and
    // survives its removal, so sealing the tokens still works and only the preference write fails.
    prefsFile = folder + QStringLiteral("/prefs.json");
    start();
    auth();
    // A start-up write may still be creating its temporary file there: retry until it is gone.
    ASSERT_TRUE(runUntil([&] { return QDir(folder).removeRecursively() && !QDir(folder).exists(); }));

    auto login = test::start(auth()->loginWithPassword(QStringLiteral("alice"), QStringLiteral("pw")));
    // The cause is named: trying again would meet the same disk.
    EXPECT_EQ(failureText(finish(login)), "登录失败：数据文件无法写入，无法保存登录状态");
    EXPECT_FALSE(state().loading);
    EXPECT_FALSE(state().loggedIn);
    EXPECT_FALSE(state().user);
    EXPECT_FALSE(storage()->accessToken()) << "no token of the failed login stays in memory";
    EXPECT_FALSE(storage()->refreshToken());
    // A failed login has to leave the refresher off as well, or it could go on working for a
    // session that does not exist.
    EXPECT_TRUE(c->read(tokenRefresherProvider)->disabled());
    EXPECT_TRUE(links->empty());

    // Straight from the new-device dialog the same failure reaches the caller.
    AuthResult result;
    result.accessToken = QStringLiteral("at-dialog");
    auto adopt = test::start(auth()->completeLogin(result));
    // runUntil() and not finish(), because this run ends in an error and has no result to fetch.
    // loginWithPassword() turns the same failure into an outcome, while completeLogin() lets it
    // through to its caller.
    EXPECT_TRUE(runUntil([&] { return adopt.done(); }));
    EXPECT_TRUE(adopt.failed());
    EXPECT_FALSE(state().loggedIn);
    EXPECT_FALSE(storage()->accessToken());
}

TEST_F(AuthFixture, ALoginOnAFullDiskSaysSo)
{
    start();
    // Sealing anything creates the key file now. Under the limit below its creation could fail
    // first, and the test would no longer be about saving the tokens.
    c->read(secretProtectorProvider)->seal(QStringLiteral("x")); // the key file is there already
    runFor(50ms); // and the device id's first write is on disk
    test::FileSizeLimit full(8);
    ASSERT_TRUE(full.active());
    auto login = test::start(auth()->loginWithPassword(QStringLiteral("alice"), QStringLiteral("pw")));
    EXPECT_EQ(failureText(finish(login)), "登录失败：磁盘空间不足，无法保存登录状态");
    EXPECT_FALSE(state().loggedIn);
}

// ---- sign-out -------------------------------------------------------------------------------

// What the login page shown after a sign-out offers: the account the session used, and why it
// ended when the user did not end it.
TEST_F(AuthFixture, ASessionEndedForTheUserLeavesItsReasonAndAccountForTheLoginPage)
{
    start();
    // The leading space is deliberate: the account must come back exactly as it was passed in,
    // untrimmed.
    auto first = test::start(auth()->loginWithPassword(QStringLiteral(" alice"), QStringLiteral("pw")));
    ASSERT_TRUE(std::holds_alternative<LoginOk>(finish(first)));
    auto ended = test::start(auth()->logout(QStringLiteral("登录已失效，请重新登录")));
    // Checked before the logout is finished, since the reason has to be readable as soon as the
    // state turns signed out.
    EXPECT_EQ(auth()->signOutReason(), QStringLiteral("登录已失效，请重新登录")) << "known as the login page appears";
    finish(ended);
    EXPECT_EQ(auth()->lastAccount(), QStringLiteral(" alice")) << "as the login page passed it";

    auto second = test::start(auth()->loginWithPassword(QStringLiteral("13800000001"), QStringLiteral("pw")));
    ASSERT_TRUE(std::holds_alternative<LoginOk>(finish(second)));
    EXPECT_TRUE(auth()->signOutReason().isEmpty()) << "a new session has no past";
    EXPECT_EQ(auth()->lastAccount(), QStringLiteral("13800000001"));
    auto asked = test::start(auth()->logout());
    finish(asked);
    EXPECT_TRUE(auth()->signOutReason().isEmpty()) << "the user's own sign-out needs no reason";
    EXPECT_EQ(auth()->lastAccount(), QStringLiteral("13800000001"));
}

TEST_F(AuthFixture, ARestoredSessionOffersTheAccountNameOfItsUser)
{
    // Nothing was typed in this run, so the account comes from the cached user: the username if
    // there is one, otherwise the phone number, as the second half shows.
    storeSession("at-kept", R"({"id":"u1","username":"alice","phone":"13800000001"})");
    start();
    EXPECT_EQ(auth()->lastAccount(), QStringLiteral("alice"));
    stop();
    storeSession("at-kept", R"({"id":"u1","phone":"13800000001"})");
    start();
    EXPECT_EQ(auth()->lastAccount(), QStringLiteral("13800000001"));
}

// The service's account id ("alice01") is not the name the user signs in with ("alice"): what was
// typed is offered again after a restart and a session that ended then.
TEST_F(AuthFixture, TheTypedAccountOutlivesARestart)
{
    start();
    auto login = test::start(auth()->loginWithPassword(QStringLiteral("alice"), QStringLiteral("pw")));
    ASSERT_TRUE(std::holds_alternative<LoginOk>(finish(login)));
    // Time for the typed account to reach the disk before the run ends.
    runFor(50ms);
    stop();
    // The restored user's own name is "alice01", so the "alice" expected below can come only from
    // what was typed in the first run.
    storeSession("at-kept", R"({"id":"u1","username":"alice01","phone":"13800000001"})");
    start();
    ASSERT_TRUE(state().loggedIn);
    auto ended = test::start(auth()->logout(QStringLiteral("登录已失效，请重新登录")));
    finish(ended);
    EXPECT_EQ(auth()->lastAccount(), QStringLiteral("alice"));
    stop();
    start();
    EXPECT_EQ(auth()->lastAccount(), QStringLiteral("alice")) << "and once more with nobody signed in";
}

TEST_F(AuthFixture, AFailedServerLogoutStillSignsOutLocally)
{
    storeSession("at-stored");
    service.on("POST /v1/auth/logout", Json{{"message", "down"}}, 503);
    start();
    // Moved off its first value, so that the reset to messages can be seen.
    c->set(railTabProvider, RailTab::groups);
    std::vector<std::pair<bool, bool>> states; // loading, loggedIn
    auto sub = c->listen(authControllerProvider,
                         [&](const AuthState*, const AuthState& s) { states.emplace_back(s.loading, s.loggedIn); });
    auto out = test::start(auth()->logout());
    finish(out);

    // Exactly two changes: signed out at once with loading set, then loading cleared. The refusal
    // by the service adds no third state and does not bring the session back.
    EXPECT_EQ(states, (std::vector<std::pair<bool, bool>>{{true, false}, {false, false}}));
    EXPECT_FALSE(storage()->accessToken());
    EXPECT_FALSE(storage()->refreshToken());
    EXPECT_FALSE(storage()->cachedUser());
    EXPECT_EQ(storage()->tokenEpoch(), 1);
    EXPECT_TRUE(c->read(tokenRefresherProvider)->disabled());
    EXPECT_EQ(links->back(), "close");
    EXPECT_EQ(c->read(railTabProvider), RailTab::messages);
    EXPECT_EQ(service.count("POST /v1/auth/logout"), 1);
    EXPECT_FALSE(QFile::exists(AuthController::signOutMarkPath(prefsPath())));
}

TEST_F(AuthFixture, TheUnauthorisedSignalChangingDuringALogoutRunsOneLogout)
{
    storeSession("at-stored");
    service.routes["POST /v1/auth/logout"].delay = 1s;
    start();
    // What the root view does with the signal.
    std::vector<test::Running<void>> logouts;
    auto sub = c->listen(unauthorizedSignalProvider,
                         [&](const int*, const int&) { logouts.push_back(test::start(auth()->logout())); });
    c->update(unauthorizedSignalProvider, [](int n) { return n + 1; });
    // The second signal comes 100 ms into a logout that waits a second for the service, so both
    // calls overlap. Both are made, yet only one request leaves.
    runFor(100ms);
    c->update(unauthorizedSignalProvider, [](int n) { return n + 1; });
    ASSERT_TRUE(runUntil([&] { return !auth()->loggingOut(); }));
    EXPECT_EQ(logouts.size(), 2u);
    EXPECT_EQ(service.count("POST /v1/auth/logout"), 1);
    EXPECT_FALSE(state().loggedIn);
}

TEST_F(AuthFixture, LogoutResetsTheAccountScopedStateInItsOrder)
{
    // Shared with the dispose callbacks, which outlive this function: the reads at the end build
    // some providers again, and those are disposed in the fixture's destructor, when a local list
    // would be gone.
    auto order = std::make_shared<std::vector<std::string>>();
    // Records the disposal and not the build, so the list shows the order in which the reset drops
    // the providers.
    auto record = [order](Ref ref, std::string name) { ref.onDispose([order, name] { order->push_back(name); }); };
    std::vector<Override> recorded = {
        friendsProvider.overrideWith([=](Ref ref) {
            record(ref, "friends");
            return FriendsController::create(ref);
        }),
        friendRequestsProvider.overrideWith([=](Ref ref) {
            record(ref, "friendRequests");
            return FriendRequestsController::create(ref);
        }),
        conversationsProvider.overrideWith([=](Ref ref) {
            record(ref, "conversations");
            return std::make_shared<ConversationsController>();
        }),
        groupsProvider.overrideWith([=](Ref ref) {
            record(ref, "groups");
            return GroupsController::create(ref);
        }),
        chatControllerProvider.overrideWith([=](Ref ref, const ChatKey& key) {
            record(ref, "chat:" + key.targetId.toStdString());
            // Nobody listens to the chats in this test. Without this they could be dropped before
            // the logout, and their place in the order would mean nothing.
            ref.keepAlive();
            return ChatController::create(ref, key.targetId, key.isGroup);
        }),
        privacyProvider.overrideWith([=](Ref ref) {
            record(ref, "privacy");
            return std::make_shared<PrivacyController>();
        }),
        selectedConversationProvider.overrideWith([=](Ref ref) {
            record(ref, "selectedConversation");
            return ConversationPtr();
        }),
        pendingJumpProvider.overrideWith([=](Ref ref) {
            record(ref, "pendingJump");
            return std::optional<PendingJump>();
        }),
        railTabProvider.overrideWith([=](Ref ref) {
            record(ref, "railTab");
            return RailTab::messages;
        }),
        selectedFriendProvider.overrideWith([=](Ref ref) {
            record(ref, "selectedFriend");
            return FriendPtr();
        }),
        contactsViewProvider.overrideWith([=](Ref ref) {
            record(ref, "contactsView");
            return ContactsView::profile;
        }),
        contactSearchProvider.overrideWith([=](Ref ref) {
            record(ref, "contactSearch");
            return QString();
        }),
        groupsTabProvider.overrideWith([=](Ref ref) {
            record(ref, "groupsTab");
            return GroupRole::owner;
        }),
        groupSearchProvider.overrideWith([=](Ref ref) {
            record(ref, "groupSearch");
            return QString();
        }),
        conversationSearchProvider.overrideWith([=](Ref ref) {
            record(ref, "conversationSearch");
            return QString();
        }),
    };
    storeSession("at-stored");
    start(std::move(recorded));
    auth();

    // Built in another order than the reset's, and all changed from their first values.
    c->set(conversationSearchProvider, QStringLiteral("bob"));
    c->set(groupSearchProvider, QStringLiteral("team"));
    c->set(groupsTabProvider, GroupRole::member);
    c->set(contactSearchProvider, QStringLiteral("car"));
    c->set(contactsViewProvider, ContactsView::blocklist);
    c->set(selectedFriendProvider, std::make_shared<const Friend>());
    c->set(railTabProvider, RailTab::contacts);
    c->set(pendingJumpProvider, PendingJump{false, nullptr, QStringLiteral("m1"), QStringLiteral("u2")});
    c->set(selectedConversationProvider, std::make_shared<const Conversation>());
    c->read(privacyProvider);
    const auto chatA = c->notifier(chatControllerProvider(ChatKey{false, QStringLiteral("a")}));
    const auto chatB = c->notifier(chatControllerProvider(ChatKey{true, QStringLiteral("b")}));
    c->read(groupsProvider);
    c->read(conversationsProvider);
    c->read(friendRequestsProvider);
    c->read(friendsProvider);
    // Building the providers and setting new values disposes none of them, so every entry from
    // here on comes from the logout.
    ASSERT_TRUE(order->empty());

    auto out = test::start(auth()->logout());
    finish(out);
    // Compared before anything is read again. The two chats go newest first: "a" was built before
    // "b", and "b" is dropped before "a".
    EXPECT_EQ(
        *order,
        (std::vector<std::string>{"friends", "friendRequests", "conversations", "groups", "chat:b", "chat:a", "privacy",
                                  "selectedConversation", "pendingJump", "railTab", "selectedFriend", "contactsView",
                                  "contactSearch", "groupsTab", "groupSearch", "conversationSearch"}));
    EXPECT_FALSE(chatA->mounted());
    EXPECT_FALSE(chatB->mounted());
    // chatA is still held here, so its address cannot be reused, and a different pointer really
    // means a new controller.
    EXPECT_NE(c->notifier(chatControllerProvider(ChatKey{false, QStringLiteral("a")})), chatA);
    EXPECT_EQ(c->read(conversationSearchProvider), QString());
    EXPECT_EQ(c->read(groupSearchProvider), QString());
    EXPECT_EQ(c->read(groupsTabProvider), GroupRole::owner);
    EXPECT_EQ(c->read(contactSearchProvider), QString());
    EXPECT_EQ(c->read(contactsViewProvider), ContactsView::profile);
    EXPECT_FALSE(c->read(selectedFriendProvider));
    EXPECT_EQ(c->read(railTabProvider), RailTab::messages);
    EXPECT_FALSE(c->read(pendingJumpProvider));
    EXPECT_FALSE(c->read(selectedConversationProvider));
    // Not account state: the focus flag and the signal are left alone.
    EXPECT_TRUE(c->read(windowFocusedProvider));
}

TEST_F(AuthFixture, AClearThatFailsLeavesAMarkAndTheNextStartRemovesTheTokensInsteadOfRestoring)
{
    storeSession("at-stored");
    QFile file(prefsPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The file as it was with the session in it, put back further down to stand for a disk the
    // failed clear never changed.
    const QByteArray before = file.readAll();
    file.close();
    start();
    ASSERT_TRUE(state().loggedIn);
    c->set(railTabProvider, RailTab::groups);
    ASSERT_TRUE(runUntil([&] { return state().user->nickname == QStringLiteral("Fresh Alice"); }));
    runFor(200ms); // the device id and the profile are stored by now
    // Their writes run on a worker thread and may still be out. The store writes in order, so once
    // a change of our own is on disk, so is everything before it, and nothing can put the file back.
    test::await(prefs->setString(QStringLiteral("settled"), QStringLiteral("yes")));

    // The file cannot be replaced any more (a folder stands in its place); its neighbours can.
    ASSERT_TRUE(QFile::remove(prefsPath()));
    // The inner folder makes the one at the file's path non-empty, so a finished temporary file
    // cannot be renamed over it. The mark is a neighbour with its own name and can still be
    // written.
    ASSERT_TRUE(QDir().mkpath(prefsPath() + QStringLiteral("/blocker")));
    auto out = test::start(auth()->logout());
    finish(out);
    EXPECT_FALSE(state().loggedIn);
    EXPECT_FALSE(state().loading);
    EXPECT_FALSE(auth()->loggingOut());
    EXPECT_EQ(c->read(railTabProvider), RailTab::messages) << "the reset ran after the failed clear";
    EXPECT_TRUE(QFile::exists(AuthController::signOutMarkPath(prefsPath())));

    // Next start: the disk still holds the old session.
    stop();
    ASSERT_TRUE(QDir(prefsPath()).removeRecursively());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(before);
    file.close();
    links->clear();
    start();
    // The tokens are back on disk and readable, so the mark alone keeps the session from being
    // restored, and no link is started for it.
    EXPECT_FALSE(state().loggedIn);
    EXPECT_TRUE(links->empty());
    // The mark has to outlast the removal of the tokens. If it went first and the run ended there,
    // the next start would restore the session the user had left.
    ASSERT_TRUE(runUntil([&] { return !QFile::exists(AuthController::signOutMarkPath(prefsPath())); }));
    stop();
    // Read into a new store after the run has ended, so the check is on what the disk holds and
    // not on values in memory.
    PreferenceStore reread(prefsPath());
    reread.load();
    EXPECT_FALSE(reread.contains(QStringLiteral("accessToken")));
    EXPECT_FALSE(reread.contains(QStringLiteral("refreshToken")));
    EXPECT_FALSE(reread.contains(QStringLiteral("cachedUser")));
}

TEST_F(AuthFixture, ALoginAfterAnUnfinishedSignOutKeepsItsTokens)
{
    storeSession("at-stored");
    // Opening for writing creates the file, and the temporary closes it at the end of the
    // statement. An empty file is enough of a mark.
    ASSERT_TRUE(QFile(AuthController::signOutMarkPath(prefsPath())).open(QIODevice::WriteOnly));
    start();
    EXPECT_FALSE(state().loggedIn);
    // Started straight after start(), when the removal of the old tokens may still be under way.
    // That removal must not take the new ones with it.
    auto login = test::start(auth()->loginWithPassword(QStringLiteral("alice"), QStringLiteral("pw")));
    EXPECT_TRUE(std::holds_alternative<LoginOk>(finish(login)));
    runFor(100ms);
    EXPECT_EQ(storage()->accessToken(), QStringLiteral("at-new"));
    EXPECT_EQ(storage()->refreshToken(), QStringLiteral("rt-at-new"));
    // A mark left behind would make the next start discard the session just created, which the
    // restart below would show.
    EXPECT_FALSE(QFile::exists(AuthController::signOutMarkPath(prefsPath())));
    stop();
    links->clear();
    start();
    EXPECT_TRUE(state().loggedIn) << "the new session is restored";
    EXPECT_EQ(*links, (std::vector<std::string>{"start:at-new"}));
}

// Only a mark this user left ends the stored session, and leaving one never writes through a
// link that stands at its path.
TEST_F(AuthFixture, ALinkAtTheMarksPathIsNoMarkAndIsNeverWrittenThrough)
{
    storeSession("at-stored");
    const QString mark = AuthController::signOutMarkPath(prefsPath());
    const QString victim = prefsPath() + QStringLiteral(".victim");
    QFile v(victim);
    ASSERT_TRUE(v.open(QIODevice::WriteOnly));
    v.write("precious");
    v.close();
    // The link stands where the mark would be and leads to an existing file. A plain existence
    // check would take it for a mark, and a plain write would replace the contents of its target.
    ASSERT_TRUE(QFile::link(victim, mark));

    start();
    EXPECT_TRUE(state().loggedIn) << "the session is restored";
    auto out = test::start(auth()->logout());
    finish(out);
    EXPECT_FALSE(state().loggedIn);
    ASSERT_TRUE(v.open(QIODevice::ReadOnly));
    EXPECT_EQ(v.readAll(), "precious");
    // Both checks are needed: exists() follows a link and is false for one whose target is
    // missing, while isSymLink() looks at the link itself.
    EXPECT_FALSE(QFileInfo::exists(mark) || QFileInfo(mark).isSymLink()) << "the sign-out finished and removed it";
}

TEST_F(AuthFixture, SendCodePassesTheFailureOnUnchanged)
{
    service.on("POST /v1/auth/sms/request", Json{{"message", "发送太频繁"}}, 429);
    start();
    auto send = test::start(auth()->sendCode(QStringLiteral("+8613800000001"), QStringLiteral("ticket")));
    EXPECT_TRUE(runUntil([&] { return send.done(); }));
    // Unlike a login, sending a code has no outcome type for failures: the error itself reaches
    // the caller, and friendlyError() finds the service's message in it.
    ASSERT_TRUE(send.failed());
    EXPECT_EQ(friendlyError(send.error()).toStdString(), "发送太频繁");
    // Asking for a code is not a login, so its failure leaves the loading flag clear.
    EXPECT_FALSE(state().loading);
}

} // namespace
} // namespace nalvo
