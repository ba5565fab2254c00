#pragma once

// The GPU start-up guard of the runner: free functions over one guard per process, all run
// on the main thread (the watchdog is a thread timer dispatched by the message loop).

#include "nalvo_engine.h"
#include "runner/common/gpu_guard_core.h"

#include <windows.h>

#include <string>

namespace nalvo::runner {

// Chooses the mode (last switch, else the mode file, else 0), logs and persists it, and sets
// the project's GPU preference.
void SelectGpuMode(NalvoProjectRef project);
void ArmGpuGuard(HWND window);
void DisarmGpuGuard();
void OnFirstFrame();

void CALLBACK GpuGuardTimerProc(HWND, UINT, UINT_PTR, DWORD);
bool RelaunchWithGpuMode(int mode);
void WriteGpuModeFile(int mode);
void SetUserGpuPreference(int mode);
void AppendGpuLog(const char* tag);
std::wstring RunnerDataDirectory();
std::wstring GpuModeFilePath();
void ShowGraphicsDriverWarning();

namespace detail {
// The process's guard, for tests; reset starts a new one as a fresh process would.
const GpuGuardCore& gpuGuard();
void resetGpuGuard();
} // namespace detail

} // namespace nalvo::runner
