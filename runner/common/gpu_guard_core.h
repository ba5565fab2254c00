#pragma once

// The GPU start-up guard's state machine, apart from the system calls it makes. The
// Windows runner drives one instance per process (gpu_guard_win.cpp); tests drive it with a
// recording platform and a hand-moved clock.

#include <cstdint>
#include <string_view>

namespace nalvo::runner {

// What the guard asks of the system. Every call comes from the runner's main thread.
class GpuGuardPlatform {
public:
    virtual ~GpuGuardPlatform() = default;
    virtual std::uint32_t tick() = 0; // 32-bit milliseconds, may wrap
    virtual bool debuggerPresent() = 0;
    virtual bool windowVisible(void* window) = 0;
    virtual void startTimer() = 0; // replaces a running watchdog timer
    virtual void killTimer() = 0; // nothing when none runs
    virtual void appendLog(std::string_view tag, int mode) = 0;
    virtual void writeModeFile(int mode) = 0;
    virtual void setUserGpuPreference(int mode) = 0;
    virtual bool relaunch(int mode) = 0; // true when the new process started
    virtual void showDriverWarning() = 0;
    virtual void postQuit() = 0;
};

class GpuGuardCore {
public:
    explicit GpuGuardCore(GpuGuardPlatform& platform) : platform_(platform) {}

    // Stores and persists the chosen mode; answers the engine's adapter preference.
    int apply(int mode);
    void arm(void* window);
    void disarm();
    void firstFrame();
    void timerTick();

    int mode() const { return mode_; }
    bool armed() const { return armed_; }
    bool firstFrameSeen() const { return firstFrameSeen_; }
    bool finished() const { return finished_; }

private:
    GpuGuardPlatform& platform_;
    int mode_ = 0;
    std::uint32_t startTick_ = 0;
    void* window_ = nullptr;
    bool armed_ = false;
    bool firstFrameSeen_ = false;
    bool finished_ = false;
};

} // namespace nalvo::runner
