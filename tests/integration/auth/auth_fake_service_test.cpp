// Signing in and out end to end: the auth controller in a real container, the HTTP stack and
// the bridge against the fake chat service over TLS, and the socket against the fake realtime
// endpoint.

#include "features/auth/auth_controller.h"
#include "features/chat/chat_controller.h"
#include "features/contacts/friends_controller.h"
#include "providers.h"

#include "support/coro.h"
#include "support/service_fixture.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace nalvo {
namespace {

using namespace std::chrono_literals;

// Drives the auth controller through password and code sign-in, a device challenge, a restored
// session, a refused refresh and a change of account, checking each against the container's
// providers and the fakes' request logs. SetUp clears what outlives a test but builds no
// container, so a test can seed a stored session or script the service before it calls start().
// storeSession() and start() meet only through the files in dir. The helpers auth(), state(),
// login() and friendIds() dereference c and need start() first.
class AuthOverFake : public test::FakeServiceTest<test::WithRealtime::yes> {
protected:
    // The realtime fake keeps its log for the whole suite: only this test's part counts.
    std::vector<std::string> socketAuths() const
    {
        std::vector<std::string> out;
        const Json auths = realtime->log()["auths"];
        // With 3 entries logged before the test and 4 now, only index 3 is returned.
        for (std::size_t i = authsBefore; i < auths.size(); ++i)
            out.push_back(auths[i].get<std::string>());
        return out;
    }

    void SetUp() override
    {
        control("POST", "/_control/reset");
        NalvoRealtime::resetSyncCursors();
        // The baseline is read before the test opens a socket of its own; taken later, it would
        // hide that socket's authentication.
        authsBefore = realtime->log()["auths"].size();
    }
    void TearDown() override
    {
        // The container goes before the preferences its overrides were built from. Both resets do
        // nothing when start() never ran.
        c.reset();
        prefs.reset();
    }

    QString prefsPath() const { return dir.filePath(QStringLiteral("prefs.json")); }
    QString keyFolder() const { return dir.filePath(QStringLiteral("NalvoChat")); }

    void storeSession(const char* access, const char* refresh, const char* cachedUser)
    {
        // A store of its own, gone when this returns: start() loads the session from disk, as a
        // new run of the client would. Call this before start(), which loads the file only once.
        PreferenceStore p(prefsPath());
        p.load();
        // The key folder must be the one start() gives the container, or the tokens saved here
        // could not be read back there.
        LinuxSecretProtector protector(keyFolder(), LinuxSecretProtector::KeySource::FileOnly);
        TokenStorage storage(p, protector);
        test::await(storage.save(QString::fromUtf8(access), QString::fromUtf8(refresh)));
        test::await(p.setString(QStringLiteral("cachedUser"), QString::fromUtf8(cachedUser)));
    }

    void start()
    {
        prefs = std::make_shared<PreferenceStore>(prefsPath());
        prefs->load();
        c = std::make_unique<ProviderContainer>(clientOverrides(prefs, keyFolder(), serviceSettings()));
    }

    std::shared_ptr<AuthController> auth() { return c->notifier(authControllerProvider); }
    AuthState state() { return c->read(authControllerProvider); }
    LoginOutcome login(const char* account, const char* password)
    {
        return test::await(auth()->loginWithPassword(QString::fromUtf8(account), QString::fromUtf8(password)), 30s);
    }
    std::vector<std::string> friendIds()
    {
        std::vector<std::string> ids;
        // An ASSERT cannot be used in a function that returns a value, so a timeout yields a
        // marker that no expected list contains and that shows up in the failure text.
        if (!test::spinUntil([&] { return !c->read(friendsProvider).isLoading(); }, 15s))
            return {"<still loading>"};
        for (const auto& f : c->read(friendsProvider).requireValue())
            ids.push_back(f->id.toStdString());
        return ids;
    }

    QTemporaryDir dir;
    std::size_t authsBefore = 0;
    std::shared_ptr<PreferenceStore> prefs;
    std::unique_ptr<ProviderContainer> c;
};

TEST_F(AuthOverFake, PasswordLoginIsAdoptedAndTheSocketAuthenticatesWithItsToken)
{
    start();
    ASSERT_FALSE(state().loggedIn);
    const LoginOutcome outcome = login("alice", "secret-1");
    ASSERT_TRUE(std::holds_alternative<LoginOk>(outcome)) << std::get<LoginFailed>(outcome).text.toStdString();
    ASSERT_TRUE(state().user);
    EXPECT_EQ(state().user->id, QStringLiteral("u1"));
    const auto token = c->read(tokenStorageProvider)->accessToken();
    ASSERT_TRUE(token && token->startsWith(QStringLiteral("at-")));

    ASSERT_TRUE(test::spinUntil([&] { return c->read(socketServiceProvider)->isConnected(); }, 15s));
    // Comparing the whole list also proves there was a single authentication; a reconnect would
    // add a second entry.
    EXPECT_EQ(socketAuths(), (std::vector<std::string>{token->toStdString()}));
    ASSERT_TRUE(test::spinUntil([&] { return !logged("/v1/me/presence").empty(); }));
    const Json presence = logged("/v1/me/presence").front();
    // The whole body is compared, so an additional field fails as well as a wrong one.
    EXPECT_EQ(presence["json"], Json::parse(R"({"platform":"windows","app_version":"1.5.1"})"));
    EXPECT_EQ(presence["headers"]["authorization"], "Bearer " + token->toStdString());
}

TEST_F(AuthOverFake, ACodeLoginFollowsTheCodeThatWasSent)
{
    start();
    const QString phone = QStringLiteral("+8613800000001");
    // The same code is tried before and after sendCode(), so the sending is the only difference
    // between refusal and success.
    auto wrong = test::await(auth()->loginWithCode(phone, QStringLiteral("246810")), 30s);
    EXPECT_TRUE(std::holds_alternative<LoginFailed>(wrong)) << "no code was sent yet";
    EXPECT_FALSE(state().loading);

    test::await(auth()->sendCode(phone, QStringLiteral("ticket-1")), 30s);
    const auto sent = logged("/v1/auth/sms/request");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["json"]["captcha_ticket"], "ticket-1");
    const LoginOutcome outcome = test::await(auth()->loginWithCode(phone, QStringLiteral("246810")), 30s);
    ASSERT_TRUE(std::holds_alternative<LoginOk>(outcome)) << std::get<LoginFailed>(outcome).text.toStdString();
    EXPECT_EQ(state().user->id, QStringLiteral("u1"));
    ASSERT_TRUE(test::spinUntil([&] { return c->read(socketServiceProvider)->isConnected(); }, 15s));
}

TEST_F(AuthOverFake, ANewDeviceChallengeComesBackForVerification)
{
    control("POST", "/_control/state", Json{{"verify_new_devices", true}});
    start();
    const LoginOutcome outcome = login("alice", "secret-1");
    // The pointer refers into outcome, which is therefore a named local that outlives the checks
    // below.
    const auto* verify = std::get_if<LoginNeedsVerify>(&outcome);
    ASSERT_TRUE(verify);
    EXPECT_FALSE(verify->challenge.challengeToken.isEmpty());
    EXPECT_TRUE(verify->challenge.allowsScan());
    EXPECT_TRUE(verify->challenge.allowsSmsCode());
    EXPECT_FALSE(state().loggedIn);
    EXPECT_FALSE(state().loading);
    // A pending challenge must leave nothing of a session behind: no stored token and no socket
    // authentication.
    EXPECT_FALSE(c->read(tokenStorageProvider)->accessToken());
    EXPECT_TRUE(socketAuths().empty());
}

TEST_F(AuthOverFake, AStoredSessionIsRestoredAndItsProfileLoadedAfterwards)
{
    storeSession("at-valid", "rt-valid", R"({"id":"u1","nickname":"Cached Alice"})");
    // The delayed profile answer leaves time to observe the cached nickname before the service's
    // one replaces it.
    control("POST", "/_control/script",
            Json{{"rules", {{{"method", "GET"}, {"path", "/v1/auth/me"}, {"delay_ms", 400}}}}});
    start();
    const AuthState first = state();
    EXPECT_TRUE(first.loggedIn);
    ASSERT_TRUE(first.user);
    EXPECT_EQ(first.user->nickname, QStringLiteral("Cached Alice"));

    ASSERT_TRUE(test::spinUntil([&] { return state().user->nickname == QStringLiteral("Alice"); }, 15s));
    ASSERT_TRUE(test::spinUntil([&] { return c->read(socketServiceProvider)->isConnected(); }, 15s));
    EXPECT_EQ(socketAuths(), (std::vector<std::string>{"at-valid"}));
    // A missing cache becomes a null Json, whose nickname compares unequal, so polling simply
    // continues.
    ASSERT_TRUE(test::spinUntil(
        [&] { return c->read(tokenStorageProvider)->cachedUser().value_or(Json())["nickname"] == "Alice"; }));
}

TEST_F(AuthOverFake, ASessionWhoseRefreshIsRefusedIsSignedOutOnce)
{
    storeSession("at-expired", "rt-revoked", R"({"id":"u1"})");
    start();
    int signalled = 0;
    int logouts = 0;
    // What the root view does with the signal: sign out on every change.
    auto sub = c->listen(unauthorizedSignalProvider, [&](const int*, const int&) {
        ++signalled;
        // Tested before logout() changes the state: signalled counts every change, logouts only
        // those that found a live session with no sign-out under way.
        if (!auth()->loggingOut() && state().loggedIn)
            ++logouts;
        (void)auth()->logout();
    });
    ASSERT_TRUE(state().loggedIn);
    c->read(friendsProvider); // a second request that runs into the same 401

    // loggedIn alone could turn false while the sign-out is still running, so all three flags have
    // to settle.
    ASSERT_TRUE(test::spinUntil([&] { return !state().loggedIn && !auth()->loggingOut() && !state().loading; }, 20s));
    // A surplus request or signal cannot be polled for; this gives a late one time to arrive
    // before the exact counts below.
    test::spinFor(300ms);
    // The second request's 401 may raise the signal again; it finds the sign-out running.
    EXPECT_GE(signalled, 1);
    EXPECT_EQ(logouts, 1);
    EXPECT_EQ(c->read(unauthorizedSignalProvider), signalled);
    // Both refused requests must share one refresh attempt, and repeated logout() calls one logout
    // request.
    EXPECT_EQ(logged("/v1/auth/refresh").size(), 1u);
    EXPECT_EQ(logged("/v1/auth/logout").size(), 1u);
    EXPECT_FALSE(c->read(tokenStorageProvider)->accessToken());
    EXPECT_FALSE(c->read(tokenStorageProvider)->refreshToken());
    EXPECT_FALSE(c->read(socketServiceProvider)->isConnected());
}

TEST_F(AuthOverFake, AfterASignOutTheNextAccountSeesItsOwnFreshState)
{
    start();
    ASSERT_TRUE(std::holds_alternative<LoginOk>(login("alice", "secret-1")));
    EXPECT_EQ(friendIds(), (std::vector<std::string>{"u2"}));
    // Holding the old notifiers lets mounted() be asked after the sign-out, and keeps their
    // addresses from being reused, which the inequality checks below rely on.
    const auto aliceFriends = c->notifier(friendsProvider);
    const ChatKey withBob{false, QStringLiteral("u2")};
    const auto aliceChat = c->notifier(chatControllerProvider(withBob));
    // Values other than the defaults, so that finding the defaults after the next sign-in proves a
    // reset.
    c->set(railTabProvider, RailTab::contacts);
    c->set(conversationSearchProvider, QStringLiteral("bo"));

    test::await(auth()->logout(), 30s);
    EXPECT_FALSE(state().loggedIn);
    EXPECT_FALSE(aliceFriends->mounted());
    EXPECT_FALSE(aliceChat->mounted());

    ASSERT_TRUE(std::holds_alternative<LoginOk>(login("bob", "secret-2")));
    EXPECT_EQ(state().user->id, QStringLiteral("u2"));
    EXPECT_EQ(friendIds(), (std::vector<std::string>{"u1"}));
    EXPECT_NE(c->notifier(friendsProvider), aliceFriends);
    EXPECT_NE(c->notifier(chatControllerProvider(withBob)), aliceChat);
    EXPECT_EQ(c->read(railTabProvider), RailTab::messages);
    EXPECT_EQ(c->read(conversationSearchProvider), QString());
    // One authentication per account: Alice's first, then Bob's, whose token must be the one now
    // stored.
    ASSERT_TRUE(test::spinUntil([&] { return socketAuths().size() == 2; }, 15s));
    EXPECT_EQ(QString::fromStdString(socketAuths().back()), *c->read(tokenStorageProvider)->accessToken());
}

} // namespace
} // namespace nalvo
