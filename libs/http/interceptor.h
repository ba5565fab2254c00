#pragma once

#include "libs/async/async_fifo.h"
#include "libs/http/http_types.h"

#include <QCoro/QCoroTask>

#include <optional>

namespace nalvo::http {

// The outcome of one hook: pass on (with whatever the hook changed in place), resolve with a
// response, or reject with an error.
struct Action {
    enum class Kind { next, resolve, reject };
    Kind kind = Kind::next;
    std::optional<Response> response;
    std::optional<Error> error;

    static Action next() { return {}; }
    static Action resolve(Response r) { return Action{Kind::resolve, std::move(r), std::nullopt}; }
    static Action reject(Error e) { return Action{Kind::reject, std::nullopt, std::move(e)}; }
};

// One step of a client's chain. The defaults pass everything on.
//
// Request hooks run in order before the transport: resolve answers the request at once (no
// later request hook, no response hook), reject fails it (no error hook).
// Response hooks run for answers the client accepted: resolve replaces the answer and ends
// the chain, reject fails the request (no error hook).
// Error hooks run for failures of the transport: resolve turns the failure into a success,
// reject replaces the failure and ends the chain.
// A hook that throws fails its request with an error of the unknown kind.
class Interceptor {
public:
    virtual ~Interceptor() = default;
    virtual QCoro::Task<Action> onRequest(Request& request);
    virtual QCoro::Task<Action> onResponse(Response& response);
    virtual QCoro::Task<Action> onError(Error& error);

    // A queued interceptor handles one request at a time per hook kind, each after the
    // previous handling has finished.
    virtual bool queued() const { return false; }
    enum class Hook { request, response, error };
    AsyncFifo& fifo(Hook hook) { return fifos_[static_cast<int>(hook)]; }

private:
    AsyncFifo fifos_[3];
};

class QueuedInterceptor : public Interceptor {
public:
    bool queued() const final { return true; }
};

} // namespace nalvo::http
