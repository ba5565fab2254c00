#pragma once

// The one way to start a task that nobody awaits.
//
// A QCoro::Task runs at once up to its first wait; dropping it lets the coroutine go on and
// free itself at its end, but whatever it throws is then kept in its promise and never seen.
// detach() takes the running task, keeps it to its end and logs what escapes it, so an
// un-awaited task never fails silently and never takes the process down.

#include <QCoro/QCoroTask>

#include <utility>

namespace nalvo {

// Lets task run on by itself. A failure is logged as "<what> failed: <message>" (the
// std::exception's what(), else "unknown failure") and goes no further. what names the work
// in the log and must outlive the task: pass a string literal.
void detach(QCoro::Task<> task, const char* what);

// The value of a detached task is dropped.
template <typename T>
void detach(QCoro::Task<T> task, const char* what)
{
    struct Drop {
        static QCoro::Task<> run(QCoro::Task<T> inner) { (void)co_await std::move(inner); }
    };
    detach(Drop::run(std::move(task)), what);
}

// Inside a catch block: logs the exception being handled as "<what> failed: <message>", for
// a failure that goes no further but should not go unseen.
void logCaught(const char* what) noexcept;

} // namespace nalvo
