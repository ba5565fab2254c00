// The open chat: a private and a group chat showing every bubble kind, at the size of the
// shell's detail pane, pictures that arrived live or forwarded, the notice of a link that is
// down, and the body's empty and error states.

#include "scene_registry.h"

#include "../ui/chatview/chat_view_world.h"
#include "../unit/chat/fake_chat_backend.h"

#include "core/network/api_endpoints.h"
#include "widgets/image_cache.h"
#include "core/socket/live_message.h"
#include "core/socket/socket_service.h"
#include "features/auth/auth_controller.h"
#include "features/chat/chat_controller.h"
#include "features/chat/view/chat_view.h"
#include "features/chat/view/message_list_view.h"
#include "features/groups/groups_controller.h"
#include "providers.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>

namespace nalvo::screens {

namespace {

// Installs the overrides a chat needs, so it must run before the scene takes its controller from
// ctx.providers(). failHistory is handed to the backend: 0 for the ordinary scenes, 1 for
// chat_error.
std::shared_ptr<chattest::BackendFacade> prepareChat(SceneContext& ctx, int failHistory = 0)
{
    auto facade = std::make_shared<chattest::BackendFacade>(ctx.time());
    facade->backend->delay = std::chrono::milliseconds(0);
    facade->backend->failHistory = failHistory;
    // The vector is created once and never deleted, so each facade lives until the process ends.
    // The scenes here drop the returned pointer, yet the APIs below go on using the facade's
    // client after the widget is returned.
    static auto* kept = new std::vector<std::shared_ptr<chattest::BackendFacade>>;
    kept->push_back(facade);
    auto api = std::make_shared<MessageApi>(facade->client, ctx.time());
    ctx.addOverride(messageApiProvider.overrideWithValue(api));
    ctx.addOverride(friendApiProvider.overrideWithValue(std::make_shared<FriendApi>(facade->client)));
    // The signed-in user is u1, so test messages marked isMine carry this sender id.
    ctx.addOverride(currentUserIdProvider.overrideWithValue(std::optional<QString>(QStringLiteral("u1"))));
    // The nickname of u3 is a single space: blank to the eye but not empty, so a plain empty check
    // would accept it as a name.
    ctx.addOverride(groupMembersProvider.overrideWith([](Ref, const QString&) -> QCoro::Task<std::vector<GroupMember>> {
        co_return std::vector<GroupMember>{
            GroupMember{.id = QStringLiteral("u2"), .nickname = QStringLiteral("Alice 🌸")},
            GroupMember{.id = QStringLiteral("u3"), .nickname = QStringLiteral(" ")}};
    }));
    return facade;
}

// The default condition is never true, so a call without one has no early finish to offer within
// the 600 ms. Scenes that wait for a known state pass their own condition.
void settle(
    SceneContext& ctx, const std::function<bool()>& done = [] { return false; })
{
    settleScene(ctx, std::chrono::milliseconds(600), done);
}

// The order matters: overrides first, then the controller and its history load, then the prepared
// rows, and the view last, so that it starts from the final rows.
QWidget* chatScene(SceneContext& ctx, bool isGroup)
{
    prepareChat(ctx);
    auto& providers = ctx.providers();
    const ChatViewArgs args{.targetId = isGroup ? QStringLiteral("g1") : QStringLiteral("u2"),
                            .title = isGroup ? QStringLiteral("周末徒步群") : QStringLiteral("Alice 🌸"),
                            .isGroup = isGroup};
    // The key joins the group flag and the id, both taken from the args the view gets, so the view
    // and this function work on the same chat.
    auto controller = providers.notifier(chatControllerProvider(ChatKey{args.isGroup, args.targetId}));
    // Let the first history load end before the rows are set; a load finishing later could put its
    // own result over them.
    settle(ctx, [&] { return !controller->state().loading; });
    // Message times are derived from the scene's clock, which keeps them in step with what the
    // view takes as now.
    controller->_sortAndSet(chatviewtest::everyKind(isGroup, args.targetId, ctx.time().nowMs()));
    auto* view = new ChatView(providers, args);
    view->resize(816, 716);
    view->show(); // rows are laid out once the list shows
    settle(ctx);
    return view;
}

} // namespace

NALVO_SCENE("chat_private", 816, 716)
{
    return chatScene(ctx, false);
}

// The keyboard on a message: the ring round its bubble.
NALVO_SCENE("focus_chat_row", 816, 716)
{
    // The cast holds because chatScene returns a ChatView under its base type.
    auto* view = static_cast<ChatView*>(chatScene(ctx, false));
    // Qt gives keyboard focus only within the active window, so the view is activated before the
    // list is focused. The Tab reason marks the focus as coming from the keyboard rather than a
    // click.
    QApplication::setActiveWindow(view);
    view->messageList()->setFocus(Qt::TabFocusReason);
    const QString current = view->messageList()->currentId();
    const int at = view->messageList()->indexOf(current);
    // Moves three indexes down and stops at the first row: 5 becomes 2, while 2 becomes 0. An
    // index of -1 for an unknown id would also end at 0.
    view->messageList()->setCurrentId(view->messageList()->idAt(std::max(0, at - 3)));
    settle(ctx);
    return view;
}

NALVO_SCENE("chat_group", 816, 716)
{
    return chatScene(ctx, true);
}

// The older half of the same chat: quotes, media and notices.
NALVO_SCENE("chat_private_older", 816, 716)
{
    auto* view = static_cast<ChatView*>(chatScene(ctx, false));
    // The offset grows towards older messages. The maximum is known here because chatScene has
    // already shown and settled the view.
    view->messageList()->setOffset(view->messageList()->maxOffset());
    return view;
}

NALVO_SCENE("chat_group_older", 816, 716)
{
    auto* view = static_cast<ChatView*>(chatScene(ctx, true));
    // A fixed distance instead of the maximum, so the part in the picture shifts if row heights or
    // the prepared messages change.
    view->messageList()->setOffset(520);
    return view;
}

NALVO_SCENE("chat_group_selecting", 816, 716)
{
    auto* view = static_cast<ChatView*>(chatScene(ctx, true));
    // Both ids must exist among the messages made by everyKind. Selection mode starts from k2, and
    // k4 is toggled as a second message.
    view->startSelection(QStringLiteral("k2"));
    view->toggleSelect(QStringLiteral("k4"));
    return view;
}

// Pictures that were not sent from here: one received over the live link (the map the socket
// publishes, with the address its attachment lookup found) and one forwarded into the group
// (a history message that names the original's attachment).
NALVO_SCENE("chat_received_pictures", 816, 716)
{
    prepareChat(ctx);
    auto& providers = ctx.providers();
    const ChatViewArgs args{.targetId = QStringLiteral("g1"), .title = QStringLiteral("周末徒步群"), .isGroup = true};
    auto controller = providers.notifier(chatControllerProvider(ChatKey{true, args.targetId}));
    settle(ctx, [&] { return !controller->state().loading; });
    const qint64 now = ctx.time().nowMs();
    // Compares the sender as a QByteArray because comparing two char pointers would test addresses
    // and not text. Only u2 gets a sender name; others get an empty one. The lambda borrows args
    // and now, so it must not outlive this function.
    auto text = [&](const char* id, const char* sender, const char* content, qint64 minutesAgo) {
        Message m{.id = QString::fromUtf8(id),
                  .senderId = QString::fromUtf8(sender),
                  .content = QString::fromUtf8(content),
                  .receiverId = args.targetId,
                  .createdAt = QDateTime::fromMSecsSinceEpoch(now - minutesAgo * 60'000),
                  .isMine = QByteArray(sender) == "u1"};
        m.raw = chatviewtest::rawOf(Json{{"senderName", QByteArray(sender) == "u2" ? "Alice 🌸" : ""}});
        return std::make_shared<const Message>(std::move(m));
    };
    // Both pictures use this description as their content. Its 800 by 600 matches the PNGs stored
    // below, so the announced shape and the drawn one agree.
    const QString description = QStringLiteral(R"({"size":19744,"width":800,"height":600,"name":"summit.png"})");
    // The storage addresses the lookups handed out, their pictures already in the image cache.
    const QString receivedUrl = QStringLiteral("https://files.example.com/_storage/up-8?expires=300");
    const QString forwardedUrl = QStringLiteral("https://files.example.com/_storage/up-7?expires=300");
    auto images = providers.read(imageLoaderProvider);
    // The files go in under the key derived from the address, not the address itself, and before
    // the view exists, so that its first request can be met from the cache.
    images->storeFile(stableImageCacheKey(receivedUrl),
                      chatviewtest::pngBytes(800, 600, QColor(0xFF6FC2C2), QColor(0xFF3B82F6)));
    images->storeFile(stableImageCacheKey(forwardedUrl),
                      chatviewtest::pngBytes(800, 600, QColor(0xFF9BE15D), QColor(0xFF00E3AE)));
    // Has the shape of a history entry, so it passes through the same parser. The time is
    // converted to UTC before formatting, which makes the string end in Z and not depend on the
    // local zone.
    Json forwarded{{"id", "fw1"},
                   {"conversationId", "g1"},
                   {"senderId", "u1"},
                   {"chatType", "group"},
                   {"messageType", "image"},
                   {"content", description.toStdString()},
                   {"createdAt",
                    QDateTime::fromMSecsSinceEpoch(now - 3 * 60'000).toUTC().toString(Qt::ISODateWithMs).toStdString()},
                   {"serverSequence", 12},
                   {"groupId", "g1"},
                   {"mediaUrl", forwardedUrl.toStdString()},
                   {"attachmentId", "att-7"}};
    // The rows are set before the push, so the live message joins them. The times are 4, 3 and 1
    // minutes ago, which puts the live picture last.
    controller->_sortAndSet({text("t2", "u1", "转发一张给大家看看", 4),
                             std::make_shared<const Message>(Message::fromJson(forwarded, QStringLiteral("u1")))});

    NalvoLiveMessage live;
    live.id = QStringLiteral("live1");
    live.conversationId = QStringLiteral("g1");
    live.isGroup = true;
    live.senderId = QStringLiteral("u2");
    live.typeCode = 2;
    live.content = description;
    live.createdAtMs = now - 60'000;
    live.senderNickname = QStringLiteral("Alice 🌸");
    // One above the forwarded picture's 12, so sequence and time give the same order.
    live.serverSequence = 13;
    live.attachmentId = QStringLiteral("att-8");
    // The address is passed separately because the live message carries just the attachment id.
    // Handing the map to the controller directly takes the place of a socket delivery.
    controller->_onPushed(live.toClientMap(receivedUrl, ctx.time()));

    auto* view = new ChatView(providers, args);
    view->resize(816, 716);
    view->show();
    settle(ctx);
    return view;
}

namespace {

// Phone photos and failed sends of every kind: portraits stored sideways (EXIF 6 and 8) in
// bubbles of their shape, and a picture and a file whose upload was refused, each with "重发"
// and the cause.
QWidget* phonePhotosAndUnsent(SceneContext& ctx)
{
    prepareChat(ctx);
    auto& providers = ctx.providers();
    const ChatViewArgs args{.targetId = QStringLiteral("u2"), .title = QStringLiteral("Alice 🌸")};
    auto controller = providers.notifier(chatControllerProvider(ChatKey{false, args.targetId}));
    settle(ctx, [&] { return !controller->state().loading; });
    const qint64 now = ctx.time().nowMs();
    std::vector<MessagePtr> rows;
    // Sets the time and raw data on every message, overwriting whatever the caller put there, then
    // appends it. It holds a reference to rows, so it must not be called after rows is moved away
    // below.
    auto add = [&](Message m, qint64 minutesAgo) {
        m.createdAt = QDateTime::fromMSecsSinceEpoch(now - minutesAgo * 60'000);
        m.raw = chatviewtest::rawOf(Json::object());
        rows.push_back(std::make_shared<const Message>(std::move(m)));
    };
    // EXIF 8 asks for a quarter turn counterclockwise when shown, and the 6 used for p2 for a
    // clockwise one, so the pair covers both directions. The size of 756 by 1008 is an upright
    // 3:4.
    add({.id = QStringLiteral("p1"),
         .senderId = QStringLiteral("u2"),
         .type = MessageType::image,
         .localBytes = chatviewtest::sidewaysJpegBytes(756, 1008, 8, QColor(0xFF7EC8F0), QColor(0xFF4E8F3A))},
        30);
    add({.id = QStringLiteral("p2"),
         .senderId = QStringLiteral("u1"),
         .type = MessageType::image,
         .isMine = true,
         .isRead = true,
         .localBytes = chatviewtest::sidewaysJpegBytes(756, 1008, 6, QColor(0xFFF0B27E), QColor(0xFF8F6A3A))},
        20);
    // The picture is supplied as local bytes, as a failed upload has no server address. The status
    // marks the failure and failReason holds the text of the cause.
    add({.id = QStringLiteral("temp_i1"),
         .senderId = QStringLiteral("u1"),
         .type = MessageType::image,
         .isMine = true,
         .sendStatus = SendStatus::failed,
         .localBytes = chatviewtest::pngBytes(800, 600, QColor(0xFF6FC2C2), QColor(0xFF3B82F6)),
         .failReason = QStringLiteral("文件太大，服务器拒绝接收")},
        3);
    // For a file the content is its name, and no bytes are given.
    add({.id = QStringLiteral("temp_d1"),
         .senderId = QStringLiteral("u1"),
         .content = QStringLiteral("路线规划与装备清单（最终版）.pdf"),
         .type = MessageType::file,
         .isMine = true,
         .sendStatus = SendStatus::failed,
         .failReason = QStringLiteral("文件上传失败：网络异常，请稍后重试")},
        2);
    // At 30, 20, 3 and 2 minutes ago, the portraits are the oldest rows and the failed sends the
    // newest, which is why two scenes can show the two halves by scrolling alone.
    controller->_sortAndSet(std::move(rows));
    auto* view = new ChatView(providers, args);
    view->resize(816, 716);
    view->show();
    settle(ctx);
    return view;
}

} // namespace

NALVO_SCENE("chat_unsent_attachments", 816, 716)
{
    return phonePhotosAndUnsent(ctx);
}

// The same chat scrolled to its start: the two portraits.
NALVO_SCENE("chat_phone_photos", 816, 716)
{
    auto* view = static_cast<ChatView*>(phonePhotosAndUnsent(ctx));
    view->messageList()->setOffset(view->messageList()->maxOffset());
    return view;
}

// The link is down: the notice under the header says the chat may lack the newest messages.
NALVO_SCENE("chat_behind", 816, 716)
{
    auto* view = chatScene(ctx, false);
    // Emits the service's own signal to imitate a lost connection. It comes after the view has
    // settled, so the view is already there to react, and a second settle lets the notice appear.
    Q_EMIT ctx.providers().read(socketServiceProvider)->connectionState(false);
    settle(ctx);
    return view;
}

NALVO_SCENE("chat_empty", 816, 716)
{
    prepareChat(ctx);
    auto* view =
        new ChatView(ctx.providers(), ChatViewArgs{.targetId = QStringLiteral("u9"), .title = QStringLiteral("Bob")});
    // No rows are set by hand, so the state comes from the backend's answer for u9. The wait can
    // finish as soon as the body reports empty.
    settle(ctx, [&] { return view->bodyState() == QLatin1String("empty"); });
    return view;
}

NALVO_SCENE("chat_error", 816, 716)
{
    // The one failure is set up before the view is built, so it meets the first history request.
    prepareChat(ctx, 1);
    auto* view =
        new ChatView(ctx.providers(), ChatViewArgs{.targetId = QStringLiteral("u9"), .title = QStringLiteral("Bob")});
    settle(ctx, [&] { return view->bodyState() == QLatin1String("error"); });
    return view;
}

} // namespace nalvo::screens
