#pragma once

// A fixture for the bridge against the fake chat service: the real facade (auth interceptor,
// token refresh, bridge) over TLS on loopback, the service's request log and its state.

#include "core/network/dio_client.h"
#include "core/network/http_overrides.h"

#include "support/coro.h"
#include "support/fake_process.h"
#include "unit/network/fake_token_store.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace nalvo::test {

class BridgeService : public ::testing::Test {
protected:
    static inline std::unique_ptr<FakeProcess> service;
    static inline std::unique_ptr<http::Client> bare;

    static void SetUpTestSuite()
    {
        if (service)
            return;
        NalvoHttpOverrides::install();
        service = std::make_unique<FakeProcess>("server.py", QStringList{"--workdir", testCertDir()});
        trustTestCa(service->text("ca"));
    }
    static void TearDownTestSuite()
    {
        bare.reset();
        service.reset();
    }

    void SetUp() override
    {
        control("POST", "/_control/reset");
        store.access = QStringLiteral("at-valid");
        store.refresh = QStringLiteral("rt-valid");
    }

    static QUrl origin() { return QUrl(QStringLiteral("https://127.0.0.1:%1").arg(service->port("https_port"))); }

    // One call on a bare client (no interceptors, one kept-alive connection for all calls);
    // authorization is sent when not empty.
    static http::Response raw(QByteArray method, QString path, Json body = nullptr, QString authorization = {})
    {
        if (!bare) {
            http::BaseOptions o;
            o.baseUrl = origin();
            o.validateStatus = [](int) { return true; };
            bare = std::make_unique<http::Client>(o);
        }
        http::Client& c = *bare;
        http::Request r = c.newRequest(std::move(method), std::move(path));
        if (!body.is_null())
            r.body = std::move(body);
        if (!authorization.isEmpty())
            r.headers.set("Authorization", authorization);
        return test::await(c.fetch(std::move(r)));
    }
    static Json control(QByteArray method, QString path, Json body = nullptr)
    {
        return raw(std::move(method), std::move(path), std::move(body)).data;
    }
    static void script(Json rules) { control("POST", "/_control/script", Json{{"rules", std::move(rules)}}); }
    static Json state() { return control("GET", "/_control/state"); }
    static void setState(Json merge) { control("POST", "/_control/state", std::move(merge)); }
    // The logged requests (the control calls are never logged), optionally to one path only.
    static std::vector<Json> logged(const std::string& path = {})
    {
        std::vector<Json> out;
        const Json log = control("GET", "/_control/log");
        for (const auto& e : log["requests"])
            if (path.empty() || e["path"] == path)
                out.push_back(e);
        return out;
    }

    FakeTokenStore store;
    int unauthorized = 0;

    std::unique_ptr<DioClient> facade()
    {
        return std::make_unique<DioClient>([this] { ++unauthorized; }, store, DioClientSettings{origin(), nullptr});
    }

    template <typename T>
    static ApiException failureOf(QCoro::Task<T>&& task)
    {
        try {
            test::await(std::move(task), std::chrono::seconds(30));
        } catch (const ApiException& e) {
            return e;
        }
        throw std::runtime_error("no ApiException");
    }
};

} // namespace nalvo::test
