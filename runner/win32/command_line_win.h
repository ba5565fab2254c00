#pragma once

#include <string>
#include <vector>

namespace nalvo::runner {

// UTF-8 of a wide string; empty for null and for text that is no valid UTF-16 (an
// unpaired surrogate). Counts at most 32,767 units.
std::string ToUtf8(const wchar_t* text);
// The process's arguments after the program name, as UTF-8, in order.
std::vector<std::string> CollectCommandLineArguments();
// A console of the process's own, with standard output and error on it.
void AttachDebugConsole();

} // namespace nalvo::runner
