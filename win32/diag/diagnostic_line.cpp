/*
 * Turns a local time, a process id and an event into one log line; diagnosticLine adds the event
 * unchanged, so it must have gone through sanitizeDiagnosticEvent first, which leaves no line
 * break in it.
 */
#include "win32/diag/diagnostic_line.h"

#include <cstdio>

namespace nalvo::win32 {

namespace {

bool allowed(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_' || c == u'.'
        || c == u' ' || c == u':' || c == u'=' || c == u'/' || c == u'-';
}

} // namespace

std::string sanitizeDiagnosticEvent(std::u16string_view event)
{
    std::string out;
    // Each code unit gives one character, so cutting the input equals cutting the result.
    const std::size_t n = event.size() < kDiagnosticEventLimit ? event.size() : kDiagnosticEventLimit;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        out.push_back(allowed(event[i]) ? static_cast<char>(event[i]) : '_');
    return out;
}

std::string diagnosticTimestamp(const LocalTimeParts& t)
{
    char buffer[48];
    const int ms = t.microsecond / 1000;
    const int us = t.microsecond % 1000;
    int n = std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", t.year, t.month, t.day, t.hour,
                          t.minute, t.second, ms);
    // 123456 prints as 123 and then 456, 123000 as 123 alone; n is where the first part ended.
    if (us != 0)
        n += std::snprintf(buffer + n, sizeof buffer - static_cast<std::size_t>(n), "%03d", us);
    return std::string(buffer, static_cast<std::size_t>(n));
}

std::string diagnosticLine(const LocalTimeParts& t, std::uint64_t pid, std::string_view sanitizedEvent)
{
    std::string line = diagnosticTimestamp(t);
    line += " pid=";
    line += std::to_string(pid);
    line += ' ';
    line += sanitizedEvent;
    line += '\n';
    return line;
}

} // namespace nalvo::win32
