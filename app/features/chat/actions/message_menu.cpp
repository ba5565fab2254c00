/*
 * Builds the context menu of a chat message, waits for a choice and carries it out.
 * messageMenuEntries picks the entries from the message, the user id and a time; makeMessageMenu
 * gives each entry its action's name as value, and that name comes back through popUpMenuAndWait
 * and messageActionNamed to reach runMessageMenuChoice. The coroutines hold the host by reference,
 * so after a wait the host's widget, kept in a QPointer, has to be checked before the host is used
 * again. Failures of recall and delete arrive as exceptions from the chat controller and end here
 * as messages on screen.
 */
#include "features/chat/actions/message_menu.h"

#include "core/network/api_exception.h"
#include "core/theme/theme.h"
#include "features/auth/auth_controller.h"
#include "features/chat/actions/forwarding.h"
#include "features/chat/actions/image_export.h"
#include "features/chat/chat_controller.h"
#include "features/chat/view/chat_view_slots.h"
#include "libs/async/completion.h"
#include "libs/reactive/provider_container.h"
#include "providers.h"
#include "widgets/popup_menu.h"
#include "widgets/toast.h"
#include "libs/async/detach.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QPointer>
#include <QTimer>

#include <iterator>

namespace nalvo {

namespace {

// Reads the service settings' clock, the one the chat controller also stamps a new outgoing
// message with, not the system time directly.
QDateTime nowOf(ProviderContainer& providers)
{
    return QDateTime::fromMSecsSinceEpoch(providers.read(serviceSettingsProvider).clock().nowMs());
}

} // namespace

// A missing or invalid time counts as outside the window. At 120,999 ms the division gives 120 and
// the answer is still yes; at 121,000 ms it gives 121 and the answer is no. A message time later
// than now gives an age of zero or less, which is inside.
bool withinRecallWindow(const Message& message, const QDateTime& now)
{
    if (!message.createdAt || !message.createdAt->isValid())
        return false;
    // Truncated towards zero, as whole seconds.
    const qint64 elapsedSeconds = message.createdAt->msecsTo(now) / 1000;
    return elapsedSeconds <= kRecallWindowSeconds;
}

bool canRecall(const Message& message, const QString& myUserId, const QDateTime& now)
{
    // While nobody is signed in the id is empty; without the first test it would equal the sender
    // of a message that has none.
    const bool mine = !myUserId.isEmpty() && myUserId == message.senderId;
    return mine && withinRecallWindow(message, now) && message.canReply() && !message.isRevoked;
}

// No address has two effects: the menu gets no save entry, and copy takes the message's text
// instead of a picture.
std::optional<QString> menuMediaUrl(const Message& message)
{
    if (message.type != MessageType::image && message.type != MessageType::sticker)
        return std::nullopt;
    return message.mediaFullUrl();
}

// A confirmed text of one's own sent 60 s ago gives forward, copy, quote, revoke, multi; at 200 s
// revoke becomes delete. Unconfirmed, it gives copy, delete, multi, since canRecall needs
// canReply() too. The choice is made once, for the time passed in, and is not renewed while the
// menu is open.
std::vector<MessageMenuEntry> messageMenuEntries(const Message& message, const QString& myUserId, const QDateTime& now)
{
    std::vector<MessageMenuEntry> entries;
    const bool confirmed = message.canReply();
    if (confirmed)
        entries.push_back({MessageAction::forward, QStringLiteral("转发"), IconKind::reply, false, true});
    entries.push_back({MessageAction::copy, QStringLiteral("复制"), IconKind::copy});
    if (menuMediaUrl(message))
        entries.push_back({MessageAction::save, QStringLiteral("保存"), IconKind::download});
    if (confirmed)
        entries.push_back({MessageAction::quote, QStringLiteral("引用"), IconKind::quote});
    if (canRecall(message, myUserId, now))
        entries.push_back({MessageAction::revoke, QStringLiteral("撤回"), IconKind::undo});
    else
        entries.push_back({MessageAction::remove, QStringLiteral("删除"), IconKind::trash, true});
    entries.push_back({MessageAction::multi, QStringLiteral("多选"), IconKind::checklist});
    return entries;
}

// With no default in the switch, a compiler that warns about unhandled enumerators can point at a
// new action. Only remove has a name unlike its enumerator: "delete".
QString messageActionName(MessageAction action)
{
    switch (action) {
    case MessageAction::forward:
        return QStringLiteral("forward");
    case MessageAction::copy:
        return QStringLiteral("copy");
    case MessageAction::save:
        return QStringLiteral("save");
    case MessageAction::quote:
        return QStringLiteral("quote");
    case MessageAction::revoke:
        return QStringLiteral("revoke");
    case MessageAction::remove:
        return QStringLiteral("delete");
    case MessageAction::multi:
        return QStringLiteral("multi");
    }
    return {};
}

std::optional<MessageAction> messageActionNamed(const QString& name)
{
    // Seven table entries against multi's value 6 plus 1. The check relies on multi staying the
    // last enumerator, so put a new action before it and add it to the table.
    static_assert(std::size(kMessageActions) == std::size_t(MessageAction::multi) + 1, "an action missing");
    for (const MessageAction a : kMessageActions)
        if (messageActionName(a) == name)
            return a;
    return std::nullopt;
}

QAction* _msgMenuItem(QMenu* menu, const QString& value, IconKind icon, const QString& text, bool danger, bool flip)
{
    return addPopupMenuItem(menu, value, icon, text, danger, flip);
}

// The action's name goes in as the item's value; popUpMenuAndWait expects to find it again in the
// QAction's data.
QMenu* makeMessageMenu(const std::vector<MessageMenuEntry>& entries, QWidget* parent)
{
    QMenu* menu = makePopupMenu(parent, kPopupMenuRowHeight);
    menu->setObjectName(QStringLiteral("messageMenu"));
    for (const MessageMenuEntry& e : entries)
        _msgMenuItem(menu, messageActionName(e.action), e.icon, e.text, e.danger, e.flip);
    return menu;
}

QCoro::Task<std::optional<QString>> popUpMenuAndWait(QMenu* menu, QPoint globalPos)
{
    // Shared by all callers, so one menu at a time is open through this function. The QPointer
    // turns null when the menu is deleted, which leaves nothing stale to close.
    static QPointer<QMenu> open;
    if (open)
        open->close();
    open = menu;
    // The handlers hold copies of this and may complete it more than once, for instance with a
    // value and then with the dismissal that follows hiding. The code counts on the first result
    // being the one kept.
    Completion<std::optional<QString>> chosen;
    QObject::connect(menu, &QMenu::triggered, menu, [chosen, menu](QAction* a) {
        chosen.complete(a->data().toString());
        menu->close();
    });
    QObject::connect(menu, &QMenu::aboutToHide, menu, [chosen] {
        // A chosen row's signal comes after the menu hides: wait one turn before calling it a
        // dismissal.
        QTimer::singleShot(0, [chosen] { chosen.complete(std::nullopt); });
    });
    // Ends the wait when the menu goes away without hiding first, for example together with its
    // parent; otherwise the coroutine would stay suspended.
    QObject::connect(menu, &QObject::destroyed, [chosen] { chosen.complete(std::nullopt); });
    menu->popup(globalPos);
    // The menu may be gone once this resumes, so it is not touched afterwards.
    std::optional<QString> value = co_await chosen.wait();
    co_return value;
}

// Works on the wording of friendlyError: text with "时限" or "400" is shown as the time limit, the
// rest as a network problem. The "2 分钟" in the text has to follow kRecallWindowSeconds.
QString _revokeErr(std::exception_ptr error)
{
    const QString text = friendlyError(error, QString());
    if (text.contains(QStringLiteral("时限")) || text.contains(QLatin1String("400")))
        return QStringLiteral("超过 2 分钟撤回时限");
    return QStringLiteral("网络异常");
}

QCoro::Task<> _showMessageMenu(ChatViewHost& host, MessagePtr message, QPoint globalPos)
{
    if (!message || message->isRevoked)
        co_return;
    QPointer<QWidget> view = host.hostWidget();
    if (!view)
        co_return;
    ProviderContainer& providers = host.providers();
    const QString me = providers.read(currentUserIdProvider).value_or(QString());
    QMenu* menu = makeMessageMenu(messageMenuEntries(*message, me, nowOf(providers)), view);
    const std::optional<QString> value = co_await popUpMenuAndWait(menu, globalPos);
    // The view can close while the menu is up; host is then no longer to be used, so this test
    // comes before the call below.
    if (!view || !value)
        co_return;
    const std::optional<MessageAction> action = messageActionNamed(*value);
    if (!action)
        co_return;
    co_await runMessageMenuChoice(host, message, *action);
}

// Does not repeat the menu's conditions: the caller is expected to pass an action that
// messageMenuEntries offered. The message is held by shared pointer, so it outlives any change of
// the chat's list during a wait.
QCoro::Task<> runMessageMenuChoice(ChatViewHost& host, MessagePtr message, MessageAction action)
{
    QPointer<QWidget> view = host.hostWidget();
    if (!view || !message)
        co_return;
    ProviderContainer& providers = host.providers();
    const std::optional<QString> media = menuMediaUrl(*message);
    switch (action) {
    case MessageAction::copy: {
        if (!media) {
            QGuiApplication::clipboard()->setText(message->content);
            // Detached, so the choice is finished without waiting for the toast.
            detach(showAppToast(view, QStringLiteral("已复制")), "message menu: confirming the copy");
            co_return;
        }
        const bool copied = co_await _copyImageToClipboard(providers, *media);
        if (!view)
            co_return;
        if (copied)
            detach(showAppToast(view, QStringLiteral("图片已复制")), "message menu: confirming the copy");
        else
            detach(showAppToast(view, QStringLiteral("复制失败"), ToastOptions{.isError = true}),
                   "message menu: reporting a failed copy");
        break;
    }
    case MessageAction::save: {
        if (!media)
            co_return;
        // Without a path nothing is announced here.
        const std::optional<QString> path = co_await _saveImageToDisk(providers, view, *media);
        if (view && path)
            detach(showAppToast(view, QStringLiteral("已保存到本地")), "message menu: confirming the save");
        break;
    }
    case MessageAction::quote:
        host.setReplyTo(message);
        break;
    case MessageAction::forward: {
        std::vector<MessagePtr> one{message};
        co_await _forwardMessages(host, one);
        break;
    }
    case MessageAction::revoke:
        // The controller marks the message recalled only after the service accepts. On failure it
        // puts the error in the chat's state and rethrows, which brings the reason here. The
        // report is detached because a catch block cannot contain co_await.
        try {
            auto controller = providers.notifier(chatControllerProvider(host.key()));
            co_await controller->revoke(message->id);
        } catch (...) {
            if (view)
                detach(showAppError(view, QStringLiteral("撤回失败：") + _revokeErr(std::current_exception())),
                       "message menu: reporting a failed recall");
        }
        break;
    case MessageAction::remove:
        try {
            auto controller = providers.notifier(chatControllerProvider(host.key()));
            // The same controller call as for a multiple selection, with a set of one. An id
            // starting with "temp_" is not sent to the service, just removed from the chat.
            QSet<QString> ids{message->id};
            co_await controller->deleteForMe(ids);
        } catch (...) {
            if (view)
                detach(showAppError(view, QStringLiteral("删除失败：") + friendlyError(std::current_exception())),
                       "message menu: reporting a failed delete");
        }
        break;
    case MessageAction::multi:
        host.startSelection(message->id);
        break;
    }
}

} // namespace nalvo
