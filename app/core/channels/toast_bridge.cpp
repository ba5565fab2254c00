/*
 * Carries toasts to the native notifier and its reports back over one method channel. A single
 * client sits in a process-wide slot; constructing a toast puts it in listeners_, and notify()
 * also puts it in shown_, but sends only after setup() has succeeded. An incoming report is acted
 * on only if shown_ holds its identifier, and is then delivered through listeners_. Both
 * collections hold bare pointers, so a toast takes itself out of them when it is deleted. The
 * shared alive_ flag tells code that resumes after an await or a callback whether the client's
 * members still exist.
 */
#include "core/channels/toast_bridge.h"

#include "core/channels/app_host.h"

#include <QUuid>

#include <algorithm>
#include <stdexcept>

namespace nalvo {

using channel::Value;
using channel::ValueList;
using channel::ValueMap;

namespace {

// Hands out the owning pointer itself, so callers can test for a client without creating one; it
// stays null until instance() or resetForTests() fills it.
std::unique_ptr<ToastBridge>& slot()
{
    static std::unique_ptr<ToastBridge> bridge;
    return bridge;
}

std::string utf8(const QString& s)
{
    return s.toStdString();
}

} // namespace

// The unknown case and a value outside the enum share the final return, so the result is never
// empty.
QString closeReasonName(LocalNotificationCloseReason reason)
{
    switch (reason) {
    case LocalNotificationCloseReason::userCanceled:
        return QStringLiteral("userCanceled");
    case LocalNotificationCloseReason::timedOut:
        return QStringLiteral("timedOut");
    case LocalNotificationCloseReason::unknown:
        break;
    }
    return QStringLiteral("unknown");
}

QString closeReasonText(LocalNotificationCloseReason reason)
{
    return QStringLiteral("LocalNotificationCloseReason.") + closeReasonName(reason);
}

// The match is exact and case-sensitive: "timedOut" gives timedOut, while "TimedOut" or an empty
// text gives unknown.
LocalNotificationCloseReason closeReasonFromName(const std::string& name)
{
    if (name == "userCanceled")
        return LocalNotificationCloseReason::userCanceled;
    if (name == "timedOut")
        return LocalNotificationCloseReason::timedOut;
    return LocalNotificationCloseReason::unknown;
}

// --- LocalNotification ----------------------------------------------------------------------

LocalNotification::LocalNotification(std::optional<QString> title, std::optional<QString> body)
    : identifier_(QUuid::createUuid().toString(QUuid::WithoutBraces)), title_(std::move(title)), body_(std::move(body))
{
    // The first toast may create the client here. The identifier is already set by the initialiser
    // list, so the listener can be matched as soon as it is registered.
    toastBridge().addListener(this);
}

LocalNotification::~LocalNotification()
{
    // Reads the slot instead of calling toastBridge(), which would create a new client just to
    // withdraw from it when none exists.
    if (ToastBridge* bridge = slot().get())
        bridge->removeListener(this);
}

// The three overrides test their callback first because calling an empty std::function throws.
// Show and action-click reports have no override here and end in the base class's empty methods.
void LocalNotification::onClose(LocalNotificationCloseReason reason)
{
    if (onCloseCallback)
        onCloseCallback(reason);
}

void LocalNotification::onClick()
{
    if (onClickCallback)
        onClickCallback();
}

void LocalNotification::onError(const channel::PlatformError& error)
{
    if (onErrorCallback)
        onErrorCallback(error);
}

// A toast with title "Hi" and no body gives title "Hi", subtitle "", silent true and an empty
// actions list, with no "body" key at all.
ValueMap LocalNotification::toJson() const
{
    ValueMap m;
    m["identifier"] = utf8(identifier_);
    if (title_)
        m["title"] = utf8(*title_);
    m["subtitle"] = utf8(subtitle_.value_or(QString()));
    if (body_)
        m["body"] = utf8(*body_);
    m["silent"] = silent_;
    ValueList actions;
    for (const LocalNotificationAction& a : actions_)
        actions.push_back(ValueMap{{"type", utf8(a.type)}, {"text", utf8(a.text)}});
    m["actions"] = std::move(actions);
    return m;
}

QCoro::Task<void> LocalNotification::show()
{
    return toastBridge().notify(*this);
}

QCoro::Task<void> LocalNotification::destroy()
{
    // Set before the close is sent, so a notify() that starts while the close is still under way
    // already sees the toast as released.
    released_ = true;
    return toastBridge().destroy(*this);
}

// --- ToastBridge ----------------------------------------------------------------------------

ToastBridge::ToastBridge(NalvoMessengerRef messenger)
    : channel_(std::make_shared<channel::MethodChannel>(messenger, kToastBridgeChannel))
{
    channel_->setMethodCallHandler(
        [this](const channel::MethodCall& call, std::unique_ptr<channel::MethodResult> result) {
            // The result object dies when this lambda returns, so the handler has to answer before
            // returning and must not keep the reference.
            _methodCallHandler(call, *result);
        });
}

ToastBridge::~ToastBridge()
{
    *alive_ = false;
    // The handler captures a bare this, so it has to come off the channel before the object is
    // gone.
    channel_->setMethodCallHandler({});
}

ToastBridge& ToastBridge::instance()
{
    auto& bridge = slot();
    if (!bridge)
        bridge = std::make_unique<ToastBridge>(appMessenger());
    return *bridge;
}

void ToastBridge::resetForTests(NalvoMessengerRef messenger)
{
    // The old client goes first, so its destructor clears its own handler before the new one
    // registers. Listeners are not carried over: toasts made earlier are unknown to the new
    // client.
    slot().reset();
    slot() = std::make_unique<ToastBridge>(messenger);
}

ToastBridge& toastBridge()
{
    return ToastBridge::instance();
}

QCoro::Task<void> ToastBridge::setup()
{
    // Cleared before sending, so a repeated set-up that fails leaves notify() refusing to send,
    // even if an earlier one succeeded.
    setUp_ = false;
    // A copy of the shared flag lives in the coroutine frame and can still be read after the
    // client is destroyed during the await.
    std::shared_ptr<bool> alive = alive_;
    ValueMap args{
        {"appName", Value(kToastAppName)},
        {"appUserModelId", Value(NALVO_APP_USER_MODEL_ID)},
        {"shortcutPolicy", Value("requireCreate")},
    };
    Value arguments(std::move(args));
    const Value answer = co_await channel_->invokeMethod("setup", std::move(arguments));
    if (!*alive)
        co_return;
    if (answer != Value(true))
        throw channel::PlatformError("notification_setup_failed");
    setUp_ = true;
    appName_ = QString::fromUtf8(kToastAppName);
}

QCoro::Task<void> ToastBridge::notify(LocalNotification& notification)
{
    if (!setUp_)
        throw std::runtime_error("Not initialized, please call `toastBridge.setup` first to initialize");
    // Its close went out already: showing it now would leave a toast nobody can close.
    if (notification.released())
        co_return;
    // Entered before sending, because a report arriving ahead of the answer would otherwise be
    // dropped as unknown. The entry stays after a failed send, until destroy() or the toast's
    // deletion removes it.
    shown_[notification.identifier()] = &notification;
    ValueMap args = notification.toJson();
    args["appName"] = utf8(appName_.value_or(QString()));
    Value arguments(std::move(args));
    const Value answer = co_await channel_->invokeMethod("notify", std::move(arguments));
    if (answer != Value(true))
        throw channel::PlatformError("notification_display_failed");
}

// Leaves shown_ and listeners_ alone, so a close report that follows still reaches the toast.
QCoro::Task<void> ToastBridge::close(LocalNotification& notification)
{
    Value args(notification.toJson());
    co_await channel_->invokeMethod("close", std::move(args));
}

QCoro::Task<void> ToastBridge::destroy(LocalNotification& notification)
{
    // Only the identifier is used once the close is under way: the owner may delete the toast
    // meanwhile.
    const QString id = notification.identifier();
    LocalNotification* const listener = &notification;
    std::shared_ptr<bool> alive = alive_;
    std::exception_ptr failure;
    try {
        Value args(notification.toJson());
        co_await channel_->invokeMethod("close", std::move(args));
    } catch (...) {
        // Held back so that the clean-up below runs for a failed close too.
        failure = std::current_exception();
    }
    if (*alive) {
        // Removed only while it is still this toast (a deleted toast withdrew itself already).
        auto it = shown_.find(id);
        if (it != shown_.end() && it->second == listener)
            shown_.erase(it);
        auto l = std::find(listeners_.begin(), listeners_.end(), static_cast<LocalNotificationListener*>(listener));
        // A new toast may occupy the address of a deleted one, so the pointer alone is not proof.
        // Reading the identifier is possible because a listed toast has not been deleted.
        if (l != listeners_.end() && (*l)->identifier() == id)
            listeners_.erase(l);
    }
    if (failure)
        std::rethrow_exception(failure);
}

// Null and repeated registrations are ignored, so one report calls a toast once.
void ToastBridge::addListener(LocalNotificationListener* listener)
{
    if (listener && std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end())
        listeners_.push_back(listener);
}

void ToastBridge::removeListener(LocalNotificationListener* listener)
{
    listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
    // Entries of shown_ go as well; otherwise a deleted toast's identifier would still count as
    // shown and keep a dangling pointer.
    for (auto it = shown_.begin(); it != shown_.end();) {
        if (it->second == listener)
            it = shown_.erase(it);
        else
            ++it;
    }
}

void ToastBridge::_methodCallHandler(const channel::MethodCall& call, channel::MethodResult& result)
{
    const Value& idValue = call.arguments["notificationId"];
    if (idValue.type() != Value::Type::String) {
        result.error("invalid_arguments", "notificationId is not text");
        return;
    }
    const QString id = QString::fromStdString(idValue.toString());
    const std::string& m = call.method;
    const bool known = m == "onLocalNotificationShow" || m == "onLocalNotificationClose"
        || m == "onLocalNotificationClick" || m == "onLocalNotificationClickAction" || m == "onLocalNotificationError";
    // Checked before the method name: a report for a forgotten toast is acknowledged and dropped,
    // even if its method is unknown. The same unknown method for a shown toast is answered as not
    // implemented.
    if (shown_.find(id) == shown_.end()) {
        result.success();
        return;
    }
    if (!known) {
        result.notImplemented();
        return;
    }
    int actionIndex = 0;
    if (m == "onLocalNotificationClickAction") {
        const Value& v = call.arguments["actionIndex"];
        // Checked while an error can still be answered; a bad index reaches no listener.
        if (v.type() != Value::Type::Int32 && v.type() != Value::Type::Int64) {
            result.error("invalid_arguments", "actionIndex is not an integer");
            return;
        }
        actionIndex = static_cast<int>(v.toInt());
    }
    // Answered first: a callback may destroy the toast, or this client with it.
    result.success();
    const std::shared_ptr<bool> alive = alive_;
    // Callbacks may add or remove listeners, which would invalidate iterators into listeners_, so
    // the loop walks a copy and checks each entry against the live list.
    const std::vector<LocalNotificationListener*> copy = listeners_;
    for (LocalNotificationListener* l : copy) {
        // Skipped once an earlier callback removed (or deleted) it.
        if (!*alive)
            return;
        if (std::find(listeners_.begin(), listeners_.end(), l) == listeners_.end() || l->identifier() != id)
            continue;
        if (m == "onLocalNotificationClose") {
            l->onClose(closeReasonFromName(call.arguments["closeReason"].toString()));
        } else if (m == "onLocalNotificationClick") {
            l->onClick();
        } else if (m == "onLocalNotificationClickAction") {
            l->onClickAction(actionIndex);
        } else if (m == "onLocalNotificationError") {
            const Value& code = call.arguments["code"];
            // A missing or non-text code still yields an error with a usable code; errorCode is
            // passed along unconverted.
            const std::string c =
                code.type() == Value::Type::String ? code.toString() : std::string("notification_delivery_failed");
            l->onError(channel::PlatformError(c, {}, call.arguments["errorCode"]));
        } else {
            // Only the show report is left here, since unknown methods were answered above.
            l->onShow();
        }
    }
}

} // namespace nalvo
