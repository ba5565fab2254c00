#pragma once

// A list that a controller loads from the service and keeps fresh: loading at first, then the
// list or the failure. The provider builds a new controller for every build (sign-out
// invalidates it), so the controller object itself is the build's token: work started by a
// controller whose build was disposed finds it unmounted after its wait and stores nothing,
// even when a newer build is already running.
//
// Reloads are neither merged nor queued: each that completes stores its outcome, so the last
// one to complete wins.

#include "core/socket/socket_service.h"
#include "libs/async/time_source.h"
#include "libs/reactive/async_value.h"
#include "libs/reactive/providers.h"
#include "libs/async/detach.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace nalvo {

// The service's records as the shared, immutable values lists hold.
template <typename T>
std::vector<std::shared_ptr<const T>> sharedAll(std::vector<T> items)
{
    std::vector<std::shared_ptr<const T>> out;
    out.reserve(items.size());
    for (auto& item : items)
        out.push_back(std::make_shared<const T>(std::move(item)));
    return out;
}

template <typename T>
class LiveListController : public Notifier<AsyncValue<std::vector<T>>> {
public:
    using List = std::vector<T>;
    using Value = AsyncValue<List>;

protected:
    explicit LiveListController(Ref ref, TimeSource* time = nullptr)
        : Notifier<Value>(Value::loading()), ref_(std::move(ref)), time_(time)
    {
    }

    virtual QCoro::Task<List> fetchList() = 0;

    // Made by a provider's builder: owned by its shared pointer, then started.
    template <typename C, typename... Args>
    static std::shared_ptr<C> made(Args&&... args)
    {
        auto controller = std::shared_ptr<C>(new C(std::forward<Args>(args)...));
        controller->start();
        return controller;
    }
    // A controller over a fixed list, for tests and the screens tool: it asks no service and
    // listens to no stream; a reload serves the same list.
    template <typename C>
    static std::shared_ptr<C> fixedList(Ref ref, List list)
    {
        auto controller = std::shared_ptr<C>(new C(std::move(ref)));
        controller->fixed_ = std::move(list);
        controller->setState(Value::data(*controller->fixed_));
        return controller;
    }
    bool isFixed() const { return fixed_.has_value(); }

    virtual void start() { detach(load(false), "lists: the first load"); }
    // After each list that became the state; the list is this->state().
    virtual void listed() {}
    // What fetchList serves: the fixed list when there is one.
    QCoro::Task<List> fetchOrFixed()
    {
        if (fixed_)
            co_return List(*fixed_);
        co_return co_await fetchList();
    }

    template <typename C>
    std::shared_ptr<C> selfAs()
    {
        return std::static_pointer_cast<C>(this->shared_from_this());
    }

    // Connects the socket service's streams for this build: onFriendEvent for each friend
    // event, onResync for each resync request, onRising when the link comes up after being
    // down (or for the first time).
    template <typename C>
    void connectStreams(SocketService& socket, void (*onFriendEvent)(C&), void (*onResync)(C&), void (*onRising)(C&))
    {
        std::weak_ptr<C> weak = selfAs<C>();
        QObject::connect(&socket, &SocketService::friendEvents, connections(), [weak, onFriendEvent] {
            if (auto me = weak.lock())
                onFriendEvent(*me);
        });
        QObject::connect(&socket, &SocketService::resyncSignal, connections(), [weak, onResync] {
            if (auto me = weak.lock())
                onResync(*me);
        });
        QObject::connect(&socket, &SocketService::connectionState, connections(), [weak, onRising](bool connected) {
            auto me = weak.lock();
            if (!me)
                return;
            const bool rising = connected && !me->lastConnected_;
            me->lastConnected_ = connected;
            if (rising)
                onRising(*me);
        });
    }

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
            list.emplace(co_await fetchOrFixed());
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self->mounted())
            co_return;
        this->setState(failure ? Value::error(failure).withPrevious(this->state()) : Value::data(std::move(*list)));
        if (!failure)
            listed();
    }

    // A background reload: the new list on success, nothing changed on failure.
    QCoro::Task<> loadSilently()
    {
        auto self = this->shared_from_this();
        try {
            if (!this->mounted())
                co_return;
            List list = co_await fetchOrFixed();
            if (self->mounted()) {
                this->setState(Value::data(std::move(list)));
                listed();
            }
        } catch (...) {
            // A background reload keeps the list it has; the next one tries again.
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
    TimeSource* time_;
    std::unique_ptr<QObject> connections_ = std::make_unique<QObject>();
    bool lastConnected_ = false;
    std::chrono::system_clock::time_point lastAutomatic_{};
    std::optional<List> fixed_;
};

} // namespace nalvo
