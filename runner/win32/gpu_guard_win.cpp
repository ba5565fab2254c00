/*
 * Connects the guard's decision core to Windows. SelectGpuMode picks a mode and passes it through
 * the core before the engine window exists; the window then arms the guard, and timer ticks, the
 * first frame and the window's end are reported to the same core. The core acts through
 * Win32GuardPlatform, which writes the log, the mode file and the registry value, and reaches the
 * clock, the relaunch and the warning box through runnerSeams(). One GuardState, built on first
 * use, holds all of this.
 */
#include "runner/win32/gpu_guard_win.h"

#include "runner/common/gpu_mode.h"
#include "runner/win32/seams_win.h"

#include <shellapi.h>

#include <memory>
#include <vector>

namespace nalvo::runner {

namespace {

constexpr wchar_t kGpuPreferencesKey[] = L"Software\\Microsoft\\DirectX\\UserGpuPreferences";

std::wstring executablePath()
{
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    // A path cut at the buffer's end names another file: treat it as no path.
    if (length == 0 || length >= MAX_PATH)
        return {};
    return std::wstring(path, length);
}

void appendLogLine(const char* tag, int mode)
{
    const std::wstring directory = RunnerDataDirectory();
    if (directory.empty())
        return;
    const std::wstring path = directory + L"\\gpu_startup.log";
    const HANDLE file =
        CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    const std::string line = gpuLogLine(GetCurrentProcessId(), runnerSeams().tick(), mode, tag);
    LARGE_INTEGER size{};
    if (!line.empty() && GetFileSizeEx(file, &size)) {
        // A full log starts over: the file is cut to zero bytes and this line becomes its first.
        // Otherwise the line goes after the last one.
        if (gpuLogNeedsTruncation(static_cast<std::uint64_t>(size.QuadPart), line.size())) {
            SetFilePointer(file, 0, nullptr, FILE_BEGIN);
            SetEndOfFile(file);
        } else {
            SetFilePointer(file, 0, nullptr, FILE_END);
        }
        DWORD written = 0;
        WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    }
    CloseHandle(file);
}

class Win32GuardPlatform final : public GpuGuardPlatform {
public:
    std::uint32_t tick() override { return runnerSeams().tick(); }
    bool debuggerPresent() override { return runnerSeams().debuggerPresent(); }
    bool windowVisible(void* window) override
    {
        const HWND hwnd = static_cast<HWND>(window);
        return IsWindow(hwnd) && IsWindowVisible(hwnd);
    }
    void startTimer() override
    {
        // Without a window the system picks the id; that id is the one to kill.
        timer_ = SetTimer(nullptr, 1, runnerSeams().guardTimerPeriodMs, GpuGuardTimerProc);
    }
    // Clearing the id makes a second call do nothing, so resetGpuGuard may call this whether or
    // not a timer runs.
    void killTimer() override
    {
        if (timer_ != 0) {
            KillTimer(nullptr, timer_);
            timer_ = 0;
        }
    }
    void appendLog(std::string_view tag, int mode) override { appendLogLine(std::string(tag).c_str(), mode); }
    void writeModeFile(int mode) override { WriteGpuModeFile(mode); }
    void setUserGpuPreference(int mode) override { SetUserGpuPreference(mode); }
    bool relaunch(int mode) override { return runnerSeams().relaunch(mode); }
    void showDriverWarning() override { runnerSeams().showDriverWarning(); }
    void postQuit() override { PostQuitMessage(0); }

private:
    UINT_PTR timer_ = 0;
};

// Members are built in declaration order, so platform exists before core is given it and is
// destroyed after it. Keep them in this order.
struct GuardState {
    Win32GuardPlatform platform;
    GpuGuardCore core{platform};
};

// Returns the pointer itself by reference so that resetGpuGuard can swap in a new state. Fetch the
// guard through guard() each time, as a kept reference would dangle after a reset.
std::unique_ptr<GuardState>& state()
{
    static std::unique_ptr<GuardState> s = std::make_unique<GuardState>();
    return s;
}

GpuGuardCore& guard()
{
    return state()->core;
}

// Empty when the path, the open or the read fails, and SelectGpuMode then uses 0. Only the bytes
// that arrived, at most 7, are passed on to be judged.
std::optional<int> modeFromFile()
{
    const std::wstring path = GpuModeFilePath();
    if (path.empty())
        return std::nullopt;
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::nullopt;
    char bytes[7];
    DWORD read = 0;
    const BOOL ok = ReadFile(file, bytes, sizeof bytes, &read, nullptr);
    CloseHandle(file);
    if (!ok)
        return std::nullopt;
    return gpuModeFromFileBytes(std::string_view(bytes, read));
}

} // namespace

std::wstring RunnerDataDirectory()
{
    wchar_t base[MAX_PATH];
    // On success the length excludes the terminator; for a value too long for the buffer it is the
    // size needed, hence the upper check.
    const DWORD length = GetEnvironmentVariableW(L"LOCALAPPDATA", base, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return {};
    std::wstring directory(base, length);
    directory += L"\\NalvoChat";
    // An already existing folder also makes this call fail, so its result decides nothing.
    CreateDirectoryW(directory.c_str(), nullptr);
    return directory;
}

std::wstring GpuModeFilePath()
{
    const std::wstring directory = RunnerDataDirectory();
    return directory.empty() ? std::wstring() : directory + L"\\gpu_mode.txt";
}

void WriteGpuModeFile(int mode)
{
    const std::wstring path = GpuModeFilePath();
    if (path.empty())
        return;
    const HANDLE file =
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    // One character with no line end: mode 2 is stored as "2". Only modes 0 to 9 give a digit.
    const char digit = static_cast<char>('0' + mode);
    DWORD written = 0;
    WriteFile(file, &digit, 1, &written, nullptr);
    CloseHandle(file);
}

void SetUserGpuPreference(int mode)
{
    const std::wstring path = executablePath();
    if (path.empty())
        return;
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kGpuPreferencesKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr)
        != ERROR_SUCCESS)
        return;
    const std::wstring text(userGpuPreferenceText(mode));
    // The value is named by the executable's full path. Its size is in bytes with the terminator:
    // 10 characters give (10 + 1) * 2 = 22.
    RegSetValueExW(key, path.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
}

void AppendGpuLog(const char* tag)
{
    appendLogLine(tag, guard().mode());
}

bool RelaunchWithGpuMode(int mode)
{
    const std::wstring path = executablePath();
    if (path.empty())
        return false;
    // CreateProcessW may write into the command line it is given, so it needs this modifiable
    // local string.
    std::wstring commandLine = relaunchCommandLine(path, mode);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return false;
    // Closing these handles does not end the new process. The answer true says only that it was
    // started.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

void ShowGraphicsDriverWarning()
{
    MessageBoxW(nullptr,
                L"澜珀聊天窗口未能正常显示，这很可能是电脑的显卡驱动引起的。\n\n"
                L"请依次尝试：\n"
                L"1. 更新显卡驱动（设备管理器 → 显示适配器）；\n"
                L"2. 如果是笔记本电脑，请先接通电源，再打开澜珀聊天；\n"
                L"3. 安装系统厂商提供的 64 位程序运行库（2015 至 2022 版）。\n\n"
                L"完成后请从桌面重新打开澜珀聊天。",
                L"澜珀聊天", MB_ICONWARNING | MB_SETFOREGROUND);
}

// Must run before the window is built, because EngineWindow copies the project. What the project
// receives is the answer of the core's apply, not directly the mode found here.
void SelectGpuMode(NalvoProjectRef project)
{
    std::vector<std::wstring> arguments;
    int count = 0;
    if (LPWSTR* split = CommandLineToArgvW(GetCommandLineW(), &count)) {
        for (int i = 1; i < count; ++i)
            arguments.emplace_back(split[i]);
        LocalFree(split);
    }
    std::optional<int> mode = gpuModeFromSwitches(arguments);
    if (!mode)
        mode = modeFromFile();
    nalvo_project_set_gpu_preference(project, guard().apply(mode.value_or(0)));
}

void ArmGpuGuard(HWND window)
{
    guard().arm(window);
}

void DisarmGpuGuard()
{
    guard().disarm();
}

void OnFirstFrame()
{
    guard().firstFrame();
}

void CALLBACK GpuGuardTimerProc(HWND, UINT, UINT_PTR, DWORD)
{
    guard().timerTick();
}

namespace detail {

const GpuGuardCore& gpuGuard()
{
    return guard();
}

void resetGpuGuard()
{
    // The old timer goes first: its id is lost with the old platform, and its ticks would reach
    // the new guard through GpuGuardTimerProc.
    state()->platform.killTimer();
    state() = std::make_unique<GuardState>();
}

} // namespace detail

} // namespace nalvo::runner
