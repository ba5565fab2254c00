/*
 * Replaces the two network edges of the shell with pieces a test controls: a realtime link that
 * notes starts and closes in a shared list, and an HTTP service that answers from a table of
 * routes. The socket override still builds a real SocketService, but its factory makes recording
 * links, and the container disposes it. A scripted request is logged first, then waits out its
 * route's delay on the test's clock, and only then gets its reply.
 */
#pragma once

// Pieces both shell test files build their fixtures from.

#include "core/socket/nalvo_realtime.h"
#include "providers.h"
#include "libs/async/time_source.h"
#include "libs/http/http_types.h"
#include "support/values.h"

#include <QCoro/QCoroTask>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>

#include <memory>
#include <string>
#include <vector>

namespace nalvo::shelltest {

using namespace std::chrono_literals;

using test::answer;

// A link that only records what the socket service does with it.
class RecordingLink final : public RealtimeLink {
public:
    explicit RecordingLink(std::shared_ptr<std::vector<std::string>> events) : events_(std::move(events)) {}
    void start(const QString& token) override { events_->push_back("start:" + token.toStdString()); }
    void close() override
    {
        // Repeated closes leave a single entry, so expected lists need not depend on how often the
        // service closes a link.
        if (!closed_)
            events_->push_back("close");
        closed_ = true;
    }
    void heartbeat() override {}
    bool isAuthenticated() const override { return false; }
    bool isClosed() const override { return closed_; }

private:
    std::shared_ptr<std::vector<std::string>> events_;
    bool closed_ = false;
};

// The socket service over recording links, on the test's clock, with no network watch.
inline Override recordingSocketService(TimeSource& clock, std::shared_ptr<std::vector<std::string>> links)
{
    // The clock is captured by reference and must outlive the container; the event list is shared
    // and may be read after it.
    return socketServiceProvider.overrideWith([&clock, links](Ref ref) {
        auto s = std::make_shared<SocketService>(clock, RealtimeEndpoint{"127.0.0.1", 9, ""});
        s->setNetworkWatch(nullptr);
        s->setLogSink([](const QString&) {});
        s->setLinkFactory([links](RealtimeCallbacks) { return std::make_unique<RecordingLink>(links); });
        ref.onDispose([s] { s->dispose(); });
        return s;
    });
}
// The service as the HTTP client's transport sees it: "METHOD /path" -> delay and answer.
struct ScriptedService {
    explicit ScriptedService(FakeTimeSource& c) : clock(c) {}

    struct Route {
        std::chrono::milliseconds delay = 1ms;
        std::function<http::Response(const http::Request&)> reply;
    };
    FakeTimeSource& clock;
    std::map<std::string, Route> routes;
    std::vector<std::string> calls;
    std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> timed;

    void on(const std::string& key, Json body, int status = 200, std::chrono::milliseconds delay = 1ms)
    {
        // Scripting a key again replaces its earlier route. The body is kept by the reply, so
        // repeated calls get the same answer.
        routes[key] = Route{delay, [body, status](const http::Request&) { return answer(status, body); }};
    }
    int count(const std::string& key) const { return int(std::count(calls.begin(), calls.end(), key)); }

    QCoro::Task<http::Response> serve(std::shared_ptr<http::Request> r)
    {
        const std::string key = r->method.toStdString() + " " + r->encodedPath().toStdString();
        // Logged before the delay, so a request still waiting for its answer already counts.
        calls.push_back(key);
        timed.emplace_back(key, clock.monotonic());
        const auto it = routes.find(key);
        // Copied before the coroutine suspends: a route scripted again during the wait affects
        // later calls, not this one.
        const Route route =
            it != routes.end() ? it->second : Route{1ms, [](const http::Request&) {
                                                        return answer(404, Json{{"message", "no such call"}});
                                                    }};
        co_await sleepFor(clock, route.delay);
        co_return route.reply(*r);
    }
};

} // namespace nalvo::shelltest
