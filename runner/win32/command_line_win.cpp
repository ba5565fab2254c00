/*
 * Turns the process's wide command line into UTF-8 arguments and can give the process a console.
 * RunRunner opens the console first, if at all, then collects the arguments and passes them to the
 * engine's project.
 */
#include "runner/win32/command_line_win.h"

#include "nalvo_engine.h"

#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <io.h>
#include <iostream>

namespace nalvo::runner {

std::string ToUtf8(const wchar_t* text)
{
    if (!text)
        return {};
    // The explicit length leaves the terminator out, so size is exactly the text's bytes: the
    // single unit U+00E9 gives 2.
    const int length = static_cast<int>(wcsnlen(text, 32767));
    const int size = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, length, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return {};
    std::string utf8(static_cast<std::size_t>(size), '\0');
    if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, length, utf8.data(), size, nullptr, nullptr) == 0)
        return {};
    return utf8;
}

std::vector<std::string> CollectCommandLineArguments()
{
    std::vector<std::string> arguments;
    int count = 0;
    LPWSTR* split = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!split)
        return arguments;
    // Entry 0 is the program. An argument that fails conversion stays as an empty string, so later
    // ones keep their places.
    for (int i = 1; i < count; ++i)
        arguments.push_back(ToUtf8(split[i]));
    LocalFree(split);
    return arguments;
}

void AttachDebugConsole()
{
    if (!AllocConsole())
        return;
    FILE* unused = nullptr;
    if (freopen_s(&unused, "CONOUT$", "w", stdout) != 0)
        _dup2(_fileno(stdout), 1);
    if (freopen_s(&unused, "CONOUT$", "w", stderr) != 0)
        _dup2(_fileno(stdout), 2);
    std::ios::sync_with_stdio();
    nalvo_resync_output_streams();
}

} // namespace nalvo::runner
