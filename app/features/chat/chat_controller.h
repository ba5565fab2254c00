#pragma once

// One controller per chat, made when its key is first read and kept, listened to or not,
// until sign-out invalidates the whole family. This is the least the shell relies on: the
// controller knows its chat and holds the chat's messages, none at first.

#include "data/models/message.h"
#include "data/models/chat_key.h"
#include "libs/reactive/providers.h"

#include <vector>

namespace nalvo {

struct ChatState {
    std::vector<MessagePtr> messages;
};

class ChatController final : public Notifier<ChatState> {
public:
    explicit ChatController(ChatKey key) : Notifier<ChatState>(ChatState{}), key_(std::move(key)) {}

    const ChatKey& key() const { return key_; }

private:
    ChatKey key_;
};

extern const NotifierProviderFamily<ChatKey, ChatController> chatControllerProvider;

} // namespace nalvo
