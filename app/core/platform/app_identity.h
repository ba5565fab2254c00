#pragma once

// The process's explicit application user-model id (the identity Windows groups the taskbar
// button and attributes toasts by). Start-up calls this once and ignores a failure; the
// desktop notifier calls it again after every set-up attempt.

namespace nalvo {

// On Windows: sets the build's id through the system folder's shell32; the call's own status
// is not reported; a shell that cannot be loaded or lacks the function throws
// std::system_error. Elsewhere there is no such identity and this succeeds doing nothing.
void restoreNalvoWindowsAppIdentity();

} // namespace nalvo
