/*
 * Checks two ways of sharing asynchronous work: one result handed to many waiters, and turns taken
 * one after another. The coroutines sleep on a fake clock, so waiters can be lined up before
 * anything finishes. The tests then advance the clock and, where needed, spin until the waiters
 * have been resumed.
 */
#include "libs/async/async_fifo.h"
#include "libs/async/shared_result.h"
#include "libs/async/time_source.h"

#include "support/coro.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

using namespace nalvo;
using namespace std::chrono_literals;

namespace {

// runs counts how often the work is begun, not how often it is awaited.
QCoro::Task<int> valueAfter(FakeTimeSource& time, int* runs, int value, bool fail = false)
{
    ++*runs;
    co_await sleepFor(time, 10ms);
    if (fail)
        throw std::runtime_error("flight failed");
    co_return value;
}

// The flight is taken by value, so the waiting coroutine holds its own handle for as long as it
// waits.
QCoro::Task<int> waitOn(SharedResult<int> flight)
{
    co_return co_await flight.wait();
}

} // namespace

TEST(SharedResult, EveryWaiterGetsTheOneOutcome)
{
    for (const bool fail : {false, true}) {
        FakeTimeSource time;
        int runs = 0;
        auto flight = SharedResult<int>::start(valueAfter(time, &runs, 7, fail));
        auto a = test::start(waitOn(flight));
        auto b = test::start(waitOn(flight));
        bool hookRan = false;
        flight.whenDone([&] { hookRan = true; });
        EXPECT_FALSE(a.done());
        time.advance(10ms);
        ASSERT_TRUE(test::spinUntil([&] { return a.done() && b.done(); }));
        // Two waiters and one hook still mean a single run of the work. A failure is shared the
        // same way: each waiter gets the exception.
        EXPECT_EQ(runs, 1);
        EXPECT_TRUE(hookRan);
        if (fail) {
            EXPECT_THROW(a.get(), std::runtime_error);
            EXPECT_THROW(b.get(), std::runtime_error);
        } else {
            EXPECT_EQ(a.get(), 7);
            EXPECT_EQ(b.get(), 7);
        }
        // A late waiter gets the stored outcome at once.
        auto late = test::start(waitOn(flight));
        // There is no spin before this check: with the outcome already stored, the wait must end
        // without suspending.
        EXPECT_TRUE(late.done());
    }
}

namespace {

// The id marks the start of a turn and its negative the end. turn is held until the coroutine
// ends, and letting it go admits the next in line.
QCoro::Task<> takeTurn(AsyncFifo& fifo, FakeTimeSource& time, std::vector<int>& order, int id)
{
    auto turn = co_await fifo.acquire();
    order.push_back(id);
    co_await sleepFor(time, 5ms);
    order.push_back(-id);
}

} // namespace

TEST(SharedResult, ValuesThatMoveReachEveryWaiterWhole)
{
    FakeTimeSource time;
    // The lambda object is gone after this statement while its coroutine still sleeps. The clock
    // is therefore a parameter, which the coroutine keeps, and not a capture.
    auto flight = SharedResult<QString>::start([](FakeTimeSource& t) -> QCoro::Task<QString> {
        co_await sleepFor(t, 10ms);
        co_return QStringLiteral("Bearer new");
    }(time));
    auto a = test::start(flight.wait());
    auto b = test::start(flight.wait());
    time.advance(10ms);
    // If the first waiter moved the string out of the shared result, the second would find it
    // empty.
    EXPECT_EQ(a.get(), QStringLiteral("Bearer new"));
    EXPECT_EQ(b.get(), QStringLiteral("Bearer new"));
    // A waiter arriving after the end sees the same value too.
    EXPECT_EQ(test::await(flight.wait()), QStringLiteral("Bearer new"));
}

TEST(AsyncFifo, TurnsDoNotOverlapAndFollowArrival)
{
    FakeTimeSource time;
    AsyncFifo fifo;
    std::vector<int> order;
    auto one = test::start(takeTurn(fifo, time, order, 1));
    auto two = test::start(takeTurn(fifo, time, order, 2));
    auto three = test::start(takeTurn(fifo, time, order, 3));
    // Three turns of 5 ms each need three steps. The spin lets the next in line begin its sleep
    // before the clock moves; otherwise that step would be lost to it.
    for (int i = 0; i < 3; ++i) {
        test::spinFor(5ms);
        time.advance(5ms);
    }
    ASSERT_TRUE(test::spinUntil([&] { return three.done(); }));
    // Overlapping turns would put two positive ids side by side, such as 1, 2, -1.
    EXPECT_EQ(order, (std::vector<int>{1, -1, 2, -2, 3, -3}));
    EXPECT_FALSE(fifo.busy());
}
