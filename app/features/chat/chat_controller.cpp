#include "features/chat/chat_controller.h"

namespace nalvo {

const NotifierProviderFamily<ChatKey, ChatController> chatControllerProvider{
    [](Ref, const ChatKey& key) { return std::make_shared<ChatController>(key); }};

} // namespace nalvo
