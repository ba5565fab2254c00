#pragma once

// The signed-in account's conversation list, in display order (pinned first, then newest
// first). Loaded when first read; refresh() keeps the old list visible while it reloads.
// Invalidated at sign-out, so the next reader loads the list of the account signed in then.

#include "data/models/conversation.h"
#include "features/remote_value_controller.h"

#include <vector>

namespace nalvo {

class ConversationsController final : public RemoteValueController<std::vector<ConversationPtr>> {
public:
    using RemoteValueController::RemoteValueController;
};

// Pinned conversations first, then by update time, newest first; ties keep their order.
std::vector<ConversationPtr> inDisplayOrder(std::vector<ConversationPtr> list);

extern const NotifierProvider<ConversationsController> conversationsProvider;

} // namespace nalvo
