#pragma once

// The privacy settings service as a gate: an interceptor in front of the bridge records every
// /api/users/privacy-settings call in order and holds it until the test answers it (a map, or
// a failure), so a test decides exactly when and in which order each answer lands.

#include "core/network/dio_client.h"
#include "data/api/settings_api.h"
#include "features/settings/privacy_controller.h"
#include "libs/async/completion.h"
#include "libs/http/http_types.h"
#include "libs/http/interceptor.h"
#include "providers.h"

#include "support/coro.h"
#include "unit/network/fake_token_store.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace nalvo::settingstest {

class GatedPrivacyService final : public http::Interceptor {
public:
    struct Call {
        std::string what; // "GET" or "PUT " + the body
        Completion<std::optional<Json>> answer; // nothing: the service refuses
    };
    std::vector<std::shared_ptr<Call>> calls;

    std::vector<std::string> log() const
    {
        std::vector<std::string> out;
        for (const auto& c : calls)
            out.push_back(c->what);
        return out;
    }

    QCoro::Task<http::Action> onRequest(http::Request& r) override
    {
        auto call = std::make_shared<Call>();
        call->what = r.method.toStdString();
        if (const Json* body = http::jsonBody(r.body))
            call->what += " " + body->dump();
        calls.push_back(call);
        auto request = std::make_shared<http::Request>(r);
        const std::optional<Json> answer = co_await call->answer.wait();
        http::Response resp;
        resp.statusCode = 200;
        resp.request = request;
        if (answer)
            resp.data = Json{{"success", true}, {"data", *answer}};
        else
            resp.data = Json{{"success", false}, {"message", "服务暂时不可用"}, {"code", "DOWN"}};
        co_return http::Action::resolve(std::move(resp));
    }
};

struct PrivacyFixture : ::testing::Test {
    test::FakeTokenStore store;
    DioClient client{[] {}, store, DioClientSettings{QUrl("https://service.test"), nullptr}};
    std::shared_ptr<GatedPrivacyService> service = std::make_shared<GatedPrivacyService>();
    std::unique_ptr<ProviderContainer> c;

    PrivacyFixture()
    {
        store.access = QStringLiteral("at-valid");
        auto& chain = client.mainClient().interceptors();
        chain.insert(chain.end() - 1, service);
        c = std::make_unique<ProviderContainer>(std::vector<Override>{
            settingsApiProvider.overrideWithValue(std::make_shared<SettingsApi>(client)),
        });
    }
    ~PrivacyFixture() override
    {
        // Whatever is still held ends, so no coroutine is left waiting on the gate.
        for (std::size_t i = 0; i < service->calls.size(); ++i)
            service->calls[i]->answer.complete(std::nullopt);
        settle();
        c.reset();
    }

    static void settle()
    {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }
    // Answers call i (in order of arrival) and lets the chain finish.
    void answer(std::size_t i, std::optional<Json> map)
    {
        ASSERT_LT(i, service->calls.size());
        service->calls[i]->answer.complete(std::move(map));
        settle();
    }
    std::shared_ptr<PrivacyController> privacy() { return c->notifier(privacyProvider); }
    AsyncValue<Json> state() { return c->read(privacyProvider); }
    // The value the switch shows (the map's boolean, else its default).
    bool shown(const char* key)
    {
        const auto v = state();
        for (const auto& s : kPrivacySwitches)
            if (std::string(s.key) == key)
                return privacySwitchValue(v.hasValue() ? *v.valuePtr() : Json::object(), s);
        ADD_FAILURE() << "no switch " << key;
        return false;
    }
    // Loads the settings with this answer.
    void load(Json answer)
    {
        (void)state();
        settle();
        this->answer(service->calls.size() - 1, std::move(answer));
        ASSERT_TRUE(state().isData());
    }
    test::Running<void> set(const char* key, bool value)
    {
        auto r = test::start(privacy()->set(key, value));
        settle();
        return r;
    }
};

} // namespace nalvo::settingstest
