/*
 * Supplies two kinds of time: the real clocks with Qt timers, and a clock that stands still until
 * advance() or setWall() moves it. In the second, arming a timer puts an entry in a map sorted by
 * due time; advance() takes entries from the front, steps the clocks to each due time and runs the
 * callback. The timer object handed out refers to its entry by id, so cancelling removes that
 * entry. sleepFor() works on either kind, resuming its coroutine from a one-shot timer's callback.
 */
#include "libs/async/time_source.h"

#include <QTimer>
#include <QPointer>

#include <coroutine>

namespace nalvo {

// Wall-clock time, so it can jump either way. The cast drops the fraction: 1,234,567 µs past the
// epoch gives 1234.
qint64 TimeSource::nowMs() const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(now().time_since_epoch()).count();
}

qint64 TimeSource::nowUs() const
{
    return std::chrono::duration_cast<std::chrono::microseconds>(now().time_since_epoch()).count();
}

namespace {

class QtTimer final : public Timer {
public:
    QtTimer(std::chrono::milliseconds delay, bool repeat, std::function<void()> fn)
    {
        timer_.setSingleShot(!repeat);
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [fn = std::move(fn)] {
            // The callback may destroy this timer; copy first.
            auto call = fn;
            call();
        });
        timer_.start(delay);
    }
    void cancel() override { timer_.stop(); }
    bool active() const override { return timer_.isActive(); }

private:
    QTimer timer_;
};

class SystemTimeSource final : public TimeSource {
public:
    std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }
    std::chrono::steady_clock::time_point monotonic() const override { return std::chrono::steady_clock::now(); }
    std::unique_ptr<Timer> singleShot(std::chrono::milliseconds delay, std::function<void()> fn) override
    {
        return std::make_unique<QtTimer>(delay, false, std::move(fn));
    }
    std::unique_ptr<Timer> every(std::chrono::milliseconds period, std::function<void()> fn) override
    {
        return std::make_unique<QtTimer>(period, true, std::move(fn));
    }
};

// The timer lives in the sleeping coroutine's frame; the awaiter only points at it, so the
// awaiter may be copied (QCoro's await_transform does) and, as GCC 12 may do with a
// temporary awaiter, destroyed twice without harm.
struct SleepState {
    std::unique_ptr<Timer> timer;
};

struct SleepAwaiter {
    TimeSource& source;
    std::chrono::milliseconds delay;
    SleepState* state;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h)
    {
        // Resuming may run the coroutine to its end, which destroys this very timer while its
        // callback is on the stack; both timer kinds keep the callable alive through that.
        state->timer = source.singleShot(delay, [h] { h.resume(); });
    }
    void await_resume() noexcept {}
};

} // namespace

TimeSource& TimeSource::system()
{
    static SystemTimeSource instance;
    return instance;
}

QCoro::Task<> sleepFor(TimeSource& source, std::chrono::milliseconds delay)
{
    SleepState state;
    SleepAwaiter awaiter{source, delay, &state};
    co_await awaiter;
}

struct FakeTimeSource::Entry {
    quint64 id;
    std::chrono::milliseconds period;
    std::function<void()> fn;
};

class FakeTimeSource::FakeTimer final : public Timer {
public:
    FakeTimer(FakeTimeSource* owner, quint64 id) : owner_(owner), alive_(owner->alive_), id_(id) {}
    ~FakeTimer() override { cancel(); }
    void cancel() override
    {
        // A timer may outlive its source, so alive_ is checked before owner_ is touched. Id 0
        // means cancelled; armed ids start at 1.
        if (!alive_.expired() && id_ != 0)
            owner_->disarm(id_);
        id_ = 0;
    }
    bool active() const override
    {
        if (alive_.expired() || id_ == 0)
            return false;
        // A one-shot that has fired is gone from the map, so it is inactive though its id is still
        // set.
        for (const auto& [key, e] : owner_->entries_)
            if (e->id == id_)
                return true;
        return false;
    }

private:
    FakeTimeSource* owner_;
    std::weak_ptr<bool> alive_;
    quint64 id_;
};

FakeTimeSource::FakeTimeSource(std::chrono::system_clock::time_point start) : wall_(start)
{
}

FakeTimeSource::~FakeTimeSource() = default;

quint64 FakeTimeSource::arm(std::chrono::milliseconds delay, std::chrono::milliseconds period, std::function<void()> fn)
{
    const quint64 id = nextId_++;
    if (delay.count() < 0)
        delay = std::chrono::milliseconds(0);
    // The id breaks ties: of timers due at the same moment, the one armed first fires first.
    entries_.emplace(Key{steady_ + delay, id}, std::make_shared<Entry>(Entry{id, period, std::move(fn)}));
    return id;
}

void FakeTimeSource::disarm(quint64 id)
{
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->second->id == id) {
            entries_.erase(it);
            return;
        }
    }
}

std::unique_ptr<Timer> FakeTimeSource::singleShot(std::chrono::milliseconds delay, std::function<void()> fn)
{
    return std::make_unique<FakeTimer>(this, arm(delay, std::chrono::milliseconds(0), std::move(fn)));
}

std::unique_ptr<Timer> FakeTimeSource::every(std::chrono::milliseconds period, std::function<void()> fn)
{
    // A period of 0 marks a one-shot in the entry, so a repeating timer needs at least 1 ms.
    if (period.count() <= 0)
        period = std::chrono::milliseconds(1);
    return std::make_unique<FakeTimer>(this, arm(period, period, std::move(fn)));
}

void FakeTimeSource::advance(std::chrono::milliseconds by)
{
    const auto target = steady_ + by;
    std::weak_ptr<bool> alive = alive_;
    while (!entries_.empty() && entries_.begin()->first.first <= target) {
        auto it = entries_.begin();
        const auto due = it->first.first;
        auto entry = it->second;
        entries_.erase(it);
        // Wall time moves by the step instead of being derived from steady_, so a setWall() jump
        // is kept.
        wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(due - steady_);
        steady_ = due;
        // A repeat goes back in before its callback runs, so the callback can cancel it. It counts
        // from the due time: with a 10 ms period, advance(25) from 0 fires at 10 and 20 and leaves
        // 30 armed.
        if (entry->period.count() > 0)
            entries_.emplace(Key{due + entry->period, entry->id}, entry);
        entry->fn();
        // The callback may have destroyed this source; no member may be touched then.
        if (alive.expired())
            return;
    }
    wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(target - steady_);
    steady_ = target;
}

qint64 FakeTimeSource::nextDueInMs() const
{
    if (entries_.empty())
        return -1;
    return std::chrono::duration_cast<std::chrono::milliseconds>(entries_.begin()->first.first - steady_).count();
}

} // namespace nalvo
