#pragma once

// The application user-model id: the identity under which Windows groups the taskbar button
// and attributes desktop toasts. One build setting (NALVO_APP_USER_MODEL_ID in win32/
// CMakeLists.txt) shared by the runner, the app identity restore and the notifier's set-up,
// so the three can never disagree.

#include <string_view>

#ifndef NALVO_APP_USER_MODEL_ID
#error "NALVO_APP_USER_MODEL_ID comes from the build (win32/CMakeLists.txt)"
#endif

namespace nalvo::win32 {

inline constexpr char kAppUserModelId[] = NALVO_APP_USER_MODEL_ID;
inline constexpr wchar_t kAppUserModelIdW[] = L"" NALVO_APP_USER_MODEL_ID;

// What the shell accepts as an explicit id: at most 128 characters, no spaces, and (our own
// rule, for a reverse-domain name) two or more non-empty dot-separated parts of ASCII
// letters, digits and hyphens.
constexpr bool isValidAppUserModelId(std::string_view id)
{
    if (id.empty() || id.size() > 128 || id.front() == '.' || id.back() == '.')
        return false;
    int dots = 0;
    char previous = 0;
    for (const char c : id) {
        const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        if (c == '.') {
            if (previous == '.')
                return false;
            ++dots;
        } else if (!word) {
            return false;
        }
        previous = c;
    }
    return dots >= 1;
}

static_assert(isValidAppUserModelId(kAppUserModelId), "NALVO_APP_USER_MODEL_ID is not a usable id");

// Windows only (app_identity_win.cpp): gives the process the id above. shell32 is loaded from
// the system folder only, never from the application's or the current folder. The status of
// the shell call is not reported (Wine answers E_NOTIMPL); failing to load the library or to
// find the function throws std::system_error.
void restoreAppUserModelId();

namespace detail {
// The same with the library and function named by the caller, so that a test can make the
// look-up fail.
void setAppUserModelIdThrough(const wchar_t* library, const char* function, const wchar_t* id);
} // namespace detail

} // namespace nalvo::win32
