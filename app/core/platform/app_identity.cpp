/*
 * Passes the identity request to the win32 library; a no-op off Windows.
 */
#include "core/platform/app_identity.h"

#ifdef _WIN32
#include "win32/identity/app_identity.h"
#endif

namespace nalvo {

void restoreNalvoWindowsAppIdentity()
{
#ifdef _WIN32
    win32::restoreAppUserModelId();
#endif
}

} // namespace nalvo
