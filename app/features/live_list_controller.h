#pragma once

// A list that a controller loads from the service and keeps fresh: loading at first, then the
// list or the failure. The provider builds a new controller for every build (sign-out
// invalidates it), so the controller object itself is the build's token: work started by a
// controller whose build was disposed finds it unmounted after its wait and stores nothing,
// even when a newer build is already running.
//
// Reloads are neither merged nor queued: each that completes stores its outcome, so the last
// one to complete wins.

#include "libs/async/time_source.h"
#include "libs/reactive/async_value.h"
#include "libs/reactive/providers.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace nalvo {

class SocketService;

template <typename T>
class LiveListController : public Notifier<AsyncValue<std::vector<T>>> {
public:
    using List = std::vector<T>;
    using Value = AsyncValue<List>;

protected:
    explicit LiveListController(Ref ref) : Notifier<Value>(Value::loading()), ref_(std::move(ref)) {}

    virtual QCoro::Task<List> fetchList() = 0;

    // Loads once; the outcome becomes the state (loading, then the list or the failure).
    QCoro::Task<> load(bool visible)
    {
        auto self = this->shared_from_this();
        if (!this->mounted())
            co_return;
        if (visible)
            this->setState(Value::loading().withPrevious(this->state()));
        std::optional<List> list;
        std::exception_ptr failure;
        try {
            list.emplace(co_await fetchList());
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self->mounted())
            co_return;
        this->setState(failure ? Value::error(failure).withPrevious(this->state()) : Value::data(std::move(*list)));
    }

    // A background reload: the new list on success, nothing changed on failure.
    QCoro::Task<> loadSilently()
    {
        auto self = this->shared_from_this();
        try {
            if (!this->mounted())
                co_return;
            List list = co_await fetchList();
            if (self->mounted())
                this->setState(Value::data(std::move(list)));
        } catch (...) {
        }
    }

    // The receiver of this build's stream connections; they end with the build.
    QObject* connections() { return connections_.get(); }

    // True at most once per 30 s: the throttle of the resync-driven reloads. The window starts
    // at the epoch, so the first call always passes.
    bool throttleAllows(std::chrono::system_clock::time_point now) const
    {
        return now - lastAutomatic_ >= std::chrono::microseconds(30'000'000);
    }

    void dispose() override { connections_.reset(); }

    Ref ref_;
    std::unique_ptr<QObject> connections_ = std::make_unique<QObject>();
    bool lastConnected_ = false;
    std::chrono::system_clock::time_point lastAutomatic_{};
};

} // namespace nalvo
