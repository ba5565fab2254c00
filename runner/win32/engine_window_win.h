#pragma once

// The top-level window that hosts the UI engine: it creates the engine's view controller
// for its client area, registers the plug-ins, embeds the engine's view, arms the GPU guard
// and shows itself at the engine's first frame.

#include "nalvo_engine.h"
#include "runner/win32/win32_window_win.h"

namespace nalvo::runner {

class EngineWindow : public Win32Window {
public:
    // Keeps its own copy of the project.
    explicit EngineWindow(NalvoProjectRef project);
    ~EngineWindow() override;

    NalvoViewControllerRef viewController() const { return viewController_; }

protected:
    LRESULT HandleMessage(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) override;
    bool OnCreate() override;
    void OnDestroy() override;

private:
    static void onNextFrame(void* self);
    void destroyViewController();

    NalvoProjectRef project_;
    NalvoViewControllerRef viewController_ = nullptr;
};

} // namespace nalvo::runner
