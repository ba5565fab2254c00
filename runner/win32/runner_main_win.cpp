#include "runner/win32/runner_main_win.h"

#include "nalvo_engine.h"
#include "runner/common/gpu_mode.h"
#include "runner/win32/command_line_win.h"
#include "runner/win32/engine_window_win.h"
#include "runner/win32/gpu_guard_win.h"
#include "runner/win32/parent_wait_win.h"
#include "runner/win32/seams_win.h"
#include "win32/identity/app_identity.h"

#include <windows.h>
#include <objbase.h>
#include <shobjidl.h>

#include <memory>

namespace nalvo::runner {

namespace {

// How long a relaunched copy waits for the copy that started it to end (and free its
// instance slot); a parent stuck in its engine's shutdown must not keep the user waiting.
constexpr DWORD kParentRunnerWaitMs = 10000;

struct ProjectDeleter {
    void operator()(NalvoProjectRef project) const { nalvo_project_destroy(project); }
};

} // namespace

int RunRunner()
{
    if (!AttachConsole(ATTACH_PARENT_PROCESS) && runnerSeams().debuggerPresent())
        AttachDebugConsole();
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    SetCurrentProcessExplicitAppUserModelID(win32::kAppUserModelIdW);

    std::unique_ptr<NalvoProject, ProjectDeleter> project(
        nalvo_project_create("data\\assets", "data\\icudtl.dat", "data\\app.so"));
    nalvo_project_set_entry_point(project.get(), "");
    SelectGpuMode(project.get());

    const std::vector<std::string> arguments = CollectCommandLineArguments();
    std::vector<const char*> argv;
    for (const auto& argument : arguments)
        argv.push_back(argument.c_str());
    nalvo_project_set_arguments(project.get(), static_cast<int>(argv.size()), argv.data());

    // A relaunch by the GPU guard starts while the old copy still holds its instance slot:
    // without this wait the application here would take the next slot, whose preference
    // file is empty, and the user would find themself signed out.
    if (isLoneGpuModeSwitch(arguments))
        WaitForParentRunner(kParentRunnerWaitMs);

    auto window = std::make_unique<EngineWindow>(project.get());
    if (!window->Create(L"澜珀聊天", {10, 10}, {1280, 720})) {
        window.reset();
        return 1;
    }
    window->SetCloseQuitsApp(true);

    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }

    // The engine ends with the window object, and must do so inside the COM apartment it
    // started in: after an escalation the window still exists here.
    window.reset();
    CoUninitialize();
    return 0;
}

} // namespace nalvo::runner
