// The main window while the notification centre shows a banner: a group message arrives
// through the realtime stream while the window is in the background, and the title bar's
// notice shows it.

#include "scene_registry.h"

#include "../unit/chat/fake_chat_backend.h"

#include "core/channels/desktop_notification_service.h"
#include "core/channels/fake_platform_clients.h"
#include "features/auth/auth_controller.h"
#include "features/conversations/conversations_controller.h"
#include "features/home/home_shell.h"
#include "features/notifications/notification_center.h"
#include "providers.h"

#include <QCoreApplication>
#include <QElapsedTimer>

namespace nalvo::screens {

namespace {

Json listEntry(const std::string& id, bool isGroup, const std::string& name, std::int64_t minutesAgo,
               std::int64_t unread, const std::string& last)
{
    // Times count back from a fixed moment, so they are the same on every run: 5 minutes ago gives
    // 1'765'000'000'000 - 300'000 = 1'764'999'700'000 ms.
    const std::int64_t ms = 1'765'000'000'000 - minutesAgo * 60'000;
    Json j{{"id", id},
           {"chatType", isGroup ? "group" : "private"},
           {"target", {{"id", id}, {"nickname", name}, {"name", name}}},
           {"unreadCount", unread},
           {"readThrough", 0},
           {"lastMessage", last},
           {"lastMessageTime", QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs).toStdString()}};
    return j;
}

// What the scene's providers are built over; kept for the rest of the run.
struct NoticeWorld {
    // The message and friend APIs are built on this backend's client.
    std::shared_ptr<chattest::BackendFacade> facade;
    std::shared_ptr<SocketService> socket;
    // The container is given a bare pointer to this service, so this shared pointer is what keeps
    // it alive.
    std::shared_ptr<DesktopNotificationService> service;
};

} // namespace

NALVO_SCENE("home_notice_banner", 1180, 760)
{
    // Allocated once and never deleted, so the kept objects last until the process ends and
    // outlive the providers that use them.
    static auto* kept = new std::vector<NoticeWorld>;
    NoticeWorld w;
    w.facade = std::make_shared<chattest::BackendFacade>(ctx.time());
    auto& b = *w.facade->backend;
    // With no delay the conversation list can arrive well within the waiting loop below.
    b.delay = std::chrono::milliseconds(0);
    b.conversations = {listEntry("g1", true, "周末徒步群", 1, 4, "老王：[图片]"),
                       listEntry("u2", false, "Alice 🌸", 5, 0, "晚上一起吃饭吗？"),
                       listEntry("u3", false, "王小明", 60, 0, "好的")};
    // The socket serves as a source of signals: the group message is emitted on it by hand further
    // down.
    w.socket = std::make_shared<SocketService>(ctx.time(), RealtimeEndpoint{"127.0.0.1", 9, ""});
    w.socket->setNetworkWatch(nullptr);
    w.socket->setLogSink([](const QString&) {});
    // The native operations do nothing, so no system notification or sound is produced, and
    // playSound reports success.
    w.service = std::make_shared<DesktopNotificationService>(DesktopNotificationService::Operations{
        .setupNative = []() -> QCoro::Task<void> { co_return; },
        .showNative = [](LocalNotification&) -> QCoro::Task<void> { co_return; },
        .playSound = []() -> QCoro::Task<bool> { co_return true; },
        .record = [](const QString&) {},
    });
    ctx.addOverride(messageApiProvider.overrideWithValue(std::make_shared<MessageApi>(w.facade->client, ctx.time())));
    ctx.addOverride(friendApiProvider.overrideWithValue(std::make_shared<FriendApi>(w.facade->client)));
    ctx.addOverride(socketServiceProvider.overrideWithValue(w.socket));
    ctx.addOverride(currentUserIdProvider.overrideWithValue(std::optional<QString>(QStringLiteral("u1"))));
    // The session has the same user as the current user id. The message below comes from u7, so it
    // is not the user's own.
    ctx.addOverride(notificationSessionProvider.overrideWithValue(
        NotificationSession{.loggedIn = true, .userId = QStringLiteral("u1")}));
    ctx.addOverride(notificationRecorderProvider.overrideWithValue(NotificationRecorder([](const QString&) {})));
    ctx.addOverride(desktopNotificationServiceProvider.overrideWithValue(w.service.get()));
    ctx.addOverride(
        windowManagerProvider.overrideWithValue(std::shared_ptr<WindowManager>(std::make_shared<FakeWindowManager>())));
    ctx.addOverride(taskbarProvider.overrideWithValue(std::shared_ptr<Taskbar>(std::make_shared<FakeTaskbar>())));
    // Stores a copy of the shared pointers, since `w` itself ends with this function.
    kept->push_back(w);

    auto& providers = ctx.providers();
    (void)providers.notifier(conversationsProvider);
    QElapsedTimer t;
    t.start();
    // Waits for the list for at most 1.5 seconds of real time. Each round handles pending events
    // and moves the scene's clock on by 5 ms, for work that is timed by that clock. After a
    // timeout the scene carries on without the list.
    while (t.elapsed() < 1500 && !providers.read(conversationsProvider).isData()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        ctx.time().advance(std::chrono::milliseconds(5));
    }
    auto* shell = new HomeShell(providers);
    // Lets work queued by building the shell run before the focus changes.
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();

    // Must come before the message is emitted, because the banner is for a window in the
    // background.
    providers.set(windowFocusedProvider, false);
    // The text is empty and the type is set to image, so the wording for a picture has to come
    // from the type. The chat is g1, the first entry of the list.
    Json message = chattest::messageMap(true, "g1", "m-banner", 9, "u7", 1'765'000'000'000, "");
    message["messageType"] = "image";
    message["senderName"] = "老王";
    // Slots connected directly run inside this emit, and the rounds of event handling after it
    // deal with queued ones.
    Q_EMIT w.socket->messages(message);
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    // The pill fades in: the picture is of it at rest.
    QElapsedTimer settle;
    settle.start();
    auto moving = [shell] {
        const auto* pill = shell->titleBar()->noticePill();
        // Without a pill this is false, so the loop ends at once instead of running out its 1.5
        // seconds.
        return pill && pill->opacity() < 1.0;
    };
    while (settle.elapsed() < 1500 && moving()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        ctx.time().advance(std::chrono::milliseconds(5));
    }
    return shell;
}

} // namespace nalvo::screens
