/*
 * Checks what becomes of tasks that nobody awaits, and of failures turned into values. The work
 * sleeps 10 ms on a fake clock and fails before the sleep, after it or not at all; advancing the
 * clock resumes it. A message handler put in place for the test collects the warnings that detach
 * and detachStarted log. outcomeOf and failureOf are run inside small coroutines that are detached
 * themselves, so their results are read through captured variables.
 */
#include "libs/async/detach.h"
#include "libs/async/outcome.h"
#include "libs/async/time_source.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

using namespace nalvo;
using namespace std::chrono_literals;

namespace {

// The warnings logged while it lives.
class LogCapture {
public:
    // The message handler is one for the whole process, so the earlier one is kept and put back at
    // the end of the scope. While this object lives, other kinds of messages are dropped.
    LogCapture() { previous_ = qInstallMessageHandler(&LogCapture::handle); }
    ~LogCapture() { qInstallMessageHandler(previous_); }
    static QStringList& lines()
    {
        // The handler is a plain function without an object to write to, hence the static list. It
        // outlives each capture, so a test must clear it before it starts.
        static QStringList seen;
        return seen;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext&, const QString& text)
    {
        if (type == QtWarningMsg)
            lines().push_back(text);
    }
    QtMessageHandler previous_ = nullptr;
};

enum class Throw { none, stdError, other, beforeWaiting };

// The flag is shared by value because the task may outlive whoever started it. The clock is only
// referred to and must live until the task has ended. The flag is set only on the way without a
// throw.
QCoro::Task<> work(FakeTimeSource& time, std::shared_ptr<bool> finished, Throw how)
{
    if (how == Throw::beforeWaiting)
        throw std::runtime_error("no start");
    co_await sleepFor(time, 10ms);
    if (how == Throw::stdError)
        throw std::runtime_error("disk full");
    if (how == Throw::other)
        throw 42;
    *finished = true;
}

QCoro::Task<int> counted(FakeTimeSource& time, std::shared_ptr<bool> finished)
{
    co_await sleepFor(time, 10ms);
    *finished = true;
    co_return 7;
}

// Starts its work and is gone long before the work ends.
class Starter : public QObject {
public:
    // The task uses nothing of this object, so it can go on after the object is gone.
    void start(FakeTimeSource& time, std::shared_ptr<bool> finished)
    {
        detach(work(time, std::move(finished), Throw::none), "starter work");
    }
};

} // namespace

TEST(Detach, WhatEscapesIsLoggedAndGoesNoFurther)
{
    struct Case {
        Throw how;
        const char* logged;
    };
    const Case cases[] = {
        {Throw::stdError, "save settings failed: disk full"},
        {Throw::other, "save settings failed: unknown failure"},
        {Throw::beforeWaiting, "save settings failed: no start"},
        {Throw::none, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.how));
        LogCapture capture;
        LogCapture::lines().clear();
        FakeTimeSource time;
        auto finished = std::make_shared<bool>(false);
        detach(work(time, finished, c.how), "save settings");
        // Advancing the clock resumes the sleeping task within this call, so the log can be read
        // on the next line without an event loop.
        time.advance(10ms);
        if (c.logged)
            EXPECT_EQ(LogCapture::lines(), QStringList{QString::fromUtf8(c.logged)});
        else
            EXPECT_TRUE(LogCapture::lines().isEmpty());
        EXPECT_EQ(*finished, c.how == Throw::none);
    }
}

TEST(Detach, ATaskOutlivesItsStarterAndEndsOnItsOwn)
{
    LogCapture capture;
    LogCapture::lines().clear();
    FakeTimeSource time;
    auto finished = std::make_shared<bool>(false);
    auto value = std::make_shared<bool>(false);
    {
        // The inner scope destroys the starter while both tasks still sleep, which is what the
        // checks after it depend on.
        Starter starter;
        starter.start(time, finished);
        detach(counted(time, value), "counting");
    }
    EXPECT_FALSE(*finished) << "still waiting";
    time.advance(10ms);
    EXPECT_TRUE(*finished);
    EXPECT_TRUE(*value) << "a task with a value ends too, the value dropped";
    EXPECT_TRUE(LogCapture::lines().isEmpty());
}

TEST(Detach, AStartThatThrowsIsLoggedAsTheTasksFailure)
{
    LogCapture capture;
    LogCapture::lines().clear();
    FakeTimeSource time;
    auto finished = std::make_shared<bool>(false);
    // This lambda is no coroutine: it throws during the call itself and there is never a task to
    // await. The second one returns a task that fails 10 ms later. Both must end in the same kind
    // of warning.
    detachStarted([]() -> QCoro::Task<> { throw std::runtime_error("no window manager"); }, "moving the window");
    detachStarted([&] { return work(time, finished, Throw::stdError); }, "saving");
    time.advance(10ms);
    EXPECT_EQ(LogCapture::lines(),
              (QStringList{QStringLiteral("moving the window failed: no window manager"),
                           QStringLiteral("saving failed: disk full")}));
}

TEST(Detach, AnOutcomeHoldsTheValueOrTheFailureAndThrowsNothing)
{
    FakeTimeSource time;
    auto finished = std::make_shared<bool>(false);
    struct Case {
        Throw how;
        const char* failure; // nothing: it succeeds
    };
    for (const Case c :
         {Case{Throw::none, nullptr}, Case{Throw::stdError, "disk full"}, Case{Throw::beforeWaiting, "no start"}}) {
        SCOPED_TRACE(int(c.how));
        std::exception_ptr failure;
        bool done = false;
        // The coroutine reaches its captures through the lambda object, so run has to stay alive
        // until the clock has been advanced and the task has ended.
        auto run = [&]() -> QCoro::Task<> {
            QCoro::Task<> task = work(time, finished, c.how);
            failure = co_await failureOf(std::move(task));
            done = true;
        };
        detach(run(), "outcome test");
        time.advance(10ms);
        ASSERT_TRUE(done);
        // A null pointer means success. Otherwise the stored exception is thrown again below to
        // read its text, which must be the original one.
        if (!c.failure) {
            EXPECT_FALSE(failure);
            continue;
        }
        ASSERT_TRUE(failure);
        try {
            std::rethrow_exception(failure);
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.failure);
        }
    }

    // The optional stays empty until the coroutine has ended, so a task that never finished is
    // told apart from one with an empty outcome.
    std::optional<Outcome<int>> counted7;
    auto run = [&]() -> QCoro::Task<> {
        QCoro::Task<int> task = counted(time, finished);
        counted7 = co_await outcomeOf(std::move(task));
    };
    detach(run(), "outcome test");
    time.advance(10ms);
    ASSERT_TRUE(counted7);
    EXPECT_EQ(counted7->value, 7);
    EXPECT_FALSE(counted7->failure);
}
