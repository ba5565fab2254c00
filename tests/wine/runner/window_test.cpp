// The window classes in this process, over the stand-in engine.

#include "runner/win32/engine_window_win.h"
#include "runner/win32/seams_win.h"
#include "runner_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace nalvo::runner::test {
namespace {

// unique_ptr calls this only for a non-null pointer, so nalvo_project_destroy never gets a null
// from here.
struct ProjectDeleter {
    void operator()(NalvoProjectRef p) const { nalvo_project_destroy(p); }
};
using Project = std::unique_ptr<NalvoProject, ProjectDeleter>;

Project testProject()
{
    return Project(nalvo_project_create("data\\assets", "data\\icudtl.dat", "data\\app.so"));
}

// Empties this thread's message queue without waiting for more. WM_QUIT is removed like any other
// message and does not end the loop, so one left by a closed window cannot carry over.
void pump()
{
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

HWND childOf(HWND window)
{
    return GetWindow(window, GW_CHILD);
}

// The environment and runnerSeams() belong to the whole process, so TearDown puts both back; a
// seam left replaced would act in the next test.
class RunnerWindow : public testing::Test {
protected:
    void SetUp() override
    {
        clearStubEnvironment();
        const std::wstring folder = freshFolder(L"window");
        setEnv(L"LOCALAPPDATA", folder);
        setEnv(L"NALVO_STUB_FRAME_MS", L"never");
    }
    void TearDown() override
    {
        clearStubEnvironment();
        runnerSeams() = defaultRunnerSeams();
        pump();
    }
};

TEST_F(RunnerWindow, SizeAndOriginScaleWithTheMonitorDpiAndTheViewFillsTheClientArea)
{
    // Origin and size are each multiplied by dpi / 96 and the far corner is their sum: at 144, 10
    // gives 15 and 1280 gives 1920, so right is 1935; at 120, right is 12 + 1600 = 1612.
    const struct {
        const wchar_t* dpi;
        RECT frame;
    } cases[] = {
        {L"96", {10, 10, 1290, 730}},
        {L"144", {15, 15, 1935, 1095}},
        {L"120", {12, 12, 1612, 912}}, // 12.5 and 1600 x 900: truncated, not rounded
    };
    for (const auto& c : cases) {
        setEnv(L"NALVO_STUB_DPI", c.dpi);
        EngineWindow window(testProject().get());
        ASSERT_TRUE(window.Create(L"t", {10, 10}, {1280, 720}));
        const HWND hwnd = window.GetHandle();
        RECT frame{};
        GetWindowRect(hwnd, &frame);
        EXPECT_EQ(frame.left, c.frame.left) << utf8(c.dpi);
        EXPECT_EQ(frame.top, c.frame.top) << utf8(c.dpi);
        EXPECT_EQ(frame.right, c.frame.right) << utf8(c.dpi);
        EXPECT_EQ(frame.bottom, c.frame.bottom) << utf8(c.dpi);
        EXPECT_FALSE(IsWindowVisible(hwnd)) << "hidden until the first frame";

        const HWND child = childOf(hwnd);
        ASSERT_NE(child, nullptr);
        // SWP_NOMOVE makes the two zeros ignored. The size messages are sent, not posted, so no
        // pump is needed before measuring the view.
        SetWindowPos(hwnd, nullptr, 0, 0, 800, 600, SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE);
        RECT client{}, view{};
        GetClientRect(hwnd, &client);
        GetWindowRect(child, &view);
        // GetWindowRect answers in screen coordinates; mapping both corners into the parent's
        // client area makes them comparable with GetClientRect, whose origin is 0, 0.
        MapWindowPoints(nullptr, hwnd, reinterpret_cast<POINT*>(&view), 2);
        EXPECT_EQ(view.left, 0);
        EXPECT_EQ(view.top, 0);
        EXPECT_EQ(view.right, client.right) << utf8(c.dpi);
        EXPECT_EQ(view.bottom, client.bottom) << utf8(c.dpi);
    }
}

TEST_F(RunnerWindow, ShowActivatesTheWindowAndFocusesTheView)
{
    EngineWindow window(testProject().get());
    ASSERT_TRUE(window.Create(L"t", {10, 10}, {640, 480}));
    const HWND hwnd = window.GetHandle();
    // Takes the foreground first, so the checks below prove that Show and the click win it back.
    const HWND other = CreateWindowExW(0, L"STATIC", L"other", WS_POPUP | WS_VISIBLE, 700, 0, 50, 50, nullptr, nullptr,
                                       nullptr, nullptr);
    SetForegroundWindow(other);
    pump();
    EXPECT_TRUE(window.Show() == false) << "ShowWindow answers whether it was visible before";
    pump();
    EXPECT_TRUE(IsWindowVisible(hwnd));
    EXPECT_EQ(GetForegroundWindow(), hwnd);
    EXPECT_EQ(GetActiveWindow(), hwnd);
    EXPECT_EQ(GetFocus(), hwnd) << "the last step of the show focuses the window itself";

    // Activation, and a click while another window is in front, put the focus on the view.
    SendMessageW(hwnd, WM_ACTIVATE, WA_ACTIVE, 0);
    EXPECT_EQ(GetFocus(), childOf(hwnd));
    SetForegroundWindow(other);
    pump();
    // Goes straight to the window procedure without a real click: the low word of the last
    // argument is the hit-test result, the high word the mouse message. MA_ACTIVATE activates the
    // window and keeps the click.
    EXPECT_EQ(
        SendMessageW(hwnd, WM_MOUSEACTIVATE, reinterpret_cast<WPARAM>(hwnd), MAKELPARAM(HTCLIENT, WM_LBUTTONDOWN)),
        MA_ACTIVATE);
    EXPECT_EQ(GetForegroundWindow(), hwnd);
    EXPECT_EQ(GetFocus(), childOf(hwnd));
    DestroyWindow(other);
}

TEST_F(RunnerWindow, FontChangesReachTheEngineAndADpiChangeTakesTheSuggestedRectangle)
{
    const std::wstring record = freshFolder(L"fonts") + L"\\record.txt";
    setEnv(L"NALVO_STUB_RECORD", record);
    EngineWindow window(testProject().get());
    ASSERT_TRUE(window.Create(L"t", {10, 10}, {640, 480}));
    const HWND hwnd = window.GetHandle();
    SendMessageW(hwnd, WM_FONTCHANGE, 0, 0);
    std::vector<std::string> events;
    for (const auto& line : readRecord(record))
        events.push_back(line.event);
    EXPECT_EQ(std::count(events.begin(), events.end(), "fonts"), 1);

    // 960 x 720 is the 640 x 480 window at 144 dpi, but the origin is not the scaled 15, 15, so
    // only taking the rectangle as given passes.
    RECT suggested{30, 40, 990, 760};
    SendMessageW(hwnd, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
    RECT frame{};
    GetWindowRect(hwnd, &frame);
    EXPECT_EQ(frame.left, 30);
    EXPECT_EQ(frame.top, 40);
    EXPECT_EQ(frame.right, 990);
    EXPECT_EQ(frame.bottom, 760);
}

// A hook procedure gets no user pointer, so the list is reached through this global. It points at
// a local of the test and must be null again before that local goes; null also turns recording
// off.
std::vector<UINT>* seen = nullptr;

// Sees messages sent to a window before its procedure runs; posted ones do not pass here until
// dispatched as sends. WM_SYSCOMMAND is stored as its command, with the low four bits cleared
// because the system uses them itself.
LRESULT CALLBACK watchMessages(int code, WPARAM wparam, LPARAM lparam)
{
    const auto* sent = reinterpret_cast<const CWPSTRUCT*>(lparam);
    if (code == HC_ACTION && seen
        && (sent->message == WM_SYSCOMMAND || sent->message == WM_ENTERMENULOOP || sent->message == WM_INITMENU))
        seen->push_back(sent->message == WM_SYSCOMMAND ? static_cast<UINT>(sent->wParam & 0xFFF0) : sent->message);
    return CallNextHookEx(nullptr, code, wparam, lparam);
}

TEST_F(RunnerWindow, AltAndF10AloneOpenNoMenuButAltF4StillCloses)
{
    EngineWindow window(testProject().get());
    ASSERT_TRUE(window.Create(L"t", {10, 10}, {640, 480}));
    const HWND hwnd = window.GetHandle();
    std::vector<UINT> messages;
    seen = &messages;
    const HHOOK hook = SetWindowsHookExW(WH_CALLWNDPROC, watchMessages, nullptr, GetCurrentThreadId());

    // Keystroke flags: bit 29 says Alt is held; bits 31 and 30 mark the release of a key that was
    // down, with a repeat count of 1.
    constexpr LPARAM altDown = 0x20000000, up = static_cast<LPARAM>(0xC0000001);
    // Default processing would turn each of these into SC_KEYMENU and the menu loop.
    SendMessageW(hwnd, WM_SYSKEYDOWN, VK_MENU, altDown);
    SendMessageW(hwnd, WM_SYSKEYUP, VK_MENU, up);
    SendMessageW(hwnd, WM_SYSKEYDOWN, VK_LMENU, altDown);
    SendMessageW(hwnd, WM_SYSKEYUP, VK_RMENU, up);
    SendMessageW(hwnd, WM_SYSKEYDOWN, VK_F10, 0);
    SendMessageW(hwnd, WM_SYSKEYUP, VK_F10, up);
    SendMessageW(hwnd, WM_KEYDOWN, VK_F10, 0);
    SendMessageW(hwnd, WM_KEYUP, VK_F10, up);
    pump();
    EXPECT_TRUE(messages.empty()) << messages.size();

    // The hook sees these two sends as well, so exactly two entries are expected; a menu loop
    // would add WM_INITMENU or WM_ENTERMENULOOP. The space is what Alt+Space sends for the system
    // menu.
    SendMessageW(hwnd, WM_SYSCOMMAND, SC_KEYMENU, 0);
    SendMessageW(hwnd, WM_SYSCOMMAND, SC_KEYMENU, ' ');
    pump();
    EXPECT_EQ(messages, (std::vector<UINT>{SC_KEYMENU, SC_KEYMENU})) << "no menu loop entered";

    // Default processing turns F4 into SC_CLOSE only when the Alt bit is set. The pump then
    // carries out a close that comes through the queue.
    SendMessageW(hwnd, WM_SYSKEYDOWN, VK_F4, altDown);
    pump();
    EXPECT_FALSE(IsWindow(hwnd)) << "Alt+F4 closes the window";
    EXPECT_EQ(window.GetHandle(), nullptr);
    UnhookWindowsHookEx(hook);
    seen = nullptr;
}

TEST_F(RunnerWindow, TheClassIsUnregisteredOnlyWithTheLastWindowObject)
{
    WNDCLASSEXW info{sizeof info};
    auto first = std::make_unique<Win32Window>();
    auto second = std::make_unique<Win32Window>();
    ASSERT_TRUE(first->Create(L"a", {0, 0}, {100, 100}));
    ASSERT_TRUE(second->Create(L"b", {0, 0}, {100, 100}));
    // Two calls and the destructor may lower the live count by one in total; a drop on each would
    // reach zero while the second window still lives.
    first->Destroy();
    first->Destroy(); // again: nothing more happens
    EXPECT_EQ(first->GetHandle(), nullptr);
    first.reset();
    EXPECT_NE(GetClassInfoExW(GetModuleHandleW(nullptr), kWindowClassName, &info), 0);
    second.reset();
    EXPECT_EQ(GetClassInfoExW(GetModuleHandleW(nullptr), kWindowClassName, &info), 0);
    EXPECT_EQ(detail::liveWindowCount(), 0);

    // A new window registers it again.
    Win32Window third;
    ASSERT_TRUE(third.Create(L"c", {0, 0}, {100, 100}));
    EXPECT_NE(GetClassInfoExW(GetModuleHandleW(nullptr), kWindowClassName, &info), 0);
}

struct AttributeCall {
    DWORD attribute;
    BOOL value;
    DWORD size;
};
std::vector<AttributeCall> attributeCalls;

// Copies the BOOL at once, since the pointer need not outlive the call. S_OK tells the caller that
// the attribute was set.
HRESULT recordAttribute(HWND, DWORD attribute, const void* value, DWORD size)
{
    attributeCalls.push_back({attribute, *static_cast<const BOOL*>(value), size});
    return S_OK;
}

// The value 0 asks for a dark title bar (TRUE), 1 for a light one (FALSE). The wrong type and the
// missing value make no call, so four attempts leave two records.
TEST_F(RunnerWindow, TheTitleBarFollowsTheAppThemeInTheRegistry)
{
    constexpr wchar_t key[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
    HKEY personalize = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &personalize, nullptr),
              ERROR_SUCCESS);
    const auto setDword = [&](DWORD v) {
        RegSetValueExW(personalize, L"AppsUseLightTheme", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
    };
    // Must be in place before Create, which already applies the theme once.
    runnerSeams().setWindowAttribute = recordAttribute;
    attributeCalls.clear();

    Win32Window window;
    setDword(0);
    ASSERT_TRUE(window.Create(L"t", {0, 0}, {100, 100}));
    setDword(1);
    SendMessageW(window.GetHandle(), WM_DWMCOLORIZATIONCOLORCHANGED, 0, 0);
    // Four bytes are the character 0 and its terminator in UTF-16, as long as a DWORD, so only the
    // type tells them apart.
    RegSetValueExW(personalize, L"AppsUseLightTheme", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"0"), 4);
    ApplySystemTheme(window.GetHandle()); // not a DWORD: the title bar is left alone
    RegDeleteValueW(personalize, L"AppsUseLightTheme");
    ApplySystemTheme(window.GetHandle());
    RegCloseKey(personalize);

    ASSERT_EQ(attributeCalls.size(), 2u);
    EXPECT_EQ(attributeCalls[0].attribute, 20u);
    EXPECT_EQ(attributeCalls[0].value, TRUE);
    EXPECT_EQ(attributeCalls[0].size, 4u);
    EXPECT_EQ(attributeCalls[1].value, FALSE);
}

} // namespace
} // namespace nalvo::runner::test
