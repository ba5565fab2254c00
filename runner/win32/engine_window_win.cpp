#include "runner/win32/engine_window_win.h"

#include "runner/win32/gpu_guard_win.h"
#include "runner/win32/plugin_registration_win.h"

namespace nalvo::runner {

namespace {

bool isMenuKey(WPARAM key)
{
    return key == VK_MENU || key == VK_LMENU || key == VK_RMENU || key == VK_F10;
}

} // namespace

EngineWindow::EngineWindow(NalvoProjectRef project) : project_(nalvo_project_clone(project))
{
}

EngineWindow::~EngineWindow()
{
    destroyViewController();
    nalvo_project_destroy(project_);
    project_ = nullptr;
}

void EngineWindow::destroyViewController()
{
    if (viewController_) {
        nalvo_view_controller_destroy(viewController_);
        viewController_ = nullptr;
    }
}

bool EngineWindow::OnCreate()
{
    if (!Win32Window::OnCreate())
        return false;
    const RECT frame = GetClientArea();
    destroyViewController();
    viewController_ = nalvo_view_controller_create(frame.right - frame.left, frame.bottom - frame.top, project_);
    NalvoEngineRef engine = nalvo_view_controller_get_engine(viewController_);
    NalvoViewRef view = nalvo_view_controller_get_view(viewController_);
    if (!engine || !view)
        return false;
    RegisterPlugins(engine);
    EmbedChildView(static_cast<HWND>(nalvo_view_get_native_window(view)));
    ArmGpuGuard(GetHandle());
    nalvo_engine_set_next_frame_callback(engine, onNextFrame, this);
    nalvo_view_controller_force_redraw(viewController_);
    return true;
}

void EngineWindow::onNextFrame(void* self)
{
    OnFirstFrame();
    static_cast<EngineWindow*>(self)->Show();
}

void EngineWindow::OnDestroy()
{
    // Destroy() runs this once more for the WM_DESTROY it causes, and before creation:
    // only a window that has an engine disarms the guard and ends it.
    if (!viewController_)
        return;
    DisarmGpuGuard();
    destroyViewController();
}

LRESULT EngineWindow::HandleMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    // Alt and F10 alone would open the system menu from the keyboard and leave the engine
    // without focus; Alt combinations (Alt+F4) still pass.
    if (message == WM_SYSCOMMAND && (wparam & 0xFFF0) == SC_KEYMENU)
        return 0;
    if ((message == WM_KEYDOWN || message == WM_KEYUP || message == WM_SYSKEYDOWN || message == WM_SYSKEYUP)
        && isMenuKey(wparam))
        return 0;
    if (viewController_) {
        intptr_t result = 0;
        if (nalvo_view_controller_handle_top_level_window_proc(viewController_, hwnd, message, wparam, lparam, &result))
            return result;
    }
    if (message == WM_FONTCHANGE) {
        if (NalvoEngineRef engine = nalvo_view_controller_get_engine(viewController_))
            nalvo_engine_reload_system_fonts(engine);
    }
    return Win32Window::HandleMessage(hwnd, message, wparam, lparam);
}

} // namespace nalvo::runner
