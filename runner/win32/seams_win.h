#pragma once

// What the runner asks of the system that a test must be able to replace: the clock and
// the debugger check of the GPU guard, its warning box and relaunch, its timer period, and
// the title bar's DWM attribute (a stub under Wine). Production keeps the defaults.

#include <windows.h>

namespace nalvo::runner {

struct RunnerSeams {
    DWORD (*tick)();
    bool (*debuggerPresent)();
    void (*showDriverWarning)();
    bool (*relaunch)(int mode);
    UINT guardTimerPeriodMs;
    HRESULT (*setWindowAttribute)(HWND window, DWORD attribute, const void* value, DWORD size);
};

RunnerSeams& runnerSeams();
RunnerSeams defaultRunnerSeams();

} // namespace nalvo::runner
