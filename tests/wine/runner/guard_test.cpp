// The GPU guard's files and registry value in this process, its clock behind the seam.

#include "runner/common/gpu_mode.h"
#include "runner/win32/gpu_guard_win.h"
#include "runner/win32/seams_win.h"
#include "runner_test_support.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace nalvo::runner::test {
namespace {

// The tick count the guard sees, in milliseconds. It moves only when a test assigns it, so no
// timeout is really waited for.
DWORD fakeNow = 0;
std::vector<int> relaunches;

DWORD fakeTick()
{
    return fakeNow;
}

// Reports success but starts nothing; the test reads the requested modes from relaunches.
bool fakeRelaunch(int mode)
{
    relaunches.push_back(mode);
    return true;
}

void noWarning()
{
}

std::wstring executable()
{
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    return std::wstring(path, length);
}

// Runs the guard inside the test process. Seams, guard and registry outlive a single test, so
// SetUp and TearDown both reset them.
class RunnerGuard : public testing::Test {
protected:
    void SetUp() override
    {
        clearStubEnvironment();
        appData_ = freshFolder(L"guard");
        data_ = appData_ + L"\\NalvoChat";
        setEnv(L"LOCALAPPDATA", appData_);
        runnerSeams().tick = fakeTick;
        runnerSeams().relaunch = fakeRelaunch;
        runnerSeams().showDriverWarning = noWarning;
        relaunches.clear();
        fakeNow = 5000;
        detail::resetGpuGuard();
        // The value is named after the running program, here the test binary itself, and would
        // survive from an earlier run.
        deleteUserGpuPreference(executable());
    }
    void TearDown() override
    {
        detail::resetGpuGuard();
        runnerSeams() = defaultRunnerSeams();
        // The message queue belongs to the thread, so a leftover message would still be waiting in
        // the next test.
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {} // the guard's quit messages
    }

    // Sends an empty project through SelectGpuMode and returns the preference left on it; no
    // engine is started.
    int select()
    {
        NalvoProjectRef project = nalvo_project_create("", "", "");
        SelectGpuMode(project);
        const int preference = nalvo_project_gpu_preference(project);
        nalvo_project_destroy(project);
        return preference;
    }

    std::wstring appData_;
    std::wstring data_;
};

TEST_F(RunnerGuard, TheModeFileDecidesWithoutASwitchAndIsWrittenBackAsOneDigit)
{
    // A missing file, empty text, an unknown digit and a leading letter all end in mode 0; a line
    // break after the digit does no harm.
    const struct {
        std::optional<std::string> file;
        int mode;
    } cases[] = {{std::nullopt, 0}, {"", 0}, {"2\r\n", 2}, {"1", 1}, {"7", 0}, {"x1", 0}};
    for (const auto& c : cases) {
        detail::resetGpuGuard();
        CreateDirectoryW(data_.c_str(), nullptr);
        DeleteFileW((data_ + L"\\gpu_mode.txt").c_str());
        if (c.file)
            writeFile(data_ + L"\\gpu_mode.txt", *c.file);
        EXPECT_EQ(select(), engineGpuPreference(c.mode)) << c.file.value_or("(none)");
        EXPECT_EQ(detail::gpuGuard().mode(), c.mode);
        EXPECT_EQ(readFile(data_ + L"\\gpu_mode.txt"), std::to_string(c.mode));

        HKEY key = nullptr;
        ASSERT_EQ(
            RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\DirectX\\UserGpuPreferences", 0, KEY_READ, &key),
            ERROR_SUCCESS);
        wchar_t value[64] = {};
        DWORD type = 0, size = sizeof value;
        ASSERT_EQ(RegQueryValueExW(key, executable().c_str(), nullptr, &type, reinterpret_cast<BYTE*>(value), &size),
                  ERROR_SUCCESS);
        RegCloseKey(key);
        EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
        EXPECT_EQ(std::wstring(value), userGpuPreferenceText(c.mode));
        // "GpuPreference=1;" has 16 characters, so the stored size is (16 + 1) * 2 = 34 bytes.
        EXPECT_EQ(size, (userGpuPreferenceText(c.mode).size() + 1) * sizeof(wchar_t)) << "the size counts the NUL";
    }
}

TEST_F(RunnerGuard, WithoutLocalAppDataNoFileIsWrittenButTheRegistryIs)
{
    unsetEnv(L"LOCALAPPDATA");
    EXPECT_EQ(select(), 1);
    EXPECT_TRUE(RunnerDataDirectory().empty());
    EXPECT_FALSE(fileExists(data_));
    EXPECT_EQ(userGpuPreferenceOf(executable()), L"GpuPreference=1;");

    setEnv(L"LOCALAPPDATA", std::wstring(MAX_PATH, L'a')); // too long: as if unset
    EXPECT_TRUE(RunnerDataDirectory().empty());
}

TEST_F(RunnerGuard, TheLogIsEmptiedBeforeALineThatWouldPassSixtyFourKilobytes)
{
    // SetUp does not create the NalvoChat folder; this call has to, before writeFile can put a log
    // there.
    select();
    fakeNow = 4000000000u; // a line of the length a long-running machine writes
    const std::wstring path = data_ + L"\\gpu_startup.log";
    const std::string line = gpuLogLine(GetCurrentProcessId(), fakeNow, 0, "FirstFrame");
    // Makes sure the 65500 case really crosses the limit: the line must be longer than 36 bytes.
    ASSERT_GT(65500 + line.size(), 65536u);
    for (const std::size_t before : {std::size_t{65500}, std::size_t{65000}}) {
        writeFile(path, std::string(before, 'x'));
        AppendGpuLog("FirstFrame");
        const std::string after = readFile(path);
        // From 65500 the old bytes are dropped and only the new line is left; from 65000 there is
        // room, so it is appended.
        const std::size_t kept = before == 65500 ? 0 : before;
        ASSERT_EQ(after.size(), kept + line.size()) << before;
        EXPECT_EQ(after.substr(kept), line) << before;
    }
}

TEST_F(RunnerGuard, AFrameAfterEscalationDoesNotUndoTheNextMode)
{
    EXPECT_EQ(select(), 1);
    // Without WS_VISIBLE the window counts as hidden, which gives it the longer limit of 20000 ms.
    const HWND window = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ArmGpuGuard(window);
    // Armed at 5000, the guard is still quiet at 24999 and escalates at 25000: reaching the limit
    // is enough.
    fakeNow += 19999;
    GpuGuardTimerProc(nullptr, WM_TIMER, 0, 0);
    EXPECT_TRUE(relaunches.empty());
    fakeNow += 1;
    GpuGuardTimerProc(nullptr, WM_TIMER, 0, 0);
    EXPECT_EQ(relaunches, (std::vector<int>{1}));
    EXPECT_EQ(readFile(data_ + L"\\gpu_mode.txt"), "1");

    // The file and the registry already hold mode 1's values for the next copy. A late frame must
    // leave both alone and add no FirstFrame line.
    OnFirstFrame();
    EXPECT_EQ(readFile(data_ + L"\\gpu_mode.txt"), "1");
    EXPECT_EQ(userGpuPreferenceOf(executable()), L"GpuPreference=2;");
    std::vector<std::string> tags;
    for (const auto& entry : readGpuLog(data_ + L"\\gpu_startup.log"))
        tags.push_back(entry.tag);
    EXPECT_EQ(tags, (std::vector<std::string>{"Apply", "Arm", "Escalate"}));
    DestroyWindow(window);
}

} // namespace
} // namespace nalvo::runner::test
