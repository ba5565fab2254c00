#pragma once

// Starting the downloaded installer on Windows (installer_launch_win.cpp): the file is opened
// without write or delete sharing, its Authenticode signature and the key of its signer are
// checked on that very handle, and only then is it started; the handle is closed once the
// start has returned, so nothing can swap the file between the check and the launch.

#include "win32/update/installer_command.h"
#include "win32/update/publisher_key.h"

#include <functional>
#include <string>
#include <vector>

namespace nalvo::win32 {

// FOLDERID_UserProgramFiles; where it is not registered, its default, LocalAppData\Programs.
std::wstring currentUserProgramFiles();

// Checks the file open at fileHandle (path names it for the trust provider): a valid
// Authenticode signature whose chain is trusted, revocation checked for the whole chain, no
// UI; and the signing certificate's key (publisherKeyPinOf) one of publisherKeys. Nothing
// else counts: not the signer's name, not the root (a trust provider may accept an unknown
// one). InstallerVerificationError otherwise, and always when publisherKeys is empty.
void verifyInstallerSignature(void* fileHandle, const std::wstring& path,
                              const std::vector<PublisherKeyPin>& publisherKeys);

// The signer's simple display name of the file's embedded signature, without any trust
// decision; empty when it has none. (For diagnostics and tests.)
std::wstring installerSignerName(const std::wstring& path);

struct InstallerLaunchOptions {
    std::vector<PublisherKeyPin> publisherKeys = pinnedPublisherKeys();
    // The trust decision, verifyInstallerSignature unless a test replaces it. It gets the open
    // handle; throwing stops the launch.
    std::function<void(void* fileHandle, const std::wstring& path, const std::vector<PublisherKeyPin>& publisherKeys)>
        verify;
    InstallerClock* clock = nullptr; // null: the system clock
};

// Verifies and starts the installer with the silent per-user command line, then waits for its
// ready file (in a fresh "nalvo-update-" folder of the system's temporary folder). Returns once
// the installer confirmed its start; InstallerError (or InstallerPathError) otherwise. Every
// handle, the ready file and its folder are released on every path. Blocks: run it off the
// user-interface thread.
void startNalvoWindowsInstaller(const std::wstring& installerPath, const InstallerLaunchOptions& options = {});

} // namespace nalvo::win32
