// The message actions the chat view's rows offer: the context menu, the selection bar, the
// re-add prompt and the image viewer.

#include "features/chat/actions/image_viewer.h"
#include "features/chat/actions/message_menu.h"
#include "features/chat/actions/re_add_friend.h"
#include "features/chat/actions/selection_bar.h"
#include "features/chat/view/chat_view_slots.h"
#include "libs/async/detach.h"

namespace nalvo {

const Provider<MessageActions> messageActionsProvider{[](Ref) {
    return MessageActions{
        .showMessageMenu =
            [](ChatViewHost& host, MessagePtr message, QPoint globalPos) {
                detach(_showMessageMenu(host, std::move(message), globalPos), "chat: the message menu");
            },
        .createSelectionBar = [](ChatViewHost& host, QWidget* parent) { return makeSelectionBar(host, parent); },
        .reAddFriend = [](ChatViewHost& host) { detach(_reAddFriend(host), "chat: re-adding a friend"); },
        .openImageViewer =
            [](ChatViewHost& host, MessagePtr message) {
                if (!message)
                    return;
                if (const auto url = message->mediaFullUrl())
                    _openImageViewer(host.providers(), host.hostWidget(), *url);
            },
    };
}};

} // namespace nalvo
