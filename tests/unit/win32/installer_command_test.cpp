/*
 * Checks the command line handed to the installer and the wait that decides whether it has really
 * started. Paths are either quoted or refused with an InstallerPathError. The wait runs against a
 * scripted list of exit codes and a clock that moves only when asked, so even the timeout case
 * takes no real time.
 */
#include "win32/update/installer_command.h"

#include <gtest/gtest.h>

#include <deque>

namespace nalvo::win32 {
namespace {

TEST(InstallerCommand, QuotesOnlyAbsoluteCleanPaths)
{
    // A path needs a drive with a separator after it, or a server and a share. A whole part of "."
    // or ".." is refused, as are quotes and control characters, which could break the quoting on
    // the command line.
    struct Case {
        const wchar_t* path;
        bool ok;
    } cases[] = {
        {L"C:\\Users\\a\\AppData\\Local\\Programs", true},
        {L"d:/x/y", true},
        {L"\\\\server\\share", true},
        {L"\\\\server\\share\\dir", true},
        {L"C:", false},
        {L"relative\\dir", false},
        {L"\\\\server", false},
        {L"\\\\server\\", false},
        {L"\\rooted\\no\\drive", false},
        {L"C:\\a\\..\\b", false},
        {L"C:\\a\\.\\b", false},
        {L"C:\\a\\b\\..", false},
        {L"C:\\a\"b", false},
        {L"C:\\a\tb", false},
        {L"C:\\a\\..b\\c.", true}, // dots inside a name are fine
    };
    for (const auto& c : cases) {
        if (c.ok) {
            // An accepted path comes back as given, forward slashes included, with only the quotes
            // added.
            EXPECT_EQ(quoteInstallerPath(c.path), L"\"" + std::wstring(c.path) + L"\"") << utf8Of(c.path);
        } else {
            try {
                quoteInstallerPath(c.path);
                // Records the failure without leaving the test, so the remaining rows still run.
                ADD_FAILURE() << "accepted " << utf8Of(c.path);
            } catch (const InstallerPathError& e) {
                EXPECT_STREQ(e.what(), "更新安装路径无效");
            }
        }
    }
}

TEST(InstallerCommand, BuildsTheSilentPerUserCommandLine)
{
    // The trailing separators of the base directory are dropped before \NalvoChat is added, so the
    // result has no doubled ones.
    EXPECT_EQ(currentUserWindowsInstallerArguments(L"C:\\T\\nalvo-update-1\\ready", L"C:\\U\\Programs\\/"),
              L"/CURRENTUSER /DIR=\"C:\\U\\Programs\\NalvoChat\" /SP- /SILENT /NOCANCEL /NORESTART "
              L"/CLOSEAPPLICATIONS /RESTARTAPPLICATIONS /UPDATE_READY_FILE=\"C:\\T\\nalvo-update-1\\ready\"");
    EXPECT_THROW(currentUserWindowsInstallerArguments(L"C:\\T\\ready", L"C:\\U\\..\\x"), InstallerPathError);
    EXPECT_THROW(currentUserWindowsInstallerArguments(L"ready", L"C:\\U"), InstallerPathError);
}

// Time stands still except in wait(), which moves it on by exactly the requested amount and counts
// the call.
class StepClock final : public InstallerClock {
public:
    std::chrono::steady_clock::time_point t{};
    int waits = 0;
    std::chrono::steady_clock::time_point now() override { return t; }
    void wait(std::chrono::milliseconds d) override
    {
        ++waits;
        t += d;
    }
};

// The state of one scripted installer run. It is used up while waiting, so each case needs its
// own; codes must not be empty, since the front is read on every poll.
struct Script {
    std::deque<std::optional<std::uint32_t>> codes; // the last one repeats
    int readyAfterPolls = -1; // -1: never
    int polls = 0;
};

// Returns nothing on success and the error text otherwise. Polls are counted in the exit code
// probe and the ready probe looks at that count, so readyAfterPolls = 2 means the file appears
// with the second exit code query. An empty code stands for an installer that is still running.
std::optional<std::string> wait(Script& s, StepClock& clock)
{
    try {
        waitForWindowsInstallerReady(
            [&]() -> std::optional<std::uint32_t> {
                ++s.polls;
                auto c = s.codes.front();
                if (s.codes.size() > 1)
                    s.codes.pop_front();
                return c;
            },
            [&] { return s.readyAfterPolls >= 0 && s.polls >= s.readyAfterPolls; }, clock);
        return std::nullopt;
    } catch (const InstallerError& e) {
        return std::string(e.what());
    }
}

TEST(InstallerWait, DecidesOnExitCodeAndReadyFile)
{
    using C = std::optional<std::uint32_t>;
    // In the first row polls 1 and 2 find nothing and are each followed by a wait; poll 3 finds
    // the file, hence 2 waits. Codes 0 and 3010 count as success only with the ready file, while
    // any other code fails even when the file is there. An installer that never ends and never
    // reports gives up after 600 waits.
    struct Case {
        Script script;
        std::optional<std::string> error;
        int waits;
    } cases[] = {
        {{{C{}, C{}, C{}}, 3}, std::nullopt, 2}, // ready while it runs
        {{{C{}, C{3010}}, 2}, std::nullopt, 1}, // ready and ended with 3010
        {{{C{}, C{0}}, 2}, std::nullopt, 1},
        {{{C{}, C{1}}, 2}, "安装程序已取消或未完成（1），当前应用保持打开", 1}, // the code wins over the file
        {{{C{4294967295u}}, -1}, "安装程序已取消或未完成（4294967295），当前应用保持打开", 0},
        {{{C{}, C{0}}, -1}, "安装程序未确认开始，当前应用保持打开，请重试或手动安装", 1},
        {{{C{}}, -1}, "等待安装授权超时，当前应用保持打开，请重试或手动安装", 600},
    };
    for (auto& c : cases) {
        StepClock clock;
        EXPECT_EQ(wait(c.script, clock), c.error) << c.error.value_or("ok");
        EXPECT_EQ(clock.waits, c.waits) << c.error.value_or("ok");
    }
}

TEST(InstallerWait, PassesAProbeFailureOn)
{
    StepClock clock;
    // The ready probe says yes here, so the test also shows that a failing exit code probe is not
    // hidden by it.
    EXPECT_THROW(waitForWindowsInstallerReady([]() -> std::optional<std::uint32_t> { throw InstallerError("x"); },
                                              [] { return true; }, clock),
                 InstallerError);
}

} // namespace
} // namespace nalvo::win32
