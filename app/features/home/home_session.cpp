#include "features/home/home_session.h"

#include "features/chat/chat_controller.h"
#include "features/chat/unsent_store.h"
#include "features/conversations/conversations_controller.h"
#include "features/home/shell_rules.h"
#include "libs/async/detach.h"
#include "providers.h"

#include <QCoro/QCoroTask>

#include <algorithm>
#include <memory>

namespace nalvo {

namespace {

using home_detail::OverlayBadge;

void setBadge(Taskbar& taskbar, const std::optional<OverlayBadge>& badge)
{
    if (badge)
        detach(taskbar.setOverlayIcon(badge->icon, badge->tooltip, badge->count), "taskbar: setting the unread badge");
    else
        detach(taskbar.setOverlayIcon(QString()), "taskbar: clearing the unread badge");
}

void onConversations(ProviderContainer& container, Taskbar* taskbar, const AsyncValue<ConversationList>& value)
{
    const ConversationList* list = value.dataPtr();
    if (!list)
        return;
    try {
        // Each controller keeps itself alive until the sign-out resets the family, not only
        // while this session runs.
        for (const ChatKey& key : home_detail::preloadKeys(*list))
            (void)container.notifier(chatControllerProvider(key));
        if (taskbar)
            setBadge(*taskbar, home_detail::overlayForUnread(home_detail::unreadTotal(*list)));
    } catch (...) {
        // Neither stops the listener nor reaches the user; the next list runs it again.
    }
}

} // namespace

const Provider<bool> homeSessionProvider{
    [](Ref ref) {
        // Taken now, so that the end needs nothing of a container that may be ending too.
        std::shared_ptr<Taskbar> taskbar;
        try {
            taskbar = ref.read(taskbarProvider);
        } catch (...) {
            logCaught("taskbar: no taskbar for the unread badge");
        }
        ProviderContainer* container = &ref.container();
        // The chats holding messages kept unsent from an earlier session show them again now,
        // listed or not yet.
        try {
            std::vector<ChatKey> kept;
            for (const UnsentEntry& e : ref.read(unsentStoreProvider)->all()) {
                if (std::find(kept.begin(), kept.end(), e.chat) == kept.end())
                    kept.push_back(e.chat);
            }
            for (const ChatKey& key : kept)
                (void)container->notifier(chatControllerProvider(key));
        } catch (...) {
            logCaught("chat: putting the unsent messages back");
        }
        ref.listen(conversationsProvider,
                   [container, taskbar](const AsyncValue<ConversationList>*, const AsyncValue<ConversationList>& next) {
                       onConversations(*container, taskbar.get(), next);
                   });
        // The badge counts this account's unread messages: it goes with the session.
        ref.onDispose([taskbar] {
            if (!taskbar)
                return;
            try {
                setBadge(*taskbar, std::nullopt);
            } catch (...) {
                logCaught("taskbar: clearing the unread badge");
            }
        });
        return true;
    },
    Disposal::autoDispose};

} // namespace nalvo
