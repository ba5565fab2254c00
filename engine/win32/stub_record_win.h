#pragma once

// The record file of the Win32 stand-in engine and the stub plug-ins: one line per call,
// "pid=<process id> t=<tick> <event>", appended to the file named by NALVO_STUB_RECORD (nothing when
// it is unset). Each line is one append, so the lines of several processes and DLLs
// interleave whole.

#include <windows.h>

#include <string>
#include <string_view>

namespace nalvo::stub {

inline std::wstring environmentText(const wchar_t* name)
{
    wchar_t buffer[1024];
    const DWORD length = GetEnvironmentVariableW(name, buffer, static_cast<DWORD>(std::size(buffer)));
    if (length == 0 || length >= std::size(buffer))
        return {};
    return std::wstring(buffer, length);
}

inline void record(std::string_view event)
{
    const std::wstring path = environmentText(L"NALVO_STUB_RECORD");
    if (path.empty())
        return;
    const HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    std::string line = "pid=" + std::to_string(GetCurrentProcessId()) + " t=" + std::to_string(GetTickCount()) + " ";
    line += event;
    line += "\n";
    DWORD written = 0;
    WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    CloseHandle(file);
}

inline std::string hexOf(std::string_view bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

} // namespace nalvo::stub
