#pragma once

// The pure half of starting a downloaded installer: its command line, the checks on the
// paths that go into it, and the wait for its ready file. Qt-free; the Windows calls are in
// installer_launch_win.cpp.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace nalvo::win32 {

// Every failure of the installer start carries the user's text (UTF-8) in what().
class InstallerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A path that cannot go onto the command line: "更新安装路径无效".
class InstallerPathError final : public std::invalid_argument {
public:
    InstallerPathError();
};

// The downloaded file is not there: "找不到已下载的安装包".
class InstallerFileMissing final : public InstallerError {
public:
    InstallerFileMissing();
};

// The file failed the signature check; nothing was started.
class InstallerVerificationError final : public InstallerError {
public:
    using InstallerError::InstallerError;
};

// path between double quotes, or InstallerPathError unless it is an absolute drive or UNC
// path without quotes, control characters or "." / ".." segments.
std::wstring quoteInstallerPath(const std::wstring& path);

// programFiles without trailing separators, then "\NalvoChat".
std::wstring installerTargetFolder(const std::wstring& programFiles);

// The silent per-user command line, switches in the installer's documented order.
std::wstring currentUserWindowsInstallerArguments(const std::wstring& readyFilePath, const std::wstring& programFiles);

// Time for the wait below; the real one sleeps, tests advance by hand.
class InstallerClock {
public:
    virtual ~InstallerClock() = default;
    virtual std::chrono::steady_clock::time_point now() = 0;
    virtual void wait(std::chrono::milliseconds d) = 0;
    static InstallerClock& system();
};

inline constexpr std::chrono::seconds kInstallerReadyTimeout{120};
inline constexpr std::chrono::milliseconds kInstallerPollInterval{200};

// Polls until the ready file exists (success) or the installer ended or the time ran out
// (InstallerError with the user's text). probe gives the exit code, or none while it runs;
// its failures are passed on.
void waitForWindowsInstallerReady(const std::function<std::optional<std::uint32_t>()>& probe,
                                  const std::function<bool()>& readyFileExists, InstallerClock& clock);

// UTF-8 of a UTF-16 text (for messages that quote an error number or a name).
std::string utf8Of(const std::wstring& text);

} // namespace nalvo::win32
