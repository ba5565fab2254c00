// The open chat inside the whole window: the shell with a private and a group chat and the
// info panel open, at a narrow, the usual and a wide width; and bubbles whose text runs over
// several lines and quotes, at the size of the shell's detail pane.

#include "scene_registry.h"

#include "../ui/chatview/chat_view_world.h"
#include "../unit/chat/fake_chat_backend.h"

#include "core/channels/fake_platform_clients.h"
#include "features/auth/auth_controller.h"
#include "features/chat/chat_controller.h"
#include "features/chat/view/chat_view.h"
#include "features/chat/view/message_list_view.h"
#include "features/conversations/conversations_controller.h"
#include "features/groups/groups_controller.h"
#include "features/home/home_shell.h"
#include "providers.h"

#include <QCoreApplication>
#include <QElapsedTimer>

namespace nalvo::screens {

namespace {

// Builds a conversation as the server would list it. Times count back from a fixed instant, not
// from ctx.time(): 12 minutes ago gives 1'699'999'280'000. The arithmetic is 64-bit because the
// 40-day entry alone subtracts 3'456'000'000 ms, more than a 32-bit int holds.
Json entry(const std::string& id, bool isGroup, const std::string& name, std::int64_t minutesAgo,
           const std::string& last)
{
    const std::int64_t ms = 1'700'000'000'000 - minutesAgo * 60'000;
    // The name is written under both nickname and name, so private and group entries can share one
    // shape.
    Json j{{"id", id},
           {"chatType", isGroup ? "group" : "private"},
           {"target", {{"id", id}, {"nickname", name}, {"name", name}}},
           {"unreadCount", 0},
           {"readThrough", 0},
           {"lastMessage", last},
           {"lastMessageTime", QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs).toStdString()}};
    return j;
}

// Allows 1500 ms, since these scenes may start a whole shell. Without a condition, no early finish
// is reported.
void settle(
    SceneContext& ctx, const std::function<bool()>& done = [] { return false; })
{
    settleScene(ctx, std::chrono::milliseconds(1500), done);
}

// The offline stand-ins: the list and histories answered by the in-test backend, members
// answered locally, the window plug-ins faked.
std::shared_ptr<chattest::BackendFacade> prepare(SceneContext& ctx)
{
    auto facade = std::make_shared<chattest::BackendFacade>(ctx.time());
    // Keeps every facade until the process ends, because the APIs use its client after this
    // function and the scene have returned.
    static auto* kept = new std::vector<std::shared_ptr<chattest::BackendFacade>>;
    kept->push_back(facade);
    auto& b = *facade->backend;
    b.delay = std::chrono::milliseconds(0);
    // The ids u2 and g1 must stay in this list: windowScene looks for them here to select the open
    // chat.
    b.conversations = {
        entry("u2", false, "Alice 🌸", 1, "正在发送的消息"),
        entry("g1", true, "周末徒步群", 12, "老王：明早七点集合，别迟到"),
        entry("u3", false, "王小明", 60, "[图片]"),
        entry("u6", false, "Bob", 60 * 24 * 40, "See you 👋"),
    };
    ctx.addOverride(messageApiProvider.overrideWithValue(std::make_shared<MessageApi>(facade->client, ctx.time())));
    ctx.addOverride(friendApiProvider.overrideWithValue(std::make_shared<FriendApi>(facade->client)));
    ctx.addOverride(currentUserIdProvider.overrideWithValue(std::optional<QString>(QStringLiteral("u1"))));
    // The fakes are wrapped as pointers to their interface, so the override value has the
    // interface's type and not that of the fake.
    ctx.addOverride(
        windowManagerProvider.overrideWithValue(std::shared_ptr<WindowManager>(std::make_shared<FakeWindowManager>())));
    ctx.addOverride(taskbarProvider.overrideWithValue(std::shared_ptr<Taskbar>(std::make_shared<FakeTaskbar>())));
    // The same three members answer for any group id. The list includes u1, the signed-in user set
    // above.
    ctx.addOverride(groupMembersProvider.overrideWith([](Ref, const QString&) -> QCoro::Task<std::vector<GroupMember>> {
        co_return std::vector<GroupMember>{
            GroupMember{.id = QStringLiteral("u2"), .nickname = QStringLiteral("Alice 🌸")},
            GroupMember{.id = QStringLiteral("u3"), .nickname = QStringLiteral("老王")},
            GroupMember{.id = QStringLiteral("u1"), .nickname = QStringLiteral("我")}};
    }));
    return facade;
}

// The shell with one chat open (every bubble kind) and its info panel.
QWidget* windowScene(SceneContext& ctx, bool isGroup, QSize size)
{
    // Overrides go in before the first provider is read, so the controllers started below are
    // built on the fakes.
    prepare(ctx);
    auto& providers = ctx.providers();
    (void)providers.notifier(conversationsProvider);
    // The selection below needs the loaded list. A failed load never satisfies this condition, and
    // the wait then runs to its limit.
    settle(ctx, [&] { return providers.read(conversationsProvider).isData(); });
    const QString target = isGroup ? QStringLiteral("g1") : QStringLiteral("u2");
    auto controller = providers.notifier(chatControllerProvider(ChatKey{isGroup, target}));
    settle(ctx, [&] { return !controller->state().loading; });
    // The rows are in place before the shell opens the chat, and after the history load, which
    // could otherwise replace them.
    controller->_sortAndSet(chatviewtest::everyKind(isGroup, target, ctx.time().nowMs()));
    // The shell is built before the selection is set, so it sees the selection as a change, as it
    // would after a click on the list.
    auto* shell = new HomeShell(providers);
    // dataPtr gives null when there is no data, and an id without a match selects nothing. In both
    // cases the shell stays without a selected chat and the casts below have to cope with a
    // missing view.
    if (const auto* list = providers.read(conversationsProvider).dataPtr())
        for (const ConversationPtr& c : *list)
            if (c->targetId == target)
                providers.set(selectedConversationProvider, c);
    // Runs pending events so that the chat view can come into being before it is asked for.
    QCoreApplication::processEvents();
    // The cast turns a null or different widget into null, which skips the step. Opening the panel
    // before the window is shown means the layout that the scroll range comes from already
    // includes it.
    if (auto* view = qobject_cast<ChatView*>(shell->chatPane()->chatView()))
        view->setInfoOpen(true);
    shell->resize(size);
    shell->show(); // rows are laid out once the list shows
    settle(ctx);
    // The older half, where the peer's bubbles stand on the left beside the panel.
    if (auto* view = qobject_cast<ChatView*>(shell->chatPane()->chatView()))
        view->messageList()->setOffset(view->messageList()->maxOffset());
    // Scrolling brings other rows into view, so the scene settles once more before it is handed
    // over.
    settle(ctx);
    return shell;
}

// A chat of messages made here, at the detail pane's size.
QWidget* bubblesScene(SceneContext& ctx, bool isGroup, std::vector<MessagePtr> messages)
{
    // Here the view is built before the messages are set, the reverse of windowScene, where the
    // rows come first.
    prepare(ctx);
    auto& providers = ctx.providers();
    const ChatViewArgs args{.targetId = isGroup ? QStringLiteral("g1") : QStringLiteral("u2"),
                            .title = isGroup ? QStringLiteral("周末徒步群") : QStringLiteral("Alice 🌸"),
                            .isGroup = isGroup};
    auto controller = providers.notifier(chatControllerProvider(ChatKey{args.isGroup, args.targetId}));
    // Wait for the history load, so that its result cannot arrive after the messages set below and
    // replace them.
    settle(ctx, [&] { return !controller->state().loading; });
    auto* view = new ChatView(providers, args);
    settle(ctx); // the member list first, as when the chat is opened again later
    controller->_sortAndSet(std::move(messages));
    view->resize(816, 716);
    view->show();
    settle(ctx);
    return view;
}

// Completes a message written out by a scene. Any createdAt it had is replaced; raw data is kept
// if given, as for q1 in chat_reply_quote, and is otherwise an empty object. The LL suffix makes
// the product 64-bit, since an int would overflow past 35'791 minutes.
MessagePtr message(Message m, qint64 nowMs, int minutesAgo)
{
    m.createdAt = QDateTime::fromMSecsSinceEpoch(nowMs - minutesAgo * 60'000LL);
    m.raw = m.raw ? m.raw : chatviewtest::rawOf(Json::object());
    return std::make_shared<const Message>(std::move(m));
}

} // namespace

// The size appears twice, once for the registry and once for the shell, and the two must be
// changed together. The same goes for the other window scenes.
NALVO_SCENE("window_chat_private_info_900", 900, 640)
{
    return windowScene(ctx, false, QSize(900, 640));
}
NALVO_SCENE("window_chat_private_info_1180", 1180, 760)
{
    return windowScene(ctx, false, QSize(1180, 760));
}
NALVO_SCENE("window_chat_private_info_1920", 1920, 1000)
{
    return windowScene(ctx, false, QSize(1920, 1000));
}
// Takes the group branch, which opens g1 with its member list instead of u2.
NALVO_SCENE("window_chat_group_info_900", 900, 640)
{
    return windowScene(ctx, true, QSize(900, 640));
}
NALVO_SCENE("window_chat_group_info_1180", 1180, 760)
{
    return windowScene(ctx, true, QSize(1180, 760));
}
NALVO_SCENE("window_chat_group_info_1920", 1920, 1000)
{
    return windowScene(ctx, true, QSize(1920, 1000));
}

// Covers the ways a bubble gets more lines. Message a has an empty line from two newlines in a
// row. Message c repeats 16 characters four times, so 64 run on without a newline and must wrap by
// width before the explicit break. Message d is a long system notice without a sender.
NALVO_SCENE("chat_multiline", 816, 716)
{
    const qint64 now = ctx.time().nowMs();
    // Must equal the user id set in prepare. isMine is given by hand beside it and is not derived
    // from the sender here.
    const QString u1 = QStringLiteral("u1");
    return bubblesScene(
        ctx, false,
        {
            message({.id = QStringLiteral("a"),
                     .senderId = QStringLiteral("u2"),
                     .content = QStringLiteral("明天的安排：\n1. 七点地铁站集合\n2. 八点出发 🚇\n\n记得带水和雨衣")},
                    now, 30),
            message({.id = QStringLiteral("b"),
                     .senderId = u1,
                     .content = QStringLiteral("line one\nline two\nline three"),
                     .isMine = true,
                     .isRead = true},
                    now, 29),
            message({.id = QStringLiteral("c"),
                     .senderId = u1,
                     .content = QStringLiteral("一段很长的话会在气泡里自动换行，").repeated(4)
                         + QStringLiteral("\n然后这里是新的一行。"),
                     .isMine = true},
                    now, 20),
            message(
                {.id = QStringLiteral("d"),
                 .content = QStringLiteral(
                                "群公告：本周六的徒步活动因天气原因改期至下周日，集合时间和地点不变，请大家互相转告，")
                                .repeated(3),
                 .type = MessageType::system},
                now, 10),
            message({.id = QStringLiteral("e"),
                     .senderId = QStringLiteral("u2"),
                     .content = QStringLiteral("好的\n收到 👌")},
                    now, 2),
        });
}

// Each reply finds its original by id. r1 quotes another member, r2 quotes the user's own two-line
// message, and r3 names an id that is not among the rows, so there is no original to quote. q1
// carries a sender name that differs from the member list's name for u3, so the picture shows
// which of the two is used.
NALVO_SCENE("chat_reply_quote", 816, 716)
{
    const qint64 now = ctx.time().nowMs();
    const QString u1 = QStringLiteral("u1");
    return bubblesScene(ctx, true,
                        {
                            message({.id = QStringLiteral("q1"),
                                     .senderId = QStringLiteral("u3"),
                                     .content = QStringLiteral("明早七点集合，别迟到"),
                                     .raw = chatviewtest::rawOf({{"senderName", "群成员3"}})},
                                    now, 40),
                            message({.id = QStringLiteral("q2"),
                                     .senderId = u1,
                                     .content = QStringLiteral("路线在群文件里\n下载后看第二页"),
                                     .isMine = true},
                                    now, 35),
                            message({.id = QStringLiteral("r1"),
                                     .senderId = u1,
                                     .content = QStringLiteral("收到，我带上相机"),
                                     .isMine = true,
                                     .replyToId = QStringLiteral("q1")},
                                    now, 20),
                            message({.id = QStringLiteral("r2"),
                                     .senderId = QStringLiteral("u2"),
                                     .content = QStringLiteral("第二页没看到呀？"),
                                     .replyToId = QStringLiteral("q2")},
                                    now, 10),
                            message({.id = QStringLiteral("r3"),
                                     .senderId = QStringLiteral("u2"),
                                     .content = QStringLiteral("这条引用的消息还没加载"),
                                     .replyToId = QStringLiteral("gone")},
                                    now, 5),
                        });
}

} // namespace nalvo::screens
