#pragma once

// The realtime link as the user should know it (features/shell/link_state.h keeps it): unknown
// until the socket says anything, up once a link authenticates, down from the moment one closes
// or fails to open.

namespace nalvo {

enum class LinkState { unknown, up, down };

} // namespace nalvo
