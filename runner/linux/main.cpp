// The Linux launcher: hosts the engine in the application's one window, registers the
// plug-ins before the first frame and shows the window when that frame arrives.

#include "libs/async/local_zone.h"
#include "runner/linux/plugin_registrant.h"

#include "nalvo_engine.h"

#include <QApplication>
#include <QWidget>

#include <vector>

namespace {

void showAtFirstFrame(void* user)
{
    auto* view = static_cast<NalvoViewRef>(user);
    auto* window = static_cast<QWidget*>(nalvo_view_get_native_window(view));
    if (!window)
        return;
    window->show();
    window->raise();
    window->activateWindow();
}

} // namespace

int main(int argc, char** argv)
{
    nalvo::readLocalZoneOnce();
    QApplication app(argc, argv);

    // Relative to the executable's folder: the engine never looks in the current directory.
    NalvoProjectRef project = nalvo_project_create("data/assets", "data/icudtl.dat", "data/app.so");
    std::vector<const char*> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.push_back(argv[i]);
    nalvo_project_set_arguments(project, static_cast<int>(arguments.size()), arguments.data());

    NalvoViewControllerRef controller = nalvo_view_controller_create(1280, 720, project);
    nalvo_project_destroy(project);
    NalvoEngineRef engine = nalvo_view_controller_get_engine(controller);
    NalvoViewRef view = nalvo_view_controller_get_view(controller);
    if (!engine || !view) {
        nalvo_view_controller_destroy(controller);
        return 1;
    }

    nalvo::runner::registerPlugins(engine);
    nalvo_engine_set_next_frame_callback(engine, &showAtFirstFrame, view);
    nalvo_view_controller_force_redraw(controller);

    app.exec();
    nalvo_view_controller_destroy(controller);
    return 0;
}
