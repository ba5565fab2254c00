#include "features/notifications/notification_center.h"

#include "core/channels/desktop_notification_service.h"
#include "core/platform/notification_diagnostics.h"
#include "core/socket/socket_service.h"
#include "core/utils/json_readers.h"
#include "features/auth/auth_controller.h"
#include "features/chat/message_preview.h"
#include "features/conversations/conversation_preferences.h"
#include "features/conversations/conversations_controller.h"
#include "features/home/open_chat.h"
#include "providers.h"
#include "libs/async/completion.h"
#include "libs/async/detach.h"
#include "widgets/outside_text.h"

#include <QTimer>

#include <algorithm>
#include <tuple>

namespace nalvo {

namespace {

const QString kNoDetailBody = QStringLiteral("发来一条消息");

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

std::optional<QString> firstFilled(const Message& message, std::initializer_list<const char*> keys)
{
    if (!message.raw)
        return std::nullopt;
    for (const char* key : keys) {
        const Json* value = present(*message.raw, key);
        if (!value)
            continue;
        QString text = qTextOf(*value);
        if (!text.trimmed().isEmpty())
            return text;
    }
    return std::nullopt;
}

QString rawText(const Message& message, const char* key)
{
    return message.raw ? qTextOf(field(*message.raw, key)) : QString();
}

bool isGroupMessage(const Message& message)
{
    return rawText(message, "chatType") == QStringLiteral("group") || !rawText(message, "groupId").isEmpty();
}

// The callbacks a toast held until it was released. A release may run inside one of them, so
// they are destroyed on a later loop turn rather than while one still runs.
void buryCallbacks(LocalNotification& toast)
{
    auto grave = std::make_shared<std::tuple<std::function<void(LocalNotificationCloseReason)>, std::function<void()>,
                                             std::function<void(const channel::PlatformError&)>>>();
    std::swap(std::get<0>(*grave), toast.onCloseCallback);
    std::swap(std::get<1>(*grave), toast.onClickCallback);
    std::swap(std::get<2>(*grave), toast.onErrorCallback);
    QTimer::singleShot(0, [grave]() mutable { grave.reset(); });
}

QCoro::Task<> destroyQuietly(std::shared_ptr<LocalNotification> toast)
{
    try {
        co_await toast->destroy();
    } catch (...) {
        logCaught("notifications: destroying a toast");
    }
}

QCoro::Task<> flashTaskbar(std::shared_ptr<Taskbar> taskbar)
{
    // Caption and button until the window comes to the front, three flashes at the system's rate.
    constexpr TaskbarFlash kMessageFlash{.flags = TaskbarFlash::caption | TaskbarFlash::button
                                             | TaskbarFlash::untilStopped | TaskbarFlash::untilForeground,
                                         .count = 3,
                                         .timeoutMs = 0};
    try {
        if (taskbar)
            co_await taskbar->flash(kMessageFlash);
    } catch (...) {
        logCaught("notifications: flashing the taskbar");
    }
}

QCoro::Task<> chime(DesktopNotificationService* service)
{
    try {
        if (service)
            (void)co_await service->playSound();
    } catch (...) {
        logCaught("notifications: playing the chime");
    }
}

} // namespace

const Provider<NotificationSession> notificationSessionProvider{[](Ref ref) {
    return ref.watch(authControllerProvider, [](const AuthState& s) {
        NotificationSession session;
        session.loggedIn = s.loggedIn;
        if (s.user)
            session.userId = s.user->id;
        return session;
    });
}};

const Provider<NotificationRecorder> notificationRecorderProvider{
    [](Ref) { return NotificationRecorder([](const QString& event) { NotificationDiagnostics::record(event); }); }};

const NotifierProvider<NotificationCenter> notificationCenterProvider{[](Ref ref) {
    (void)ref.watch(notificationSessionProvider);
    return NotificationCenter::create(std::move(ref));
}};

std::shared_ptr<NotificationCenter> NotificationCenter::create(Ref ref)
{
    auto centre = std::make_shared<NotificationCenter>(std::move(ref));
    centre->start();
    return centre;
}

NotificationCenter::NotificationCenter(Ref ref)
    : Notifier<AppNotificationList>(AppNotificationList{}), ref_(std::move(ref))
{
    recorder_ = ref_.read(notificationRecorderProvider);
}

NotificationCenter::~NotificationCenter()
{
    if (!ended_)
        dispose();
}

void NotificationCenter::start()
{
    // Signed out: the centre stays inert until the sign-in rebuilds it.
    if (!signedIn())
        return;
    std::weak_ptr<NotificationCenter> weak = std::static_pointer_cast<NotificationCenter>(shared_from_this());

    ref_.listen(
        appSettingsProvider, [](const AppSettings& s) { return std::make_pair(s.notify(), s.notifyDetail()); },
        [weak](const std::pair<bool, bool>*, const std::pair<bool, bool>& now) {
            auto self = weak.lock();
            if (!self || self->ended_ || now == std::make_pair(true, true))
                return;
            self->clearAll();
            self->releaseAllToasts();
        });

    streams_ = std::make_unique<QObject>();
    auto socket = ref_.read(socketServiceProvider);
    QObject::connect(socket.get(), &SocketService::messages, streams_.get(), [weak](const Json& event) {
        auto self = weak.lock();
        if (!self || self->ended_)
            return;
        try {
            self->_onIncoming(event);
        } catch (...) {
            // A message that cannot be read gives no alert; later ones are handled as usual.
        }
    });

    ref_.listen(
        conversationsProvider,
        [weak](const AsyncValue<ConversationList>*, const AsyncValue<ConversationList>& now) {
            auto self = weak.lock();
            if (!self || self->ended_ || self->primed_ || !now.hasValue())
                return;
            self->_primeCatchUp(*now.valuePtr());
        },
        ListenOptions{.fireImmediately = true});

    auto list = ref_.notifier(conversationsProvider);
    QObject::connect(list->catchUpStream(), &ConversationListStream::lists, streams_.get(),
                     [weak](const ConversationList& lists) {
                         auto self = weak.lock();
                         if (!self || self->ended_)
                             return;
                         try {
                             self->_onCatchUp(lists);
                         } catch (...) {
                             logCaught("notifications: a catch-up of the lists");
                         }
                     });
}

void NotificationCenter::dispose()
{
    if (ended_)
        return;
    releaseAllToasts();
    streams_.reset();
    bannerTimers_.clear();
    ended_ = true;
}

bool NotificationCenter::signedIn() const
{
    return !ended_ && ref_.mounted() && ref_.read(notificationSessionProvider).loggedIn;
}

ConversationList NotificationCenter::currentList() const
{
    const auto value = ref_.read(conversationsProvider);
    return value.hasValue() ? *value.valuePtr() : ConversationList{};
}

void NotificationCenter::record(const QString& event) const
{
    if (recorder_)
        recorder_(event);
}

TimeSource& NotificationCenter::time() const
{
    return ref_.read(serviceSettingsProvider).clock();
}

QString NotificationCenter::_key(bool isGroup, const QString& targetId)
{
    return (isGroup ? QStringLiteral("g:") : QStringLiteral("p:")) + targetId;
}

QString NotificationCenter::_previewOf(const Message& message)
{
    switch (message.type) {
    case MessageType::location:
        return QStringLiteral("[位置]");
    case MessageType::card:
        return QStringLiteral("[名片]");
    case MessageType::text:
    case MessageType::system:
    case MessageType::unknown: {
        const QString text = message.content.trimmed();
        return text.isEmpty() ? QStringLiteral("[消息]") : text;
    }
    default:
        return previewOf(message); // the media placeholders of the list
    }
}

std::optional<QString> NotificationCenter::_senderName(const Message& message)
{
    return firstFilled(message, {"senderName", "senderNickname", "fromName", "nickname", "senderRemark"});
}

std::optional<QString> NotificationCenter::_senderAvatar(const Message& message)
{
    return firstFilled(message, {"senderAvatar", "fromAvatar", "avatar"});
}

AppNotificationPtr NotificationCenter::makeNotification(QString conversationId, QString targetId, bool isGroup,
                                                        std::optional<QString> title, QString body,
                                                        std::optional<QString> avatar)
{
    auto n = std::make_shared<AppNotification>();
    n->id = QStringLiteral("n%1_%2").arg(counter_).arg(time().nowUs());
    ++counter_;
    n->conversationId = std::move(conversationId);
    n->targetId = std::move(targetId);
    n->isGroup = isGroup;
    n->title = std::move(title);
    n->body = std::move(body);
    n->avatar = std::move(avatar);
    return n;
}

void NotificationCenter::_onIncoming(const Json& event)
{
    if (!event.is_object() || !signedIn())
        return;
    const AppSettings settings = ref_.read(appSettingsProvider);
    if (!settings.notify()) {
        record(QStringLiteral("incoming_skip_disabled"));
        return;
    }
    const NotificationSession session = ref_.read(notificationSessionProvider);
    const Message message = Message::fromJson(event, session.userId);
    if (message.isMine) {
        record(QStringLiteral("incoming_skip_own"));
        return;
    }
    if (message.isRevoked) {
        record(QStringLiteral("incoming_skip_revoked"));
        withdraw(message.id);
        return;
    }
    if (!message.id.isEmpty()) {
        if (seen_.contains(message.id)) {
            record(QStringLiteral("incoming_skip_duplicate"));
            return;
        }
        seen_.insert(message.id);
        seenOrder_.push_back(message.id);
        if (seenOrder_.size() > kMaxSeenIds) {
            seen_.remove(seenOrder_.front());
            seenOrder_.pop_front();
        }
    }

    const bool isGroup = isGroupMessage(message);
    const QString messageTarget = isGroup ? message.receiverId.value_or(QString()) : message.senderId;
    ConversationPtr conversation;
    for (const auto& c : currentList()) {
        if (c && c->isGroup == isGroup && c->targetId == messageTarget) {
            conversation = c;
            break;
        }
    }
    const QString targetId = conversation ? conversation->targetId : messageTarget;

    // Remembered before the mute and viewing checks, so that the next silent reload does not
    // alert again for a message already seen here.
    const QString key = _key(isGroup, targetId);
    const QDateTime when = message.createdAt.value_or(QDateTime::fromMSecsSinceEpoch(time().nowMs()));
    auto stored = lastNotified_.find(key);
    if (stored == lastNotified_.end() || when > stored.value())
        lastNotified_.insert(key, when);

    QString conversationId;
    if (conversation)
        conversationId = conversation->id;
    else if (const QString a = rawText(message, "conversationId"); !a.isEmpty())
        conversationId = a;
    else if (const QString b = rawText(message, "conversation_id"); !b.isEmpty())
        conversationId = b;
    else if (isGroup)
        conversationId = message.receiverId.value_or(QString());

    bool muted = conversation && conversation->isMuted;
    if (!muted && !conversationId.isEmpty()) {
        ConversationPreferences prefs(*ref_.read(sharedPreferencesProvider), session.userId.value_or(QString()));
        muted = prefs.flag(QString::fromLatin1(ConversationPreferences::kMuted), conversationId).value_or(false);
    }
    if (muted) {
        record(QStringLiteral("incoming_skip_muted"));
        return;
    }

    // The chat on screen is named by its key, not its id: a chat opened from the contacts is a
    // local entry ("private_" + id) while the list holds the server's id for the same chat.
    const bool focused = ref_.read(windowFocusedProvider);
    const bool chatTab = ref_.read(railTabProvider) == RailTab::messages;
    const auto visible = visibleChatOf(focused, ref_.read(railTabProvider), ref_.read(selectedConversationProvider));
    if (visible && *visible == ChatKey{isGroup, targetId}) {
        record(QStringLiteral("incoming_skip_viewing"));
        return;
    }
    record(QStringLiteral("incoming_notify focused=") + boolText(focused) + QStringLiteral(" chat_tab=")
           + boolText(chatTab));

    const std::optional<QString> sender = _senderName(message);
    std::optional<QString> title;
    if (conversation && conversation->title)
        title = conversation->title;
    else if (isGroup)
        title = QStringLiteral("群聊");
    else if (sender)
        title = sender;
    else
        title = QStringLiteral("新消息");
    std::optional<QString> avatar =
        conversation && conversation->avatar ? conversation->avatar : _senderAvatar(message);
    QString body = kNoDetailBody;
    if (settings.notifyDetail()) {
        body = _previewOf(message);
        if (isGroup && sender)
            body = *sender + QStringLiteral("：") + body;
    }

    auto n = makeNotification(conversationId, targetId, isGroup, std::move(title), std::move(body), std::move(avatar));
    if (isGroup && !conversation) {
        // A group the list does not hold yet (one the user was just added to) has no name
        // here: the alert waits, briefly, for the list's reload that this message starts.
        detach(alertOnceListed(std::move(n), message.id, settings.notifySound()), "notifications: naming a new group");
        return;
    }
    alert(n, message.id);
    ringAndFlash(settings.notifySound(), focused);
}

QCoro::Task<> NotificationCenter::alertOnceListed(AppNotificationPtr notification, QString messageId, bool soundOn)
{
    std::weak_ptr<NotificationCenter> weak = std::static_pointer_cast<NotificationCenter>(shared_from_this());
    Completion<bool> listed;
    auto waited = time().singleShot(kNameWait, [listed] { listed.complete(false); });
    auto reload = [](std::shared_ptr<ConversationsController> list, Completion<bool> done) -> QCoro::Task<> {
        co_await list->silentRefresh();
        done.complete(true);
    };
    detach(reload(ref_.notifier(conversationsProvider), listed), "notifications: reloading the list for a name");
    if (!messageId.isEmpty())
        naming_.push_back(messageId);
    co_await listed.wait();
    auto self = weak.lock();
    if (!self)
        co_return;
    // A recall that came meanwhile took the message back: nothing is shown of it.
    const auto waiting = std::find(self->naming_.begin(), self->naming_.end(), messageId);
    const bool recalled = !messageId.isEmpty() && waiting == self->naming_.end();
    if (waiting != self->naming_.end())
        self->naming_.erase(waiting);
    if (recalled || !self->signedIn())
        co_return;
    AppNotification named = *notification;
    for (const auto& c : self->currentList()) {
        if (c && c->isGroup && c->targetId == named.targetId) {
            if (c->title && !c->title->trimmed().isEmpty())
                named.title = c->title;
            if (c->avatar)
                named.avatar = c->avatar;
            if (!c->id.isEmpty())
                named.conversationId = c->id;
            break;
        }
    }
    self->alert(std::make_shared<const AppNotification>(std::move(named)), messageId);
    self->ringAndFlash(soundOn, self->ref_.read(windowFocusedProvider));
}

void NotificationCenter::alert(AppNotificationPtr notification, const QString& messageId)
{
    _pushBanner(notification);
    ToastPtr toast = _showNative(notification);
    if (!messageId.isEmpty()) {
        alerted_.push_back(Alerted{messageId, notification->id, toast});
        if (alerted_.size() > kMaxLiveToasts)
            alerted_.pop_front();
    }
}

void NotificationCenter::withdraw(const QString& messageId)
{
    if (messageId.isEmpty())
        return;
    std::erase(naming_, messageId);
    for (auto it = alerted_.begin(); it != alerted_.end();) {
        if (it->messageId != messageId) {
            ++it;
            continue;
        }
        const Alerted gone = std::move(*it);
        it = alerted_.erase(it);
        dismiss(gone.bannerId);
        if (ToastPtr toast = gone.toast.lock();
            toast && std::find(liveToasts_.begin(), liveToasts_.end(), toast) != liveToasts_.end())
            _releaseNative(toast); // closed on the desktop too
    }
}

QString NotificationCenter::toastTitle(const QString& title)
{
    return outsideText(title, Lines::one, kToastTitleChars);
}

QString NotificationCenter::toastBody(const QString& body)
{
    return outsideText(body, Lines::one, kToastBodyChars);
}

void NotificationCenter::ringAndFlash(bool soundOn, bool focused)
{
    if (soundOn) {
        const qint64 now = time().nowUs();
        if (!lastChimeUs_ || now - *lastChimeUs_ >= kChimeGapUs) {
            lastChimeUs_ = now;
            _playSound();
        }
    }
    if (!focused)
        detach(flashTaskbar(ref_.read(taskbarProvider)), "notifications: flashing the taskbar");
}

void NotificationCenter::_playSound()
{
    detach(chime(ref_.read(desktopNotificationServiceProvider)), "notifications: playing the chime");
}

// The baseline holds only the chats with unread messages (a missing one counts 0): a long
// list is mostly read, and a key made for each of its entries would hold the window.
QHash<QString, std::int64_t> NotificationCenter::unreadBaseline(const ConversationList& list)
{
    QHash<QString, std::int64_t> out;
    for (const auto& c : list) {
        if (c && c->unreadCount > 0)
            out.insert(_key(c->isGroup, c->targetId), c->unreadCount);
    }
    return out;
}

void NotificationCenter::_primeCatchUp(const ConversationList& list)
{
    baseline_ = unreadBaseline(list);
    primed_ = true;
    record(QStringLiteral("catchup_baseline"));
}

void NotificationCenter::_onCatchUp(const ConversationList& list)
{
    if (!signedIn())
        return;
    const AppSettings settings = ref_.read(appSettingsProvider);
    if (!primed_) {
        _primeCatchUp(list);
        return;
    }
    const bool focused = ref_.read(windowFocusedProvider);
    const auto visible = visibleChatOf(focused, ref_.read(railTabProvider), ref_.read(selectedConversationProvider));
    for (const auto& c : list) {
        if (!c || c->unreadCount <= 0)
            continue;
        const QString key = _key(c->isGroup, c->targetId);
        if (!settings.notify() || c->unreadCount <= baseline_.value(key, 0) || c->isMuted)
            continue;
        const auto last = lastNotified_.find(key);
        if (c->updatedAt && last != lastNotified_.end() && !(last.value() < *c->updatedAt))
            continue;
        if (visible && *visible == ChatKey{c->isGroup, c->targetId})
            continue;
        QString body = kNoDetailBody;
        if (settings.notifyDetail() && c->lastMessage && !c->lastMessage->trimmed().isEmpty())
            body = c->lastMessage->trimmed();
        QString title = c->title ? c->title->trimmed() : QString();
        if (title.isEmpty())
            title = c->isGroup ? QStringLiteral("群聊") : QStringLiteral("新消息");
        auto n = makeNotification(c->id, c->targetId, c->isGroup, title, body, c->avatar);
        _pushBanner(n);
        _showNative(n);
        ringAndFlash(settings.notifySound(), focused);
        if (c->updatedAt)
            lastNotified_.insert(key, *c->updatedAt);
    }
    baseline_ = unreadBaseline(list);
}

void NotificationCenter::_pushBanner(AppNotificationPtr notification)
{
    AppNotificationList next = state();
    next.push_back(notification);
    if (next.size() > kMaxBanners) {
        const auto drop = next.size() - kMaxBanners;
        for (std::size_t i = 0; i < drop; ++i)
            bannerTimers_.erase(next[i]->id);
        next.erase(next.begin(), next.begin() + static_cast<std::ptrdiff_t>(drop));
    }
    setState(std::move(next));
    std::weak_ptr<NotificationCenter> weak = std::static_pointer_cast<NotificationCenter>(shared_from_this());
    const QString id = notification->id;
    bannerTimers_[id] = time().singleShot(kBannerLifetime, [weak, id] {
        if (auto self = weak.lock(); self && !self->ended_)
            self->dismiss(id);
    });
}

void NotificationCenter::dismiss(const QString& id)
{
    if (auto it = bannerTimers_.find(id); it != bannerTimers_.end()) {
        // The timer may be the caller: cancel it, then let it go after this turn.
        std::shared_ptr<Timer> timer(std::move(it->second));
        timer->cancel();
        bannerTimers_.erase(it);
        QTimer::singleShot(0, [timer]() mutable { timer.reset(); });
    }
    AppNotificationList next;
    for (const auto& n : state())
        if (n->id != id)
            next.push_back(n);
    setState(std::move(next));
}

void NotificationCenter::clearAll()
{
    for (auto& [id, timer] : bannerTimers_)
        timer->cancel();
    bannerTimers_.clear();
    setState(AppNotificationList{});
}

NotificationCenter::ToastPtr NotificationCenter::_showNative(AppNotificationPtr notification)
{
    // The banner shows its texts on one elided line; the notification server gets them made
    // inert and cut the same way, whatever it does with them.
    std::optional<QString> title;
    if (notification->title)
        title = toastTitle(*notification->title);
    auto toast = std::make_shared<LocalNotification>(title, toastBody(notification->body));
    if (liveToasts_.size() >= kMaxLiveToasts)
        _releaseNative(liveToasts_.front());
    liveToasts_.push_back(toast);

    std::weak_ptr<NotificationCenter> weak = std::static_pointer_cast<NotificationCenter>(shared_from_this());
    std::weak_ptr<LocalNotification> weakToast = toast;
    const NotificationRecorder recorder = recorder_;
    toast->onClickCallback = [weak, weakToast, notification] {
        auto self = weak.lock();
        auto t = weakToast.lock();
        if (self && !self->ended_)
            detach(self->open(notification), "notifications: opening a clicked toast");
        if (self && t)
            self->_releaseNative(t);
    };
    toast->onCloseCallback = [weak, weakToast, recorder](LocalNotificationCloseReason reason) {
        if (recorder)
            recorder(QStringLiteral("toast_dismissed reason=") + closeReasonName(reason));
        // A toast that timed out stays in the system's list, where it can still be clicked.
        if (reason == LocalNotificationCloseReason::timedOut)
            return;
        auto self = weak.lock();
        if (auto t = weakToast.lock(); self && t)
            self->_releaseNative(t);
    };
    toast->onErrorCallback = [weak, weakToast, recorder](const channel::PlatformError& error) {
        if (recorder)
            recorder(QStringLiteral("toast_async_failed code=") + QString::fromStdString(error.code));
        auto self = weak.lock();
        if (auto t = weakToast.lock(); self && t)
            self->_releaseNative(t);
    };
    detach(showToast(weak, toast, ref_.read(desktopNotificationServiceProvider), recorder),
           "notifications: showing a toast");
    return toast;
}

QCoro::Task<> NotificationCenter::showToast(std::weak_ptr<NotificationCenter> self, ToastPtr toast,
                                            DesktopNotificationService* service, NotificationRecorder record)
{
    std::exception_ptr failure;
    try {
        if (!service)
            throw std::runtime_error("no desktop notification service");
        co_await service->show(*toast);
    } catch (...) {
        failure = std::current_exception();
    }
    auto centre = self.lock();
    if (failure) {
        if (record)
            record(QStringLiteral("message_toast_failed type=") + DesktopNotificationService::typeName(failure));
        if (centre)
            centre->_releaseNative(toast);
        else
            co_await destroyQuietly(toast);
        co_return;
    }
    // Shown after the centre ended: nobody is left to release it.
    if (!centre || centre->ended_) {
        if (centre)
            centre->_releaseNative(toast);
        else {
            buryCallbacks(*toast);
            co_await destroyQuietly(toast);
        }
    }
}

void NotificationCenter::_releaseNative(const ToastPtr& toast)
{
    if (!toast)
        return;
    ToastPtr keep = toast; // the argument may be the entry erased below
    liveToasts_.erase(std::remove(liveToasts_.begin(), liveToasts_.end(), keep), liveToasts_.end());
    buryCallbacks(*keep);
    detach(destroyQuietly(keep), "notifications: destroying a toast");
}

void NotificationCenter::releaseAllToasts()
{
    const auto toasts = std::move(liveToasts_);
    liveToasts_.clear();
    for (const auto& t : toasts)
        _releaseNative(t);
}

QCoro::Task<> NotificationCenter::open(AppNotificationPtr notification)
{
    if (ended_ || !signedIn() || !notification)
        co_return;
    std::weak_ptr<NotificationCenter> weak = std::static_pointer_cast<NotificationCenter>(shared_from_this());
    dismiss(notification->id);

    auto windows = ref_.read(windowManagerProvider);
    auto taskbar = ref_.read(taskbarProvider);
    try {
        if (windows) {
            co_await windows->show();
            co_await windows->focus();
        }
    } catch (...) {
        logCaught("notifications: bringing the window forward");
    }
    try {
        if (taskbar)
            co_await taskbar->stopFlash();
    } catch (...) {
        logCaught("notifications: stopping the taskbar flash");
    }

    auto self = weak.lock();
    if (!self || self->ended_ || !self->signedIn())
        co_return;
    openChat(
        self->ref_.container(), ChatKey{notification->isGroup, notification->targetId},
        ChatEntryHint{.id = notification->conversationId, .title = notification->title, .avatar = notification->avatar},
        OpenChatOptions{.readMark = ReadMark::selected});
}

} // namespace nalvo
