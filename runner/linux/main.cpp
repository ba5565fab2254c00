// The Linux launcher: hosts the engine in the application's one window, registers the
// plug-ins before the first frame and shows the window when that frame arrives.

#include "libs/async/local_zone.h"
#include "plugins/common/first_paint_gate.h"
#include "plugins/desktop/desktop_entry.h"
#include "runner/linux/plugin_registrant.h"
#include "win32/identity/app_identity.h"

#include "nalvo_engine.h"

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QImageReader>
#include <QPixmap>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <memory>
#include <vector>

namespace {

void bringToFront(QWidget* window)
{
    window->show();
    window->raise();
    window->activateWindow();
}

// The start-up window must reach the screen. A window manager may lose a map request (and
// the toolkit then counts the window as shown, so show() alone does nothing): while the
// window is meant to be on screen (shown, not minimised) but the window system has not
// exposed it, it is taken down and mapped again, every 2 s for the first 10 s.
void keepOnScreen(QWidget* window)
{
    auto* timer = new QTimer(window);
    auto checks = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, window, [window, timer, checks] {
        QWindow* handle = window->windowHandle();
        const bool meant = window->isVisible() && !window->isMinimized();
        if (!meant || !handle || handle->isExposed() || ++*checks > 5) {
            timer->deleteLater();
            return;
        }
        qWarning("launcher: the window is not on screen yet; mapping it again");
        window->hide();
        bringToFront(window);
    });
    timer->start(2000);
}

void showAtFirstFrame(void* user)
{
    auto* view = static_cast<NalvoViewRef>(user);
    auto* window = static_cast<QWidget*>(nalvo_view_get_native_window(view));
    if (!window)
        return;
    bringToFront(window);
    keepOnScreen(window);
}

static_assert(nalvo::desktop::isValidDesktopFileId(nalvo::win32::kAppUserModelId),
              "NALVO_APP_USER_MODEL_ID is no desktop-file id");

// The build's one id names the desktop entry and is the window's class (the second part of
// WM_CLASS is the application's name; Wayland's application id is the desktop-file name), so
// the desktop ties the window, the launcher and the notifications together.
void takeDesktopIdentity()
{
    const QString id = QString::fromLatin1(nalvo::win32::kAppUserModelId);
    QCoreApplication::setApplicationName(id);
    QGuiApplication::setDesktopFileName(id);
}

// The window's icon is the application's, from the bundle's own copy. Decoding its sizes is a
// good part of the time to the first frame and the login page does not show it, so it is set
// once that frame is on the screen (the window system takes a new icon at any time).
void loadWindowIcon()
{
    const QString id = QString::fromLatin1(nalvo::win32::kAppUserModelId);
    const QString icons = QCoreApplication::applicationDirPath() + QStringLiteral("/data/icons");
    QIcon icon;
    for (const int size : nalvo::desktop::kIconSizes) {
        const QString file = nalvo::desktop::iconPath(icons, id, size);
        // The window's icon property carries every size it is given: none past 256 pixels.
        // Read as what they are: a reader left to find the format loads every image plug-in
        // there is (a good part of the time to the first frame).
        if (size > 256 || !QFile::exists(file))
            continue;
        QImageReader reader(file, QByteArrayLiteral("png"));
        reader.setAutoDetectImageFormat(false);
        const QImage image = reader.read();
        if (!image.isNull())
            icon.addPixmap(QPixmap::fromImage(image));
    }
    QApplication::setWindowIcon(icon);
}

} // namespace

int main(int argc, char** argv)
{
    nalvo::readLocalZoneOnce();
    QApplication app(argc, argv);
    takeDesktopIdentity();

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

    if (auto* window = static_cast<QWidget*>(nalvo_view_get_native_window(view)))
        nalvo::plugins::FirstPaintGate::of(window)->run(&loadWindowIcon);
    else
        loadWindowIcon();
    nalvo::runner::registerPlugins(engine);
    nalvo_engine_set_next_frame_callback(engine, &showAtFirstFrame, view);
    nalvo_view_controller_force_redraw(controller);

    app.exec();
    nalvo_view_controller_destroy(controller);
    return 0;
}
