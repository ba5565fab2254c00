/*
 * Wraps one top-level window in an object and routes its messages to virtual methods. Create makes
 * the window, and WindowProc ties handle and object together at WM_NCCREATE; from then on messages
 * go to HandleMessage, which a subclass may override and which keeps an embedded child view sized
 * and focused. Destroy runs from Create, from WM_DESTROY and from the destructor, so an OnDestroy
 * override must bear repeated calls and calls without a window. The objects share one window
 * class, given up with the last of them.
 */
#include "runner/win32/win32_window_win.h"

#include "nalvo_engine.h"
#include "runner/win32/seams_win.h"

namespace nalvo::runner {

namespace {

constexpr DWORD kImmersiveDarkModeAttribute = 20; // not in MinGW's headers

int liveWindows = 0;
bool classRegistered = false;

void registerWindowClass()
{
    if (classRegistered)
        return;
    WNDCLASSW windowClass{};
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = Win32Window::WindowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hIcon = LoadIconW(windowClass.hInstance, MAKEINTRESOURCEW(kAppIconResource));
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    // With no brush, default handling leaves the client area unpainted; the embedded child covers
    // it.
    windowClass.hbrBackground = nullptr;
    windowClass.lpszMenuName = nullptr;
    windowClass.lpszClassName = kWindowClassName;
    RegisterClassW(&windowClass);
    classRegistered = true;
}

void unregisterWindowClass()
{
    UnregisterClassW(kWindowClassName, GetModuleHandleW(nullptr));
    classRegistered = false;
}

// Cuts the fraction off. At 144 dpi the factor is 144 / 96.0 = 1.5, so a width of 1280 becomes
// 1920 and an origin of 10 becomes 15.
int scaled(int logical, double factor)
{
    return static_cast<int>(logical * factor);
}

void enableNonClientDpiScaling(HWND hwnd)
{
    // Older systems lack it; the frame then simply does not scale.
    const HMODULE user32 = LoadLibraryW(L"User32.dll");
    if (!user32)
        return;
    using EnableFn = BOOL(WINAPI*)(HWND);
    if (const auto enable =
            reinterpret_cast<EnableFn>(reinterpret_cast<void*>(GetProcAddress(user32, "EnableNonClientDpiScaling"))))
        enable(hwnd);
    FreeLibrary(user32);
}

} // namespace

Win32Window::Win32Window()
{
    ++liveWindows;
}

Win32Window::~Win32Window()
{
    // Counted down first, so that Destroy sees 0 for the last object and gives up the class. The
    // virtual OnDestroy resolves to this class's empty one here, so a subclass must release its
    // own things in its own destructor.
    --liveWindows;
    Destroy();
}

bool Win32Window::Create(const std::wstring& title, const Point& origin, const Size& size)
{
    Destroy();
    registerWindowClass();

    const POINT target{origin.x, origin.y};
    const HMONITOR monitor = MonitorFromPoint(target, MONITOR_DEFAULTTONEAREST);
    const double factor = nalvo_get_dpi_for_monitor(monitor) / 96.0;

    // The object travels as the creation parameter. WindowProc reads it at WM_NCCREATE, so window_
    // is already set when this call returns.
    const HWND window = CreateWindowExW(0, kWindowClassName, title.c_str(), WS_OVERLAPPEDWINDOW,
                                        scaled(origin.x, factor), scaled(origin.y, factor), scaled(size.width, factor),
                                        scaled(size.height, factor), nullptr, nullptr, GetModuleHandleW(nullptr), this);
    if (!window)
        return false;
    ApplySystemTheme(window);
    // When OnCreate answers false the window still exists; the next Destroy removes it.
    return OnCreate();
}

void Win32Window::Destroy()
{
    // On a direct call this comes while window_ is still valid, so a subclass can let go of what
    // lives inside the window.
    OnDestroy();
    if (window_) {
        DestroyWindow(window_);
        window_ = nullptr;
    }
    // Only the last window object leaves the class: the counter still counts this one
    // until its destructor runs.
    if (liveWindows == 0)
        unregisterWindowClass();
}

RECT Win32Window::GetClientArea()
{
    RECT frame{};
    GetClientRect(window_, &frame);
    return frame;
}

HWND Win32Window::GetHandle()
{
    return window_;
}

void Win32Window::EmbedChildView(HWND child)
{
    child_ = child;
    SetParent(child, window_);
    const RECT frame = GetClientArea();
    // Fitted here at once, since the child would otherwise keep its old size until the next
    // WM_SIZE.
    MoveWindow(child, frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top, TRUE);
    SetFocus(child);
}

void Win32Window::SetCloseQuitsApp(bool quitOnClose)
{
    quitOnClose_ = quitOnClose;
}

bool Win32Window::Show()
{
    // ShowWindow answers whether the window was visible before, so a first show gives false.
    const bool shown = ShowWindow(window_, SW_SHOWNORMAL) != FALSE;
    if (!window_)
        return shown;

    bool attached = false;
    DWORD foregroundThread = 0;
    const DWORD ourThread = GetWindowThreadProcessId(window_, nullptr);
    if (const HWND foreground = GetForegroundWindow()) {
        // Windows lets only the foreground thread hand the foreground on; sharing its input
        // state for the moment makes this window's requests count as its own.
        foregroundThread = GetWindowThreadProcessId(foreground, nullptr);
        if (foregroundThread != 0 && foregroundThread != ourThread)
            attached = AttachThreadInput(foregroundThread, ourThread, TRUE) != FALSE;
    }
    BringWindowToTop(window_);
    SetForegroundWindow(window_);
    SetActiveWindow(window_);
    SetFocus(window_);
    // Undone at once: threads left attached would go on sharing focus and key state.
    if (attached)
        AttachThreadInput(foregroundThread, ourThread, FALSE);
    return shown;
}

LRESULT CALLBACK Win32Window::WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        auto* self = static_cast<Win32Window*>(create->lpCreateParams);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        enableNonClientDpiScaling(hwnd);
        if (self)
            self->window_ = hwnd;
        return DefWindowProcW(hwnd, message, wparam, lparam);
    }
    // Messages sent before WM_NCCREATE, such as WM_GETMINMAXINFO, find no object here and take the
    // default path.
    if (auto* self = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)))
        return self->HandleMessage(hwnd, message, wparam, lparam);
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

LRESULT Win32Window::HandleMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_DESTROY:
        // Cleared before Destroy, which would otherwise call DestroyWindow on a window already
        // going down. A direct Destroy passes through here too and so runs OnDestroy twice.
        window_ = nullptr;
        Destroy();
        if (quitOnClose_)
            PostQuitMessage(0);
        return 0;
    case WM_DPICHANGED: {
        // The message carries the rectangle the system proposes for the new dpi. A change of size
        // brings a WM_SIZE, which refits the child.
        const auto* suggested = reinterpret_cast<const RECT*>(lparam);
        SetWindowPos(hwnd, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    case WM_SIZE:
        if (child_) {
            const RECT frame = GetClientArea();
            MoveWindow(child_, frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top, TRUE);
        }
        return 0;
    case WM_ACTIVATE:
        if (child_)
            SetFocus(child_);
        return 0;
    case WM_MOUSEACTIVATE:
        if (child_) {
            SetForegroundWindow(hwnd);
            SetFocus(child_);
        }
        // Activates the window and still delivers the click.
        return MA_ACTIVATE;
    case WM_DWMCOLORIZATIONCOLORCHANGED:
        ApplySystemTheme(hwnd);
        return 0;
    }
    // The window's own handle, not the stored one: that is already cleared for the messages
    // that follow WM_DESTROY (WM_NCDESTROY among them).
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

bool Win32Window::OnCreate()
{
    return true;
}

void Win32Window::OnDestroy()
{
}

void ApplySystemTheme(HWND window)
{
    DWORD lightTheme = 0;
    DWORD size = sizeof lightTheme;
    if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                     L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &lightTheme, &size)
        != ERROR_SUCCESS)
        return;
    // A stored 0 means dark. When the value cannot be read, the return above leaves the title bar
    // as it is.
    const BOOL dark = lightTheme == 0 ? TRUE : FALSE;
    runnerSeams().setWindowAttribute(window, kImmersiveDarkModeAttribute, &dark, sizeof dark);
}

namespace detail {

int liveWindowCount()
{
    return liveWindows;
}

bool windowClassRegistered()
{
    return classRegistered;
}

} // namespace detail

} // namespace nalvo::runner
