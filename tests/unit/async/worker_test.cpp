#include "libs/async/worker.h"

#include "support/coro.h"

#include <QThread>

#include <gtest/gtest.h>

#include <cstddef>
#include <stdexcept>

using namespace nalvo;

// A job on little runs on the awaiting thread, one at or past its threshold on a worker;
// either way its value (or failure) comes back to the caller.
TEST(OnWorkerWhenBig, SmallWorkStaysHereBigWorkGoesToAWorker)
{
    struct Case {
        std::size_t size, threshold;
        bool here;
    };
    for (const Case c : {Case{0, 1, true}, Case{199, 200, true}, Case{200, 200, false}, Case{5000, 200, false}}) {
        SCOPED_TRACE(c.size);
        const auto where = [] { return QThread::currentThread(); };
        QThread* ran = test::await(onWorkerWhenBig(c.size, c.threshold, where));
        EXPECT_EQ(ran == QThread::currentThread(), c.here);
    }
    const auto fails = []() -> int { throw std::runtime_error("unreadable"); };
    for (const std::size_t size : {std::size_t(1), std::size_t(500)})
        EXPECT_THROW(test::await(onWorkerWhenBig(size, 100, fails)), std::runtime_error) << size;
}
