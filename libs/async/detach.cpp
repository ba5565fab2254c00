#include "libs/async/detach.h"

#include <QDebug>

#include <exception>

namespace nalvo {

namespace {

// What is logged of a failure: what() of a std::exception, else "unknown failure".
const char* failureText(const std::exception_ptr& error) noexcept
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        // Not a std::exception: it carries no text of its own.
    }
    return "unknown failure";
}

QCoro::Task<> watch(QCoro::Task<> task, const char* what)
{
    try {
        co_await std::move(task);
    } catch (...) {
        logCaught(what);
    }
}

} // namespace

void detach(QCoro::Task<> task, const char* what)
{
    // The watcher's own task is dropped on purpose: it holds the work and ends by itself.
    (void)watch(std::move(task), what);
}

void logCaught(const char* what) noexcept
{
    try {
        qWarning().noquote() << what << "failed:" << failureText(std::current_exception());
    } catch (...) {
        // The log itself failed (out of memory): nothing is left to tell.
    }
}

} // namespace nalvo
