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
    QString id; // the entry's id; empty: "private_" or "group_" followed by the target id
    std::optional<QString> title;
    std::optional<QString> avatar;
    std::optional<QString> tesmarId;
};

// A message to show once the chat is open.
struct ChatJump {
    QString messageId;
    MessagePtr message; // as the opener found it; may be null
};

// What some openers do beyond opening. The others (profile cards, the add-friend dialog, the
// groups pane, a new group) leave the read mark to the chat itself, which marks read once it is
// shown, and leave a search typed in the messages tab as it was.
enum class ReadMark {
    none, // the chat marks itself read once it is shown
    ifListed, // the listed entry's read mark, started now (a list tap, a search result)
    selected, // the selected entry's, listed or not (a notification names its conversation)
};

struct OpenChatOptions {
    ReadMark readMark = ReadMark::none;
    bool endSearch = false; // end the conversation search (a search result was opened)
    std::optional<ChatJump> jump;
};

// Opens the chat on the messages tab:
// - selects the conversation list's entry for the key when the list holds one, else a local
//   entry built from hint (no unread count, no last message), so the open chat is known by the
//   same id everywhere (the notifications compare ids);
// - switches the side rail to the messages tab;
// - then what the options ask for.
// Closing the opener's own dialog is the opener's business, before the call.
void openChat(ProviderContainer& providers, const ChatKey& key, const ChatEntryHint& hint = {},
              OpenChatOptions options = {});

// The key of a conversation, the name of its chat everywhere.
inline ChatKey chatKeyOf(const Conversation& conversation)
{
    return ChatKey{conversation.isGroup, conversation.targetId};
}

} // namespace nalvo
