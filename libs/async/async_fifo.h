#pragma once

#include <QCoro/QCoroTask>

#include <coroutine>
#include <deque>
#include <memory>

namespace nalvo {

// An asynchronous first-in-first-out lock: holders take turns in the order they asked, and a
// waiter is resumed from the event loop (never inside the previous holder's release), so a
// long queue does not grow the stack.
class AsyncFifo {
    struct State : std::enable_shared_from_this<State> {
        bool busy = false;
        std::deque<std::coroutine_handle<>> waiters;
    };

public:
    // Held while the turn lasts; destroying it hands the turn to the next waiter.
    class Guard {
    public:
        Guard() = default;
        explicit Guard(std::shared_ptr<State> state) : state_(std::move(state)) {}
        Guard(Guard&& other) noexcept : state_(std::move(other.state_)) {}
        Guard& operator=(Guard&& other) noexcept
        {
            if (this != &other) {
                release();
                state_ = std::move(other.state_);
            }
            return *this;
        }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() { release(); }
        void release();

    private:
        std::shared_ptr<State> state_;
    };

    AsyncFifo() : state_(std::make_shared<State>()) {}

    // co_await acquire() waits for the turn and yields its Guard. The lock outlives this
    // object while a guard is held.
    // Holds a plain pointer: GCC 12 may destroy a temporary awaiter twice, which must stay
    // harmless. The fifo outlives every wait on it.
    class Acquire {
    public:
        explicit Acquire(State* state) : state_(state) {}
        bool await_ready() noexcept
        {
            if (state_->busy)
                return false;
            state_->busy = true;
            return true;
        }
        void await_suspend(std::coroutine_handle<> h) { state_->waiters.push_back(h); }
        Guard await_resume() { return Guard(state_->shared_from_this()); }

    private:
        State* state_;
    };
    Acquire acquire() { return Acquire(state_.get()); }

    bool busy() const { return state_->busy; }
    std::size_t waiting() const { return state_->waiters.size(); }

private:
    std::shared_ptr<State> state_;
};

} // namespace nalvo
