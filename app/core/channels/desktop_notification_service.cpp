/*
 * Runs the notification set-up, the showing of a toast and the chime as coroutines over
 * replaceable operations, and turns failures into diagnostics codes and user text. show() goes
 * through initialize() first; callers that arrive while an attempt runs wait on its flight, whose
 * signal wakes them and whose stored exception they rethrow. The coroutines hold the State by
 * shared_ptr, so after a wait they no longer need the service object. A failed set-up or a failed
 * show clears the initialised flag, which sends the next toast through the set-up again.
 */
#include "core/channels/desktop_notification_service.h"

#include "core/config/app_config.h"
#include "core/platform/app_identity.h"
#include "core/platform/notification_diagnostics.h"
#include "core/platform/notification_sound.h"
#include "libs/async/detach.h"
#include "libs/async/outcome.h"

#include <QCoro/QCoroSignal>
#include <QObject>

#include <cxxabi.h>
#include <typeinfo>

namespace nalvo {

namespace detail {

// One set-up attempt that several callers wait for.
class NotifierSetupFlight : public QObject {
    Q_OBJECT
public:
    // Set before finished() is emitted: a caller that finds it true skips the wait, since the
    // signal will not come again.
    bool done = false;
    // Null when the attempt succeeded; otherwise the one exception that each waiting caller
    // rethrows.
    std::exception_ptr error;
Q_SIGNALS:
    void finished();
};

} // namespace detail

struct DesktopNotificationService::State {
    Operations ops;
    bool initialised = false;
    // Null unless an attempt is running; later callers join the flight they find here.
    std::shared_ptr<Flight> pending;
};

// Empty operations are filled in here, so the coroutines call them without testing. Calling an
// empty std::function would throw std::bad_function_call.
DesktopNotificationService::DesktopNotificationService(Operations operations) : state_(std::make_shared<State>())
{
    if (!operations.setupNative)
        operations.setupNative = [] { return _initializeNative(); };
    if (!operations.showNative)
        operations.showNative = [](LocalNotification& n) { return n.show(); };
    if (!operations.playSound)
        operations.playSound = [] { return NotificationSound::play(); };
    if (!operations.record)
        operations.record = [](const QString& event) { NotificationDiagnostics::record(event); };
    state_->ops = std::move(operations);
}

bool DesktopNotificationService::isInitialized() const
{
    return state_->initialised;
}

DesktopNotificationService& DesktopNotificationService::instance()
{
    // Lives as long as the process: nothing is ever torn down.
    static DesktopNotificationService* service = new DesktopNotificationService();
    return *service;
}

QCoro::Task<void> DesktopNotificationService::initialize()
{
    if (state_->initialised)
        co_return;
    std::shared_ptr<Flight> flight = state_->pending;
    if (!flight) {
        flight = std::make_shared<Flight>();
        state_->pending = flight;
        // Runs on by itself; every caller waits on the flight.
        detach(_initialize(state_, flight), "desktop notifications: initialising the service");
    }
    // The attempt may already have ended without suspending, and waiting for a signal that has
    // been emitted would last forever. The local shared_ptr keeps the flight alive during the
    // wait.
    if (!flight->done) {
        Flight* raw = flight.get();
        co_await qCoro(raw, &Flight::finished);
    }
    if (flight->error)
        std::rethrow_exception(flight->error);
}

// Puts a failure into the flight instead of throwing it: this task is detached, so the callers
// learn the result from the flight.
QCoro::Task<void> DesktopNotificationService::_initialize(std::shared_ptr<State> state, std::shared_ptr<Flight> flight)
{
    try {
        auto native = state->ops.setupNative;
        co_await native();
        state->initialised = true;
        state->ops.record(QStringLiteral("setup_success"));
    } catch (...) {
        flight->error = std::current_exception();
        state->initialised = false;
        state->ops.record(QStringLiteral("setup_failed code=") + _code(flight->error));
    }
    // Cleared before the signal, so a woken caller that tries again starts a new attempt instead
    // of joining the finished one.
    if (state->pending == flight)
        state->pending.reset();
    flight->done = true;
    Q_EMIT flight->finished();
}

QCoro::Task<void> DesktopNotificationService::_initializeNative()
{
    // Held back instead of thrown, so that the identity step below also runs after a failed
    // set-up.
    std::exception_ptr failure = co_await failureOf(toastBridge().setup());
    // The identity is restored after every attempt; its own failure does not hide the set-up's.
    try {
        restoreNalvoWindowsAppIdentity();
    } catch (...) {
        // When the set-up itself went well, a failed restore becomes the failure of the whole
        // attempt.
        if (!failure)
            throw;
    }
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<void> DesktopNotificationService::show(LocalNotification& notification)
{
    // Taken before the first wait, so the code after it does not go through this.
    const std::shared_ptr<State> state = state_;
    co_await initialize();
    // Released while the set-up ran (notifications turned off, pushed out by newer toasts):
    // its owner has let it go, so it must not appear now.
    if (notification.released())
        co_return;
    try {
        auto native = state->ops.showNative;
        co_await native(notification);
    } catch (...) {
        // A platform error with the code NOTIFICATIONS_DISABLED is recorded as "toast_failed
        // code=NOTIFICATIONS_DISABLED".
        const std::exception_ptr error = std::current_exception();
        state->initialised = false;
        state->ops.record(QStringLiteral("toast_failed code=") + _code(error));
        std::rethrow_exception(error);
    }
    state->ops.record(QStringLiteral("toast_accepted"));
}

QCoro::Task<bool> DesktopNotificationService::playSound()
{
    const std::shared_ptr<State> state = state_;
    bool started = false;
    try {
        auto play = state->ops.playSound;
        started = co_await play();
    } catch (...) {
        // An exception ends like a plain false answer: sound_failed is recorded and false
        // returned.
        started = false;
    }
    state->ops.record(started ? QStringLiteral("sound_accepted") : QStringLiteral("sound_failed"));
    co_return started;
}

QString DesktopNotificationService::errorMessage(const std::exception& error)
{
    // Null for an error of another type, which then gets the general text.
    const auto* platform = dynamic_cast<const channel::PlatformError*>(&error);
#ifdef Q_OS_WIN
    if (platform && platform->code == "NOTIFICATIONS_DISABLED")
        return QStringLiteral("Windows 已关闭桌面通知，请在系统通知设置中启用" NALVO_PRODUCT_NAME);
    return QStringLiteral("桌面通知发送失败，请重试或检查 Windows 通知设置");
#else
    // Elsewhere the desktop environment shows the notifications: naming Windows would mislead.
    if (platform && platform->code == "NOTIFICATIONS_DISABLED")
        return QStringLiteral("桌面已关闭通知，请在系统的通知设置中启用" NALVO_PRODUCT_NAME);
    return QStringLiteral("桌面通知发送失败，请重试或检查系统的通知设置");
#endif
}

QString DesktopNotificationService::errorMessage(std::exception_ptr error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return errorMessage(e);
    } catch (...) {
        // Not a std::exception: described by an empty message.
    }
    // Also reached for a null pointer. A plain runtime_error carries no platform code, so the
    // general text comes out.
    return errorMessage(std::runtime_error(""));
}

QString DesktopNotificationService::_code(const std::exception& error)
{
    if (const auto* platform = dynamic_cast<const channel::PlatformError*>(&error))
        return QString::fromStdString(platform->code);
    return typeName(error);
}

QString DesktopNotificationService::typeName(const std::exception& error)
{
    int status = 0;
    // typeid on the reference names the thrown object's own type: "St13runtime_error" demangles to
    // "std::runtime_error". If demangling fails, the mangled name is returned.
    const char* mangled = typeid(error).name();
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    QString name = QString::fromUtf8(status == 0 && demangled ? demangled : mangled);
    // The demangler allocates with malloc, so free() is its match; a null pointer is allowed.
    std::free(demangled);
    return name;
}

namespace {
// describe(the error) for a std::exception, "unknown" for anything else.
QString describeHeld(std::exception_ptr error, QString (*describe)(const std::exception&))
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return describe(e);
    } catch (...) {
        // Not a std::exception: described as unknown.
    }
    return QStringLiteral("unknown");
}
} // namespace

QString DesktopNotificationService::_code(std::exception_ptr error)
{
    // The parameter type of describeHeld selects the std::exception overload, so this does not
    // call itself.
    return describeHeld(error, &DesktopNotificationService::_code);
}

QString DesktopNotificationService::typeName(std::exception_ptr error)
{
    return describeHeld(error, &DesktopNotificationService::typeName);
}

} // namespace nalvo

#include "desktop_notification_service.moc"
