#pragma once

// Deleting a friend or blocking a user, as the contacts card and the chat's profile card both
// offer it: the confirmation, the service call and the reloads that follow, and the texts the
// screens show afterwards.

#include <QCoro/QCoroTask>

#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

namespace nalvo {

class ProviderContainer;

enum class FriendAction { remove, block };

// "delete" is a removal; anything else blocks.
FriendAction friendActionOf(const QString& menuValue);

// Asks over context's window, then calls the service and waits for the friend list's and the
// conversation list's silent reloads. Answers nothing when the user declined or guard went away
// before the call; otherwise the failure text of the call, a null text on success.
QCoro::Task<std::optional<QString>> confirmAndRunFriendAction(ProviderContainer& providers, QWidget* context,
                                                              QPointer<QWidget> guard, QString userId,
                                                              QString displayName, FriendAction action);

// Clears the selected chat when it is this user's private chat; a group whose id happens to
// equal the user id is another chat and stays.
void deselectPrivateChatWith(ProviderContainer& providers, const QString& userId);

// "已删除好友" / "已拉黑".
QString friendActionDoneText(FriendAction action);
// "删除失败：…" / "拉黑失败：…".
QString friendActionFailedText(FriendAction action, const QString& failure);

} // namespace nalvo
