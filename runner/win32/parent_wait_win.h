#pragma once

#include <windows.h>

namespace nalvo::runner {

// When this process was started by another copy of the same executable (a GPU-mode
// relaunch), waits at most `timeoutMs` for that copy to end, so that it has given up its
// instance slot before the application here looks for one. Answers whether it waited for a
// parent that then ended.
bool WaitForParentRunner(DWORD timeoutMs);

} // namespace nalvo::runner
