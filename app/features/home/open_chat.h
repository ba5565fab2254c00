#pragma once

// The one way to open a chat, whatever the screen that asks: a profile card, the contacts
// pane, the add-friend dialog, the groups pane, the create-group dialog, the conversation
// list, the home search and the notifications all end in the same shell state.

#include "data/models/chat_key.h"
#include "data/models/conversation.h"
#include "data/models/message.h"

#include <QString>

#include <optional>

namespace nalvo {

class ProviderContainer;

// What the opener knows of the chat beyond its key. Used only for the local entry that stands
// in for a chat the conversation list does not hold yet.
struct ChatEntryHint {
    QString id;  // the entry's id; empty: "private_" or "group_" followed by the target id
    std::optional<QString> title;
    std::optional<QString> avatar;
    std::optional<QString> tesmarId;
};

// A message to show once the chat is open.
struct ChatJump {
    QString messageId;
    MessagePtr message;  // as the opener found it; may be null
};

// Opens the chat on the messages tab:
// - selects the conversation list's entry for the key when the list holds one (and starts its
//   read mark), else a local entry built from hint (no unread count, no last message);
// - switches the side rail to the messages tab;
// - leaves the jump for the chat view when one is given;
// - ends a conversation search, so the list shows the chat that was opened.
// Closing the opener's own dialog is the opener's business, before the call.
void openChat(ProviderContainer& providers, const ChatKey& key, const ChatEntryHint& hint = {},
              std::optional<ChatJump> jump = std::nullopt);

// The key of a conversation, the name of its chat everywhere.
inline ChatKey chatKeyOf(const Conversation& conversation) { return ChatKey{conversation.isGroup, conversation.targetId}; }

} // namespace nalvo
