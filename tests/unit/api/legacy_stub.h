#pragma once

// A facade whose requests never leave the process: a stub in front of the bridge records each
// request as the API class built it and answers from a script.

#include "core/network/dio_client.h"

#include "unit/network/fake_token_store.h"

#include <deque>
#include <memory>
#include <vector>

namespace nalvo::test {

struct StubAnswer {
    int status = 200; // 0: no answer at all (a connection failure)
    Json body = Json{{"success", true}, {"data", Json::object()}};
    QByteArray etag;
};

inline StubAnswer ok(Json data)
{
    return StubAnswer{200, Json{{"success", true}, {"data", std::move(data)}}, {}};
}

class LegacyStub final : public http::Interceptor {
public:
    std::vector<http::Request> seen;
    std::deque<StubAnswer> script; // taken in order; when empty, an empty success
    // Runs as each request arrives, before it is answered (to switch accounts mid-send).
    std::function<void()> onArrival;

    QCoro::Task<http::Action> onRequest(http::Request& r) override
    {
        seen.push_back(r);
        if (onArrival)
            onArrival();
        StubAnswer a;
        if (!script.empty()) {
            a = std::move(script.front());
            script.pop_front();
        }
        auto req = std::make_shared<http::Request>(r);
        if (a.status == 0)
            co_return http::Action::reject(http::Error(http::ErrorKind::connectionError, req, QStringLiteral("down")));
        http::Response resp;
        resp.statusCode = a.status;
        resp.data = std::move(a.body);
        resp.request = req;
        if (!a.etag.isEmpty())
            resp.headers.set("etag", a.etag);
        if ((a.status >= 200 && a.status < 300) || a.status == 304)
            co_return http::Action::resolve(std::move(resp));
        co_return http::Action::reject(
            http::Error(http::ErrorKind::badResponse, req, QStringLiteral("status"), {}, resp));
    }

    const http::Request& last() const { return seen.back(); }
    static Json bodyOf(const http::Request& r)
    {
        const Json* j = http::jsonBody(r.body);
        return j ? *j : Json();
    }
};

// A facade with the stub in front of its bridge.
struct StubbedFacade {
    FakeTokenStore store;
    DioClient client{[] {}, store, DioClientSettings{QUrl("https://service.test"), nullptr}};
    std::shared_ptr<LegacyStub> stub = std::make_shared<LegacyStub>();

    StubbedFacade()
    {
        store.access = QStringLiteral("at-valid");
        auto& chain = client.mainClient().interceptors();
        chain.insert(chain.end() - 1, stub);
    }
};

} // namespace nalvo::test
