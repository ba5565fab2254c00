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
    struct State {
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

    // Waits for the turn. The lock outlives this object if a guard is still held.
    QCoro::Task<Guard> acquire();

    bool busy() const { return state_->busy; }
    std::size_t waiting() const { return state_->waiters.size(); }

private:
    std::shared_ptr<State> state_;
};

} // namespace nalvo
