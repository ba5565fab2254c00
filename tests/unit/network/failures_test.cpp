/*
 * Checks how failures become text for the user and when retryOnNetworkError runs a call again. The
 * retry tests wrap scripted, a coroutine that throws on its first few calls, and start it without
 * waiting for it to finish. They then move a FakeTimeSource forward by hand, so the waits between
 * attempts take no real time and can be checked to the millisecond.
 */
#include "core/network/api_exception.h"
#include "core/network/retry.h"
#include "libs/async/time_source.h"
#include "support/coro.h"

#include <gtest/gtest.h>

using namespace nalvo;
using namespace std::chrono_literals;

// Display text is trimmed, and a blank message gives the generic text even when the caller offers
// a fallback such as 发送失败. The raw message() keeps its spaces.
TEST(ApiException, BlankMessageShowsGenericTextWhateverTheFallback)
{
    const ApiException blank(QStringLiteral("  "));
    EXPECT_EQ(blank.displayMessage(), QStringLiteral("请求失败，请稍后重试"));
    EXPECT_EQ(friendlyError(blank, QStringLiteral("发送失败")), QStringLiteral("请求失败，请稍后重试"));
    EXPECT_STREQ(blank.what(), "请求失败，请稍后重试");
    const ApiException padded(QStringLiteral(" 密码错误 "), 400);
    EXPECT_EQ(friendlyError(padded), QStringLiteral("密码错误"));
    EXPECT_EQ(padded.message(), QStringLiteral(" 密码错误 "));
}

// A leading "ApiException(...):" is cut off and the rest trimmed, so "ApiException(404): 找不到用户 "
// gives 找不到用户. If nothing is left, the fallback is used. The prefix is case-sensitive, and when
// the remainder spans two lines the whole text stays as it was.
TEST(FriendlyError, TextsOfOtherFailures)
{
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"ApiException(404): 找不到用户 ", "找不到用户"},
        {"ApiException(a(b): 仍然可读", "仍然可读"}, // no closing parenthesis inside
        {"ApiException(500):    ", "兜底"},
        {"ApiException(500):", "兜底"},
        {"", "兜底"},
        {"   ", "兜底"},
        {"ApiException(1): 第一行\n第二行", "ApiException(1): 第一行\n第二行"},
        // Only the remainder is one line: the space after the colon and the parentheses may
        // hold line breaks.
        {"ApiException(1):\n消息", "消息"},
        {"ApiException(1\n2): 消息", "消息"},
        {"apiexception(1): x", "apiexception(1): x"},
        {"磁盘已满", "磁盘已满"},
    };
    for (const auto& c : cases) {
        // A plain runtime_error makes the text itself decide, not the ApiException type.
        const std::runtime_error e(c.text);
        EXPECT_EQ(friendlyError(e, QStringLiteral("兜底")), QString::fromUtf8(c.expected)) << c.text;
    }
    // A thrown int has no text to show, so the fallback is all there is.
    EXPECT_EQ(friendlyError(std::make_exception_ptr(42), QStringLiteral("兜底")), QStringLiteral("兜底"));
    // A UserFacingError brings wording meant for display, which wins over the fallback.
    EXPECT_EQ(
        friendlyError(std::make_exception_ptr(UserFacingError(QStringLiteral("文件过大"))), QStringLiteral("兜底")),
        QStringLiteral("文件过大"));
    EXPECT_EQ(friendlyError(std::runtime_error("")), QStringLiteral("操作失败，请稍后重试"));
}

namespace {

// The first failures calls throw what failure makes, and later ones succeed. A number above the
// attempts allowed means that the call never succeeds.
struct Script {
    int calls = 0;
    int failures = 0;
    std::function<std::exception_ptr()> failure;
};

QCoro::Task<int> scripted(Script& s)
{
    // Counted before the throw, so failed attempts are included.
    ++s.calls;
    if (s.calls <= s.failures)
        std::rethrow_exception(s.failure());
    co_return 7;
}

} // namespace

// With two failures the calls fall at 0, 1000 and 3000 ms in all. Stopping 1 ms short of each wait
// shows that no attempt comes early.
TEST(RetryOnNetworkError, RetriesServerFailuresOneThenTwoSecondsApart)
{
    FakeTimeSource time;
    Script s{0, 2, [] { return std::make_exception_ptr(ApiException(QStringLiteral("忙"), 503)); }};
    auto run = test::start(retryOnNetworkError<int>([&] { return scripted(s); }, time));
    EXPECT_EQ(s.calls, 1);
    time.advance(999ms);
    EXPECT_EQ(s.calls, 1);
    time.advance(1ms);
    EXPECT_EQ(s.calls, 2);
    time.advance(1999ms);
    EXPECT_EQ(s.calls, 2);
    time.advance(1ms);
    ASSERT_TRUE(run.done());
    EXPECT_EQ(run.get(), 7);
    EXPECT_EQ(s.calls, 3);
}

TEST(RetryOnNetworkError, ThirdFailurePassesThrough)
{
    FakeTimeSource time;
    Script s{0, 3, [] { return std::make_exception_ptr(ApiException(QStringLiteral("忙"), 503)); }};
    auto run = test::start(retryOnNetworkError<int>([&] { return scripted(s); }, time));
    // One step covers both waits, 1 s and 2 s, so the second timer, set while time is moving, must
    // fire within it.
    time.advance(3s);
    ASSERT_TRUE(run.failed());
    EXPECT_EQ(s.calls, 3);
    try {
        run.get();
        FAIL();
    } catch (const ApiException& e) {
        EXPECT_EQ(e.statusCode(), 503);
    }
    // No timer may be left waiting for a fourth attempt.
    EXPECT_EQ(time.pending(), 0u);
}

// Among the statuses, 500 is retried but 501 and 404 are not. An error without a status is retried
// too, unless it is marked cancelled, which has no status either.
TEST(RetryOnNetworkError, WhichFailuresRunOnceAndWhichRetry)
{
    struct Case {
        const char* name;
        std::function<std::exception_ptr()> failure;
        int expectedCalls;
    } cases[] = {
        {"501", [] { return std::make_exception_ptr(ApiException(QStringLiteral("x"), 501)); }, 1},
        {"404", [] { return std::make_exception_ptr(ApiException(QStringLiteral("x"), 404)); }, 1},
        {"cancelled",
         [] { return std::make_exception_ptr(ApiException(QStringLiteral("x"), std::nullopt, std::nullopt, true)); },
         1},
        {"not an ApiException", [] { return std::make_exception_ptr(std::runtime_error("x")); }, 1},
        {"no status", [] { return std::make_exception_ptr(ApiException(QStringLiteral("网络"))); }, 3},
        {"500", [] { return std::make_exception_ptr(ApiException(QStringLiteral("x"), 500)); }, 3},
    };
    for (auto& c : cases) {
        FakeTimeSource time;
        // Five failures exceed the three attempts allowed, so each case ends in failure and the
        // call count alone tells them apart.
        Script s{0, 5, c.failure};
        auto run = test::start(retryOnNetworkError<int>([&] { return scripted(s); }, time));
        time.advance(10s);
        EXPECT_TRUE(run.failed()) << c.name;
        EXPECT_EQ(s.calls, c.expectedCalls) << c.name;
    }
}
