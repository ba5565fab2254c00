/*
 * Builds the installer's command line and decides when its start counts as confirmed.
 * quoteInstallerPath guards both paths placed on that line, so a bad folder or ready-file path
 * throws before a command line exists. waitForWindowsInstallerReady learns of the process, the
 * ready file and the time only through its arguments, so its polling rules can run without Windows
 * or real delays.
 */
#include "win32/update/installer_command.h"

#include <thread>
#include <vector>

namespace nalvo::win32 {

InstallerPathError::InstallerPathError() : std::invalid_argument("更新安装路径无效")
{
}
InstallerFileMissing::InstallerFileMissing() : InstallerError("找不到已下载的安装包")
{
}

namespace {

bool isSep(wchar_t c)
{
    return c == L'\\' || c == L'/';
}
bool isLetter(wchar_t c)
{
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

// ^(?:[A-Za-z]:[\\/]|\\\\[^\\/]+[\\/][^\\/]+(?:[\\/]|$))
bool hasAbsolutePrefix(const std::wstring& p)
{
    if (p.size() >= 3 && isLetter(p[0]) && p[1] == L':' && isSep(p[2]))
        return true;
    if (p.size() < 2 || p[0] != L'\\' || p[1] != L'\\')
        return false;
    std::size_t i = 2;
    const std::size_t serverStart = i;
    while (i < p.size() && !isSep(p[i]))
        ++i;
    if (i == serverStart || i == p.size())
        return false;
    ++i;
    const std::size_t shareStart = i;
    while (i < p.size() && !isSep(p[i]))
        ++i;
    return i > shareStart;
}

} // namespace

std::wstring quoteInstallerPath(const std::wstring& path)
{
    if (!hasAbsolutePrefix(path))
        throw InstallerPathError();
    // A quote would end the quoted argument early and let the rest of the path be read as further
    // switches.
    for (wchar_t c : path)
        if (c == L'"' || static_cast<std::uint32_t>(c) < 32)
            throw InstallerPathError();
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = start;
        while (end < path.size() && !isSep(path[end]))
            ++end;
        // Whole segments are compared, so C:\a..b passes and C:\a\..\b does not.
        const std::wstring segment = path.substr(start, end - start);
        if (segment == L"." || segment == L"..")
            throw InstallerPathError();
        start = end + 1;
    }
    return L"\"" + path + L"\"";
}

std::wstring installerTargetFolder(const std::wstring& programFiles)
{
    std::wstring base = programFiles;
    while (!base.empty() && isSep(base.back()))
        base.pop_back();
    return base + L"\\NalvoChat";
}

std::wstring currentUserWindowsInstallerArguments(const std::wstring& readyFilePath, const std::wstring& programFiles)
{
    // An empty programFiles becomes \NalvoChat, which has neither drive nor server and is refused
    // by the quoting.
    return L"/CURRENTUSER /DIR=" + quoteInstallerPath(installerTargetFolder(programFiles))
        + L" /SP- /SILENT /NOCANCEL /NORESTART /CLOSEAPPLICATIONS /RESTARTAPPLICATIONS /UPDATE_READY_FILE="
        + quoteInstallerPath(readyFilePath);
}

namespace {
class SystemInstallerClock final : public InstallerClock {
public:
    std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
    void wait(std::chrono::milliseconds d) override { std::this_thread::sleep_for(d); }
};
} // namespace

InstallerClock& InstallerClock::system()
{
    static SystemInstallerClock clock;
    return clock;
}

void waitForWindowsInstallerReady(const std::function<std::optional<std::uint32_t>()>& probe,
                                  const std::function<bool()>& readyFileExists, InstallerClock& clock)
{
    const auto deadline = clock.now() + kInstallerReadyTimeout;
    for (;;) {
        // The probe must come before the file check. An installer that writes the ready file and
        // exits between the two steps is then still seen as ready; in the other order it would be
        // reported as unconfirmed.
        const std::optional<std::uint32_t> code = probe();
        // A code other than 0 and 3010 fails the start even when the ready file exists.
        if (code && *code != 0 && *code != 3010)
            throw InstallerError("安装程序已取消或未完成（" + std::to_string(*code) + "），当前应用保持打开");
        if (readyFileExists())
            return;
        if (code)
            throw InstallerError("安装程序未确认开始，当前应用保持打开，请重试或手动安装");
        // Checked after the file, so a ready file found by the poll that reaches the 120 s
        // deadline still counts as success.
        if (clock.now() >= deadline)
            throw InstallerError("等待安装授权超时，当前应用保持打开，请重试或手动安装");
        clock.wait(kInstallerPollInterval);
    }
}

std::string utf8Of(const std::wstring& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint32_t c = static_cast<std::uint32_t>(text[i]);
        if (sizeof(wchar_t) == 2 && c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size()) {
            const std::uint32_t lo = static_cast<std::uint32_t>(text[i + 1]);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, written below as F0
                // 9F 98 80.
                c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
                ++i;
            }
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

} // namespace nalvo::win32
