#include "features/shell/nalvo_app.h"

#include "core/channels/platform_clients.h"
#include "core/config/app_config.h"
#include "core/platform/instance_slots.h"
#include "core/theme/theme.h"
#include "features/auth/auth_controller.h"
#include "features/auth/login_page.h"
#include "features/home/home_shell.h"
#include "features/notifications/notification_center.h"
#include "features/update/update_dialog.h"
#include "features/update/update_service.h"
#include "providers.h"
#include "widgets/accessibility.h"
#include "widgets/dialog_host.h"
#include "widgets/toast.h"
#include "libs/async/detach.h"

#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

#include <algorithm>

namespace nalvo {

using namespace std::chrono_literals;

QPoint centredPosition(QSize window, const QList<ScreenDetails>& screens, const std::optional<ScreenDetails>& primary,
                       QPoint cursor, int instanceSlot)
{
    std::optional<ScreenDetails> target;
    for (const ScreenDetails& screen : screens) {
        // The display's full size from its visible corner; QRect::contains keeps the right and
        // bottom edges out only when asked with exclusive bounds, so compare by hand.
        const QPoint corner = screen.visibleArea.isValid() ? screen.visibleArea.topLeft() : screen.geometry.topLeft();
        const int w = screen.geometry.width();
        const int h = screen.geometry.height();
        if (cursor.x() >= corner.x() && cursor.x() < corner.x() + w && cursor.y() >= corner.y()
            && cursor.y() < corner.y() + h) {
            target = screen;
            break;
        }
    }
    if (!target)
        target = primary;
    if (!target)
        return QPoint(0, 0) - QPoint(window.width() / 2, window.height() / 2);
    const QPoint v = target->visibleArea.isValid() ? target->visibleArea.topLeft() : QPoint(0, 0);
    const QSize area = target->visibleArea.isValid() ? target->visibleArea.size() : target->geometry.size();
    const QPoint centre(v.x() + area.width() / 2 - window.width() / 2, v.y() + area.height() / 2 - window.height() / 2);
    // Copies of the client side by side would open exactly on top of each other: each slot
    // after the first steps down and to the right, wrapping before the window leaves the area.
    constexpr int kCascadeStep = 32;
    const int room = std::min(area.width() - window.width(), area.height() - window.height()) / 2;
    const int steps = room / kCascadeStep;
    if (instanceSlot <= 0 || steps <= 0)
        return centre;
    const int offset = (instanceSlot % (steps + 1)) * kCascadeStep;
    return centre + QPoint(offset, offset);
}

QCoro::Task<> centreWindow(WindowManager& windows, ScreenInfo& screens)
{
    const QSize size = co_await windows.size();
    const std::optional<ScreenDetails> primary = co_await screens.primaryScreen();
    const QList<ScreenDetails> all = co_await screens.screens();
    const QPoint cursor = co_await screens.cursorPosition();
    co_await windows.setPosition(centredPosition(size, all, primary, cursor, takenInstanceSlot()));
}

QCoro::Task<> prepareMainWindow(WindowManager& windows, ScreenInfo& screens)
{
    co_await windows.setTitleBarHidden(true);
    // A window left in full screen (by the window system or a previous session) comes back
    // to the desktop first, so that the size below means something.
    const bool fullScreen = co_await windows.isFullScreen();
    if (fullScreen)
        co_await windows.setFullScreen(false);
    const bool maximised = co_await windows.isMaximized();
    const bool minimised = co_await windows.isMinimized();
    if (maximised || minimised)
        co_await windows.restore();
    co_await windows.setSize(QSize(1180, 760));
    co_await centreWindow(windows, screens);
    co_await windows.setMinimumSize(QSize(900, 600));
    QString title = QStringLiteral(NALVO_PRODUCT_NAME);
    co_await windows.setTitle(std::move(title));
}

// --- Focus monitor ------------------------------------------------------------------------

struct WindowFocusMonitor::State {
    Query isFocused;
    Query isMinimized;
    std::function<void(bool)> onChange;
    int generation = 0;
    bool disposed = false;
    bool inFlight = false;
};

WindowFocusMonitor::WindowFocusMonitor(Query isFocused, Query isMinimized, std::function<void(bool)> onChange)
    : state_(std::make_shared<State>())
{
    state_->isFocused = std::move(isFocused);
    state_->isMinimized = std::move(isMinimized);
    state_->onChange = std::move(onChange);
}

WindowFocusMonitor::~WindowFocusMonitor()
{
    dispose();
}

int WindowFocusMonitor::generation() const
{
    return state_->generation;
}

bool WindowFocusMonitor::sampling() const
{
    return state_->inFlight;
}

void WindowFocusMonitor::refresh()
{
    if (state_->disposed || state_->inFlight)
        return;
    state_->inFlight = true;
    detach(_sample(state_, state_->generation), "window: sampling the focus");
}

void WindowFocusMonitor::report(bool focused)
{
    if (state_->disposed)
        return;
    ++state_->generation;
    state_->onChange(focused);
    refresh();
}

void WindowFocusMonitor::dispose()
{
    state_->disposed = true;
    ++state_->generation;
}

QCoro::Task<> WindowFocusMonitor::_sample(std::shared_ptr<State> state, int generation)
{
    try {
        // Both asked at once.
        QCoro::Task<bool> focusedQuery = state->isFocused();
        QCoro::Task<bool> minimizedQuery = state->isMinimized();
        const bool focused = co_await std::move(focusedQuery);
        const bool minimized = co_await std::move(minimizedQuery);
        state->inFlight = false;
        if (state->disposed || state->generation != generation)
            co_return;
        state->onChange(focused && !minimized);
    } catch (...) {
        state->inFlight = false; // the next poll tries again
    }
}

// --- Stand-ins ----------------------------------------------------------------------------

namespace {

QWidget* standInPage(const QString& name, const QString& text, QWidget* parent)
{
    auto* page = new QWidget(parent);
    page->setObjectName(name);
    auto* layout = new QVBoxLayout(page);
    auto* label = new QLabel(text, page); // own text
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
    return page;
}

} // namespace

NalvoAppParts NalvoAppParts::standIns()
{
    NalvoAppParts parts;
    parts.loginPage = [](ProviderContainer& providers, QWidget* parent) -> QWidget* {
        auto* page = new LoginPage(providers, parent);
        page->setObjectName(QStringLiteral("loginPage"));
        return page;
    };
    parts.homeShell = [](ProviderContainer&, QWidget* parent) {
        return standInPage(QStringLiteral("homeShell"), QStringLiteral(NALVO_PRODUCT_NAME), parent);
    };
    parts.fetchUpdate = [](ProviderContainer&) -> QCoro::Task<UpdateInfo> { co_return UpdateInfo{}; };
    parts.showUpdate = [](QWidget*, ProviderContainer&, UpdateInfo) -> QCoro::Task<> { co_return; };
    return parts;
}

NalvoAppParts NalvoAppParts::client()
{
    NalvoAppParts parts = standIns();
    parts.homeShell = [](ProviderContainer& providers, QWidget* parent) -> QWidget* {
        auto* shell = new HomeShell(providers, parent);
        shell->setObjectName(QStringLiteral("homeShell"));
        return shell;
    };
    parts.fetchUpdate = [](ProviderContainer& providers) -> QCoro::Task<UpdateInfo> {
        std::shared_ptr<UpdateService> service = providers.read(updateServiceProvider);
        co_return co_await service->fetch();
    };
    parts.showUpdate = [](QWidget* context, ProviderContainer& providers, UpdateInfo info) -> QCoro::Task<> {
        co_await UpdateDialog::show(context, providers, std::move(info));
    };
    return parts;
}

// --- Root view ----------------------------------------------------------------------------

NalvoApp::NalvoApp(ProviderContainer& providers, NalvoAppParts parts, QWidget* parent)
    : QWidget(parent), providers_(providers), parts_(std::move(parts)), windows_(providers.read(windowManagerProvider)),
      screens_(providers.read(screenInfoProvider))
{
    setObjectName(QStringLiteral("nalvoApp"));
    setWindowTitle(QStringLiteral(NALVO_PRODUCT_NAME)); // own text
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // The window system's own word on activation reaches this view at once, ahead of the window
    // plug-in's queued event and the next poll: a message that arrives in between must already
    // find the window not reading. The resumed application samples again and revives.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) {
        appInactive_ = s != Qt::ApplicationActive;
        if (appInactive_) {
            monitor_->report(false);
            return;
        }
        monitor_->refresh();
        revive();
    });
    // Window events.
    if (windows_) {
        connect(windows_.get(), &WindowManager::focused, this, [this] {
            monitor_->report(true);
            revive();
        });
        connect(windows_.get(), &WindowManager::blurred, this, [this] { monitor_->report(false); });
        connect(windows_.get(), &WindowManager::minimized, this, [this] { monitor_->report(false); });
        connect(windows_.get(), &WindowManager::restored, this, [this] {
            monitor_->refresh();
            revive();
        });
    }
    std::shared_ptr<WindowManager> windows = windows_;
    monitor_ = std::make_unique<WindowFocusMonitor>(
        [windows]() -> QCoro::Task<bool> { co_return co_await windows->isFocused(); },
        [windows]() -> QCoro::Task<bool> { co_return co_await windows->isMinimized(); },
        [this](bool focused) { onFocusChange(focused); });
    monitor_->refresh();
    focusPoll_ = time().every(1s, [this] { monitor_->refresh(); });

    unauthorizedSub_ = providers_.listen(unauthorizedSignalProvider, [this](const int*, const int&) {
        auto controller = providers_.notifier(authControllerProvider);
        // The service no longer takes this session (it ended it, or forgot it): the login
        // page says so instead of appearing without a word.
        detach(
            [](std::shared_ptr<AuthController> c) -> QCoro::Task<> {
                QString reason = QStringLiteral("登录已失效，请重新登录");
                co_await c->logout(std::move(reason));
            }(controller),
            "session: signing out after a refused token refresh");
    });
    authSub_ = providers_.listen(authControllerProvider, [this](const AuthState* before, const AuthState& now) {
        watchNotifications(now.loggedIn);
        showPage(now.loggedIn);
        if (firstFrameSeen_ && (!before || before->loggedIn != now.loggedIn))
            detach(sizeWindow(now.loggedIn), "window: sizing the window");
    });
    watchNotifications(loggedIn());
    showPage(loggedIn());
    watchSettingsSaves();
    qApp->installEventFilter(this);
    scheduleLaunchCheck(0);
}

NalvoApp::~NalvoApp()
{
    qApp->removeEventFilter(this);
    updateTimer_.reset();
    focusPoll_.reset();
    activation_.reset();
    extraCheck_.reset();
    scheduleTimer_.reset();
    monitor_->dispose();
}

TimeSource& NalvoApp::time() const
{
    return providers_.read(serviceSettingsProvider).clock();
}

bool NalvoApp::loggedIn() const
{
    return providers_.read(authControllerProvider).loggedIn;
}

void NalvoApp::watchNotifications(bool signedIn)
{
    if (!signedIn) {
        notificationsSub_.close();
        return;
    }
    // A new banner (a message in a chat that is not on screen) is read out as an alert: who
    // wrote, and what the banner shows of it.
    if (!notificationsSub_.active())
        notificationsSub_ = providers_.listen(
            notificationCenterProvider, [this](const AppNotificationList* before, const AppNotificationList& now) {
                for (const AppNotificationPtr& n : now) {
                    if (!n || (before && std::any_of(before->begin(), before->end(), [&](const AppNotificationPtr& b) {
                                   return b && b->id == n->id;
                               })))
                        continue;
                    const QString title = n->title ? NotificationCenter::toastTitle(*n->title) : QString();
                    const QString body = NotificationCenter::toastBody(n->body);
                    announce(this, title.isEmpty() ? body : title + QStringLiteral("：") + body, Urgency::alert);
                }
            });
}

void NalvoApp::watchSettingsSaves()
{
    std::shared_ptr<AppSettingsController> settings;
    try {
        settings = providers_.notifier(appSettingsProvider);
    } catch (...) {
        return; // a container without the preference store (tools, tests): nothing is saved
    }
    // Whichever screen changed the setting (the settings dialog, the compose bar), the window
    // says it did not stick; the setting itself has turned back already.
    connect(&settings->events(), &AppSettingsNotifier::saveFailed, this, [this](const QString& cause) {
        detach(showAppError(this, QStringLiteral("设置未保存：") + cause), "settings: reporting a failed save");
    });
}

void NalvoApp::showPage(bool signedIn)
{
    if (pageLoggedIn_ == signedIn)
        return;
    pageLoggedIn_ = signedIn;
    QWidget* next = signedIn ? parts_.homeShell(providers_, this) : parts_.loginPage(providers_, this);
    markPage(next);
    if (page_) {
        // What the old page opened (its dialogs, menus, watchers, the window state it set)
        // ends now, not when the page is finally deleted: nothing of the signed-out account
        // may stay over the login page or act while nobody is signed in.
        endPage(page_);
        layout()->removeWidget(page_);
        page_->hide();
        page_->deleteLater();
    }
    page_ = next;
    layout()->addWidget(page_);
    page_->show();
    // The keyboard starts on the new page (the old one took the focus away with it).
    focusPageStart(page_);
}

void NalvoApp::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    if (!firstFrameSeen_) {
        // After the frame, not inside the paint.
        QMetaObject::invokeMethod(this, &NalvoApp::firstFrame, Qt::QueuedConnection);
    }
}

void NalvoApp::firstFrame()
{
    if (firstFrameSeen_)
        return;
    firstFrameSeen_ = true;
    // Bringing the start-up window to the front must not bring back one the user closed
    // meanwhile: shown again, it would also call off the quit its closing started.
    connect(qApp, &QGuiApplication::lastWindowClosed, this, [this] { activation_.reset(); });
    activation_ = time().singleShot(300ms, [this] {
        detach(
            [](QPointer<NalvoApp> self, std::shared_ptr<WindowManager> windows) -> QCoro::Task<> {
                co_await windows->show();
                if (!self)
                    co_return;
                co_await windows->focus();
            }(this, windows_),
            "window: showing the window at start");
    });
    detach(sizeWindow(loggedIn()), "window: sizing the window");
}

bool NalvoApp::eventFilter(QObject* watched, QEvent* event)
{
    // A press anywhere in the signed-in window while the link is down brings it back.
    if (event->type() == QEvent::MouseButtonPress && pageLoggedIn_ == true) {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget && (widget == this || isAncestorOf(widget))) {
            auto socket = providers_.read(socketServiceProvider);
            if (socket && !socket->isConnected())
                revive();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void NalvoApp::onFocusChange(bool focused)
{
    // A plug-in answer or event older than the application's deactivation does not undo it.
    focused = focused && !appInactive_;
    if (providers_.read(windowFocusedProvider) == focused)
        return;
    providers_.set(windowFocusedProvider, focused);
    if (!focused)
        return;
    detach([](std::shared_ptr<Taskbar> taskbar) -> QCoro::Task<> { co_await taskbar->stopFlash(); }(
                                                    providers_.read(taskbarProvider)),
           "taskbar: stopping the flash");
    startUpdateCheck();
    revive();
}

void NalvoApp::revive()
{
    const auto now = time().monotonic();
    if (lastRevive_ && now - *lastRevive_ < 3s)
        return;
    lastRevive_ = now;
    ++revivals_;
    if (!loggedIn())
        return;
    if (auto socket = providers_.read(socketServiceProvider))
        socket->ensureConnected();
}

QCoro::Task<> NalvoApp::sizeWindow(bool signedIn)
{
    const bool wanted = !signedIn;
    if (compact_ == wanted)
        co_return;
    compact_ = wanted;
    QPointer<NalvoApp> self(this);
    std::shared_ptr<WindowManager> windows = windows_;
    std::shared_ptr<ScreenInfo> screens = screens_;
    try {
        if (signedIn) {
            co_await windows->setResizable(true);
            co_await windows->setMinimumSize(QSize(900, 600));
            co_await windows->setSize(QSize(1180, 760));
        } else {
            co_await windows->setMinimumSize(QSize(360, 500));
            co_await windows->setSize(QSize(360, 500));
            co_await windows->setResizable(false);
        }
        co_await centreWindow(*windows, *screens);
    } catch (...) {
        // Ends the sequence; the flag keeps its new value so the same state is not retried.
    }
}

void NalvoApp::startUpdateCheck()
{
    detach(
        [](QPointer<NalvoApp> self) -> QCoro::Task<> {
            if (self)
                co_await self->runUpdateCheck();
        }(this),
        "update: checking for an update");
}

QCoro::Task<bool> NalvoApp::runUpdateCheck()
{
    if (dialogShowing_ || checkInFlight_)
        co_return true;
    QPointer<NalvoApp> self(this);
    checkInFlight_ = true;
    ++updateChecks_;
    UpdateInfo info;
    try {
        QCoro::Task<UpdateInfo> fetch = parts_.fetchUpdate(providers_);
        info = co_await std::move(fetch);
    } catch (...) {
        if (self)
            self->checkInFlight_ = false;
        co_return false;
    }
    if (!self)
        co_return true;
    checkInFlight_ = false;
    if (dialogShowing_ || !info.hasUpdate || info.downloadUrl.isEmpty()
        || (!info.force && lastPromptedVersion_ == info.latestVersion))
        co_return true;
    if (!isVisible() && !window())
        co_return false;
    dialogShowing_ = true;
    try {
        QCoro::Task<> dialog = parts_.showUpdate(this, providers_, info);
        co_await std::move(dialog);
    } catch (...) {
        if (self)
            self->dialogShowing_ = false;
        co_return false;
    }
    if (!self)
        co_return true;
    dialogShowing_ = false;
    if (!info.force)
        lastPromptedVersion_ = info.latestVersion;
    co_return true;
}

// Timers rather than waits, so that a view removed mid-schedule leaves nothing suspended.
void NalvoApp::scheduleLaunchCheck(int step)
{
    static constexpr std::chrono::milliseconds waits[] = {3000ms, 8000ms, 15000ms, 30000ms};
    if (step >= int(std::size(waits))) {
        finishLaunchSchedule();
        return;
    }
    scheduleTimer_ =
        time().singleShot(waits[step], [this, step] { detach(launchCheck(step), "update: a scheduled launch check"); });
}

QCoro::Task<> NalvoApp::launchCheck(int step)
{
    QPointer<NalvoApp> self(this);
    const bool done = co_await runUpdateCheck();
    if (!self)
        co_return;
    if (done)
        finishLaunchSchedule();
    else
        scheduleLaunchCheck(step + 1);
}

void NalvoApp::finishLaunchSchedule()
{
    extraCheck_ = time().singleShot(45s, [this] { startUpdateCheck(); });
    updateTimer_ = time().every(1800s, [this] { startUpdateCheck(); });
}

} // namespace nalvo
