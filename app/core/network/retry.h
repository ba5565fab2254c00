#pragma once

#include "core/network/api_exception.h"
#include "libs/async/time_source.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <exception>
#include <functional>

namespace nalvo {

// True for failures worth another attempt: no answer at all, or a server error other than
// "not implemented".
bool isRetryableNetworkFailure(std::exception_ptr failure);

// Runs action up to three times, waiting 1 s after the first failure and 2 s after the
// second, while the failure is retryable. Any other failure passes unchanged.
template <typename T>
QCoro::Task<T> retryOnNetworkError(std::function<QCoro::Task<T>()> action, TimeSource& time = TimeSource::system())
{
    int attempt = 1;
    auto wait = std::chrono::milliseconds(1000);
    for (;;) {
        std::exception_ptr failure;
        try {
            if constexpr (std::is_void_v<T>) {
                co_await action();
                co_return;
            } else {
                co_return co_await action();
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (attempt >= 3 || !isRetryableNetworkFailure(failure))
            std::rethrow_exception(failure);
        co_await sleepFor(time, wait);
        wait *= 2;
        ++attempt;
    }
}

} // namespace nalvo
