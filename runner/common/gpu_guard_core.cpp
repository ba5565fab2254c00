#include "runner/common/gpu_guard_core.h"

#include "runner/common/gpu_mode.h"

namespace nalvo::runner {

int GpuGuardCore::apply(int mode)
{
    mode_ = mode;
    platform_.appendLog("Apply", mode_);
    platform_.writeModeFile(mode_);
    platform_.setUserGpuPreference(mode_);
    return engineGpuPreference(mode_);
}

void GpuGuardCore::arm(void* window)
{
    // A debugger stops the process for as long as it likes: a watchdog would escalate
    // while someone steps through the start-up.
    if (platform_.debuggerPresent() || firstFrameSeen_)
        return;
    window_ = window;
    finished_ = false;
    armed_ = true;
    startTick_ = platform_.tick();
    platform_.killTimer();
    platform_.startTimer();
    platform_.appendLog("Arm", mode_);
}

void GpuGuardCore::disarm()
{
    finished_ = true;
    armed_ = false;
    window_ = nullptr;
    platform_.killTimer();
    platform_.appendLog("Disarm", mode_);
}

void GpuGuardCore::firstFrame()
{
    // Once the guard has escalated (or was disarmed) the next mode is already on disk; a
    // frame that comes in while this process winds down must not put the failed mode back.
    if (finished_)
        return;
    firstFrameSeen_ = true;
    armed_ = false;
    platform_.killTimer();
    platform_.appendLog("FirstFrame", mode_);
    platform_.writeModeFile(mode_);
    platform_.setUserGpuPreference(mode_);
}

void GpuGuardCore::timerTick()
{
    if (firstFrameSeen_ || finished_) {
        platform_.killTimer();
        return;
    }
    const std::uint32_t limit =
        window_ && platform_.windowVisible(window_) ? kVisibleFrameLimitMs : kHiddenFrameLimitMs;
    if (!tickLimitReached(platform_.tick(), startTick_, limit))
        return;

    finished_ = true;
    armed_ = false;
    platform_.killTimer();
    platform_.appendLog("Escalate", mode_);
    const int next = mode_ + 1;
    if (next < kGpuModeCount) {
        platform_.writeModeFile(next);
        platform_.setUserGpuPreference(next);
        if (platform_.relaunch(next)) {
            platform_.postQuit();
            return;
        }
    } else {
        // Every mode failed: the next manual start tries the first one again. The registry
        // keeps the last mode's value.
        platform_.writeModeFile(0);
    }
    platform_.showDriverWarning();
    platform_.postQuit();
}

} // namespace nalvo::runner
