#include "features/chat/view/chat_view_slots.h"

namespace nalvo {

// composeAreaFactoryProvider: features/chat/compose/compose_area.cpp.

// messageActionsProvider lives with the actions (features/chat/actions/message_actions.cpp).

// chatPanelsProvider lives with the panels (features/chat/panels/chat_panels.cpp).

// groupMembersDialogOpenerProvider lives with the members dialog (features/groups).

} // namespace nalvo
