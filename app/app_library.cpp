#include "automation_hook.h"
#include "core/channels/app_host.h"
#include "core/channels/desktop_notification_service.h"
#include "core/channels/platform_clients.h"
#include "core/config/app_config.h"
#include "core/network/http_overrides.h"
#include "core/platform/app_identity.h"
#include "core/platform/external_url.h"
#include "core/platform/instance_slots.h"
#include "core/platform/notification_diagnostics.h"
#include "core/platform/path_provider.h"
#include "core/theme/theme.h"
#include "features/shell/nalvo_app.h"
#include "features/shell/storage_unavailable_view.h"
#include "features/widget_sources.h"
#include "libs/prefs/preference_store.h"
#include "providers.h"
#include "core/theme/input_modality.h"
#include "widgets/accessibility.h"

#include "nalvo_engine.h"
#include "libs/async/detach.h"
#include "libs/images/picture_memory.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDebug>
#include <QPointer>
#include <QVBoxLayout>

#include <sqlite3.h>

#include <memory>
#include <stdexcept>
#include <utility>

// The engine resolves this symbol by name to check that it loaded the right library.
extern "C" __attribute__((visibility("default"))) const char* nalvo_app_version()
{
    return nalvo::AppConfig::version;
}

namespace nalvo {
namespace {

// Lives for the process: the container and everything the root view was built over.
struct AppRuntime {
    std::unique_ptr<ProviderContainer> providers;
};

AppRuntime& runtime()
{
    static AppRuntime* instance = new AppRuntime; // never destroyed: the process ends with it
    return *instance;
}

void setView(QWidget* root, QWidget* view)
{
    auto* layout = root->layout();
    if (!layout) {
        layout = new QVBoxLayout(root);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    layout->addWidget(view);
    view->show();
}

// The fallback instead of a hidden or blank window whenever start-up cannot go on.
void showStorageUnavailable(QWidget* root, const QString& reason)
{
    qWarning().noquote() << "start-up stopped:" << reason;
    NotificationDiagnostics::record(QStringLiteral("startup_failed"));
    auto* view = new StorageUnavailableView(root);
    setView(root, view);
    root->setWindowTitle(QStringLiteral(NALVO_PRODUCT_NAME)); // own text
#if NALVO_TEST_HOOKS
    automation::fallbackShown(view->exitButton());
#endif
}

void probeDatabase()
{
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    const QString message = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("out of memory");
    sqlite3_close(db);
    if (rc != SQLITE_OK)
        throw std::runtime_error("the database engine cannot open a database: " + message.toStdString());
}

QCoro::Task<> initialiseNotifier()
{
    // A failed set-up is only logged: the first toast tries again.
    try {
        co_await DesktopNotificationService::instance().initialize();
        NotificationDiagnostics::record(QStringLiteral("startup_setup_ok"));
    } catch (const PlatformError& e) {
        NotificationDiagnostics::record(QStringLiteral("startup_setup_error:") + QString::fromStdString(e.code));
    } catch (...) {
        NotificationDiagnostics::record(QStringLiteral("startup_setup_error:unknown"));
    }
}

QCoro::Task<> startUp(QPointer<QWidget> root)
{
    NalvoHttpOverrides::install();
#if NALVO_TEST_HOOKS
    automation::prepareProcess();
#endif
    try {
        InstanceSlot slot = _isolateWindowsInstanceStorage();
        (void)slot; // the lock descriptor stays open, unreferenced, until the process ends
    } catch (const std::exception& e) {
        showStorageUnavailable(root, QString::fromUtf8(e.what()));
        co_return;
    }

    try {
        probeDatabase();
    } catch (const std::exception& e) {
        showStorageUnavailable(root, QString::fromUtf8(e.what()));
        co_return;
    }
    // The first page's font work goes on beside the window's thread meanwhile.
    warmThemeFonts();

    co_await initialiseNotifier();
    try {
        restoreNalvoWindowsAppIdentity();
    } catch (...) {
        logCaught("start-up: restoring the app identity");
    }

    NalvoMessengerRef messenger = appMessenger();
    std::shared_ptr<WindowManager> windows = makeChannelWindowManager(messenger);
    std::shared_ptr<ScreenInfo> screens = makeChannelScreenInfo(messenger);
    try {
        co_await prepareMainWindow(*windows, *screens);
    } catch (const std::exception& e) {
        if (root)
            showStorageUnavailable(root, QStringLiteral("window: ") + QString::fromUtf8(e.what()));
        co_return;
    }
    if (!root)
        co_return;

    std::shared_ptr<PreferenceStore> prefs;
    try {
        prefs = std::make_shared<PreferenceStore>(installedPathProvider()->preferenceFilePath());
        prefs->load();
    } catch (const std::exception& e) {
        showStorageUnavailable(root, QString::fromUtf8(e.what()));
        co_return;
    }

    // The widgets read the features through these (features/widget_sources.h).
    std::vector<Override> overrides = widgetSourceOverrides();
    overrides.push_back(sharedPreferencesProvider.overrideWithValue(prefs));
#if NALVO_TEST_HOOKS
    for (Override& o : automation::serviceOverrides())
        overrides.push_back(std::move(o));
#endif
    runtime().providers = std::make_unique<ProviderContainer>(std::move(overrides));
    auto* app = new NalvoApp(*runtime().providers, NalvoAppParts::client(), root);
    setView(root, app);
#if NALVO_TEST_HOOKS
    automation::start(root, *runtime().providers);
#endif
}

} // namespace
} // namespace nalvo

// The entry point the engine calls once, on the window's thread, with its host table and the
// launcher's arguments (which the application does not use). Start-up goes on asynchronously
// on the event loop; the engine shows the window at its first frame.
extern "C" __attribute__((visibility("default"))) int nalvo_app_main(const NalvoAppHost* host, int argc,
                                                                     const char* const* argv)
{
    (void)argc;
    (void)argv;
    nalvo::setAppHost(host);
    // Freed pictures go back to the system (see picture_memory.h).
    nalvo::images::returnFreedPictureMemory();
    // The client's one theme: its palette and font lists for the stock widgets, and the
    // toolkit's own texts in English.
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        nalvo::applyTheme(*app);
    // What screen readers are told of the client's own widgets, rows, dialogs and menus.
    nalvo::ensureAccessibility();
    // Focus rings follow the keyboard from the first key.
    nalvo::watchInputModality();
    // Links leave through the URL plug-in, like every other native service.
    std::shared_ptr<nalvo::UrlLauncher> urls = nalvo::makeChannelUrlLauncher(nalvo::appMessenger());
    nalvo::setExternalUrlLauncher([urls](QUrl url) { return urls->launch(std::move(url)); });
    QPointer<QWidget> root(nalvo::appRootView());
    if (root)
        nalvo::detach(nalvo::startUp(root), "start-up: showing the app");
    return 0;
}
