#pragma once

// Pieces both shell test files build their fixtures from.

#include "core/socket/nalvo_realtime.h"
#include "providers.h"
#include "libs/http/http_types.h"

#include <memory>
#include <string>
#include <vector>

namespace nalvo::shelltest {

inline http::Response answer(int status, Json body)
{
    http::Response r;
    r.statusCode = status;
    r.data = std::move(body);
    return r;
}

// A link that only records what the socket service does with it.
class RecordingLink final : public RealtimeLink {
public:
    explicit RecordingLink(std::shared_ptr<std::vector<std::string>> events) : events_(std::move(events)) {}
    void start(const QString& token) override { events_->push_back("start:" + token.toStdString()); }
    void close() override
    {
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
    return socketServiceProvider.overrideWith([&clock, links](Ref ref) {
        auto s = std::make_shared<SocketService>(clock, RealtimeEndpoint{"127.0.0.1", 9, ""});
        s->setNetworkWatch(nullptr);
        s->setLogSink([](const QString&) {});
        s->setLinkFactory([links](RealtimeCallbacks) { return std::make_unique<RecordingLink>(links); });
        ref.onDispose([s] { s->dispose(); });
        return s;
    });
}

} // namespace nalvo::shelltest
