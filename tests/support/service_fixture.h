#pragma once

// The fixture of the end-to-end tests: the fake chat service over TLS for a whole suite (and
// the realtime fake beside it when the suite asks), calls to its control endpoints, and the
// overrides that wire a client's container to it. Header only: it is built into the
// integration test programs, which link the client's code.

#include "core/network/http_overrides.h"
#include "integration/socket/realtime_fake.h"
#include "providers.h"
#include "support/coro.h"
#include "support/fake_process.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace nalvo::test {

enum class WithRealtime : bool { no, yes };

template <WithRealtime realtimeToo, typename Base = ::testing::Test>
class FakeServiceTest : public Base {
protected:
    static inline std::unique_ptr<FakeProcess> rest;
    // Only when the suite asked for it.
    static inline std::unique_ptr<RealtimeFakeService> realtime;

    static void SetUpTestSuite()
    {
        Base::SetUpTestSuite();
        NalvoHttpOverrides::install();
        rest = std::make_unique<FakeProcess>("server.py", QStringList{"--workdir", testCertDir()});
        trustTestCa(rest->text("ca"));
        if (realtimeToo == WithRealtime::yes)
            realtime = std::make_unique<RealtimeFakeService>();
    }
    static void TearDownTestSuite()
    {
        realtime.reset();
        rest.reset();
        Base::TearDownTestSuite();
    }

    static QUrl origin() { return QUrl(QStringLiteral("https://127.0.0.1:%1").arg(rest->port("https_port"))); }

    // A call to the service whatever its status, with a bearer token when one is given.
    static http::Response call(QByteArray method, QString path, Json body = nullptr, QString bearer = {})
    {
        http::BaseOptions o;
        o.baseUrl = origin();
        o.validateStatus = [](int) { return true; };
        http::Client client(o);
        http::Request r = client.newRequest(std::move(method), std::move(path));
        if (!body.is_null())
            r.body = std::move(body);
        if (!bearer.isEmpty())
            r.headers.set("Authorization", QStringLiteral("Bearer ") + bearer);
        return await(client.fetch(std::move(r)));
    }
    // The answer's body of a control call; a failure status fails the call.
    static Json control(QByteArray method, QString path, Json body = nullptr)
    {
        http::Client client(http::BaseOptions{origin()});
        http::Request r = client.newRequest(std::move(method), std::move(path));
        if (!body.is_null())
            r.body = std::move(body);
        return await(client.fetch(std::move(r))).data;
    }
    // The requests the service logged for this path since its last reset, oldest first.
    static std::vector<Json> logged(const std::string& path)
    {
        std::vector<Json> out;
        const Json log = control("GET", "/_control/log");
        for (const auto& e : log["requests"])
            if (e["path"] == path)
                out.push_back(e);
        return out;
    }

    // The service's origin, the realtime fake (when the suite runs it) and this clock (null:
    // the system's).
    static ServiceSettings serviceSettings(TimeSource* clock = nullptr)
    {
        RealtimeEndpoint endpoint{QStringLiteral("127.0.0.1"), 9, QString()};
        if (realtime)
            endpoint = RealtimeEndpoint{QStringLiteral("127.0.0.1"), realtime->socketPort(), realtime->origin()};
        return ServiceSettings{origin(), endpoint, clock};
    }

    // The token key kept in a file of this folder, as on a desktop without a keyring.
    static Override keysIn(QString folder)
    {
        return secretProtectorProvider.overrideWith([folder](Ref) -> std::shared_ptr<SecretProtector> {
            return std::make_shared<LinuxSecretProtector>(folder, LinuxSecretProtector::KeySource::FileOnly);
        });
    }
    // The realtime link of these settings, without the network watch and the log.
    static Override quietSocket(ServiceSettings settings)
    {
        return socketServiceProvider.overrideWith([settings](Ref ref) {
            auto s = std::make_shared<SocketService>(settings.clock(), settings.realtime);
            s->setNetworkWatch(nullptr);
            s->setLogSink([](const QString&) {});
            ref.onDispose([s] { s->dispose(); });
            return s;
        });
    }
    // One client's container: its own preference store and key folder, over these settings.
    static std::vector<Override> clientOverrides(std::shared_ptr<PreferenceStore> prefs, QString keyFolder,
                                                 ServiceSettings settings)
    {
        return {
            sharedPreferencesProvider.overrideWithValue(std::move(prefs)),
            keysIn(std::move(keyFolder)),
            serviceSettingsProvider.overrideWithValue(settings),
            quietSocket(settings),
        };
    }
};

} // namespace nalvo::test
