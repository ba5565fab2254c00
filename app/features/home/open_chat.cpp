#include "features/home/open_chat.h"

#include "features/conversations/conversations_controller.h"
#include "features/search/message_search_controller.h"
#include "libs/async/detach.h"
#include "libs/reactive/provider_container.h"
#include "providers.h"

namespace nalvo {

namespace {

// The list's entry for the chat. The list is only looked at when it exists: opening a chat
// never starts loading it.
ConversationPtr listedChat(ProviderContainer& providers, const ChatKey& key)
{
    if (!providers.exists(conversationsProvider))
        return nullptr;
    try {
        const auto state = providers.read(conversationsProvider);
        if (const ConversationList* list = state.valuePtr())
            for (const auto& c : *list)
                if (c && chatKeyOf(*c) == key)
                    return c;
    } catch (...) {
        // A list whose build failed holds no entry: the chat opens as a local one.
    }
    return nullptr;
}

ConversationPtr localEntry(const ChatKey& key, const ChatEntryHint& hint)
{
    const QString prefix = key.isGroup ? QStringLiteral("group_") : QStringLiteral("private_");
    return std::make_shared<const Conversation>(Conversation{
        .id = hint.id.isEmpty() ? prefix + key.targetId : hint.id,
        .targetId = key.targetId,
        .tesmarId = hint.tesmarId,
        .title = hint.title,
        .avatar = hint.avatar,
        .isGroup = key.isGroup,
    });
}

} // namespace

void openChat(ProviderContainer& providers, const ChatKey& key, const ChatEntryHint& hint, OpenChatOptions options)
{
    const ConversationPtr listed = listedChat(providers, key);
    const ConversationPtr selected = listed ? listed : localEntry(key, hint);
    // The selection before the tab: opened from another tab, the chat selected before never
    // counts as visible on the way (it would be marked read unseen).
    providers.set(selectedConversationProvider, selected);
    providers.set(railTabProvider, RailTab::messages);
    if ((options.readMark == ReadMark::ifListed && listed) || options.readMark == ReadMark::selected)
        detach(providers.notifier(conversationsProvider)->markReadRemote(selected->id),
               "conversations: read mark of an opened chat");
    if (const auto& jump = options.jump)
        providers.set(pendingJumpProvider,
                      std::optional<PendingJump>(PendingJump{.isGroup = key.isGroup,
                                                             .message = jump->message,
                                                             .messageId = jump->messageId,
                                                             .targetId = key.targetId}));
    if (!options.endSearch)
        return;
    if (!providers.read(conversationSearchProvider).isEmpty())
        providers.set(conversationSearchProvider, QString());
    if (providers.exists(messageSearchProvider))
        providers.notifier(messageSearchProvider)->setQuery(QString());
}

} // namespace nalvo
