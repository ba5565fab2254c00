#pragma once

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <map>
#include <memory>

namespace nalvo {

// A timer armed on a TimeSource. Destroying it (or calling cancel) guarantees the callback
// does not run afterwards.
class Timer {
public:
    virtual ~Timer() = default;
    virtual void cancel() = 0;
    virtual bool active() const = 0;
};

// The one way code with timing reads the clock and arms timers, so that tests can drive time
// by hand instead of sleeping. Everything runs on the thread's event loop.
class TimeSource {
public:
    virtual ~TimeSource() = default;

    virtual std::chrono::system_clock::time_point now() const = 0;
    virtual std::chrono::steady_clock::time_point monotonic() const = 0;

    // Runs fn once, delay from now.
    [[nodiscard]] virtual std::unique_ptr<Timer> singleShot(std::chrono::milliseconds delay,
                                                            std::function<void()> fn) = 0;
    // Runs fn every period until the timer is destroyed or cancelled.
    [[nodiscard]] virtual std::unique_ptr<Timer> every(std::chrono::milliseconds period, std::function<void()> fn) = 0;

    qint64 nowMs() const;
    qint64 nowUs() const;

    // The wall clock and Qt's timers.
    static TimeSource& system();
};

// Resumes after delay on source's timers. The wait cannot be cancelled; callers check their
// own lifetime guard after it.
QCoro::Task<> sleepFor(TimeSource& source, std::chrono::milliseconds delay);

// Time that moves only when a test says so. Timers fire in due order, inside advance().
class FakeTimeSource final : public TimeSource {
public:
    explicit FakeTimeSource(std::chrono::system_clock::time_point start =
                                std::chrono::system_clock::time_point(std::chrono::milliseconds(1'700'000'000'000)));
    ~FakeTimeSource() override;

    std::chrono::system_clock::time_point now() const override { return wall_; }
    std::chrono::steady_clock::time_point monotonic() const override { return steady_; }
    std::unique_ptr<Timer> singleShot(std::chrono::milliseconds delay, std::function<void()> fn) override;
    std::unique_ptr<Timer> every(std::chrono::milliseconds period, std::function<void()> fn) override;

    // Moves time forward, firing every timer that falls due on the way, each with the clock
    // set to its due time.
    void advance(std::chrono::milliseconds by);
    // Sets the wall clock without touching timers (a clock jump).
    void setWall(std::chrono::system_clock::time_point t) { wall_ = t; }
    // Timers still armed.
    std::size_t pending() const { return entries_.size(); }
    // Milliseconds until the next timer is due, or -1 when none is armed.
    qint64 nextDueInMs() const;

private:
    struct Entry;
    class FakeTimer;
    friend class FakeTimer;
    using Key = std::pair<std::chrono::steady_clock::time_point, quint64>;
    quint64 arm(std::chrono::milliseconds delay, std::chrono::milliseconds period, std::function<void()> fn);
    void disarm(quint64 id);

    std::chrono::system_clock::time_point wall_;
    std::chrono::steady_clock::time_point steady_{};
    quint64 nextId_ = 1;
    std::map<Key, std::shared_ptr<Entry>> entries_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace nalvo
