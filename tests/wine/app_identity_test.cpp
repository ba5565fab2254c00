/*
 * Checks that setting the application's shell identity works through a library loaded at run time,
 * and that the library comes from neither the program's folder nor the current one. Failures to
 * find the library or the function must surface as std::system_error, while the status the shell
 * itself returns is ignored.
 */
#include "win32/identity/app_identity.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <system_error>

namespace nalvo::win32 {
namespace {

std::wstring folderOf(const std::wstring& path)
{
    // Drops the separator too; a path without one comes back whole.
    return path.substr(0, path.find_last_of(L"\\/"));
}

TEST(AppIdentity, RestoreReachesTheShellAndIgnoresItsStatus)
{
    // Wine's shell answers E_NOTIMPL; the status is not ours to report.
    EXPECT_NO_THROW(restoreAppUserModelId());
    // A second call in the same process must pass as well.
    EXPECT_NO_THROW(restoreAppUserModelId());
}

TEST(AppIdentity, MissingLibraryOrFunctionIsPassedOn)
{
    EXPECT_THROW(detail::setAppUserModelIdThrough(L"nalvo-no-such-library.dll",
                                                  "SetCurrentProcessExplicitAppUserModelID", kAppUserModelIdW),
                 std::system_error);
    EXPECT_THROW(detail::setAppUserModelIdThrough(L"shell32.dll", "NalvoNoSuchFunction", kAppUserModelIdW),
                 std::system_error);
}

TEST(AppIdentity, ALibraryBesideTheExecutableOrInTheCurrentFolderIsNeverLoaded)
{
    wchar_t system[MAX_PATH]{};
    ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 0u);
    wchar_t self[MAX_PATH]{};
    ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
    wchar_t current[MAX_PATH]{};
    ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, current), 0u);

    // A real library under a name the system folder does not have.
    const std::wstring source = std::wstring(system) + L"\\version.dll";
    const std::wstring planted[] = {folderOf(self) + L"\\nalvo_planted.dll",
                                    std::wstring(current) + L"\\nalvo_planted.dll"};
    // A copy left by an earlier run is good enough.
    for (const auto& target : planted)
        ASSERT_TRUE(CopyFileW(source.c_str(), target.c_str(), FALSE) || GetLastError() == ERROR_FILE_EXISTS);
    // The plain search would find it...
    HMODULE plain = LoadLibraryW(L"nalvo_planted.dll");
    // Proves that the planted file can be found and loaded; without this the throw below would
    // show nothing.
    ASSERT_NE(plain, nullptr);
    // Must come before the next search, since Windows resolves a bare name to a module that is
    // already loaded.
    FreeLibrary(plain);
    // ...the identity's search does not.
    EXPECT_THROW(detail::setAppUserModelIdThrough(L"nalvo_planted.dll", "GetFileVersionInfoW", kAppUserModelIdW),
                 std::system_error);
    for (const auto& target : planted)
        DeleteFileW(target.c_str());
}

} // namespace
} // namespace nalvo::win32
