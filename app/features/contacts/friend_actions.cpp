/*
 * Carries a friend removal or a block through from the menu choice to the text shown afterwards.
 * The coroutine asks for confirmation, makes one service call, then reloads the friends and the
 * conversations in turn. Its optional result has three outcomes, which the text helper for
 * failures and the caller's own success text build on. Clearing the open chat is a separate step,
 * left to the caller.
 */
#include "features/contacts/friend_actions.h"

#include "core/network/api_exception.h"
#include "data/api/friend_api.h"
#include "data/models/chat_key.h"
#include "widgets/confirm_panel.h"
#include "features/contacts/friends_controller.h"
#include "features/contacts/refresh_chain.h"
#include "features/conversations/conversations_controller.h"
#include "providers.h"
#include "core/theme/theme.h"

namespace nalvo {

FriendAction friendActionOf(const QString& menuValue)
{
    return menuValue == QLatin1String("delete") ? FriendAction::remove : FriendAction::block;
}

// The strings and the guard are taken by value, so the coroutine frame keeps them across its
// suspensions. providers is a reference and has to outlive the whole run, reloads included.
QCoro::Task<std::optional<QString>> confirmAndRunFriendAction(ProviderContainer& providers, QWidget* context,
                                                              QPointer<QWidget> guard, QString userId,
                                                              QString displayName, FriendAction action)
{
    const bool remove = action == FriendAction::remove;
    const QString title = remove ? QStringLiteral("删除好友") : QStringLiteral("拉黑");
    const QString text = remove
        ? QStringLiteral("确定删除好友「") + displayName + QStringLiteral("」吗？删除后将从通讯录移除，并清空该会话。")
        : QStringLiteral("确定拉黑「") + displayName + QStringLiteral("」吗？拉黑后将不再收到对方的消息。");
    const QString confirm = remove ? QStringLiteral("删除") : QStringLiteral("拉黑");
    const bool yes = co_await askToConfirm(context, title, text, confirm, true);
    // The guard is tested just this once, before the call is sent. Afterwards the result comes
    // back even if the widget has died meanwhile, so the caller must check its own widget before
    // showing it.
    if (!yes || !guard)
        co_return std::nullopt;
    try {
        const auto api = providers.read(friendApiProvider);
        if (remove)
            co_await api->deleteFriend(userId);
        else
            co_await api->blockFriend(userId);
    } catch (...) {
        // Leaves before the reloads, since a refused call gives no reason to fetch the lists
        // again.
        co_return std::optional<QString>(friendlyError(std::current_exception()));
    }
    // The reloads report nothing: a failure leaves the lists as they were.
    try {
        auto friends = providers.notifier(friendsProvider);
        co_await awaitSilentRefresh(std::move(friends));
        auto conversations = providers.notifier(conversationsProvider);
        co_await awaitSilentRefresh(std::move(conversations));
    } catch (...) {
        // The reloads report nothing: a failure leaves the lists as they were.
    }
    // An engaged optional around a null string means success, while std::nullopt means that no
    // call was made. Callers have to test both levels.
    co_return std::optional<QString>(QString());
}

void deselectPrivateChatWith(ProviderContainer& providers, const QString& userId)
{
    const ConversationPtr selected = providers.read(selectedConversationProvider);
    if (selected && ChatKey{selected->isGroup, selected->targetId} == ChatKey{false, userId})
        providers.set(selectedConversationProvider, ConversationPtr());
}

QString friendActionDoneText(FriendAction action)
{
    return action == FriendAction::remove ? QStringLiteral("已删除好友") : QStringLiteral("已拉黑");
}

QString friendActionFailedText(FriendAction action, const QString& failure)
{
    return (action == FriendAction::remove ? QStringLiteral("删除") : QStringLiteral("拉黑")) + QStringLiteral("失败：")
        + failure;
}

} // namespace nalvo

#include <QPointer>
