#pragma once

// The application's end of the desktop-notification channel "toast_bridge": the toast record
// LocalNotification and the one client ToastBridge that sends toasts to the native notifier
// and routes its click, close and error reports back to the toast they name.

#include "core/config/app_config.h"
#include "engine/channel/method_channel.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace nalvo {

inline constexpr const char* kToastBridgeChannel = "toast_bridge";
// The name toasts are shown under.
inline constexpr const char* kToastAppName = NALVO_PRODUCT_NAME;

enum class LocalNotificationCloseReason { userCanceled, timedOut, unknown };

// "userCanceled", "timedOut", "unknown": the form used in logs.
QString closeReasonName(LocalNotificationCloseReason reason);
// "LocalNotificationCloseReason." + the name.
QString closeReasonText(LocalNotificationCloseReason reason);
// The reason named `name`; unknown for any other text.
LocalNotificationCloseReason closeReasonFromName(const std::string& name);

// A toast button. The application shows none; the type keeps the channel's shape.
struct LocalNotificationAction {
    QString type;
    QString text;
};

// What the channel reports about a toast, keyed by its identifier.
class LocalNotificationListener {
public:
    virtual ~LocalNotificationListener() = default;
    virtual QString identifier() const = 0;
    virtual void onShow() {}
    virtual void onClose(LocalNotificationCloseReason) {}
    virtual void onClick() {}
    virtual void onClickAction(int /*actionIndex*/) {}
    virtual void onError(const channel::PlatformError&) {}
};

class LocalNotification final : public LocalNotificationListener {
public:
    // Registers itself with toastBridge(). Its owner must destroy() it to release it; deleting
    // it also withdraws it from the client, so no report reaches a deleted toast.
    LocalNotification(std::optional<QString> title, std::optional<QString> body);
    ~LocalNotification() override;
    LocalNotification(const LocalNotification&) = delete;
    LocalNotification& operator=(const LocalNotification&) = delete;

    QString identifier() const override { return identifier_; }
    const std::optional<QString>& title() const { return title_; }
    const std::optional<QString>& subtitle() const { return subtitle_; }
    const std::optional<QString>& body() const { return body_; }
    bool silent() const { return silent_; }
    const QList<LocalNotificationAction>& actions() const { return actions_; }

    // Replaceable at any time; an empty one is skipped.
    std::function<void(LocalNotificationCloseReason)> onCloseCallback;
    std::function<void()> onClickCallback;
    std::function<void(const channel::PlatformError&)> onErrorCallback;

    void onClose(LocalNotificationCloseReason reason) override;
    void onClick() override;
    void onError(const channel::PlatformError& error) override;

    // "identifier", "title", "subtitle" (""), "body", "silent", "actions" ([]); absent values
    // are left out.
    channel::ValueMap toJson() const;

    QCoro::Task<void> show(); // toastBridge().notify(*this)
    QCoro::Task<void> destroy(); // toastBridge().destroy(*this); the toast counts as released from here on

    // Its owner let it go: it must never reach the screen, even when a show started earlier
    // is still waiting for the notifier's set-up.
    bool released() const { return released_; }

private:
    QString identifier_; // a random version 4 UUID, 36 characters
    std::optional<QString> title_;
    std::optional<QString> subtitle_;
    std::optional<QString> body_;
    bool silent_ = true; // the application plays its own chime
    bool released_ = false;
    QList<LocalNotificationAction> actions_;
};

class ToastBridge {
public:
    // Over `messenger` (null: every call fails as not implemented).
    explicit ToastBridge(NalvoMessengerRef messenger);
    ~ToastBridge();

    // The process's one client, made on first use over the application's messenger.
    static ToastBridge& instance();
    // Tests: replaces the process's client with one over `messenger`.
    static void resetForTests(NalvoMessengerRef messenger);

    // Sends "setup". True answer: set up under kToastAppName. Any other answer: PlatformError
    // "notification_setup_failed". A failed call passes through unchanged.
    QCoro::Task<void> setup();
    // Not set up: std::runtime_error, nothing sent. A released toast: nothing sent, no error.
    // Else the toast is kept (before sending) and "notify" sent; any answer but true:
    // PlatformError "notification_display_failed".
    QCoro::Task<void> notify(LocalNotification& notification);
    // Sends "close"; the answer is ignored, a failed call passes through.
    QCoro::Task<void> close(LocalNotification& notification);
    // close(), then, whatever it gave, the toast is forgotten; a failure of close follows.
    QCoro::Task<void> destroy(LocalNotification& notification);

    void addListener(LocalNotificationListener* listener);
    void removeListener(LocalNotificationListener* listener);
    std::vector<LocalNotificationListener*> listeners() const { return listeners_; }

    bool isSetUp() const { return setUp_; }
    const std::optional<QString>& appName() const { return appName_; }
    bool isShown(const QString& identifier) const { return shown_.count(identifier) != 0; }

private:
    void _methodCallHandler(const channel::MethodCall& call, channel::MethodResult& result);

    std::shared_ptr<channel::MethodChannel> channel_;
    std::vector<LocalNotificationListener*> listeners_;
    bool setUp_ = false;
    std::optional<QString> appName_;
    std::map<QString, LocalNotification*> shown_;
    // Lets a running destroy() see that its client is gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

ToastBridge& toastBridge();

} // namespace nalvo
