#pragma once

// Lines of the notification diagnostics log: "<local time> pid=<pid> <event>\n" in ASCII,
// the event reduced to [a-zA-Z0-9_. :=/-] and cut to 180 characters; the file is emptied
// before a line that would take it past 64 KiB. Pure logic, shared by every platform.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace nalvo::win32 {

inline constexpr std::size_t kDiagnosticEventLimit = 180;
inline constexpr std::uint64_t kDiagnosticLogCap = 65536;

// Every UTF-16 code unit outside the allowed set becomes one "_" (a character outside the
// Basic Multilingual Plane, two code units, becomes two), then the result is cut to 180.
std::string sanitizeDiagnosticEvent(std::u16string_view event);

struct LocalTimeParts {
    int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
    int microsecond = 0; // 0..999999
};

// ISO 8601 without a zone: 2026-03-01T09:05:07.123, with three more digits when the
// microseconds are not zero (2026-03-01T09:05:07.123456).
std::string diagnosticTimestamp(const LocalTimeParts& t);
std::string diagnosticLine(const LocalTimeParts& t, std::uint64_t pid, std::string_view sanitizedEvent);

// The file of `fileSize` bytes is emptied before a line of `lineLength` characters when the
// two together pass the cap.
constexpr bool emptiesBeforeAppend(std::uint64_t fileSize, std::size_t lineLength)
{
    return fileSize + lineLength > kDiagnosticLogCap;
}

// Windows only (diagnostic_log_win.cpp): appends one line to the log at `path` under an
// exclusive lock shared with every other process of the application, emptying the file
// first when emptiesBeforeAppend says so, and flushes it. False on any failure.
bool appendDiagnosticLine(const std::wstring& path, std::string_view line);

} // namespace nalvo::win32
