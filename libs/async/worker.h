#pragma once

// Work handed to the shared worker pool and its result handed back, on the caller's thread,
// without a copy: long parses and reshapes of service answers keep the event loop free.

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QtConcurrent/QtConcurrentRun>

#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

namespace nalvo {

// Runs work() on a worker thread; its value, or its exception, comes back to the awaiting
// coroutine. work must own (or share) everything it reads: the caller goes on meanwhile.
template <typename F>
QCoro::Task<std::invoke_result_t<const F&>> onWorker(F work)
{
    using R = std::invoke_result_t<const F&>;
    struct Outcome {
        std::optional<R> value;
        std::exception_ptr failure;
    };
    const auto run = [work = std::move(work)] {
        auto out = std::make_shared<Outcome>();
        try {
            out->value.emplace(work());
        } catch (...) {
            out->failure = std::current_exception();
        }
        return out;
    };
    // The future hands over a pointer: its result() copies, and a copy of a large answer on
    // the event loop is what this avoids.
    QFuture<std::shared_ptr<Outcome>> running = QtConcurrent::run(run);
    const std::shared_ptr<Outcome> done = co_await running;
    if (done->failure)
        std::rethrow_exception(done->failure);
    co_return std::move(*done->value);
}

// work() run here when what it reads is small (size below threshold), else on a worker as
// onWorker runs it: for a small job the hop costs more than the job.
template <typename F>
QCoro::Task<std::invoke_result_t<const F&>> onWorkerWhenBig(std::size_t size, std::size_t threshold, F work)
{
    if (size < threshold)
        co_return work();
    co_return co_await onWorker(std::move(work));
}

// Lets go of value on a worker thread: freeing a tree of many thousand allocations (a parsed
// answer) would hold the event loop as long as building it did.
template <typename T>
void releaseOnWorker(T value)
{
    auto held = std::make_shared<T>(std::move(value));
    const auto release = [held] { *held = T(); };
    (void)QtConcurrent::run(release);
}

} // namespace nalvo
