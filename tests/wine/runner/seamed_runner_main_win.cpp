// nalvo_chat with its clock and prompts behind test seams, for the end-to-end tests of the
// GPU guard: the same runner code as nalvo_chat.exe, but
//   NALVO_TEST_TIME_SCALE  the guard's clock runs this many times faster (and its timer ticks
//                          that much more often), so a 20 s wait takes a fraction of a second
//   NALVO_TEST_DEBUGGER    "1": the debugger check answers yes
// and the graphics-driver warning is a "warning" line in the stand-in's record file
// instead of a modal box.

#include "engine/win32/stub_record_win.h"
#include "runner/win32/runner_main_win.h"
#include "runner/win32/seams_win.h"

#include <windows.h>

namespace {

DWORD scale = 1;
DWORD startTick = 0;

DWORD scaledTick()
{
    return startTick + (GetTickCount() - startTick) * scale;
}

bool fakeDebugger()
{
    return true;
}

void recordWarning()
{
    nalvo::stub::record("warning");
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    auto& seams = nalvo::runner::runnerSeams();
    const std::wstring factor = nalvo::stub::environmentText(L"NALVO_TEST_TIME_SCALE");
    if (!factor.empty() && _wtoi(factor.c_str()) > 1) {
        scale = static_cast<DWORD>(_wtoi(factor.c_str()));
        startTick = GetTickCount();
        seams.tick = scaledTick;
        seams.guardTimerPeriodMs = 1000 / scale > 0 ? 1000 / scale : 1;
    }
    if (nalvo::stub::environmentText(L"NALVO_TEST_DEBUGGER") == L"1")
        seams.debuggerPresent = fakeDebugger;
    seams.showDriverWarning = recordWarning;
    return nalvo::runner::RunRunner();
}
