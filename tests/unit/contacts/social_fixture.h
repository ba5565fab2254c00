#pragma once

// A container wired as in the client, over a scripted service on a fake clock: the friends,
// requests and groups controllers run their real API calls through the bridge, and the test
// answers the /v1 calls they turn into. The signed-in user's id is a test value; the socket
// service never connects, and its streams are raised by hand.

#include "features/auth/auth_controller.h"
#include "features/widget_sources.h"
#include "providers.h"

#include "support/coro.h"
#include "unit/shell/shell_test_support.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace nalvo::socialtest {

using namespace std::chrono_literals;
using shelltest::answer;
using shelltest::ScriptedService;

// Stands for the auth state's user id.
inline const StateProvider<QString> testUserIdProvider{[](Ref) { return QStringLiteral("u1"); }};

inline Json friendRow(const char* id, const char* name, const char* remark = "")
{
    return Json{{"user", {{"id", id}, {"display_name", name}}}, {"remark", remark}};
}

// A user as the service lists it, and the friend list of such users.
inline Json person(const char* id, const char* name, Json extra = Json::object())
{
    Json u{{"id", id}, {"display_name", name}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        u[it.key()] = it.value();
    return u;
}

inline Json friends(std::initializer_list<Json> users)
{
    Json items = Json::array();
    for (const auto& u : users)
        items.push_back(Json{{"user", u}, {"remark", ""}});
    return Json{{"items", items}};
}

struct SocialFixture : ::testing::Test {
    QTemporaryDir dir;
    FakeTimeSource clock;
    ScriptedService service{clock};
    std::shared_ptr<PreferenceStore> prefs;
    std::shared_ptr<std::vector<std::string>> links = std::make_shared<std::vector<std::string>>();
    std::unique_ptr<ProviderContainer> c;
    // More overrides for start(), set before it runs.
    std::vector<Override> extraOverrides;

    SocialFixture()
    {
        service.on("GET /v1/friends/blocked", Json{{"items", Json::array()}});
        service.on("GET /v1/conversations", Json{{"items", Json::array()}});
    }
    ~SocialFixture() override
    {
        if (c)
            runFor(2s); // answers still on the fake clock, so no coroutine is left waiting
        c.reset();
    }

    void start()
    {
        prefs = std::make_shared<PreferenceStore>(dir.filePath(QStringLiteral("prefs.json")));
        prefs->load();
        // As at the client's root: the widgets read the features through these.
        std::vector<Override> overrides = widgetSourceOverrides();
        const std::vector<Override> own{
            sharedPreferencesProvider.overrideWithValue(prefs),
            secretProtectorProvider.overrideWith([this](Ref) -> std::shared_ptr<SecretProtector> {
                return std::make_shared<LinuxSecretProtector>(dir.filePath(QStringLiteral("key")),
                                                              LinuxSecretProtector::KeySource::FileOnly);
            }),
            serviceSettingsProvider.overrideWithValue(ServiceSettings{QUrl(QStringLiteral("https://service.test")),
                                                                      RealtimeEndpoint{"127.0.0.1", 9, ""}, &clock}),
            socketServiceProvider.overrideWith([this](Ref ref) {
                auto s = std::make_shared<SocketService>(clock, RealtimeEndpoint{"127.0.0.1", 9, ""});
                s->setNetworkWatch(nullptr);
                s->setLogSink([](const QString&) {});
                auto events = links;
                s->setLinkFactory(
                    [events](RealtimeCallbacks) { return std::make_unique<shelltest::RecordingLink>(events); });
                ref.onDispose([s] { s->dispose(); });
                return s;
            }),
            signedInUserIdProvider.overrideWith([](Ref ref) { return ref.watch(testUserIdProvider); }),
        };
        overrides.insert(overrides.end(), own.begin(), own.end());
        overrides.insert(overrides.end(), extraOverrides.begin(), extraOverrides.end());
        c = std::make_unique<ProviderContainer>(std::move(overrides));
        const auto dio = c->read(dioClientProvider);
        auto transport = [this](std::shared_ptr<http::Request> r) { return service.serve(std::move(r)); };
        dio->mainClient().setTransport(transport);
        dio->refreshClient().setTransport(transport);
    }

    std::shared_ptr<SocketService> socket() { return c->read(socketServiceProvider); }

    // Fake time in small steps, with the real loop turned between them (stream events and the
    // container's posted work run there).
    void runFor(std::chrono::milliseconds total, std::chrono::milliseconds step = 10ms)
    {
        for (auto t = 0ms; t < total; t += step) {
            test::spinFor(1ms);
            clock.advance(step);
        }
        test::spinFor(1ms);
    }
    bool runUntil(const std::function<bool()>& pred, int maxSteps = 3000)
    {
        return test::stepUntil(
            pred,
            [&](int) {
                test::spinFor(1ms);
                if (!pred())
                    clock.advance(10ms);
            },
            maxSteps);
    }
    // Runs a task to its end on the fake clock; rethrows its failure.
    template <typename T>
    T finish(QCoro::Task<T>&& task)
    {
        auto running = test::start(std::move(task));
        EXPECT_TRUE(runUntil([&] { return running.done(); }));
        return running.get();
    }
};

} // namespace nalvo::socialtest
