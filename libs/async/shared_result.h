#pragma once

#include "libs/async/detach.h"

#include <QCoro/QCoroTask>

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace nalvo {

// One running piece of work whose result any number of callers may await (a QCoro::Task has
// a single awaiter). Used for single-flight work: every caller that arrives while it runs
// shares the same outcome. Copies refer to the same flight.
template <typename T>
class SharedResult {
    struct State {
        bool done = false;
        std::optional<T> value;
        std::exception_ptr error;
        std::vector<std::coroutine_handle<>> waiters;
        std::vector<std::function<void()>> onDone;
    };

public:
    SharedResult() = default;

    // Starts task at once (it runs eagerly up to its first wait).
    static SharedResult start(QCoro::Task<T> task)
    {
        SharedResult r;
        r.state_ = std::make_shared<State>();
        detach(drive(std::move(task), r.state_), "async: the work of a shared result");
        return r;
    }

    bool valid() const { return state_ != nullptr; }
    bool done() const { return state_ && state_->done; }
    bool operator==(const SharedResult& other) const { return state_ == other.state_; }

    // Runs fn once the work has finished (at once when it already has).
    void whenDone(std::function<void()> fn) const
    {
        if (state_->done)
            fn();
        else
            state_->onDone.push_back(std::move(fn));
    }

    // The result, or the failure rethrown.
    QCoro::Task<T> wait() const
    {
        auto state = state_;
        struct Awaiter {
            State* s;
            bool await_ready() const noexcept { return s->done; }
            void await_suspend(std::coroutine_handle<> h) { s->waiters.push_back(h); }
            void await_resume() const noexcept {}
        };
        Awaiter done{state.get()};
        co_await done;
        if (state->error)
            std::rethrow_exception(state->error);
        // A copy: QCoro moves from an lvalue handed to co_return, which would empty the
        // shared value for every later waiter.
        co_return T(*state->value);
    }

private:
    static QCoro::Task<> drive(QCoro::Task<T> task, std::shared_ptr<State> state)
    {
        try {
            state->value.emplace(co_await std::move(task));
        } catch (...) {
            state->error = std::current_exception();
        }
        state->done = true;
        auto hooks = std::move(state->onDone);
        for (auto& fn : hooks) {
            try {
                fn();
            } catch (...) {
                logCaught("async: a completion hook");
            }
        }
        auto waiters = std::move(state->waiters);
        for (auto h : waiters)
            h.resume();
    }

    std::shared_ptr<State> state_;
};

} // namespace nalvo
