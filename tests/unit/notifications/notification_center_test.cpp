// The notification centre over the in-test chat backend, a socket service whose stream the
// tests raise themselves, fake window and taskbar clients, a desktop-notification service
// whose native side is scripted, and a fake clock.

#include "support/client_wiring.h"
#include "features/notifications/notification_center.h"

#include "core/channels/desktop_notification_service.h"
#include "core/channels/fake_platform_clients.h"
#include "libs/async/completion.h"
#include "features/auth/auth_controller.h"
#include "features/conversations/conversations_controller.h"
#include "features/home/shell_slots.h"
#include "providers.h"

#include "unit/chat/chat_fixture.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// Readable failures.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace nalvo {

// Lets the tests look at state the centre does not publish: the toasts it still holds and the
// number of banner timers still kept.
struct NotificationCenterTestAccess {
    // Returned by value, so a test gets a snapshot that shares ownership of each toast. A toast
    // the centre later drops stays alive in that snapshot, which is how the tests can look at its
    // callbacks and its released state afterwards.
    static std::vector<std::shared_ptr<LocalNotification>> toasts(const NotificationCenter& c) { return c.liveToasts_; }
    static std::size_t timers(const NotificationCenter& c) { return c.bannerTimers_.size(); }
};

namespace {

using namespace std::chrono_literals;
using chattest::BackendFacade;
using chattest::conversationMap;
using Access = NotificationCenterTestAccess;

// World makes the centre's own session provider watch this one, so setting it on the container
// signs the user out or in while a test runs. The default user is u1, and a message whose sender
// is u1 counts as the user's own.
const StateProvider<NotificationSession> testSession{
    [](Ref) { return NotificationSession{.loggedIn = true, .userId = QStringLiteral("u1")}; }};

// One minute before the default time of a pushed message: 1'699'999'940'000 against
// 1'700'000'000'000. Live messages are therefore newer than the loaded list unless a test passes
// other times.
constexpr std::int64_t kListTimeMs = 1'700'000'000'000 - 60'000;

// Builds one conversation of the backend's list. The title goes into both name fields, and the
// avatar is derived from the target id, so u2 gives an image ending in u2.png, which the banner
// tests compare against.
Json entry(const std::string& id, bool isGroup, const std::string& target, const std::string& title,
           std::int64_t unread = 0, std::int64_t updatedMs = kListTimeMs)
{
    Json j = conversationMap(id, isGroup, target, updatedMs, unread);
    j["target"]["nickname"] = title;
    j["target"]["name"] = title;
    j["target"]["avatar"] = "https://img.test/" + target + ".png";
    // The blanks around the text are deliberate input: a preview taken from a list entry has to
    // come out trimmed.
    j["lastMessage"] = " 最后一条 ";
    return j;
}

// A pushed message; createdMs 0 leaves the time out.
Json pushed(const std::string& id, bool isGroup, const std::string& target, const std::string& sender,
            const std::string& content = "你好", std::int64_t createdMs = 1'700'000'000'000)
{
    Json m = chattest::messageMap(isGroup, target, id, 1, sender, createdMs, content);
    // The map is built with a time of 0 first and the key is then removed, so the parser meets a
    // missing time rather than the start of the epoch.
    if (!createdMs)
        m.erase("createdAt");
    return m;
}

// Everything one test needs, built afresh for each case so that remembered message ids, baselines
// and chime times do not leak between cases. The scripted operations capture this object's
// address, so it has to stay where it was built for as long as the service can call them.
struct World {
    QTemporaryDir dir;
    FakeTimeSource clock;
    // Takes the clock by reference, so the clock must be declared above it. The backend reference
    // below points into this facade and depends on the order in the same way.
    BackendFacade facade{clock};
    chattest::FakeChatBackend& backend = *facade.backend;
    std::shared_ptr<SocketService> socket;
    std::shared_ptr<PreferenceStore> prefs;
    std::shared_ptr<FakeWindowManager> windows = std::make_shared<FakeWindowManager>();
    std::shared_ptr<FakeTaskbar> taskbar = std::make_shared<FakeTaskbar>();
    QStringList lines; // the centre's log
    QStringList serviceLines; // the service's log
    QStringList shown; // titles and bodies handed to the native side
    int chimes = 0;
    QString failShow; // the native show fails with this code
    // Engage it before a toast is raised to hold the native set-up open, then complete it to let
    // the waiting toasts go on. While it is empty the set-up finishes at once.
    std::optional<Completion<bool>> setupGate; // the native set-up waits for it while set
    std::unique_ptr<DesktopNotificationService> service;
    std::unique_ptr<ProviderContainer> c;

    explicit World(std::vector<Json> list = {})
    {
        backend.delay = 0ms;
        // The list has to be in place before start(), because the first load becomes the centre's
        // catch-up baseline.
        backend.conversations = std::move(list);
        socket = std::make_shared<SocketService>(clock, RealtimeEndpoint{"127.0.0.1", 9, ""});
        socket->setNetworkWatch(nullptr);
        socket->setLogSink([](const QString&) {});
        prefs = std::make_shared<PreferenceStore>(dir.filePath(QStringLiteral("prefs.json")));
        prefs->load();
        // Each operation reads its switches when it is called, not when the service is built. A
        // test can therefore set failShow or setupGate after construction and still steer the next
        // toast.
        service = std::make_unique<DesktopNotificationService>(DesktopNotificationService::Operations{
            .setupNative = [this]() -> QCoro::Task<void> {
                if (setupGate) {
                    QCoro::Task<bool> opened = setupGate->wait();
                    co_await std::move(opened);
                }
            },
            .showNative = [this](LocalNotification& t) -> QCoro::Task<void> {
                // The throw comes before the text is recorded, so a refused toast leaves no entry
                // in shown. That makes the size of shown the number of toasts that got through.
                if (!failShow.isEmpty())
                    throw PlatformError(failShow.toStdString(), "refused");
                shown << t.title().value_or(QString()) + QStringLiteral("|") + t.body().value_or(QString());
                co_return;
            },
            .playSound = [this]() -> QCoro::Task<bool> {
                ++chimes;
                co_return true;
            },
            .record = [this](const QString& line) { serviceLines << line; },
        });
        auto api = std::make_shared<MessageApi>(facade.client, clock);
        // The session override watches testSession instead of holding a fixed value. That link is
        // what makes a change of session rebuild the centre in the sign-out test. The service goes
        // in as a raw pointer, so World keeps ownership and must outlive the container's use of
        // it.
        c = std::make_unique<ProviderContainer>(test::wiredClient(
            {prefs, &clock, api, std::make_shared<FriendApi>(facade.client), socket},
            {
                notificationSessionProvider.overrideWith([](Ref ref) { return ref.watch(testSession); }),
                notificationRecorderProvider.overrideWithValue(
                    NotificationRecorder([this](const QString& l) { lines << l; })),
                windowManagerProvider.overrideWithValue(std::shared_ptr<WindowManager>(windows)),
                taskbarProvider.overrideWithValue(std::shared_ptr<Taskbar>(taskbar)),
                desktopNotificationServiceProvider.overrideWithValue(service.get()),
            }));
    }
    ~World()
    {
        // The order matters. Closing the subscription and dropping the container tears the centre
        // down first. The turn then runs events that are still queued while the socket, the
        // service and the captured lists exist. The socket is disposed last.
        sub.close();
        c.reset();
        turn();
        socket->dispose();
    }

    Subscription sub;
    // Keeps the centre alive as the root view does, and lets the list load.
    void start()
    {
        // The callback is empty on purpose; it is the listening itself that keeps the provider
        // alive between reads. Without the subscription the centre would have no steady listener
        // to hold it while messages arrive.
        sub = c->listen(notificationCenterProvider, [](const AppNotificationList*, const AppNotificationList&) {});
        // Stops as soon as the list has a value and gives up after 50 turns, so a load that never
        // finishes makes the test's expectations fail instead of hanging the run.
        for (int i = 0; i < 50 && !c->read(conversationsProvider).hasValue(); ++i)
            turn();
        // One more turn after the list has arrived, so that the centre can react to it and take
        // its baseline before the test goes on.
        turn();
    }
    void turn()
    {
        // Event loop and fake clock take turns because a step in one can queue work in the other;
        // a single pass could stop halfway through a chain of coroutines. Advancing by 0 ms leaves
        // the time unchanged, so banner lifetimes and the chime interval are not used up by
        // turning.
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
            clock.advance(0ms);
        }
    }
    void push(const Json& m)
    {
        // Raises the socket's own signal in place of network traffic, so the message enters the
        // centre by the live path. The turn afterwards means that work needing no clock time has
        // normally settled when push() returns.
        Q_EMIT socket->messages(m);
        turn();
    }
    std::shared_ptr<NotificationCenter> centre() { return c->notifier(notificationCenterProvider); }
    AppNotificationList banners() { return c->read(notificationCenterProvider); }
    ConversationPtr listed(const QString& id)
    {
        // Gives null both when the list has not loaded and when no entry has the id. Null in the
        // selected-conversation provider means that no chat is open, so a mistyped id would
        // quietly turn a "chat on screen" case into a different one.
        const auto v = c->read(conversationsProvider);
        if (v.hasValue())
            for (const auto& x : *v.valuePtr())
                if (x->id == id)
                    return x;
        return nullptr;
    }
    void catchUp(ConversationList list)
    {
        // Hands the list straight to the catch-up stream, so the test decides the exact unread
        // counts and times without a backend reply in between.
        Q_EMIT c->notifier(conversationsProvider)->catchUpStream()->lists(list);
        turn();
    }
};

std::vector<Json> standardList()
{
    // The third title only says that the chat is muted; the entry carries no such mark. The live
    // test sets the mark in the user's preferences under c-u3, and without that step the chat
    // would alert like the others. The group's id equals its target id, while private chats have a
    // separate c- id.
    std::vector<Json> list{entry("c-u2", false, "u2", "Alice"), entry("g1", true, "g1", "周末群"),
                           entry("c-u3", false, "u3", "静音的人")};
    return list;
}

// --- The live path ------------------------------------------------------------------------

struct LiveCase {
    const char* name;
    // Runs after start(), when the list is loaded and can be searched, and before the log is
    // cleared. Null means the defaults stay: window focused, messages tab open, no chat selected.
    std::function<void(World&)> arrange;
    std::vector<Json> messages;
    // Compared whole and in order, one decision line per message, so an extra or a missing line
    // fails the case.
    QStringList lines;
    QStringList banners; // "title|body" of each banner
    int flashes = 0;
};

// Each row pairs an arrangement and its messages with the full outcome: log, banners, toasts,
// chimes and flashes. Checking them together shows that a skipped message leaves no trace in any
// of the outputs and that a shown one reaches both the banner and the toast.
TEST(NotificationCenterLive, EachMessageGetsThePartsOutcomeAndLogLine)
{
    // Returns a closure that copies its arguments and looks the chat up only when it runs. The
    // lookup cannot happen here, because the table is built before any World exists.
    auto select = [](const char* id, bool focused, RailTab tab) {
        return [=](World& w) {
            w.c->set(selectedConversationProvider, w.listed(QString::fromUtf8(id)));
            w.c->set(windowFocusedProvider, focused);
            w.c->set(railTabProvider, tab);
        };
    };
    auto senderNamed = [](Json m, const char* name) {
        m["senderName"] = name;
        return m;
    };
    Json revoked = pushed("m1", false, "u2", "u2");
    revoked["isRevoked"] = true;
    Json image = senderNamed(pushed("m1", true, "g1", "u7"), "老王");
    image["messageType"] = "image";
    // Needs an id of its own: in the case with detail off it follows another m1, and with the same
    // id it would be dropped as a duplicate instead of showing the neutral text.
    Json secondImage = image;
    secondImage["id"] = "m2";
    // The chat c-u8 is in no list, so the message's own conversationId is the only link to the
    // mark stored under that id. This covers the mute check when there is no list entry to ask.
    Json unlistedMuted = pushed("m1", false, "u8", "u8");
    unlistedMuted["conversationId"] = "c-u8";
    const QString notifyFocused = QStringLiteral("incoming_notify focused=true chat_tab=true");

    const std::vector<LiveCase> cases{
        {"private message from a listed chat",
         nullptr,
         {pushed("m1", false, "u2", "u2")},
         {notifyFocused},
         {"Alice|你好"}},
        {"own message", nullptr, {pushed("m1", false, "u2", "u1")}, {"incoming_skip_own"}, {}},
        {"revoked message", nullptr, {revoked}, {"incoming_skip_revoked"}, {}},
        {"the same id twice",
         nullptr,
         {pushed("m1", false, "u2", "u2"), pushed("m1", false, "u2", "u2")},
         {notifyFocused, "incoming_skip_duplicate"},
         {"Alice|你好"}},
        {"messages without an id are never duplicates",
         nullptr,
         {pushed("", false, "u2", "u2"), pushed("", false, "u2", "u2")},
         {notifyFocused, notifyFocused},
         {"Alice|你好", "Alice|你好"}},
        {"muted by the user's mark", nullptr, {pushed("m1", false, "u3", "u3")}, {"incoming_skip_muted"}, {}},
        {"muted chat not listed, named by the message", nullptr, {unlistedMuted}, {"incoming_skip_muted"}, {}},
        {"chat on screen",
         select("c-u2", true, RailTab::messages),
         {pushed("m1", false, "u2", "u2")},
         {"incoming_skip_viewing"},
         {}},
        {"chat on screen opened from the contacts as a local entry",
         [](World& w) {
             // The local entry's id is private_u2 while the list knows the same chat as c-u2.
             // Comparing conversation ids would miss the match, so the chat on screen has to be
             // recognised by its target.
             w.c->set(selectedConversationProvider,
                      std::make_shared<const Conversation>(
                          Conversation{.id = QStringLiteral("private_u2"), .targetId = QStringLiteral("u2")}));
         },
         {pushed("m1", false, "u2", "u2")},
         {"incoming_skip_viewing"},
         {}},
        {"chat selected but the contacts tab open",
         select("c-u2", true, RailTab::contacts),
         {pushed("m1", false, "u2", "u2")},
         {"incoming_notify focused=true chat_tab=false"},
         {"Alice|你好"}},
        {"chat selected but the window in the background",
         select("c-u2", false, RailTab::messages),
         {pushed("m1", false, "u2", "u2")},
         {"incoming_notify focused=false chat_tab=true"},
         {"Alice|你好"},
         1},
        {"another chat on screen",
         select("g1", true, RailTab::messages),
         {pushed("m1", false, "u2", "u2")},
         {notifyFocused},
         {"Alice|你好"}},
        {"notifications off",
         [](World& w) { w.c->notifier(appSettingsProvider)->setNotify(false); },
         {pushed("m1", false, "u2", "u2")},
         {"incoming_skip_disabled"},
         {}},
        {"detail off",
         [](World& w) { w.c->notifier(appSettingsProvider)->setNotifyDetail(false); },
         {pushed("m1", false, "u2", "u2"), secondImage},
         {notifyFocused, notifyFocused},
         {"Alice|发来一条消息", "周末群|发来一条消息"}},
        {"group image with the sender's name", nullptr, {image}, {notifyFocused}, {"周末群|老王：[图片]"}},
        {"group message without a sender name",
         nullptr,
         {pushed("m1", true, "g1", "u7", "  集合  ")},
         {notifyFocused},
         {"周末群|集合"}},
        {"group not listed",
         nullptr,
         {senderNamed(pushed("m1", true, "g9", "u7", ""), "老王")},
         {notifyFocused},
         {"群聊|老王：[消息]"}},
        {"group not listed yet, named by the list's reload",
         [](World& w) { w.backend.conversations.push_back(entry("g9", true, "g9", "新群")); },
         {senderNamed(pushed("m1", true, "g9", "u7", ""), "老王")},
         {notifyFocused},
         {"新群|老王：[消息]"}},
        {"private sender not listed, named in the message",
         nullptr,
         {senderNamed(pushed("m1", false, "u9", "u9"), " 小李 ")},
         {notifyFocused},
         {" 小李 |你好"}},
        {"private sender not listed, no name",
         nullptr,
         {pushed("m1", false, "u9", "u9")},
         {notifyFocused},
         {"新消息|你好"}},
    };

    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        World w(standardList());
        // Both marks are written and awaited before start(), so they are already stored when the
        // centre comes to life and the first message is judged.
        test::await(ConversationPreferences(*w.prefs, QStringLiteral("u1"))
                        .setFlag(QStringLiteral("muted"), QStringLiteral("c-u3"), true));
        test::await(ConversationPreferences(*w.prefs, QStringLiteral("u1"))
                        .setFlag(QStringLiteral("muted"), QStringLiteral("c-u8"), true));
        w.start();
        if (tc.arrange)
            tc.arrange(w);
        w.turn();
        // Drops the catchup_baseline line that loading the list wrote, leaving only the decisions
        // on this case's messages.
        w.lines.clear();
        for (const auto& m : tc.messages)
            w.push(m);

        EXPECT_EQ(w.lines, tc.lines);
        QStringList banners;
        for (const auto& n : w.banners())
            banners << n->title.value_or(QStringLiteral("<none>")) + QStringLiteral("|") + n->body;
        EXPECT_EQ(banners, tc.banners);
        EXPECT_EQ(w.shown, tc.banners) << "every banner has its toast";
        // The clock does not move between the pushes of a case, so two alerts fall at the same
        // moment and share one chime.
        EXPECT_EQ(w.chimes, tc.banners.isEmpty() ? 0 : 1) << "one chime within 1.2 s";
        EXPECT_EQ(w.taskbar->flashes, tc.flashes);
        if (tc.flashes) {
            EXPECT_EQ(w.taskbar->lastFlash, (TaskbarFlash{.flags = 15, .count = 3, .timeoutMs = 0}))
                << "caption and button until in front, three flashes, the system's rate";
        }
    }
}

// A group message waits for the list's reload to learn the group's name; recalled meanwhile,
// it is never shown.
TEST(NotificationCenterLive, AMessageRecalledWhileItsGroupsNameIsAwaitedShowsNothing)
{
    World w(standardList());
    w.start();
    // Set only after start(): loading turns the clock by 0 ms, so with this delay in place earlier
    // the list would not arrive. From here on the reload that should supply the group's name stays
    // pending for 200 ms.
    w.backend.delay = 200ms;
    w.backend.conversations.push_back(entry("g9", true, "g9", "新群"));
    Json message = pushed("m1", true, "g9", "u7");
    w.push(message);
    // Same id, now recalled, and pushed while the reload is still pending. The 300 ms step
    // afterwards takes the clock past the 200 ms reply, so the waiting alert does resume and has
    // to notice the recall by itself.
    message["isRevoked"] = true;
    w.push(message);
    w.clock.advance(300ms);
    w.turn();
    EXPECT_TRUE(w.banners().empty());
    EXPECT_TRUE(w.shown.isEmpty());
    EXPECT_EQ(w.chimes, 0);
}

TEST(NotificationCenterLive, BannerCarriesTheChatAndLeavesAfterFiveSeconds)
{
    World w(standardList());
    w.start();
    w.push(pushed("m1", true, "g1", "u7"));
    ASSERT_EQ(w.banners().size(), 1u);
    const auto n = w.banners().front();
    EXPECT_EQ(n->conversationId, QStringLiteral("g1"));
    EXPECT_EQ(n->targetId, QStringLiteral("g1"));
    EXPECT_TRUE(n->isGroup);
    EXPECT_EQ(n->avatar, QStringLiteral("https://img.test/g1.png"));
    EXPECT_TRUE(n->id.startsWith(QStringLiteral("n0_")));

    // Checks both sides of the limit: at 4999 ms the banner is still there, and the one extra
    // millisecond that makes 5000 removes it. The timer count shows that its entry goes as well.
    w.clock.advance(4999ms);
    w.turn();
    EXPECT_EQ(w.banners().size(), 1u);
    w.clock.advance(1ms);
    w.turn();
    EXPECT_TRUE(w.banners().empty());
    EXPECT_EQ(Access::timers(*w.centre()), 0u);
}

TEST(NotificationCenterLive, SixthBannerPushesOutTheOldestAndItsTimer)
{
    World w(standardList());
    w.start();
    // Messages arrive at 0, 100, 200, 300, 400 and 500 ms, and the loop ends at 600. The sixth
    // pushes out the first. Adding 4500 gives 5100, exactly when the banner from 100 ms has had
    // its five seconds; the one from 200 ms stays until 5200, so four are left.
    for (int i = 1; i <= 6; ++i) {
        w.push(pushed("m" + std::to_string(i), false, "u2", "u2", "第" + std::to_string(i) + "条"));
        w.clock.advance(100ms);
    }
    const auto banners = w.banners();
    ASSERT_EQ(banners.size(), 5u);
    EXPECT_EQ(banners.front()->body, QStringLiteral("第2条"));
    EXPECT_EQ(banners.back()->body, QStringLiteral("第6条"));
    EXPECT_EQ(Access::timers(*w.centre()), 5u);
    // The second banner's time ends first now; the dropped one's timer never fires.
    w.clock.advance(4500ms);
    w.turn();
    ASSERT_EQ(w.banners().size(), 4u);
    EXPECT_EQ(w.banners().front()->body, QStringLiteral("第3条"));
}

TEST(NotificationCenterLive, ChimeAtMostOnceInOnePointTwoSeconds)
{
    World w(standardList());
    w.start();
    w.push(pushed("m1", false, "u2", "u2"));
    // The second message at 1000 ms gets a banner and a toast but no chime. The third comes at
    // 1200 ms, only 200 ms after the second, and does chime: the interval runs from the last
    // chime, not from the last message, and exactly 1.2 s is enough.
    w.clock.advance(1000ms);
    w.push(pushed("m2", false, "u2", "u2"));
    EXPECT_EQ(w.banners().size(), 2u);
    EXPECT_EQ(w.shown.size(), 2);
    EXPECT_EQ(w.chimes, 1);
    w.clock.advance(200ms); // 1.2 s after the chime
    w.push(pushed("m3", false, "u2", "u2"));
    EXPECT_EQ(w.chimes, 2);

    w.c->notifier(appSettingsProvider)->setNotifySound(false);
    // Moves well past the interval, so the silence that follows can only come from the sound
    // setting. The toast is still shown, which brings the total to four.
    w.clock.advance(5000ms);
    w.push(pushed("m4", false, "u2", "u2"));
    EXPECT_EQ(w.chimes, 2);
    EXPECT_EQ(w.shown.size(), 4);
}

TEST(NotificationCenterLive, FailedToastIsLoggedAndReleased)
{
    World w(standardList());
    w.start();
    // The log line checked below carries the exception's type and not this code. The toast is
    // dropped from the live list after the refusal, while the banner does not depend on the native
    // side.
    w.failShow = QStringLiteral("NOTIFICATIONS_DISABLED");
    w.push(pushed("m1", false, "u2", "u2"));
    EXPECT_EQ(w.banners().size(), 1u) << "the banner still shows";
    EXPECT_TRUE(w.lines.contains(QStringLiteral("message_toast_failed type=nalvo::channel::PlatformError")))
        << w.lines.join('\n').toStdString();
    EXPECT_TRUE(Access::toasts(*w.centre()).empty());
}

TEST(NotificationCenterLive, ToastReportsCloseClickAndErrorAsThePartSays)
{
    World w(standardList());
    w.start();
    for (int i = 1; i <= 4; ++i)
        w.push(pushed("m" + std::to_string(i), false, "u2", "u2"));
    auto toasts = Access::toasts(*w.centre());
    ASSERT_EQ(toasts.size(), 4u);
    w.lines.clear();

    // Three endings with different results: a timeout keeps the toast in the live list, whereas a
    // cancel by the user and a delivery error both release it. Of the four, the first and the
    // untouched fourth remain.
    toasts[0]->onClose(LocalNotificationCloseReason::timedOut);
    toasts[1]->onClose(LocalNotificationCloseReason::userCanceled);
    toasts[2]->onError(PlatformError("delivery_lost", "gone"));
    w.turn();
    EXPECT_EQ(w.lines,
              (QStringList{"toast_dismissed reason=timedOut", "toast_dismissed reason=userCanceled",
                           "toast_async_failed code=delivery_lost"}));
    // A timed-out toast stays clickable in the system's list.
    EXPECT_EQ(Access::toasts(*w.centre()), (std::vector{toasts[0], toasts[3]}));

    // Moves away from the messages tab so that the click has something to change; otherwise the
    // check on the tab would pass without any effect of the click.
    w.c->set(railTabProvider, RailTab::groups);
    toasts[0]->onClick();
    w.turn();
    EXPECT_EQ(Access::toasts(*w.centre()), (std::vector{toasts[3]}));
    EXPECT_EQ(w.c->read(railTabProvider), RailTab::messages);
    ASSERT_TRUE(w.c->read(selectedConversationProvider));
    EXPECT_EQ(w.c->read(selectedConversationProvider)->id, QStringLiteral("c-u2"));
    // Released toasts hear nothing more.
    toasts[1]->onClose(LocalNotificationCloseReason::userCanceled);
    EXPECT_FALSE(w.lines.contains(QStringLiteral("toast_dismissed reason=unknown")));
    // Still the three lines from the two closes and the error. Neither the click nor the late
    // close of a released toast adds one.
    EXPECT_EQ(w.lines.size(), 3);
}

TEST(NotificationCenterLive, ToastTextsAreInertAndCutWhileTheBannerKeepsThem)
{
    World w(standardList());
    w.start();
    // A name and a body that reorder themselves on screen, the body two thousand characters.
    Json m = pushed("m1", false, "u9", "u9", "invoice_\u202Efdp.exe " + std::string(2000, 'x'));
    m["senderName"] = "\u2067Alice\u2069";
    w.push(m);
    ASSERT_EQ(w.banners().size(), 1u);
    // The 17 is the eight characters of "invoice_", the one reordering mark and the eight of
    // "fdp.exe " with its blank. The banner body is thus neither cut nor rewritten; both happen on
    // the way to the toast.
    EXPECT_EQ(w.banners()[0]->body.size(), 17 + 2000) << "the banner keeps the preview";
    ASSERT_EQ(w.shown.size(), 1);
    const QStringList parts = w.shown[0].split(QLatin1Char('|'));
    ASSERT_EQ(parts.size(), 2);
    // Each direction mark is replaced by its code in visible brackets, so U+2067 becomes readable
    // text and can no longer change the order in which the name is drawn.
    EXPECT_EQ(parts[0], QString::fromUtf16(u"\u2039U+2067\u203AAlice\u2039U+2069\u203A"));
    EXPECT_TRUE(parts[1].startsWith(QString::fromUtf16(u"invoice_\u2039U+202E\u203Afdp.exe xxx")))
        << parts[1].toStdString();
    EXPECT_EQ(parts[1].size(), NotificationCenter::kToastBodyChars);
    EXPECT_TRUE(parts[1].endsWith(QChar(0x2026)));
    // A cut never splits a character: an emoji's two halves stay together or go together.
    const QString emoji = QString(NotificationCenter::kToastBodyChars - 2, QLatin1Char('a')) + QStringLiteral("😀😀");
    // With N as the limit, the input is N-2 letters and two emoji of two units each, N+2 units in
    // all. Leaving one unit for the ellipsis would end the text on the first half of an emoji, so
    // the cut has to fall one unit earlier. That is why the length is checked as at most N, not
    // exactly N.
    const QString cut = NotificationCenter::toastBody(emoji);
    // The last unit is the ellipsis, so the one before it is where the cut was made. A high
    // surrogate there would be half an emoji.
    EXPECT_FALSE(cut.at(cut.size() - 2).isHighSurrogate()) << cut.toStdString();
    EXPECT_LE(cut.size(), NotificationCenter::kToastBodyChars);
}

TEST(NotificationCenterLive, ARecalledMessageTakesItsBannerAndToastBack)
{
    World w(standardList());
    w.start();
    w.push(pushed("m1", false, "u2", "u2", "先到"));
    w.push(pushed("m2", false, "u2", "u2", "说错了"));
    ASSERT_EQ(w.banners().size(), 2u);
    const auto toasts = Access::toasts(*w.centre());
    ASSERT_EQ(toasts.size(), 2u);
    w.lines.clear();

    Json recalled = pushed("m2", false, "u2", "u2", "说错了");
    recalled["isRevoked"] = true;
    w.push(recalled);
    // The id m2 was already seen, yet the line says revoked and not duplicate. The recall must be
    // tested before the duplicate check, or it would be swallowed and the banner would stay.
    EXPECT_EQ(w.lines, QStringList{"incoming_skip_revoked"});
    ASSERT_EQ(w.banners().size(), 1u);
    EXPECT_EQ(w.banners()[0]->body, QStringLiteral("先到"));
    EXPECT_EQ(Access::toasts(*w.centre()), (std::vector{toasts[0]})) << "the recalled one is released (closed)";
    EXPECT_FALSE(toasts[1]->onClickCallback);
    // A recall of a message that gave no alert changes nothing.
    Json other = recalled;
    other["id"] = "m9";
    w.push(other);
    EXPECT_EQ(w.banners().size(), 1u);
    EXPECT_EQ(Access::toasts(*w.centre()).size(), 1u);
}

TEST(NotificationCenterLive, FiftyFirstToastReleasesTheOldest)
{
    World w(standardList());
    w.start();
    // Banners are capped at five, but toasts have their own limit of fifty, so all of these stay
    // in the live list although most of their banners have been pushed out.
    for (int i = 1; i <= 50; ++i)
        w.push(pushed("m" + std::to_string(i), false, "u2", "u2"));
    const auto first = Access::toasts(*w.centre());
    ASSERT_EQ(first.size(), 50u);
    w.push(pushed("m51", false, "u2", "u2"));
    const auto now = Access::toasts(*w.centre());
    ASSERT_EQ(now.size(), 50u);
    EXPECT_EQ(now.front(), first[1]);
    EXPECT_FALSE(first[0]->onClickCallback) << "the released toast's callbacks are detached";
}

TEST(NotificationCenterLive, ToastReleasedDuringASlowSetUpIsNeverShown)
{
    // Released by turning the detail off, and by newer toasts pushing it out of the fifty.
    for (const bool byOverflow : {false, true}) {
        World w(standardList());
        // Engaged before the first toast, so that its show is still waiting on the set-up when the
        // toast is released. The centre lists a toast as live already during that wait, as the
        // size check after the push shows.
        w.setupGate.emplace();
        w.start();
        w.push(pushed("m1", false, "u2", "u2", "第一条"));
        ASSERT_EQ(Access::toasts(*w.centre()).size(), 1u);
        const std::shared_ptr<LocalNotification> first = Access::toasts(*w.centre()).front();
        if (byOverflow) {
            // Fifty more messages after m1 make 51 toasts, one over the limit, so m1 is released
            // while still waiting. Opening the gate then shows the other fifty; in the branch with
            // detail off nothing is left to show.
            for (int i = 2; i <= 51; ++i)
                w.push(pushed("m" + std::to_string(i), false, "u2", "u2"));
        } else {
            w.c->notifier(appSettingsProvider)->setNotifyDetail(false);
            w.turn();
        }
        EXPECT_TRUE(first->released());
        w.setupGate->complete(true);
        w.turn();
        const QString firstText =
            first->title().value_or(QString()) + QStringLiteral("|") + first->body().value_or(QString());
        EXPECT_FALSE(w.shown.contains(firstText)) << byOverflow;
        EXPECT_EQ(w.shown.size(), byOverflow ? 50 : 0) << w.shown.join('\n').toStdString();
    }
}

TEST(NotificationCenterLive, TurningNotifyOrDetailOffClearsBannersAndToasts)
{
    World w(standardList());
    w.start();
    w.push(pushed("m1", false, "u2", "u2"));
    w.push(pushed("m2", false, "u2", "u2"));
    ASSERT_EQ(w.banners().size(), 2u);
    // Switching the detail off clears what is already on screen, not just the text of later
    // alerts. The timers must go together with the banners, otherwise they would later fire for
    // entries that no longer exist.
    w.c->notifier(appSettingsProvider)->setNotifyDetail(false);
    w.turn();
    EXPECT_TRUE(w.banners().empty());
    EXPECT_TRUE(Access::toasts(*w.centre()).empty());
    EXPECT_EQ(Access::timers(*w.centre()), 0u);

    // Turning it on again brings nothing back, and alerts go on.
    w.c->notifier(appSettingsProvider)->setNotifyDetail(true);
    w.push(pushed("m3", false, "u2", "u2"));
    EXPECT_EQ(w.banners().size(), 1u);
}

TEST(NotificationCenterLive, PreviewAndSenderNameRules)
{
    const std::vector<std::pair<const char*, const char*>> previews{
        {"image", "[图片]"}, {"sticker", "[表情]"},  {"voice", "[语音]"}, {"video", "[视频]"},
        {"file", "[文件]"},  {"location", "[位置]"}, {"card", "[名片]"},  {"text", "hi"},
        {"system", "hi"},    {"no such type", "hi"}};
    for (const auto& [type, expected] : previews) {
        // The blanks and the line break are there to be trimmed. Types with a label ignore this
        // content altogether, while text, system and unknown types fall back to it and give "hi".
        Json m = pushed("m1", false, "u2", "u2", "  hi \n");
        m["messageType"] = type;
        EXPECT_EQ(NotificationCenter::_previewOf(Message::fromJson(m, QStringLiteral("u1"))),
                  QString::fromUtf8(expected))
            << type;
    }
    Json blank = pushed("m1", false, "u2", "u2", "   ");
    EXPECT_EQ(NotificationCenter::_previewOf(Message::fromJson(blank, QStringLiteral("u1"))), QStringLiteral("[消息]"));

    // The first key whose text is not blank, in the fixed order; the text as it is.
    Json named = pushed("m1", true, "g1", "u7");
    // A blank string and a null are both passed over, then the number 42 is accepted and turned
    // into text. It wins over "later" because fromName comes before nickname in the order.
    named["senderName"] = "  ";
    named["senderNickname"] = nullptr;
    named["fromName"] = 42;
    named["nickname"] = "later";
    named["fromAvatar"] = "https://img.test/a.png";
    const Message message = Message::fromJson(named, QStringLiteral("u1"));
    EXPECT_EQ(NotificationCenter::_senderName(message), QStringLiteral("42"));
    EXPECT_EQ(NotificationCenter::_senderAvatar(message), QStringLiteral("https://img.test/a.png"));
    EXPECT_EQ(NotificationCenter::_senderName(Message{}), std::nullopt);
}

// --- Catch-up -----------------------------------------------------------------------------

ConversationPtr conv(const char* id, bool isGroup, const char* target, std::int64_t unread, std::int64_t updatedMs,
                     std::optional<QString> title = std::nullopt, bool muted = false)
{
    // Builds a catch-up entry directly, without the JSON parser. A missing title makes the centre
    // fall back to its general one, and the padded last message must appear trimmed in the banner.
    return std::make_shared<const Conversation>(Conversation{
        .id = QString::fromUtf8(id),
        .targetId = QString::fromUtf8(target),
        .title = std::move(title),
        .lastMessage = QStringLiteral("  在吗  "),
        .unreadCount = unread,
        .updatedAt = QDateTime::fromMSecsSinceEpoch(updatedMs),
        .isGroup = isGroup,
        .isMuted = muted,
    });
}

TEST(NotificationCenterCatchUp, AfterPrimingOnlyWhatIsNewAlerts)
{
    std::vector<Json> list{entry("c-u2", false, "u2", "Alice", 2), entry("g1", true, "g1", "周末群", 5),
                           entry("c-u3", false, "u3", "Carol", 0)};
    World w(list);
    w.start();
    EXPECT_EQ(w.lines, (QStringList{"catchup_baseline"})) << "the loaded list is only a baseline";
    EXPECT_TRUE(w.banners().empty());

    const std::int64_t later = kListTimeMs + 10'000;
    // Measured against the baseline, c-u2 goes from 2 unread to 3 and alerts. The group stays at 5
    // and is quiet although its time is later. c-u3 goes from 0 to 1 but is muted, and c-u4 is new
    // with 1 unread, so it alerts under the general title.
    w.catchUp({conv("c-u2", false, "u2", 3, later, QStringLiteral(" Alice ")),
               conv("g1", true, "g1", 5, later, QStringLiteral("周末群")),
               conv("c-u3", false, "u3", 1, later, QStringLiteral("Carol"), true),
               conv("c-u4", false, "u4", 1, later)});
    QStringList banners;
    for (const auto& n : w.banners())
        banners << n->title.value_or(QString()) + QStringLiteral("|") + n->body + QStringLiteral("|")
                + n->conversationId;
    EXPECT_EQ(banners, (QStringList{"Alice|在吗|c-u2", "新消息|在吗|c-u4"})) << "g1 unchanged, c-u3 muted";
    EXPECT_EQ(w.shown.size(), 2);
    EXPECT_EQ(w.chimes, 1);
    EXPECT_EQ(w.lines, (QStringList{"catchup_baseline"})) << "catch-up writes no decision lines";

    // The same list again: the baseline moved up, nothing new.
    w.catchUp({conv("c-u2", false, "u2", 3, later, QStringLiteral("Alice"))});
    // The count stays at the two banners from before: 3 unread at the same time is no longer news.
    EXPECT_EQ(w.banners().size(), 2u);
}

TEST(NotificationCenterCatchUp, MessageSeenLiveIsNotAlertedAgain)
{
    World w(std::vector<Json>{entry("c-u2", false, "u2", "Alice", 0), entry("g1", true, "g1", "周末群", 0)});
    w.start();
    const std::int64_t at = 1'700'000'100'000;
    // Seen live while that chat was on screen: no banner, but the time is remembered.
    w.c->set(selectedConversationProvider, w.listed(QStringLiteral("c-u2")));
    w.push(pushed("m1", false, "u2", "u2", "hi", at));
    EXPECT_TRUE(w.banners().empty());
    // Closes the chat again, so that the silence for c-u2 below comes from the remembered time and
    // not from the chat being on screen.
    w.c->set(selectedConversationProvider, ConversationPtr());

    // Both entries go from 0 to 1 unread at the same time. For c-u2 that time equals the message
    // seen live, so it is skipped; the group has no live message behind it and alerts. One
    // millisecond more, in the next list, is enough for c-u2 to count as new.
    w.catchUp({conv("c-u2", false, "u2", 1, at, QStringLiteral("Alice")), conv("g1", true, "g1", 1, at)});
    ASSERT_EQ(w.banners().size(), 1u);
    EXPECT_EQ(w.banners().front()->title, QStringLiteral("群聊"));

    // A newer message in the same chat alerts.
    w.catchUp({conv("c-u2", false, "u2", 2, at + 1, QStringLiteral("Alice"))});
    ASSERT_EQ(w.banners().size(), 2u);
    EXPECT_EQ(w.banners().back()->conversationId, QStringLiteral("c-u2"));
}

TEST(NotificationCenterCatchUp, ChatOnScreenIsSkippedByItsKey)
{
    World w(std::vector<Json>{entry("c-u2", false, "u2", "Alice", 0)});
    w.start();
    w.c->set(selectedConversationProvider,
             std::make_shared<const Conversation>(
                 Conversation{.id = QStringLiteral("private_u2"), .targetId = QStringLiteral("u2")}));
    w.catchUp({conv("c-u2", false, "u2", 1, kListTimeMs + 1, QStringLiteral("Alice"))});
    EXPECT_TRUE(w.banners().empty());
    w.c->set(windowFocusedProvider, false);
    // Unread count and time both rise again, so the entry is new in its own right and only the
    // lost focus decides. The alert also flashes the taskbar, as a live one does in the
    // background.
    w.catchUp({conv("c-u2", false, "u2", 2, kListTimeMs + 2, QStringLiteral("Alice"))});
    EXPECT_EQ(w.banners().size(), 1u);
    EXPECT_EQ(w.taskbar->flashes, 1);
}

// --- Opening ------------------------------------------------------------------------------

TEST(NotificationCenterOpen, BannerClickOpensTheChatAndMarksItRead)
{
    World w(standardList());
    w.start();
    w.c->set(railTabProvider, RailTab::contacts);
    // With the window in the background the pushes start the taskbar flashing, which gives the
    // click something to stop.
    w.c->set(windowFocusedProvider, false);
    w.push(pushed("m1", false, "u2", "u2"));
    w.push(pushed("m2", false, "u9", "u9"));
    ASSERT_EQ(w.c->read(shellNoticesProvider).size(), 2u);
    EXPECT_TRUE(w.taskbar->flashing);
    const ShellNotice listed = w.c->read(shellNoticesProvider).front();
    EXPECT_EQ(listed.title, QStringLiteral("Alice"));
    EXPECT_EQ(listed.avatar, QStringLiteral("https://img.test/u2.png"));

    w.c->read(openShellNoticeProvider)(*w.c, listed);
    w.turn();
    // The order is part of the check: the window is shown first and focused second.
    EXPECT_EQ(w.windows->calls, (QStringList{"show", "focus"}));
    EXPECT_FALSE(w.taskbar->flashing);
    EXPECT_EQ(w.c->read(railTabProvider), RailTab::messages);
    ASSERT_TRUE(w.c->read(selectedConversationProvider));
    EXPECT_EQ(w.c->read(selectedConversationProvider)->id, QStringLiteral("c-u2"));
    EXPECT_EQ(w.backend.count("PUT /api/messages/conversations/c-u2/read"), 1);
    ASSERT_EQ(w.c->read(shellNoticesProvider).size(), 1u) << "the opened banner leaves";

    // A sender without a chat in the list: a local entry.
    const ShellNotice unlisted = w.c->read(shellNoticesProvider).front();
    // No list entry exists for u9, so the centre makes one from the notice: the id is "private_"
    // plus the target, the title is the banner's, and the unread count is 0.
    w.c->read(openShellNoticeProvider)(*w.c, unlisted);
    w.turn();
    const auto selected = w.c->read(selectedConversationProvider);
    ASSERT_TRUE(selected);
    EXPECT_EQ(selected->id, QStringLiteral("private_u9"));
    EXPECT_EQ(selected->targetId, QStringLiteral("u9"));
    EXPECT_EQ(selected->title, QStringLiteral("新消息"));
    EXPECT_EQ(selected->unreadCount, 0);
    EXPECT_TRUE(w.c->read(shellNoticesProvider).empty());
}

TEST(NotificationCenterOpen, WindowFailureStillOpensTheChat)
{
    World w(standardList());
    w.start();
    w.push(pushed("m1", true, "g1", "u7"));
    // Both failures are set after the push, so only the opening meets them. Selecting the chat
    // must not depend on the window or the taskbar having answered.
    w.windows->failWith = QStringLiteral("no_window");
    w.taskbar->failWith = QStringLiteral("no_taskbar");
    test::await(w.centre()->open(w.banners().front()));
    w.turn();
    ASSERT_TRUE(w.c->read(selectedConversationProvider));
    EXPECT_EQ(w.c->read(selectedConversationProvider)->id, QStringLiteral("g1"));
}

// --- Disposal -----------------------------------------------------------------------------

TEST(NotificationCenterLifecycle, SignOutLeavesNothingBehind)
{
    World w(standardList());
    w.start();
    w.push(pushed("m1", false, "u2", "u2"));
    w.push(pushed("m2", false, "u2", "u2"));
    // A weak pointer, because a strong one would itself keep the old centre alive and make the
    // expiry check below meaningless. The toasts are held strongly, so that they can be examined
    // after the centre is gone.
    std::weak_ptr<NotificationCenter> old = w.centre();
    auto toasts = Access::toasts(*old.lock());
    ASSERT_EQ(toasts.size(), 2u);
    // Compared as a difference, since other parts may have timers of their own on this clock. Two
    // banners are up, so exactly two timers must disappear.
    const auto timersBefore = w.clock.pending();

    w.c->set(testSession, NotificationSession{.loggedIn = false});
    w.turn();
    EXPECT_TRUE(old.expired()) << "the old centre is gone";
    EXPECT_EQ(w.clock.pending(), timersBefore - 2) << "its banner timers are cancelled";
    for (const auto& t : toasts) {
        EXPECT_FALSE(t->onClickCallback);
        EXPECT_FALSE(toastBridge().isShown(t->identifier()));
    }
    EXPECT_TRUE(w.banners().empty());

    // Signed out: the new centre is inert.
    w.lines.clear();
    w.push(pushed("m3", false, "u2", "u2"));
    EXPECT_TRUE(w.lines.isEmpty());
    EXPECT_TRUE(w.banners().empty());
    // Goes past the five seconds of the first account's banners, so a timer that had survived the
    // sign-out would fire here, before the next sign-in.
    w.clock.advance(6000ms);

    // The next account starts unprimed and alerts as usual.
    w.c->set(testSession, NotificationSession{.loggedIn = true, .userId = QStringLiteral("u1")});
    w.turn();
    w.turn();
    EXPECT_TRUE(w.lines.contains(QStringLiteral("catchup_baseline")));
    // Reuses the id m1 from the first session on purpose. A set of seen ids carried over from the
    // old centre would drop it as a duplicate.
    w.push(pushed("m1", false, "u2", "u2"));
    EXPECT_EQ(w.banners().size(), 1u) << "a fresh centre remembers no ids";
}

TEST(NotificationCenterLifecycle, LateToastClickAfterDisposalDoesNothing)
{
    World w(standardList());
    w.start();
    w.push(pushed("m1", false, "u2", "u2"));
    auto toast = Access::toasts(*w.centre()).front();
    // Takes away the test's own listener first, so that the invalidation and the turn can dispose
    // of the centre; the copied toast pointer is what lets the test click afterwards.
    w.sub.close();
    w.c->invalidate(notificationCenterProvider);
    w.turn();
    EXPECT_FALSE(toast->onClickCallback);
    toast->onClick(); // a late click finds nothing
    w.turn();
    // Opening a chat begins by showing the window, so an empty call list means the click did not
    // reach the opening path.
    EXPECT_TRUE(w.windows->calls.isEmpty());
}

} // namespace
} // namespace nalvo
