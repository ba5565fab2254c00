#include "win32/identity/app_identity.h"

#include <windows.h>

#include <string>
#include <system_error>

namespace nalvo::win32 {

namespace detail {

void setAppUserModelIdThrough(const wchar_t* library, const char* function, const wchar_t* id)
{
    // The system folder only: a shell32.dll planted beside the executable or in the current
    // folder must never be the one that runs.
    HMODULE module = LoadLibraryExW(library, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!module)
        throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                                "cannot load the shell library");
    using SetId = HRESULT(WINAPI*)(PCWSTR);
    const auto set = reinterpret_cast<SetId>(reinterpret_cast<void*>(GetProcAddress(module, function)));
    if (!set) {
        const DWORD error = GetLastError();
        FreeLibrary(module);
        throw std::system_error(static_cast<int>(error), std::system_category(),
                                "the shell has no app user-model id call");
    }
    // A copy the call may read for as long as it likes; freed on every path.
    const std::wstring text(id);
    (void)set(text.c_str());
    FreeLibrary(module);
}

} // namespace detail

void restoreAppUserModelId()
{
    detail::setAppUserModelIdThrough(L"shell32.dll", "SetCurrentProcessExplicitAppUserModelID", kAppUserModelIdW);
}

} // namespace nalvo::win32
