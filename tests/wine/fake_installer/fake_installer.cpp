// A stand-in for the update installer. It writes its command line (UTF-8) to the file named
// by NALVO_FAKE_INSTALLER_RECORD and then does what NALVO_FAKE_INSTALLER_MODE says:
//   ready:<code>   create the file named by /UPDATE_READY_FILE="...", then exit with <code>
//   exit:<code>    exit with <code> without creating it
//   hang           wait 20 s, then exit 0 (the test's clock runs out long before)

#include <windows.h>

#include <cstdlib>
#include <string>

namespace {

std::wstring env(const wchar_t* name)
{
    wchar_t buf[2048];
    const DWORD n = GetEnvironmentVariableW(name, buf, 2048);
    return n > 0 && n < 2048 ? std::wstring(buf, n) : std::wstring();
}

void writeUtf8(const std::wstring& path, const std::wstring& text)
{
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), bytes.data(), n, nullptr, nullptr);
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(h);
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    const std::wstring line = GetCommandLineW();
    const std::wstring record = env(L"NALVO_FAKE_INSTALLER_RECORD");
    if (!record.empty())
        writeUtf8(record, line);
    const std::wstring mode = env(L"NALVO_FAKE_INSTALLER_MODE");
    if (mode == L"hang") {
        Sleep(20000);
        return 0;
    }
    const auto colon = mode.find(L':');
    const int code = colon == std::wstring::npos ? 0 : _wtoi(mode.c_str() + colon + 1);
    if (mode.rfind(L"ready:", 0) == 0) {
        const std::wstring key = L"/UPDATE_READY_FILE=\"";
        const auto at = line.find(key);
        if (at != std::wstring::npos) {
            const auto start = at + key.size();
            const auto end = line.find(L'"', start);
            writeUtf8(line.substr(start, end - start), L"ready");
        }
    }
    return code;
}
