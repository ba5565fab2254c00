// The main window: the shell with a filled conversation list, the search results, the
// conversation menu and the two dialogs of the list.

#include "scene_registry.h"

#include "../unit/chat/fake_chat_backend.h"

#include "core/channels/fake_platform_clients.h"
#include "core/socket/socket_service.h"
#include "core/theme/theme.h"
#include "features/auth/auth_controller.h"
#include "features/chat/chat_controller.h"
#include "features/contacts/friends_controller.h"
#include "features/conversations/conversations_controller.h"
#include "features/home/conversation_list_pane.h"
#include "features/home/home_shell.h"
#include "features/home/search_view.h"
#include "features/search/message_search_controller.h"
#include "providers.h"
#include "widgets/dialog_host.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QListView>
#include <QMenu>
#include <QTemporaryDir>

namespace nalvo::screens {

namespace {

Json entry(const std::string& id, bool isGroup, const std::string& name, std::int64_t minutesAgo, std::int64_t unread,
           const std::string& last, const std::string& avatar = {})
{
    const std::int64_t ms = 1'765'000'000'000 - minutesAgo * 60'000;
    Json j{{"id", id},
           {"chatType", isGroup ? "group" : "private"},
           {"target", {{"id", id}}},
           {"unreadCount", unread},
           {"readThrough", 0},
           {"lastMessageTime", QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs).toStdString()}};
    j["target"]["nickname"] = name;
    j["target"]["name"] = name;
    j["lastMessage"] = last;
    if (!avatar.empty())
        j["target"]["avatar"] = avatar;
    return j;
}

// The offline stand-ins of a signed-in window: the list answered at once by the in-test
// backend, the window and taskbar plug-ins faked, and a few friends for the search.
struct HomeWorld {
    std::shared_ptr<chattest::BackendFacade> facade;
};

HomeWorld prepare(SceneContext& ctx)
{
    HomeWorld w;
    w.facade = std::make_shared<chattest::BackendFacade>(ctx.time());
    auto& b = *w.facade->backend;
    b.delay = std::chrono::milliseconds(0);
    b.conversations = {
        entry("18", false, "澜珀团队", 2, 1, "欢迎使用澜珀聊天！"),
        entry("u2", false, "Alice 🌸", 5, 3, "晚上一起吃饭吗？",
              demoImageUrl(QColor(0xFF6FC2C2), QColor(0xFF3B82F6)).toStdString()),
        entry("g1", true, "周末徒步群", 12, 128, "老王：明早七点集合，别迟到"),
        entry("u3", false, "王小明", 60, 0, "[图片]"),
        entry("u4", false, "设计评审", 180, 5, "好的，我看一下"),
        entry("g2", true, "产品讨论组", 60 * 26, 0, "新版本下周发布"),
        entry("u5", false, "陈一一", 60 * 24 * 3, 0, "谢谢！👍"),
        entry("u6", false, "Bob", 60 * 24 * 40, 0, "See you 👋"),
    };
    b.conversations[2]["isPinned"] = true;
    b.conversations[4]["isMuted"] = true;
    // Friends and groups are not answered: their lists fail and count as empty.
    auto api = std::make_shared<MessageApi>(w.facade->client, ctx.time());
    ctx.addOverride(messageApiProvider.overrideWithValue(api));
    ctx.addOverride(friendApiProvider.overrideWithValue(std::make_shared<FriendApi>(w.facade->client)));
    ctx.addOverride(currentUserIdProvider.overrideWithValue(std::optional<QString>(QStringLiteral("u1"))));
    ctx.addOverride(
        windowManagerProvider.overrideWithValue(std::shared_ptr<WindowManager>(std::make_shared<FakeWindowManager>())));
    ctx.addOverride(taskbarProvider.overrideWithValue(std::shared_ptr<Taskbar>(std::make_shared<FakeTaskbar>())));
    ctx.addOverride(shellNoticesProvider.overrideWithValue(
        std::vector<ShellNotice>{ShellNotice{.id = QStringLiteral("n1"),
                                             .targetId = QStringLiteral("u2"),
                                             .title = QStringLiteral("Alice 🌸"),
                                             .body = QStringLiteral("晚上一起吃饭吗？")}}));
    return w;
}

void settle(SceneContext& ctx)
{
    auto& providers = ctx.providers();
    (void)providers.notifier(conversationsProvider);
    settleScene(ctx, std::chrono::milliseconds(1500), [&] {
        return providers.read(conversationsProvider).isData() || providers.read(conversationsProvider).isError();
    });
}

// Keeps the scene's backend for the rest of the run: its client is used by reference from
// controllers that live as long as the scene's container.
void keep(QWidget*, std::shared_ptr<chattest::BackendFacade> facade)
{
    static auto* kept = new std::vector<std::shared_ptr<chattest::BackendFacade>>;
    kept->push_back(std::move(facade));
}

HomeShell* shell(SceneContext& ctx, HomeWorld& world)
{
    auto& providers = ctx.providers();
    settle(ctx);
    auto* s = new HomeShell(providers);
    keep(s, world.facade);
    return s;
}

} // namespace

NALVO_SCENE("home_shell", 1180, 760)
{
    HomeWorld world = prepare(ctx);
    HomeShell* s = shell(ctx, world);
    auto list = ctx.providers().read(conversationsProvider);
    if (const auto* l = list.dataPtr(); l && l->size() > 1)
        ctx.providers().set(selectedConversationProvider, (*l)[1]);
    return s;
}

// The keyboard on the conversation list: the ring round its current row.
NALVO_SCENE("focus_home_row", 1180, 760)
{
    HomeWorld world = prepare(ctx);
    HomeShell* s = shell(ctx, world);
    s->resize(1180, 760);
    s->show();
    QApplication::setActiveWindow(s);
    QListView* list = s->conversationPane()->listView();
    list->setFocus(Qt::TabFocusReason);
    if (list->model()->rowCount() > 2)
        list->setCurrentIndex(list->model()->index(2, 0));
    settle(ctx);
    return s;
}

// The realtime link is down: the title bar says so and the open chat's peer is not claimed
// to be online.
NALVO_SCENE("home_shell_offline", 1180, 760)
{
    HomeWorld world = prepare(ctx);
    HomeShell* s = shell(ctx, world);
    auto list = ctx.providers().read(conversationsProvider);
    if (const auto* l = list.dataPtr(); l && l->size() > 2)
        ctx.providers().set(selectedConversationProvider, (*l)[2]); // Alice
    Q_EMIT ctx.providers().read(socketServiceProvider)->connectionState(false);
    settleScene(ctx, std::chrono::milliseconds(200), [] { return false; });
    return s;
}

NALVO_SCENE("home_list_empty", 1180, 760)
{
    HomeWorld world = prepare(ctx);
    world.facade->backend->conversations.clear();
    return shell(ctx, world);
}

NALVO_SCENE("home_list_error", 1180, 760)
{
    HomeWorld world = prepare(ctx);
    world.facade->backend->failConversations = true;
    return shell(ctx, world);
}

NALVO_SCENE("home_empty_chat", 1180, 760)
{
    HomeWorld world = prepare(ctx);
    return shell(ctx, world);
}

// The shell with one chat's history loaded (so the message search finds something) and a query.
QWidget* searchScene(SceneContext& ctx, const QString& query)
{
    HomeWorld world = prepare(ctx);
    HomeShell* s = shell(ctx, world);
    auto& b = *world.facade->backend;
    b.chat(false, "u2")
        .messages.push_back(chattest::messageMap(false, "u2", "m1", 1, "u2", 1'764'990'000'000, "今晚的电影票买好了"));
    b.chat(false, "u2")
        .messages.push_back(chattest::messageMap(false, "u2", "m2", 2, "u1", 1'764'999'000'000, "电影几点开始？"));
    (void)ctx.providers().notifier(chatControllerProvider(ChatKey{false, QStringLiteral("u2")}));
    for (int i = 0; i < 50; ++i) {
        ctx.time().advance(std::chrono::milliseconds(5));
        QCoreApplication::processEvents();
    }
    s->conversationPane()->searchField()->setText(query);
    for (int i = 0; i < 80; ++i) {
        ctx.time().advance(std::chrono::milliseconds(5));
        QCoreApplication::processEvents();
    }
    return s;
}

NALVO_SCENE("home_search", 1180, 760)
{
    return searchScene(ctx, QStringLiteral("a"));
}
NALVO_SCENE("home_search_messages", 1180, 760)
{
    return searchScene(ctx, QStringLiteral("电影"));
}

NALVO_SCENE("home_menu", 520, 420)
{
    HomeWorld world = prepare(ctx);
    auto& providers = ctx.providers();
    settle(ctx);
    auto* w = new QWidget;
    applyTheme(w, ctx.dark());
    auto* pane = new home_detail::ConversationListPane(providers, w);
    pane->setGeometry(0, 0, 300, 420);
    keep(w, world.facade);
    const auto* l = providers.read(conversationsProvider).dataPtr();
    if (l && l->size() > 1) {
        // The menu as a child, so the picture holds it (a popup is a window of its own).
        QMenu* menu = home_detail::makeConversationMenu(*(*l)[1], w);
        menu->setWindowFlags(Qt::Widget);
        menu->move(200, 110);
        menu->show();
    }
    return w;
}

NALVO_SCENE("home_delete_dialog", 1180, 760)
{
    HomeWorld world = prepare(ctx);
    HomeShell* s = shell(ctx, world);
    const auto* l = ctx.providers().read(conversationsProvider).dataPtr();
    if (l && l->size() > 1)
        (void)s->conversationPane()->_confirmDeleteConversation((*l)[1]);
    return s;
}

NALVO_SCENE("home_remark_dialog", 1180, 760)
{
    HomeWorld world = prepare(ctx);
    HomeShell* s = shell(ctx, world);
    const auto* l = ctx.providers().read(conversationsProvider).dataPtr();
    if (l && l->size() > 1)
        (void)s->conversationPane()->_showRemarkDialog((*l)[1]);
    return s;
}

} // namespace nalvo::screens
