#pragma once

// Running coroutines to completion from a test body.

#include <QCoro/QCoroTask>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>

namespace nalvo::test {

// Spins the event loop until pred() holds or the wall-clock limit passes.
inline bool spinUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > limit.count())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Spins the event loop for the given real time (for "nothing else happens" checks).
inline void spinFor(std::chrono::milliseconds d)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < d.count())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Lets fake time run step by step until pred() holds. Some work runs on real threads (the
// preference writer), and a loaded machine may need longer than the fake budget gives it: once
// the steps are spent the loop keeps waiting on the wall clock, with the fake clock held still,
// up to realLimit. A wait that should succeed therefore never fails for being slow.
template <typename Step>
inline bool stepUntil(const std::function<bool()>& pred, Step&& step, int maxSteps,
                      std::chrono::milliseconds realLimit = std::chrono::seconds(20))
{
    for (int i = 0; i < maxSteps; ++i) {
        if (pred())
            return true;
        step(i);
    }
    return spinUntil(pred, realLimit);
}

// Starts a task and lets the caller observe it: done(), value(), error().
template <typename T>
class Running {
public:
    explicit Running(QCoro::Task<T>&& task) : state_(std::make_shared<State>())
    {
        auto state = state_;
        run(std::move(task), state);
    }
    bool done() const { return state_->done; }
    bool failed() const { return state_->done && state_->error != nullptr; }
    std::exception_ptr error() const { return state_->error; }
    // Waits (spinning the loop) and returns the value, rethrowing a failure.
    T get(std::chrono::milliseconds limit = std::chrono::seconds(20))
    {
        if (!spinUntil([this] { return state_->done; }, limit))
            throw std::runtime_error("task did not finish in time");
        if (state_->error)
            std::rethrow_exception(state_->error);
        if constexpr (!std::is_void_v<T>)
            return std::move(*state_->value);
    }

private:
    struct Empty {};
    struct State {
        bool done = false;
        std::exception_ptr error;
        std::optional<std::conditional_t<std::is_void_v<T>, Empty, T>> value;
    };
    static QCoro::Task<> run(QCoro::Task<T> task, std::shared_ptr<State> state)
    {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
            } else {
                state->value.emplace(co_await std::move(task));
            }
        } catch (...) {
            state->error = std::current_exception();
        }
        state->done = true;
    }
    std::shared_ptr<State> state_;
};

template <typename T>
Running<T> start(QCoro::Task<T>&& task)
{
    return Running<T>(std::move(task));
}

// Runs a task to its end and returns its value (or rethrows).
template <typename T>
T await(QCoro::Task<T>&& task, std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    return Running<T>(std::move(task)).get(limit);
}

} // namespace nalvo::test
