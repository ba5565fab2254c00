#pragma once

// The Windows data-protection interface in the current user's scope, bytes in and out.
// Built only for Windows (dpapi_win.cpp).

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace nalvo::win32 {

// A blob only the same Windows user can turn back; none when the system refuses.
std::optional<std::vector<std::uint8_t>> dpapiProtect(std::span<const std::uint8_t> plain);
// The plain bytes; none for a blob that was altered, made by another user, or is not one.
std::optional<std::vector<std::uint8_t>> dpapiUnprotect(std::span<const std::uint8_t> blob);

} // namespace nalvo::win32
