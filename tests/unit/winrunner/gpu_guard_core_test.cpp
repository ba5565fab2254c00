/*
 * Drives GpuGuardCore against a fake platform whose clock and answers are plain fields, so the
 * timeouts are tested without a real wait, window or process. Each action of the guard lands as
 * one text in a single list, and the tests compare that list exactly, so the order of the actions
 * counts as much as their presence. A scenario runs in steps: set the clock, call the guard, then
 * compare and empty the list. apply comes before arm, since the mode named by the later steps is
 * the one it was given.
 */
#include "runner/common/gpu_guard_core.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nalvo::runner {
namespace {

// Records every system call the guard makes, as one text each, and answers from fields.
class RecordingPlatform : public GpuGuardPlatform {
public:
    std::uint32_t now = 0;
    bool debugger = false;
    bool visible = false;
    bool relaunchWorks = true;
    std::vector<std::string> calls;

    std::uint32_t tick() override { return now; }
    bool debuggerPresent() override { return debugger; }
    bool windowVisible(void*) override { return visible; }
    void startTimer() override { calls.push_back("startTimer"); }
    void killTimer() override { calls.push_back("killTimer"); }
    void appendLog(std::string_view tag, int mode) override
    {
        calls.push_back("log " + std::string(tag) + " " + std::to_string(mode));
    }
    void writeModeFile(int mode) override { calls.push_back("file " + std::to_string(mode)); }
    void setUserGpuPreference(int mode) override { calls.push_back("registry " + std::to_string(mode)); }
    bool relaunch(int mode) override
    {
        calls.push_back("relaunch " + std::to_string(mode));
        return relaunchWorks;
    }
    void showDriverWarning() override { calls.push_back("warning"); }
    void postQuit() override { calls.push_back("quit"); }

    // Hands out the calls and leaves the list empty in one step, so the next comparison sees only
    // what came after.
    std::vector<std::string> take() { return std::exchange(calls, {}); }
};

using Calls = std::vector<std::string>;
// Only its address is used, as an opaque window handle; the fake's windowVisible ignores it.
int window = 0;

// Applies `mode`, arms, and lets the hidden window's 20 s pass; the calls so far are dropped.
void expireHidden(GpuGuardCore& guard, RecordingPlatform& p, int mode)
{
    guard.apply(mode);
    guard.arm(&window);
    p.take();
    // Exactly the hidden limit, which already counts as expired.
    p.now += 20000;
    guard.timerTick();
}

TEST(GpuGuardCore, AFrameInTimeKeepsTheModeAndStopsTheWatchdog)
{
    RecordingPlatform p;
    GpuGuardCore guard(p);
    // The result is not the mode but the value engineGpuPreference gives for it: 2 for mode 1.
    EXPECT_EQ(guard.apply(1), 2);
    EXPECT_EQ(p.take(), (Calls{"log Apply 1", "file 1", "registry 1"}));

    p.now = 1000;
    guard.arm(&window);
    EXPECT_EQ(p.take(), (Calls{"killTimer", "startTimer", "log Arm 1"}));
    // 19,999 ms after arming at 1000, one short of the limit.
    p.now = 20999;
    guard.timerTick();
    EXPECT_TRUE(p.take().empty());

    guard.firstFrame();
    EXPECT_EQ(p.take(), (Calls{"killTimer", "log FirstFrame 1", "file 1", "registry 1"}));
    p.now = 90000;
    guard.timerTick(); // a tick already queued when the frame came
    EXPECT_EQ(p.take(), (Calls{"killTimer"}));
    guard.arm(&window); // nothing once a frame was seen
    EXPECT_TRUE(p.take().empty());
    guard.disarm();
    EXPECT_EQ(p.take(), (Calls{"killTimer", "log Disarm 1"}));
}

TEST(GpuGuardCore, HiddenWaitsTwentySecondsVisibleEight)
{
    for (const bool visible : {false, true}) {
        RecordingPlatform p;
        p.visible = visible;
        p.now = 0xFFFFF000u; // the tick wraps during the wait
        GpuGuardCore guard(p);
        guard.apply(0);
        guard.arm(&window);
        p.take();
        const std::uint32_t limit = visible ? 8000 : 20000;
        // The start lies 4096 below the wrap, so 8000 ms later the clock reads 3904; only an
        // unsigned difference still gives 8000.
        p.now = 0xFFFFF000u + limit - 1;
        guard.timerTick();
        EXPECT_TRUE(p.take().empty()) << visible;
        p.now = 0xFFFFF000u + limit;
        guard.timerTick();
        // The next mode is stored before the new process is started, and quitting comes last.
        EXPECT_EQ(p.take(), (Calls{"killTimer", "log Escalate 0", "file 1", "registry 1", "relaunch 1", "quit"}))
            << visible;
        EXPECT_TRUE(guard.finished());
    }
}

TEST(GpuGuardCore, EscalationEndsInTheWarningWhenTheRelaunchFailsOrNoModeIsLeft)
{
    {
        RecordingPlatform p;
        p.relaunchWorks = false;
        GpuGuardCore guard(p);
        // Mode 2 stays written although the relaunch fails, and the guard still quits.
        expireHidden(guard, p, 1);
        EXPECT_EQ(p.take(),
                  (Calls{"killTimer", "log Escalate 1", "file 2", "registry 2", "relaunch 2", "warning", "quit"}));
    }
    {
        RecordingPlatform p;
        GpuGuardCore guard(p);
        expireHidden(guard, p, 2);
        // The registry keeps mode 2's value; only the file starts over.
        EXPECT_EQ(p.take(), (Calls{"killTimer", "log Escalate 2", "file 0", "warning", "quit"}));
        // A late tick on a finished guard only stops the timer again; the warning must not show
        // twice.
        guard.timerTick();
        EXPECT_EQ(p.take(), (Calls{"killTimer"}));
    }
}

TEST(GpuGuardCore, AFrameAfterEscalationOrDisarmWritesNothing)
{
    RecordingPlatform p;
    GpuGuardCore guard(p);
    expireHidden(guard, p, 0);
    p.take();
    guard.firstFrame();
    EXPECT_TRUE(p.take().empty());
    // A frame that comes after the escalation does not even count as seen.
    EXPECT_FALSE(guard.firstFrameSeen());

    GpuGuardCore closed(p);
    closed.apply(1);
    closed.arm(&window);
    closed.disarm();
    p.take();
    closed.firstFrame();
    EXPECT_TRUE(p.take().empty());
}

TEST(GpuGuardCore, UnderADebuggerNothingIsArmed)
{
    RecordingPlatform p;
    p.debugger = true;
    GpuGuardCore guard(p);
    guard.apply(0);
    p.take();
    guard.arm(&window);
    EXPECT_TRUE(p.take().empty());
    EXPECT_FALSE(guard.armed());
    // Disarming stops the timer and logs even when nothing was armed.
    guard.disarm();
    EXPECT_EQ(p.take(), (Calls{"killTimer", "log Disarm 0"}));
}

} // namespace
} // namespace nalvo::runner
