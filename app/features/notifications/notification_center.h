#pragma once

// Turns new chat messages into alerts while a user is signed in: a banner in the title bar
// (gone after 5 s), a desktop toast, the chime (at most once every 1.2 s) and, while the
// window is in the background, a flash of its taskbar button. Two inputs feed it: the live
// messages of the realtime link, and the lists of the conversation list's silent reloads,
// which catch up with what arrived while the link was down. Every decision of the live path
// goes to the notification log.

#include "core/channels/toast_bridge.h"
#include "data/models/conversation.h"
#include "data/models/message.h"
#include "features/conversations/conversations_controller.h"
#include "libs/async/time_source.h"
#include "libs/reactive/providers.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace nalvo {

class DesktopNotificationService;
struct NotificationCenterTestAccess;

// One banner. Compared by identity: hold it as AppNotificationPtr.
struct AppNotification {
    QString id; // "n<counter>_<microseconds since the epoch>"
    QString conversationId; // may be empty
    QString targetId; // the peer's user id, or the group id
    bool isGroup = false;
    std::optional<QString> title;
    QString body;
    std::optional<QString> avatar;
};
using AppNotificationPtr = std::shared_ptr<const AppNotification>;
using AppNotificationList = std::vector<AppNotificationPtr>;

// Who is signed in, as far as the centre cares: a change of either rebuilds it.
struct NotificationSession {
    bool loggedIn = false;
    std::optional<QString> userId;
    bool operator==(const NotificationSession&) const = default;
};
// The sign-in state narrowed to the session above.
extern const Provider<NotificationSession> notificationSessionProvider;

// Where the log lines go: the notification log by default; tests collect them.
using NotificationRecorder = std::function<void(const QString& event)>;
extern const Provider<NotificationRecorder> notificationRecorderProvider;

class NotificationCenter final : public Notifier<AppNotificationList> {
public:
    static constexpr std::chrono::milliseconds kBannerLifetime{5000};
    static constexpr qint64 kChimeGapUs = 1'200'000;
    static constexpr std::size_t kMaxBanners = 5;
    static constexpr std::size_t kMaxLiveToasts = 50;
    static constexpr std::size_t kMaxSeenIds = 512;
    // How long an alert for a group the list does not hold yet waits for the list's reload.
    static constexpr std::chrono::milliseconds kNameWait{3000};
    // What a toast shows of the banner's title and body: one line each, direction controls as
    // marks, the body no longer than a few lines of a toast (a message may be a megabyte).
    static constexpr qsizetype kToastTitleChars = 64;
    static constexpr qsizetype kToastBodyChars = 120;
    static QString toastTitle(const QString& title);
    static QString toastBody(const QString& body);

    // The centre of a build, with its listeners in place (none while signed out).
    static std::shared_ptr<NotificationCenter> create(Ref ref);
    explicit NotificationCenter(Ref ref);
    ~NotificationCenter() override;

    // The user clicked a banner or a toast: brings the window forward and opens the chat.
    QCoro::Task<> open(AppNotificationPtr notification);
    void dismiss(const QString& id);
    void clearAll();

    // "g:" or "p:" followed by the target id.
    static QString _key(bool isGroup, const QString& targetId);
    static QString _previewOf(const Message& message);
    static std::optional<QString> _senderName(const Message& message);
    static std::optional<QString> _senderAvatar(const Message& message);

private:
    friend struct NotificationCenterTestAccess;
    using ToastPtr = std::shared_ptr<LocalNotification>;

    void start();
    void dispose() override;

    void _onIncoming(const Json& event);
    void _onCatchUp(const ConversationList& list);
    void _primeCatchUp(const ConversationList& list);
    void _pushBanner(AppNotificationPtr notification);
    // Returns the toast it shows.
    ToastPtr _showNative(AppNotificationPtr notification);
    // A recalled message's banner and toast are taken back: what was recalled is not left to
    // read on the desktop.
    void withdraw(const QString& messageId);
    static QCoro::Task<> showToast(std::weak_ptr<NotificationCenter> self, ToastPtr toast,
                                   DesktopNotificationService* service, NotificationRecorder record);
    void _releaseNative(const ToastPtr& toast);
    void releaseAllToasts();
    void _playSound();
    // The chime (when due) and the flash (when in the background) after a banner.
    void ringAndFlash(bool soundOn, bool focused);
    // The banner and the toast of a message, remembered so that its recall takes them back.
    void alert(AppNotificationPtr notification, const QString& messageId);
    // Shows the alert of a group message once the list holds its group (its name and avatar
    // then), or after kNameWait as it is; nothing when the message is recalled meanwhile.
    QCoro::Task<> alertOnceListed(AppNotificationPtr notification, QString messageId, bool soundOn);

    AppNotificationPtr makeNotification(QString conversationId, QString targetId, bool isGroup,
                                        std::optional<QString> title, QString body, std::optional<QString> avatar);
    bool signedIn() const;
    ConversationList currentList() const;
    void record(const QString& event) const;
    TimeSource& time() const;

    Ref ref_;
    NotificationRecorder recorder_;
    std::vector<ToastPtr> liveToasts_; // oldest first
    // The alerts of live messages, newest last, as many as there can be live toasts.
    struct Alerted {
        QString messageId;
        QString bannerId;
        std::weak_ptr<LocalNotification> toast;
    };
    std::deque<Alerted> alerted_;
    // The messages whose alert waits for its group's name.
    std::vector<QString> naming_;
    QSet<QString> seen_;
    std::deque<QString> seenOrder_; // oldest first
    QHash<QString, QDateTime> lastNotified_;
    QHash<QString, std::int64_t> baseline_;
    static QHash<QString, std::int64_t> unreadBaseline(const ConversationList& list);
    bool primed_ = false;
    std::map<QString, std::unique_ptr<Timer>> bannerTimers_;
    std::unique_ptr<QObject> streams_; // context of the live and catch-up connections
    std::optional<qint64> lastChimeUs_;
    quint64 counter_ = 0;
    bool ended_ = false;
};

// Alive while someone watches it (the root view does while signed in); built anew at every
// sign-in, sign-out and account switch.
extern const NotifierProvider<NotificationCenter> notificationCenterProvider;

} // namespace nalvo
