#pragma once

// A result that something else hands in later, awaited by any number of coroutines: the
// awaitable side of a callback. complete() keeps the first value; later calls do nothing.
// Waiters resume inside complete(), in the order they started waiting.

#include <QCoro/QCoroTask>

#include <coroutine>
#include <memory>
#include <optional>
#include <vector>

namespace nalvo {

template <typename T>
class Completion {
    struct State {
        std::optional<T> value;
        std::vector<std::coroutine_handle<>> waiters;
    };

public:
    Completion() : state_(std::make_shared<State>()) {}

    bool done() const { return state_->value.has_value(); }

    // True when this call completed it.
    bool complete(T value) const { return emplace(std::move(value)); }

    // complete() with the value built in place from args (nothing moved).
    template <typename... Args>
    bool emplace(Args&&... args) const
    {
        if (state_->value)
            return false;
        state_->value.emplace(std::forward<Args>(args)...);
        auto waiters = std::move(state_->waiters);
        for (auto h : waiters)
            h.resume();
        return true;
    }

    QCoro::Task<T> wait() const
    {
        auto state = state_;
        struct Awaiter {
            State* s;
            bool await_ready() const noexcept { return s->value.has_value(); }
            void await_suspend(std::coroutine_handle<> h) { s->waiters.push_back(h); }
            void await_resume() const noexcept {}
        };
        Awaiter awaiter{state.get()};
        co_await awaiter;
        // A copy: every waiter gets the value.
        co_return T(*state->value);
    }

private:
    std::shared_ptr<State> state_;
};

} // namespace nalvo
