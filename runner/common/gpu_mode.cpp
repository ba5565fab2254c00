/*
 * Turns a GPU mode from 0 to 2 into the texts and numbers the start-up guard needs, and reads it
 * back from switches and file bytes. The functions keep no state and touch neither files nor the
 * clock: sizes, ticks and bytes come in as arguments, so the caller does the input and output.
 */
#include "runner/common/gpu_mode.h"

#include <cstdio>

namespace nalvo::runner {

namespace {

template <typename Char>
std::optional<int> switchDigit(std::basic_string_view<Char> argument)
{
    static constexpr std::string_view prefix = "--gpu-mode=";
    // An argument that is only the prefix is refused too, which makes the read of the character
    // after it valid. "--gpu-mode=12" gives 1.
    if (argument.size() <= prefix.size())
        return std::nullopt;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (argument[i] != static_cast<Char>(prefix[i]))
            return std::nullopt;
    }
    const Char digit = argument[prefix.size()];
    if (digit < Char('0') || digit > Char('2'))
        return std::nullopt;
    return static_cast<int>(digit - Char('0'));
}

} // namespace

std::optional<int> gpuModeOfSwitch(std::wstring_view argument)
{
    return switchDigit(argument);
}

std::optional<int> gpuModeOfSwitch(std::string_view argument)
{
    return switchDigit(argument);
}

std::optional<int> gpuModeFromSwitches(std::span<const std::wstring> arguments)
{
    std::optional<int> mode;
    for (const auto& argument : arguments) {
        if (const auto digit = gpuModeOfSwitch(std::wstring_view(argument)))
            mode = digit;
    }
    return mode;
}

bool isLoneGpuModeSwitch(std::span<const std::string> arguments)
{
    return arguments.size() == 1 && gpuModeOfSwitch(std::string_view(arguments.front())).has_value();
}

std::optional<int> gpuModeFromFileBytes(std::string_view bytes)
{
    if (bytes.empty() || bytes.front() < '0' || bytes.front() > '2')
        return std::nullopt;
    return bytes.front() - '0';
}

std::wstring_view userGpuPreferenceText(int mode)
{
    // Has to stay in step with engineGpuPreference, which maps the modes 0, 1 and 2 to the same
    // numbers 1, 2 and 0.
    switch (mode) {
    case 1:
        return L"GpuPreference=2;";
    case 2:
        return L"GpuPreference=0;";
    default:
        return L"GpuPreference=1;";
    }
}

int engineGpuPreference(int mode)
{
    switch (mode) {
    case 1:
        return 2;
    case 2:
        return 0;
    default:
        return 1;
    }
}

std::string gpuLogLine(unsigned long pid, unsigned long tick, int mode, std::string_view tag)
{
    char line[128];
    const int length = std::snprintf(line, sizeof line, "pid=%lu tick=%lu mode=%d %.*s\r\n", pid, tick, mode,
                                     static_cast<int>(tag.size()), tag.data());
    // A line that does not fit is dropped whole: a cut line would end without CR LF and
    // run into the next one.
    if (length < 1 || length > 127)
        return {};
    return std::string(line, static_cast<std::size_t>(length));
}

bool gpuLogNeedsTruncation(std::uint64_t size, std::size_t lineLength)
{
    // A log that ends exactly at the limit is still allowed: 65500 bytes plus a line of 36 fit,
    // plus 37 do not.
    return size + lineLength > kGpuLogLimit;
}

bool tickLimitReached(std::uint32_t now, std::uint32_t start, std::uint32_t limitMs)
{
    // Unsigned subtraction stays right across one wrap of the tick: from 0xFFFFFF00 to 0x00000100
    // it gives 512 ms. Comparing now with start + limitMs would fail there.
    return static_cast<std::uint32_t>(now - start) >= limitMs;
}

std::wstring relaunchCommandLine(std::wstring_view executablePath, int mode)
{
    std::wstring line = L"\"";
    line += executablePath;
    line += L"\" --gpu-mode=";
    line += std::to_wstring(mode);
    return line;
}

} // namespace nalvo::runner
