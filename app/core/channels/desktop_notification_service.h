#pragma once

// The application's façade over the desktop-notification channel: one shared set-up for every
// caller, a diagnostics line for each outcome, the chime, and the user's text for failures.
// Process-wide; the provider container hands the instance out but never owns it.

#include "core/channels/toast_bridge.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <exception>
#include <functional>
#include <memory>

namespace nalvo {

namespace detail {
class NotifierSetupFlight;
}

class DesktopNotificationService {
public:
    // The replaceable operations, fixed when the service is made; an empty one takes the
    // default (the channel's set-up with the app identity, LocalNotification::show, the chime,
    // NotificationDiagnostics::record).
    struct Operations {
        std::function<QCoro::Task<void>()> setupNative;
        std::function<QCoro::Task<void>(LocalNotification&)> showNative;
        std::function<QCoro::Task<bool>()> playSound;
        std::function<void(const QString&)> record;
    };

    explicit DesktopNotificationService(Operations operations = {});
    static DesktopNotificationService& instance();

    // Done at once when set up; otherwise joins the running set-up or starts one. A failed
    // set-up is recorded and thrown to every waiting caller; the next call tries again.
    QCoro::Task<void> initialize();
    // Sets up first (its failure passes unchanged), then shows the toast unless it was released
    // meanwhile. A failed show is recorded and thrown, and the next toast sets up again.
    QCoro::Task<void> show(LocalNotification& notification);
    // True when a sound started. Never throws.
    QCoro::Task<bool> playSound();

    bool isInitialized() const;

    // The user's text for a failure of show().
    static QString errorMessage(const std::exception& error);
    static QString errorMessage(std::exception_ptr error);
    // A platform error's code, or the name of the error's type.
    static QString _code(const std::exception& error);
    static QString _code(std::exception_ptr error);
    // The name of the error's type ("unknown" for something that is no std::exception).
    static QString typeName(const std::exception& error);
    static QString typeName(std::exception_ptr error);

private:
    using Flight = detail::NotifierSetupFlight;
    struct State;
    static QCoro::Task<void> _initialize(std::shared_ptr<State> state, std::shared_ptr<Flight> flight);
    static QCoro::Task<void> _initializeNative();

    std::shared_ptr<State> state_;
};

} // namespace nalvo
