#pragma once

// The root of the window: the login page while signed out, the main shell while signed in,
// and the window-level work that belongs to no single screen (window size by sign-in state,
// the focus value, reviving the realtime link when the user comes back, signing out when the
// session cannot be refreshed, the update checks).

#include "features/update/update_info.h"
#include "libs/async/time_source.h"
#include "libs/reactive/providers.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace nalvo {

class ScreenInfo;
class WindowManager;

// Centres a w×h window in the visible area of the display under the cursor (left and top
// edges inside, right and bottom not), or of the primary display when no display holds it.
// The copy in instance slot n > 0 sits n steps of 32 pixels down and right of the centre,
// counted again from the centre where the area has no room for more.
QPoint centredPosition(QSize window, const QList<struct ScreenDetails>& screens,
                       const std::optional<ScreenDetails>& primary, QPoint cursor, int instanceSlot = 0);
// Reads the window's size and the screens, then moves the window there (for this process's
// instance slot).
QCoro::Task<> centreWindow(WindowManager& windows, ScreenInfo& screens);
// The start-up's window: no system title bar, out of full screen, not maximised or
// minimised, 1180×760 centred under the cursor, at least 900×600, titled. Not shown.
QCoro::Task<> prepareMainWindow(WindowManager& windows, ScreenInfo& screens);

// Whether the window is focused (and not minimised), from window events and samples. A sample
// started before an event is dropped when it answers.
class WindowFocusMonitor {
public:
    using Query = std::function<QCoro::Task<bool>()>;
    WindowFocusMonitor(Query isFocused, Query isMinimized, std::function<void(bool)> onChange);
    ~WindowFocusMonitor();

    // Starts a sample unless one is in flight or the monitor is disposed.
    void refresh();
    void report(bool focused);
    void dispose();

    int generation() const;
    bool sampling() const;

private:
    struct State;
    static QCoro::Task<> _sample(std::shared_ptr<State> state, int generation);
    std::shared_ptr<State> state_;
};

// The seams the root view is built over: the two pages and the update feature.
struct NalvoAppParts {
    std::function<QWidget*(ProviderContainer&, QWidget* parent)> loginPage;
    std::function<QWidget*(ProviderContainer&, QWidget* parent)> homeShell;
    // Throws when the check failed.
    std::function<QCoro::Task<UpdateInfo>(ProviderContainer&)> fetchUpdate;
    // Completes when the dialog closed; throws when it could not be shown.
    std::function<QCoro::Task<>(QWidget* context, ProviderContainer&, UpdateInfo)> showUpdate;

    // The login page, a plain stand-in for the shell, and a check that never finds an update:
    // what the root view's own tests run over.
    static NalvoAppParts standIns();
    // What the client runs: the login page, the main window shell, the update service's check
    // and the update dialog.
    static NalvoAppParts client();
};

class NalvoApp final : public QWidget {
public:
    NalvoApp(ProviderContainer& providers, NalvoAppParts parts, QWidget* parent = nullptr);
    ~NalvoApp() override;

    // The page shown now (login page or shell).
    QWidget* page() const { return page_; }
    // False before the first sizing, then whether the window has the signed-out size.
    std::optional<bool> compactWindow() const { return compact_; }
    int updateChecks() const { return updateChecks_; }
    // Revivals that got past the 3 s throttle.
    int revivals() const { return revivals_; }

    // The first frame was drawn: size for the sign-in state, show and focus 300 ms later. Runs
    // by itself at the first paint; tests call it.
    void firstFrame();

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TimeSource& time() const;
    bool loggedIn() const;
    void showPage(bool loggedIn);
    void watchNotifications(bool signedIn);
    void watchSettingsSaves();
    void onFocusChange(bool focused);
    void revive();
    QCoro::Task<> sizeWindow(bool loggedIn);
    QCoro::Task<bool> runUpdateCheck();
    void scheduleLaunchCheck(int step);
    QCoro::Task<> launchCheck(int step);
    void finishLaunchSchedule();
    void startUpdateCheck();

    ProviderContainer& providers_;
    NalvoAppParts parts_;
    std::shared_ptr<WindowManager> windows_;
    std::shared_ptr<ScreenInfo> screens_;
    QWidget* page_ = nullptr;
    std::optional<bool> pageLoggedIn_;
    std::unique_ptr<WindowFocusMonitor> monitor_;
    std::unique_ptr<Timer> focusPoll_;
    std::unique_ptr<Timer> updateTimer_;
    std::unique_ptr<Timer> activation_;
    std::unique_ptr<Timer> extraCheck_;
    std::unique_ptr<Timer> scheduleTimer_;
    Subscription authSub_;
    // Open while signed in: keeps the notification centre alive for the session.
    Subscription notificationsSub_;
    Subscription unauthorizedSub_;
    // The application was told it is no longer active (and not yet that it is again).
    bool appInactive_ = false;
    bool firstFrameSeen_ = false;
    bool dialogShowing_ = false;
    bool checkInFlight_ = false;
    std::optional<QString> lastPromptedVersion_;
    // Monotonic, so a wall clock set back cannot hold revival off; none before the first.
    std::optional<std::chrono::steady_clock::time_point> lastRevive_;
    std::optional<bool> compact_;
    int updateChecks_ = 0;
    int revivals_ = 0;
};

} // namespace nalvo
