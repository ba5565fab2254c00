#pragma once

// The rules of the main window's list pane, search and shell that do not need a widget:
// badge texts, the context menu's rows, the search results, the highlight range and the
// taskbar overlay. Kept apart so that the screens and the tests share one definition.

#include "data/models/chat_key.h"
#include "data/models/conversation.h"
#include "data/models/friend.h"
#include "data/models/group.h"
#include "features/search/message_search_controller.h"
#include "core/theme/icons.h"

#include <QColor>
#include <QSet>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace nalvo::home_detail {

// The red of unread pills, the same in both themes.
inline constexpr QRgb kBadgeRed = 0xFFEF4444;

// The text of a red count pill: none for 0 or less, the number up to 99, "99+" above.
QString countBadgeText(std::int64_t count);

// The name a conversation is shown under: its title, else its target id.
QString conversationName(const Conversation& c);

// Whether a row shows the official mark: never for a group; for a private chat the account
// rules on the account and user id, else the official id set.
bool rowIsOfficial(const Conversation& c, const QSet<QString>& officialIds);

// What a row of the conversation menu does.
enum class ConvMenuAction { pin, unread, mute, remark, remove };
// Every action, once: what convMenuActionNamed reads a name against.
inline constexpr ConvMenuAction kConvMenuActions[] = {ConvMenuAction::pin, ConvMenuAction::unread, ConvMenuAction::mute,
                                                      ConvMenuAction::remark, ConvMenuAction::remove};
// The name the row's action carries in the menu ("pin", "unread", "mute", "remark", "delete"),
// and back; a name of no action is none.
QString convMenuActionName(ConvMenuAction action);
std::optional<ConvMenuAction> convMenuActionNamed(const QString& name);

// One row of the conversation menu.
struct ConvMenuItem {
    std::optional<ConvMenuAction> action; // none: the divider
    IconKind icon = IconKind::pin;
    QString label;
    bool danger = false;
};

// The rows of a conversation's menu, as the conversation is now.
std::vector<ConvMenuItem> conversationMenuItems(const Conversation& c);

// The displayed range [start, length) of the first case-insensitive occurrence of the trimmed
// query in text; none when there is none or it cannot be mapped back onto the text.
std::optional<std::pair<int, int>> highlightRange(const QString& text, const QString& query);

// The second line of a message hit.
QString _hitLine(const MsgSearchHit& hit);

// The contact section of the search results, in order: listed chats matching by title
// (replaced in place by their friend or group form when that matches too), then the other
// matching friends, then the other matching groups. The query is already trimmed.
std::vector<ConversationPtr> contactResults(const QString& query, const std::vector<ConversationPtr>& conversations,
                                            const std::vector<FriendPtr>& friends, const std::vector<GroupPtr>& groups);

// The taskbar overlay for an unread total: none (removed), or the icon asset and its tooltip.
struct OverlayBadge {
    QString icon;
    QString tooltip;
    std::int64_t count = 0; // the exact total, which the icon shows only up to 9
};
std::optional<OverlayBadge> overlayForUnread(std::int64_t total);

// The chats whose controllers the shell creates ahead: the first eight of the list.
std::vector<ChatKey> preloadKeys(const std::vector<ConversationPtr>& conversations);

std::int64_t unreadTotal(const std::vector<ConversationPtr>& conversations);

} // namespace nalvo::home_detail
