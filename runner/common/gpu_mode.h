#pragma once

// Pure rules of the runner's GPU start-up guard: the command-line switch, the mode file,
// the per-executable preference text, the start-up log line and the watchdog's clock.
// Shared by the Windows runner and its native tests.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace nalvo::runner {

inline constexpr int kGpuModeCount = 3;
inline constexpr std::size_t kGpuLogLimit = 65536;
inline constexpr std::uint32_t kVisibleFrameLimitMs = 8000;
inline constexpr std::uint32_t kHiddenFrameLimitMs = 20000;

// The digit of one "--gpu-mode=N" argument (N 0, 1 or 2; anything after it is ignored).
std::optional<int> gpuModeOfSwitch(std::wstring_view argument);
std::optional<int> gpuModeOfSwitch(std::string_view argument);
// The last valid switch among the arguments after the program name.
std::optional<int> gpuModeFromSwitches(std::span<const std::wstring> arguments);
// True when the arguments are exactly one valid switch: the command line of a relaunch.
bool isLoneGpuModeSwitch(std::span<const std::string> arguments);

// The mode stored in the mode file, from the bytes read from it (at most the first 7).
std::optional<int> gpuModeFromFileBytes(std::string_view bytes);

// The registry text Windows reads for the mode; any other number gets mode 0's text.
std::wstring_view userGpuPreferenceText(int mode);
// The engine's adapter preference for the mode (1 power saving, 2 high performance,
// 0 the system's choice).
int engineGpuPreference(int mode);

// One line of the start-up log with its CR LF; empty when it would not fit 127 bytes.
std::string gpuLogLine(unsigned long pid, unsigned long tick, int mode, std::string_view tag);
// Whether a log of `size` bytes must be emptied before a line of `lineLength` goes in.
bool gpuLogNeedsTruncation(std::uint64_t size, std::size_t lineLength);

// Whether `limitMs` has passed since `start` on a 32-bit millisecond tick that may wrap.
bool tickLimitReached(std::uint32_t now, std::uint32_t start, std::uint32_t limitMs);

// The command line of a relaunch: the quoted executable and the one switch.
std::wstring relaunchCommandLine(std::wstring_view executablePath, int mode);

} // namespace nalvo::runner
