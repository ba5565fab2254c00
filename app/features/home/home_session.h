#pragma once

// The signed-in account's background work that no screen owns: on each conversation list
// that loads, the chat controllers of the first eight chats are made (so that opening one
// shows its messages at once) and the taskbar badge is set from the unread total.
//
// Auto-disposed: it runs while someone listens to it. The signed-in page (the main window
// shell) listens from its construction until its page ends, which is the sign-out, and then
// ends it at once: its end clears the badge, and no list arriving later puts it back. Only
// lists loaded after it started count.

#include "libs/reactive/providers.h"

namespace nalvo {

// True while the session runs; the value means nothing else, listening is what counts.
extern const Provider<bool> homeSessionProvider;

} // namespace nalvo
