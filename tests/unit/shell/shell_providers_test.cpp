// The service wiring and the shell state in a container of their own.

#include "providers.h"

#include "support/coro.h"
#include "unit/shell/shell_test_support.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace nalvo {
namespace {

using namespace std::chrono_literals;
using shelltest::answer;
using shelltest::RecordingLink;

// Makes three passes, because handling one event can post another that belongs to the next pass.
// It does not wait for work that is due later; tests that need that use test::spinUntil.
void turnLoop()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

// A container as start-up makes it: the preference store loaded from a private folder, the
// token key in that folder, the service at an address the tests answer themselves.
struct Wired : ::testing::Test {
    // Member order matters. The store and the container both use dir in their initialisers, so it
    // must exist first; destruction runs the other way, so the container goes before the clock and
    // the folder it refers to.
    QTemporaryDir dir;
    // The container's service settings hold a pointer to this clock, so it must stay declared
    // above c.
    FakeTimeSource clock;
    // The store is loaded inside the initialiser, so the container below is handed one that has
    // already read its file.
    std::shared_ptr<PreferenceStore> prefs = [this] {
        auto p = std::make_shared<PreferenceStore>(dir.filePath(QStringLiteral("prefs.json")));
        p->load();
        return p;
    }();
    // The two plain values are fixed here, while the protector comes from a factory that captures
    // this and reads dir when it runs.
    ProviderContainer c{{
        sharedPreferencesProvider.overrideWithValue(prefs),
        secretProtectorProvider.overrideWith([this](Ref) -> std::shared_ptr<SecretProtector> {
            return std::make_shared<LinuxSecretProtector>(dir.filePath(QStringLiteral("NalvoChat")),
                                                          LinuxSecretProtector::KeySource::FileOnly);
        }),
        serviceSettingsProvider.overrideWithValue(ServiceSettings{QUrl(QStringLiteral("https://service.test")),
                                                                  RealtimeEndpoint{"127.0.0.1", 9, ""}, &clock}),
    }};
};

// Each reader must end in the same error, whether it asks for the store itself or reaches it
// through other providers. The text is compared in full, so rewording it means changing this test
// too.
TEST(ShellWiring, EveryServiceFailsWithTheStartUpTextWithoutThePreferenceStore)
{
    // No overrides at all, unlike the Wired fixture. One container serves all the readers, so the
    // later ones also show that an earlier failed read left no usable value behind.
    ProviderContainer c;
    const std::string expected = "请在 main() 中用实际实例覆盖 sharedPreferencesProvider";
    const std::vector<std::pair<const char*, std::function<void()>>> readers = {
        {"preferences", [&] { c.read(sharedPreferencesProvider); }},
        {"token storage", [&] { c.read(tokenStorageProvider); }},
        {"http client", [&] { c.read(dioClientProvider); }},
        {"refresher", [&] { c.read(tokenRefresherProvider); }},
        {"auth api", [&] { c.read(authApiProvider); }},
        {"message api", [&] { c.read(messageApiProvider); }},
        {"settings store", [&] { c.read(settingsStoreProvider); }},
        {"app settings", [&] { c.read(appSettingsProvider); }},
    };
    for (const auto& [name, read] : readers) {
        try {
            read();
            // Reached only when the read returned normally. ADD_FAILURE does not stop the test, so
            // the remaining services are still tried and reported by name.
            ADD_FAILURE() << name << " was built";
        } catch (const MissingOverrideError& e) {
            // expected is a std::string, so the characters are compared and not two addresses.
            EXPECT_EQ(e.what(), expected) << name;
        }
    }
    // The socket service stands alone and needs no store.
    EXPECT_NE(c.read(socketServiceProvider), nullptr);
}

// Shared pointers compare by address here, so equality means the same object came back and not
// merely an equal one.
TEST_F(Wired, ServicesAreBuiltOnceAndTheRefresherIsTheClientsOwn)
{
    const auto dio = c.read(dioClientProvider);
    // The provider must hand out the refresher that lives inside the client. A separate object of
    // the same type would fail this address check.
    EXPECT_EQ(c.read(tokenRefresherProvider).get(), &dio->refresher());
    EXPECT_EQ(c.read(dioClientProvider), dio);
    EXPECT_EQ(c.read(tokenStorageProvider), c.read(tokenStorageProvider));
    EXPECT_NE(c.read(authApiProvider), nullptr);
    EXPECT_NE(c.read(friendApiProvider), nullptr);
    EXPECT_NE(c.read(groupApiProvider), nullptr);
    EXPECT_NE(c.read(reportApiProvider), nullptr);
    EXPECT_NE(c.read(settingsApiProvider), nullptr);
    // This test has saved no tokens, so the epoch still has its starting value.
    EXPECT_EQ(c.read(tokenStorageProvider)->tokenEpoch(), 0);
}

// One refusal takes a whole chain: the request gets 401, the refresh that follows gets 401 as
// well, the tokens are dropped and the signal goes up by one. Two rounds show that the count keeps
// rising.
TEST_F(Wired, EachRefusedRefreshRaisesTheUnauthorisedSignalByOne)
{
    const auto dio = c.read(dioClientProvider);
    const auto storage = c.read(tokenStorageProvider);
    std::vector<int> seen;
    // The listener hears changes and not the starting value, which is why the expected list begins
    // with 1.
    auto sub = c.listen(unauthorizedSignalProvider, [&](const int*, const int& n) { seen.push_back(n); });
    auto refused = [](std::shared_ptr<http::Request>) -> QCoro::Task<http::Response> {
        co_return answer(401, Json{{"message", "refresh token invalid"}});
    };
    // The client sends ordinary calls and refreshes through two separate HTTP clients, so both
    // transports must be replaced. With only one replaced, the other would still use its own.
    dio->mainClient().setTransport(refused);
    dio->refreshClient().setTransport(refused);

    for (int round = 0; round < 2; ++round) {
        // Saved anew in each round, because the refusal in the round before has cleared the tokens
        // and a second refresh needs some to start from.
        test::await(storage->save(QStringLiteral("at-old"), QStringLiteral("rt-old")));
        auto call = test::start(dio->get(QStringLiteral("/v1/auth/me")));
        // An assertion and not an expectation: asking an unfinished call whether it failed would
        // tell nothing.
        ASSERT_TRUE(test::spinUntil([&] { return call.done(); }));
        EXPECT_TRUE(call.failed());
        // Lets notifications still queued in the event loop reach the listener before the next
        // round starts.
        turnLoop();
    }
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));
    // The signal is a count, so a second refusal is again a change (1 to 2). A flag that was
    // already true would have stayed silent.
    EXPECT_EQ(c.read(unauthorizedSignalProvider), 2);
    EXPECT_FALSE(storage->accessToken()) << "a refused refresh signs the session out";
}

TEST(ShellWiring, TheSocketServiceIsDisposedWithTheContainer)
{
    auto events = std::make_shared<std::vector<std::string>>();
    // Held outside the inner scope so that the service outlives its container. Its destructor has
    // not run when the events are checked, so the close must come from the container disposing it.
    std::shared_ptr<SocketService> service;
    {
        ProviderContainer local;
        service = local.read(socketServiceProvider);
        service->setNetworkWatch(nullptr);
        // Must be set before connect, which makes and starts a link at once: the start entry is
        // expected on the very next line, without turning the event loop.
        service->setLinkFactory([events](RealtimeCallbacks) { return std::make_unique<RecordingLink>(events); });
        service->connect(QStringLiteral("tok"));
        EXPECT_EQ(*events, (std::vector<std::string>{"start:tok"}));
    }
    // The recording link notes its first close and ignores repeats, so this proves that a close
    // happened, not how many times it was asked for.
    EXPECT_EQ(*events, (std::vector<std::string>{"start:tok", "close"}));
}

// Covers both directions: a stored value shapes the first settings read, and a later change
// reaches listeners first and the store afterwards.
TEST_F(Wired, AppSettingsStartFromTheStoreAndPublishChangesAtOnce)
{
    // Written before appSettingsProvider is first read, since the settings are taken from the
    // store when they are built. The stored false shows up as the third of the four values; the
    // others are true without being stored.
    test::await(prefs->setBool(QStringLiteral("set_notify_sound"), false));
    EXPECT_EQ(c.read(appSettingsProvider), AppSettings(true, true, false, true));

    std::vector<bool> sendWithEnter;
    auto sub = c.listen(appSettingsProvider,
                        [&](const AppSettings*, const AppSettings& s) { sendWithEnter.push_back(s.sendWithEnter()); });
    // Nothing is awaited between this call and the checks, so the new value must be published
    // before the setter returns.
    c.notifier(appSettingsProvider)->setSendWithEnter(false);
    EXPECT_EQ(sendWithEnter, (std::vector<bool>{false}));
    EXPECT_FALSE(c.read(appSettingsProvider).sendWithEnter());
    // Saving finishes in its own time, so the store is polled here, whereas the published value
    // above was checked directly.
    ASSERT_TRUE(test::spinUntil([&] { return prefs->getBool(QStringLiteral("set_send_with_enter")) == false; }));
}

// ---- visible chat ---------------------------------------------------------------------------

ConversationPtr conversation(const char* targetId, bool isGroup, const char* id = "c")
{
    // Each call makes a new object, so two calls for the same target give different pointers. The
    // chat key is made of isGroup and targetId; id can differ without changing it.
    Conversation conv;
    conv.id = QString::fromUtf8(id);
    conv.targetId = QString::fromUtf8(targetId);
    conv.isGroup = isGroup;
    return std::make_shared<const Conversation>(conv);
}

TEST(VisibleChat, OnlyAFocusedWindowOnTheMessagesTabWithASelectionShowsAChat)
{
    struct Case {
        bool focused;
        RailTab tab;
        ConversationPtr selected;
        std::optional<ChatKey> expected;
    };
    // The first two rows show a private and a group chat. Each later row takes the first one and
    // spoils a single condition (focus, tab or selection), so a failing row points at the
    // condition that was ignored.
    const Case cases[] = {
        {true, RailTab::messages, conversation("42", false), ChatKey{false, QStringLiteral("42")}},
        {true, RailTab::messages, conversation("g7", true), ChatKey{true, QStringLiteral("g7")}},
        {false, RailTab::messages, conversation("42", false), std::nullopt},
        {true, RailTab::contacts, conversation("42", false), std::nullopt},
        {true, RailTab::groups, conversation("42", false), std::nullopt},
        {true, RailTab(-1), conversation("42", false), std::nullopt},
        {true, RailTab::messages, nullptr, std::nullopt},
    };
    for (const auto& k : cases) {
        // A new container for each row, so no input set by one row carries over to the next.
        ProviderContainer c;
        c.set(windowFocusedProvider, k.focused);
        c.set(railTabProvider, k.tab);
        c.set(selectedConversationProvider, k.selected);
        EXPECT_EQ(c.read(visibleChatProvider), k.expected) << k.focused << " tab " << int(k.tab);
    }
}

TEST(VisibleChat, FollowsEachInputAndStaysQuietWhenRecomputedEqual)
{
    ProviderContainer c;
    std::vector<std::optional<ChatKey>> heard;
    auto sub = c.listen(visibleChatProvider, [&](const std::optional<ChatKey>*, const std::optional<ChatKey>& next) {
        heard.push_back(next);
    });
    // The key expected for both conversations below, although their ids and their objects differ.
    const ChatKey peer{false, QStringLiteral("42")};

    // Before the first focus sample the window counts as focused.
    c.set(selectedConversationProvider, conversation("42", false, "c-1"));
    // Only the selection has been set so far, so the chat being heard also shows that the tab
    // starts on messages.
    turnLoop();
    ASSERT_EQ(heard, (std::vector<std::optional<ChatKey>>{peer}));

    // The server's entry for the same chat replaces a locally built one: same key, no news.
    c.set(selectedConversationProvider, conversation("42", false, "private_42"));
    c.set(railTabProvider, RailTab::messages);
    turnLoop();
    EXPECT_EQ(heard.size(), 1u);

    // From here the visible chat goes: nothing when focus is lost, still nothing on contacts,
    // still nothing when focus returns there, the peer again on messages, nothing once the
    // selection is cleared. That makes three more entries from five changes. The loop is turned
    // after each one so that it is delivered before the next is made.
    c.set(windowFocusedProvider, false);
    turnLoop();
    c.set(railTabProvider, RailTab::contacts); // still nothing visible: no news
    turnLoop();
    c.set(windowFocusedProvider, true);
    turnLoop();
    c.set(railTabProvider, RailTab::messages);
    turnLoop();
    c.set(selectedConversationProvider, ConversationPtr());
    turnLoop();
    EXPECT_EQ(heard, (std::vector<std::optional<ChatKey>>{peer, std::nullopt, peer, std::nullopt}));
}

// The first absolute base wins and the application folder is added to it; the profile also gets
// AppData/Local in between.
TEST(DataRoot, LocalAppDataThenTheProfileThenTheLastResortAbsoluteBasesOnly)
{
    struct Case {
        const char* local;
        const char* profile;
        const char* lastResort;
        std::optional<std::string> expected;
    };
    // Bases are tidied before they are judged: "  /home/u/.local  " loses its spaces, "/home/u//"
    // its trailing slashes, and a blank profile counts as empty. A base of "/" must give
    // "/NalvoChat" and not a double slash. With no absolute base left the result is empty, not a
    // relative path.
    const Case cases[] = {
        {"  /home/u/.local  ", "/home/p", "/tmp/", "/home/u/.local/NalvoChat"},
        {"", "/home/u//", "/tmp/", "/home/u/AppData/Local/NalvoChat"},
        {"", " ", "/tmp/", "/tmp/NalvoChat"},
        {"/", "", "/tmp/", "/NalvoChat"},
        // Relative bases (here: every Windows form, and a bare name) would follow the current
        // folder: skipped.
        {"C:\\Users\\u\\AppData\\Local\\", "C:\\Users\\u", "/tmp/", "/tmp/NalvoChat"},
        {"data", "profile", "/tmp", "/tmp/NalvoChat"},
        {"data", "", "", std::nullopt},
        {"", "", "share", std::nullopt},
    };
    for (const auto& k : cases) {
        const auto root =
            dataRootFrom(QString::fromUtf8(k.local), QString::fromUtf8(k.profile), QString::fromUtf8(k.lastResort));
        EXPECT_EQ(root ? std::optional<std::string>(root->toStdString()) : std::nullopt, k.expected)
            << k.local << "|" << k.profile << "|" << k.lastResort;
    }

    // As the XDG base directory rules ask, a relative value is ignored, and .local/share under the
    // home folder takes over. The home must be absolute too, otherwise there is no answer.
    EXPECT_EQ(xdgDataHomeFrom("/x/share", "/home/u"), QStringLiteral("/x/share"));
    EXPECT_EQ(xdgDataHomeFrom("rel/share", "/home/u/"), QStringLiteral("/home/u/.local/share"));
    EXPECT_EQ(xdgDataHomeFrom("", "/home/u"), QStringLiteral("/home/u/.local/share"));
    EXPECT_EQ(xdgDataHomeFrom("", ""), std::nullopt) << "not //.local/share";
    EXPECT_EQ(xdgDataHomeFrom("rel", "home"), std::nullopt);
}

// Sets (or, with none, unsets) environment variables for one scope.
class Environment {
public:
    Environment(std::initializer_list<std::pair<const char*, std::optional<QByteArray>>> values)
    {
        for (const auto& [name, value] : values) {
            // An empty optional marks a variable that was not set at all, so the destructor can
            // unset it again and not leave it behind as an empty string.
            saved_.emplace_back(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
            if (value)
                qputenv(name, *value);
            else
                qunsetenv(name);
        }
    }
    // Restores in the order of saving, so each name should be listed once: a name given twice
    // would end with the value it had in between.
    ~Environment()
    {
        for (const auto& [name, value] : saved_) {
            if (value)
                qputenv(name, *value);
            else
                qunsetenv(name);
        }
    }

private:
    // Keeps the name pointers and not copies of the text, so the names must outlive this object,
    // as string literals do.
    std::vector<std::pair<const char*, std::optional<QByteArray>>> saved_;
};

// Three situations on a real folder: it is created private, it is tightened when others could
// merely read it, and it is refused when others could write to it. The last block leaves no usable
// base at all.
TEST(DataRoot, TheProviderGivesAPrivateFolderOrFailsClearly)
{
    QTemporaryDir home;
    const QByteArray h = QFile::encodeName(home.path());
    const QString root = home.path() + QStringLiteral("/.local/share/NalvoChat");
    // Keeps only the permission bits. A folder that does not exist gives 0, which can never equal
    // the expected 0700, so the comparison fails without a separate check.
    const auto modeOfRoot = [&] {
        struct stat st {};
        return ::stat(QFile::encodeName(root).constData(), &st) == 0 ? st.st_mode & 0777 : 0u;
    };
    {
        // The relative XDG value is skipped in favour of HOME, and the two Windows variables are
        // unset so that values from the machine running the test cannot interfere. The environment
        // is declared before the container, so it is still in force when the provider reads it.
        Environment env{{"HOME", h},
                        {"XDG_DATA_HOME", "relative/share"},
                        {"LOCALAPPDATA", std::nullopt},
                        {"USERPROFILE", std::nullopt}};
        ProviderContainer c;
        EXPECT_EQ(c.read(dataRootProvider), root);
        EXPECT_EQ(modeOfRoot(), 0700u);
    }
    {
        // Made 0755 by someone else's code first: ours all the same, so tightened.
        ASSERT_EQ(::chmod(QFile::encodeName(root).constData(), 0755), 0);
        Environment env{{"HOME", h},
                        {"XDG_DATA_HOME", std::nullopt},
                        {"LOCALAPPDATA", std::nullopt},
                        {"USERPROFILE", std::nullopt}};
        ProviderContainer c;
        EXPECT_EQ(c.read(dataRootProvider), root);
        EXPECT_EQ(modeOfRoot(), 0700u);

        // c has already produced its folder, so a second container is used to make the provider
        // examine the changed permissions. Unlike 0755, this mode is not repaired but raises the
        // error.
        ASSERT_EQ(::chmod(QFile::encodeName(root).constData(), 0777), 0);
        ProviderContainer refused;
        EXPECT_THROW(refused.read(dataRootProvider), DataRootError) << "writable by others";
    }
    {
        // Every source is unset except one relative path, which is not accepted, so no base
        // remains and the provider must throw.
        Environment env{{"HOME", std::nullopt},
                        {"XDG_DATA_HOME", std::nullopt},
                        {"LOCALAPPDATA", "rel"},
                        {"USERPROFILE", std::nullopt}};
        ProviderContainer c;
        EXPECT_THROW(c.read(dataRootProvider), DataRootError);
    }
}

} // namespace
} // namespace nalvo
