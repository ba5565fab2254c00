// The C entry points of the engine, over the structs of engine_internal.h.

#include "engine/qt/engine_internal.h"

#include <QApplication>
#include <QDebug>
#include <QGuiApplication>
#include <QScreen>

#include <dlfcn.h>

#include <cmath>
#include <cstdio>
#include <exception>
#include <iostream>
#include <new>

using nalvo::engine::MessageHub;
using nalvo::engine::Side;

namespace {

const char* text(const std::string& s)
{
    return s.c_str();
}

// Constructing a std::string from a null pointer is undefined, so optional C strings come through
// here before they are stored.
std::string orEmpty(const char* s)
{
    return s ? std::string(s) : std::string();
}

// Loads the application library and runs its entry point over a fresh root view. Leaves the
// controller without engine and view when anything is missing.
void startEngine(NalvoViewController& controller, int width, int height, const NalvoProject& project)
{
    // Widgets need a QApplication; a plain QCoreApplication or QGuiApplication does not pass this
    // cast. All the checks from here to the entry point lookup come before the controller is
    // touched, so an early return leaves its view and engine null.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        qWarning("engine: no QApplication, no engine");
        return;
    }
    const std::string path = nalvo::engine::resolveAgainstExecutable(project.appLibraryPath);
    // Also empty when the path is relative and the folder of the running executable cannot be
    // read.
    if (path.empty()) {
        qWarning("engine: no application library path");
        return;
    }
    // An absolute path: the loader searches no folder for it. Symbols stay local so that two
    // libraries with the same names cannot cross.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        // Reading dlerror() clears it, so the text is fetched once and kept; a second call would
        // answer null.
        const char* why = dlerror();
        qWarning("engine: cannot load %s: %s", path.c_str(), why ? why : "unknown error");
        return;
    }
    const std::string entryName =
        project.entryPoint.empty() ? std::string(NALVO_APP_DEFAULT_ENTRY) : project.entryPoint;
    auto entry = reinterpret_cast<NalvoAppEntry>(dlsym(library, entryName.c_str()));
    if (!entry) {
        qWarning("engine: %s has no entry point %s", path.c_str(), entryName.c_str());
        // Nothing of it ran yet, so it can go again.
        dlclose(library);
        return;
    }
    // The library stays loaded for the life of the process: its code may still be referred
    // to (types, queued calls) after the engine ended.

    controller.view = std::make_unique<NalvoView>();
    // Created without a parent, so no other widget deletes it unless it is parented later;
    // nalvo_view_controller_destroy deletes it through the view.
    auto* root = new QWidget;
    controller.view->widget = root;
    // The caller gives physical pixels while Qt sizes widgets in device-independent ones: 1280 by
    // 720 at a ratio of 2 becomes 640 by 360. The lower bound of 1 keeps a zero or negative size
    // from reaching resize().
    const qreal ratio = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->devicePixelRatio() : 1.0;
    root->resize(std::max(1, qRound(width / ratio)), std::max(1, qRound(height / ratio)));
    // Built only after the view has its widget, because the constructor installs its event filter
    // on that widget; without the filter no paint would be noticed.
    controller.engine = std::make_unique<NalvoEngine>(controller.view.get());

    // Borrows the strings of the project, which the caller may destroy once creation returns, so
    // the entry point has to copy any argument it keeps.
    std::vector<const char*> argv;
    argv.reserve(project.arguments.size() + 1);
    for (const auto& a : project.arguments)
        argv.push_back(a.c_str());
    // The usual C terminator. It is not counted in the argc passed below, which is the number of
    // project arguments.
    argv.push_back(nullptr);
    // Lives on this stack frame: the application may keep the messenger and the root view from it,
    // but not the pointer to the struct.
    const NalvoAppHost host{sizeof(NalvoAppHost), NALVO_ENGINE_API_VERSION, controller.engine->appMessenger(), root};
    // An exception must not travel on through the C interface to the caller. A throwing entry
    // point is recorded as -1, yet the engine and view stay, so the controller still counts as
    // started.
    try {
        controller.entryResult = entry(&host, static_cast<int>(project.arguments.size()), argv.data());
    } catch (const std::exception& e) {
        qWarning("engine: the entry point failed: %s", e.what());
        controller.entryResult = -1;
    } catch (...) {
        qWarning("engine: the entry point failed");
        controller.entryResult = -1;
    }
    // The first frame comes once the event loop turns, after the entry returned.
    controller.engine->scheduleFrame();
}

} // namespace

extern "C" {

NalvoProjectRef nalvo_project_create(const char* assets_path, const char* icu_data_path, const char* app_library_path)
{
    auto* p = new (std::nothrow) NalvoProject;
    if (!p)
        return nullptr;
    p->assetsPath = orEmpty(assets_path);
    p->icuDataPath = orEmpty(icu_data_path);
    p->appLibraryPath = orEmpty(app_library_path);
    return p;
}

NalvoProjectRef nalvo_project_clone(NalvoProjectRef project)
{
    if (!project)
        return nullptr;
    return new (std::nothrow) NalvoProject(*project);
}

void nalvo_project_destroy(NalvoProjectRef project)
{
    delete project;
}

void nalvo_project_set_entry_point(NalvoProjectRef project, const char* name)
{
    if (project)
        project->entryPoint = orEmpty(name);
}

void nalvo_project_set_arguments(NalvoProjectRef project, int argc, const char* const* argv)
{
    if (!project)
        return;
    // Cleared before the loop, so a null argv or an argc of 0 or less leaves an empty list. For
    // the same reason argv must not hold pointers got from nalvo_project_argument on this project:
    // they dangle from here on.
    project->arguments.clear();
    for (int i = 0; argv && i < argc; ++i)
        project->arguments.push_back(orEmpty(argv[i]));
}

void nalvo_project_set_gpu_preference(NalvoProjectRef project, int preference)
{
    if (project)
        project->gpuPreference = preference;
}

void nalvo_project_set_reserved(NalvoProjectRef project, int index, int value)
{
    if (project && (index == 0 || index == 1))
        project->reserved[index] = value;
}

const char* nalvo_project_assets_path(NalvoProjectRef project)
{
    return project ? text(project->assetsPath) : nullptr;
}
const char* nalvo_project_icu_data_path(NalvoProjectRef project)
{
    return project ? text(project->icuDataPath) : nullptr;
}
const char* nalvo_project_app_library_path(NalvoProjectRef project)
{
    return project ? text(project->appLibraryPath) : nullptr;
}
const char* nalvo_project_entry_point(NalvoProjectRef project)
{
    return project ? text(project->entryPoint) : nullptr;
}
int nalvo_project_argument_count(NalvoProjectRef project)
{
    return project ? static_cast<int>(project->arguments.size()) : 0;
}
const char* nalvo_project_argument(NalvoProjectRef project, int index)
{
    if (!project || index < 0 || index >= static_cast<int>(project->arguments.size()))
        return nullptr;
    return project->arguments[static_cast<std::size_t>(index)].c_str();
}
int nalvo_project_gpu_preference(NalvoProjectRef project)
{
    return project ? project->gpuPreference : 0;
}
int nalvo_project_reserved(NalvoProjectRef project, int index)
{
    return project && (index == 0 || index == 1) ? project->reserved[index] : 0;
}

NalvoViewControllerRef nalvo_view_controller_create(int width, int height, NalvoProjectRef project)
{
    auto* controller = new (std::nothrow) NalvoViewController;
    // The entry point runs inside this call, before the caller has the controller and can register
    // plug-ins. What the application sends meanwhile is only queued, so handlers set before the
    // event loop turns still receive it. With a null project the controller is returned without
    // engine or view.
    if (controller && project)
        startEngine(*controller, width, height, *project);
    return controller;
}

void nalvo_view_controller_destroy(NalvoViewControllerRef controller)
{
    if (!controller)
        return;
    // Traffic ends first, then the views (and whatever the application hung on them), then
    // the messengers, which the views' owners may still have called while going away.
    if (controller->engine)
        controller->engine->shutdown();
    // Deleting the root also deletes its child widgets, while the engine and its messengers still
    // exist for their destructors to call.
    if (controller->view && controller->view->widget)
        delete controller->view->widget.data();
    // Must go before the view: the engine's destructor reads the view to take its event filter
    // off. It also calls shutdown() a second time, so shutdown() has to bear being repeated.
    controller->engine.reset();
    controller->view.reset();
    delete controller;
}

NalvoEngineRef nalvo_view_controller_get_engine(NalvoViewControllerRef controller)
{
    return controller ? controller->engine.get() : nullptr;
}

NalvoViewRef nalvo_view_controller_get_view(NalvoViewControllerRef controller)
{
    return controller ? controller->view.get() : nullptr;
}

void nalvo_view_controller_force_redraw(NalvoViewControllerRef controller)
{
    if (!controller || !controller->engine)
        return;
    // update() only marks the widget for painting. The scheduled frame repaints a visible root at
    // once when the event loop reaches it, and several requests before then share one frame.
    if (controller->view && controller->view->widget)
        controller->view->widget->update();
    controller->engine->scheduleFrame();
}

int nalvo_view_controller_handle_top_level_window_proc(NalvoViewControllerRef, NalvoNativeWindow, uint32_t, uintptr_t,
                                                       intptr_t, intptr_t*)
{
    // Window messages exist on Windows only; here the toolkit owns the window.
    return 0;
}

NalvoNativeWindow nalvo_view_get_native_window(NalvoViewRef view)
{
    // The handle is the QWidget pointer itself, not a window system id.
    return view ? static_cast<QWidget*>(view->widget.data()) : nullptr;
}

void nalvo_engine_reload_system_fonts(NalvoEngineRef engine)
{
    if (engine)
        engine->reloadFonts();
}

void nalvo_engine_set_next_frame_callback(NalvoEngineRef engine, NalvoNextFrameCallback callback, void* user_data)
{
    if (engine)
        engine->setNextFrameCallback(callback, user_data);
}

NalvoPluginRegistrarRef nalvo_engine_get_plugin_registrar(NalvoEngineRef engine, const char* plugin_name)
{
    if (!engine || !plugin_name)
        return nullptr;
    return engine->registrar(plugin_name);
}

NalvoMessengerRef nalvo_engine_get_messenger(NalvoEngineRef engine)
{
    return engine ? engine->appMessenger() : nullptr;
}

uint32_t nalvo_get_dpi_for_monitor(NalvoNativeMonitor monitor)
{
    // Screens are known only once a QGuiApplication exists; this helper may be called earlier and
    // then answers the 100 % value.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return 96;
    QScreen* screen = nullptr;
    // The handle is compared with the known screens and never dereferenced, so a null, stale or
    // foreign pointer just falls through to the primary screen.
    for (QScreen* s : QGuiApplication::screens())
        if (s == monitor)
            screen = s;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return 96;
    // Derived from the scale factor, not from the physical size of the screen: a ratio of 1.25
    // gives 120, 1.5 gives 144.
    const double dpi = std::round(96.0 * screen->devicePixelRatio());
    return dpi >= 1 ? static_cast<uint32_t>(dpi) : 96u;
}

void nalvo_resync_output_streams(void)
{
    // Writes out what the C streams still buffer, so that text printed earlier comes before
    // anything written after this call.
    std::fflush(stdout);
    std::fflush(stderr);
    std::ios::sync_with_stdio(true);
    // A failed write leaves an error state in which the stream drops all further output; clearing
    // it lets output resume.
    std::cout.clear();
    std::cerr.clear();
}

NalvoMessengerRef nalvo_plugin_registrar_get_messenger(NalvoPluginRegistrarRef registrar)
{
    // The plug-ins' side of the hub, whereas nalvo_engine_get_messenger hands out the
    // application's side. Mixing them up would send from, and set handlers on, the wrong end.
    return registrar && registrar->engine ? registrar->engine->platformMessenger() : nullptr;
}

NalvoViewRef nalvo_plugin_registrar_get_view(NalvoPluginRegistrarRef registrar)
{
    return registrar && registrar->engine ? registrar->engine->view() : nullptr;
}

const char* nalvo_plugin_registrar_name(NalvoPluginRegistrarRef registrar)
{
    return registrar ? registrar->name.c_str() : nullptr;
}

int nalvo_messenger_send(NalvoMessengerRef messenger, const char* channel, const uint8_t* message, size_t message_size)
{
    // The handle is looked up before it is used, here and in the other messenger calls; when
    // live() yields null the hub is not touched and the answer is 0.
    NalvoMessenger* m = MessageHub::live(messenger);
    return m && m->hub->send(m->side, channel, message, message_size, nullptr, nullptr) ? 1 : 0;
}

int nalvo_messenger_send_with_reply(NalvoMessengerRef messenger, const char* channel, const uint8_t* message,
                                    size_t message_size, NalvoBinaryReply reply, void* user_data)
{
    NalvoMessenger* m = MessageHub::live(messenger);
    // The side stored in the messenger tells the hub which end is sending, so the same channel
    // name can serve both directions.
    return m && m->hub->send(m->side, channel, message, message_size, reply, user_data) ? 1 : 0;
}

void nalvo_messenger_send_response(NalvoMessengerRef messenger, const NalvoMessageResponseHandle* handle,
                                   const uint8_t* data, size_t data_size)
{
    if (NalvoMessenger* m = MessageHub::live(messenger))
        m->hub->respond(handle, data, data_size);
}

void nalvo_messenger_set_callback(NalvoMessengerRef messenger, const char* channel, NalvoMessageCallback callback,
                                  void* user_data)
{
    // Registers on this messenger's own side, so a handler set by the application does not replace
    // the one a plug-in set for the same channel.
    if (NalvoMessenger* m = MessageHub::live(messenger))
        m->hub->setHandler(m->side, channel, callback, user_data);
}

} // extern "C"
