#pragma once

// Starting and awaiting tasks whose failures are dealt with later: a task whose making may
// throw, detached with that failure logged too; a task awaited for its failure (and value)
// instead of a throw, for a coroutine that must look at its owner or put things back first.

#include "libs/async/detach.h"

#include <QCoro/QCoroTask>

#include <exception>
#include <optional>
#include <utility>

namespace nalvo {

// Detaches the task that start() makes; start() throwing (a provider that cannot be read, a
// call that fails before its first wait) is logged as the task's own failure would be. For
// slots and event handlers, where nothing may escape.
template <typename Start>
void detachStarted(Start&& start, const char* what) noexcept
{
    try {
        detach(std::forward<Start>(start)(), what);
    } catch (...) {
        logCaught(what);
    }
}

// What an awaited task ended with: its value, or its failure (then value is empty).
template <typename T>
struct Outcome {
    std::optional<T> value;
    std::exception_ptr failure;
};

// Awaits task and hands back its failure instead of throwing it (null: it succeeded), for a
// coroutine that must look at its owner or put things back before it rethrows or reports.
// (A task cannot carry an exception_ptr as its value: it is wrapped, and unwraps by itself.)
struct Failure {
    std::exception_ptr error;
    operator std::exception_ptr() const { return error; }
};

template <typename T>
QCoro::Task<Failure> failureOf(QCoro::Task<T> task)
{
    Failure failure;
    try {
        co_await std::move(task);
    } catch (...) {
        failure.error = std::current_exception();
    }
    co_return failure;
}

template <typename T>
QCoro::Task<Outcome<T>> outcomeOf(QCoro::Task<T> task)
{
    Outcome<T> out;
    try {
        out.value.emplace(co_await std::move(task));
    } catch (...) {
        out.failure = std::current_exception();
    }
    co_return out;
}

} // namespace nalvo
