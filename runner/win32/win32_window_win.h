#pragma once

// The runner's top-level window: class registration shared by every window object, DPI
// scaling at creation, one embedded child kept filling the client area and focused, the
// title bar following the user's app theme, and a show that brings the window to the front.

#include <windows.h>

#include <string>

namespace nalvo::runner {

inline constexpr wchar_t kWindowClassName[] = L"NalvoChat.Runner";
inline constexpr WORD kAppIconResource = 101;

class Win32Window {
public:
    struct Point {
        int x;
        int y;
    };
    struct Size {
        int width;
        int height;
    };

    Win32Window();
    virtual ~Win32Window();
    Win32Window(const Win32Window&) = delete;
    Win32Window& operator=(const Win32Window&) = delete;

    // Creates the window hidden; origin and size are logical pixels.
    bool Create(const std::wstring& title, const Point& origin, const Size& size);
    void Destroy();
    RECT GetClientArea();
    HWND GetHandle();
    void EmbedChildView(HWND child);
    void SetCloseQuitsApp(bool quitOnClose);
    bool Show();

    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

protected:
    virtual LRESULT HandleMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
    virtual bool OnCreate();
    virtual void OnDestroy();

private:
    bool quitOnClose_ = false;
    HWND window_ = nullptr;
    HWND child_ = nullptr;
};

// Dark title bar exactly when the user's apps use the dark theme; nothing when unknown.
void ApplySystemTheme(HWND window);

namespace detail {
int liveWindowCount();
bool windowClassRegistered();
} // namespace detail

} // namespace nalvo::runner
