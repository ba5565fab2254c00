#pragma once

// The context menu of a message row and what its entries do.

#include "core/theme/icons.h"
#include "data/models/message.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QPoint>
#include <QString>

#include <exception>
#include <optional>
#include <vector>

class QAction;
class QMenu;
class QWidget;

namespace nalvo {

class ChatViewHost;

// What a message menu entry does.
enum class MessageAction { forward, copy, save, quote, revoke, remove, multi };
// Every action, once: what messageActionNamed reads a name against.
inline constexpr MessageAction kMessageActions[] = {
    MessageAction::forward, MessageAction::copy,   MessageAction::save, MessageAction::quote,
    MessageAction::revoke,  MessageAction::remove, MessageAction::multi};
// The name the entry's action carries in the menu ("forward", "copy", "save", "quote",
// "revoke", "delete", "multi"), and back; a name of no action is none.
QString messageActionName(MessageAction action);
std::optional<MessageAction> messageActionNamed(const QString& name);

struct MessageMenuEntry {
    MessageAction action; // what the menu answers (by its name) when the entry is chosen
    QString text;
    IconKind icon;
    bool danger = false;
    bool flip = false; // the icon mirrored horizontally
};

inline constexpr qint64 kRecallWindowSeconds = 120;

// Whole seconds from the message's time to now, truncated, at most the recall window.
bool withinRecallWindow(const Message& message, const QDateTime& now);
// Mine (by user id, not the message's own flag), within the window, confirmed, not recalled.
bool canRecall(const Message& message, const QString& myUserId, const QDateTime& now);
// The address copy and save work on: images and stickers only.
std::optional<QString> menuMediaUrl(const Message& message);
// The entries in the order shown; exactly one of "revoke" and "delete".
std::vector<MessageMenuEntry> messageMenuEntries(const Message& message, const QString& myUserId, const QDateTime& now);

// One menu row: 38 px high, a 17 px icon and 14 px text, both red when danger.
QAction* _msgMenuItem(QMenu* menu, const QString& value, IconKind icon, const QString& text, bool danger = false,
                      bool flip = false);
// A menu of the given entries over parent, in the message menu's look.
QMenu* makeMessageMenu(const std::vector<MessageMenuEntry>& entries, QWidget* parent);

// Pops menu up (closing another one still open) and resumes with the chosen entry's value, or
// nothing when it was dismissed.
QCoro::Task<std::optional<QString>> popUpMenuAndWait(QMenu* menu, QPoint globalPos);

// The recall failure as the user reads it.
QString _revokeErr(std::exception_ptr error);

// Pops the menu up at globalPos (nothing for a recalled message) and runs the choice.
QCoro::Task<> _showMessageMenu(ChatViewHost& host, MessagePtr message, QPoint globalPos);
// Runs one chosen entry; the menu's own step, apart for the tests.
QCoro::Task<> runMessageMenuChoice(ChatViewHost& host, MessagePtr message, MessageAction action);

} // namespace nalvo
