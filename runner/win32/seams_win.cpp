/*
 * Holds one replaceable set of system hooks, filled on first use with the real ones. Callers go
 * through runnerSeams() at each use, so an entry assigned later takes effect from the next call.
 */
#include "runner/win32/seams_win.h"

#include "runner/win32/gpu_guard_win.h"

#include <dwmapi.h>

namespace nalvo::runner {

namespace {

DWORD systemTick()
{
    return GetTickCount();
}

bool systemDebuggerPresent()
{
    return IsDebuggerPresent() != FALSE;
}

HRESULT systemSetWindowAttribute(HWND window, DWORD attribute, const void* value, DWORD size)
{
    return DwmSetWindowAttribute(window, attribute, value, size);
}

} // namespace

RunnerSeams defaultRunnerSeams()
{
    // The values follow the field order of RunnerSeams; 1000 is guardTimerPeriodMs, one second.
    return {systemTick, systemDebuggerPresent,   ShowGraphicsDriverWarning, RelaunchWithGpuMode,
            1000,       systemSetWindowAttribute};
}

RunnerSeams& runnerSeams()
{
    static RunnerSeams seams = defaultRunnerSeams();
    return seams;
}

} // namespace nalvo::runner
