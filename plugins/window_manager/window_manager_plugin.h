/*
 * Declares the object that serves the window channel; it is a QObject so that it can filter the
 * window's events and be deleted by its owner, and it holds the window through a pointer that
 * clears itself.
 */
#pragma once

// Window management of the engine's top-level window over the channel
// "nalvo/window_manager" (methods and events: docs/ARCHITECTURE.md).

#include "plugins/common/plugin_support.h"

#include <QObject>
#include <QPointer>
#include <QSize>

#include <memory>

extern "C" NALVO_ENGINE_EXPORT void nalvo_window_manager_plugin_register(NalvoPluginRegistrarRef registrar);

namespace nalvo::plugins {

inline constexpr const char* kWindowManagerPluginName = "window_manager_plugin";
inline constexpr const char* kWindowManagerChannel = "nalvo/window_manager";

class WindowManagerPlugin final : public QObject {
public:
    WindowManagerPlugin(NalvoMessengerRef messenger, QWidget* window, QObject* owner);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void handle(const MethodCall& call, MethodResult& result);
    void center();
    void applyFlag(Qt::WindowType flag, bool on);
    void sendEvent(const char* name);

    channel::MethodChannel channel_;
    QPointer<QWidget> window_;
    // The minimum last asked for, which can differ from the widget's own while the window is
    // fixed.
    QSize minimum_;
    bool resizable_ = true;
};

} // namespace nalvo::plugins
