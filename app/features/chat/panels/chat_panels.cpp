/*
 * Fills the chat view's panel slots through one provider value. The info panel gets the chat's
 * details as they stand when it is built, and its profile and search actions use the caller's
 * callback when set, else the host's method. The other two slots forward to the functions that
 * open the card and the search.
 */
#include "features/chat/panels/chat_panels.h"

#include "features/chat/chat_controller.h"
#include "libs/async/detach.h"

namespace nalvo {

namespace {

// Parameters are taken by value so they live in the coroutine's frame; the lambda that starts it
// may be gone before clear() finishes.
QCoro::Task<> clearChat(ProviderContainer* providers, ChatKey key)
{
    auto controller = providers->notifier(chatControllerProvider(key));
    co_await controller->clear();
}

} // namespace

const Provider<ChatPanels> chatPanelsProvider{[](Ref) {
    return ChatPanels{
        .createInfoPanel = [](ChatViewHost& host, InfoPanelCallbacks callbacks, QWidget* parent) -> QWidget* {
            const ChatViewArgs& chat = host.args();
            ChatViewHost* view = &host; // the panel is the view's child: the host outlives it
            ProviderContainer* providers = &host.providers();
            const ChatKey key = host.key();
            chat_panels_detail::ChatInfoPanel::Args args{
                .title = chat.title,
                .targetId = chat.targetId,
                .avatar = chat.avatar,
                .isGroup = chat.isGroup,
                .onCollapse = callbacks.onCollapse,
                // The panel reports the outcome itself, so it clears through the controller.
                .onClearChat = [providers, key] { return clearChat(providers, key); },
            };
            // In a group onOpenProfile stays empty, even when the caller supplied one.
            if (!chat.isGroup) {
                args.onOpenProfile = callbacks.onOpenProfile ? callbacks.onOpenProfile : [view] {
                    // Read at click time, so the card gets the host's current values.
                    const ChatViewArgs& a = view->args();
                    view->openProfile(a.targetId, a.title, a.avatar);
                };
            }
            args.onOpenSearch = callbacks.onOpenSearch ? callbacks.onOpenSearch : [view] { view->openHistorySearch(); };
            return new chat_panels_detail::ChatInfoPanel(host.providers(), std::move(args), parent);
        },
        .openProfile =
            [](ChatViewHost& host, const QString& userId, const QString& title, const std::optional<QString>& avatar) {
                openProfileCard(host.providers(), host.hostWidget(), userId, title, avatar);
            },
        .openHistorySearch =
            [](ChatViewHost& host) { detach(openChatHistorySearch(host), "chat: opening the history search"); },
    };
}};

} // namespace nalvo
