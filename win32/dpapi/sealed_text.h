#pragma once

// The text form of a protected secret as kept in the preference file: a fixed marker, then
// the protected bytes in standard base64. Pure logic, shared by every platform's protector.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nalvo::win32 {

// Starts with U+0001: tokens travel in an HTTP header, where control characters cannot
// appear, so no real token (JWT, opaque base64url, hex) can begin with this marker.
inline constexpr std::string_view kSealedFamily = "\x01nalvo-sealed:";
inline constexpr std::string_view kSealedMarker = "\x01nalvo-sealed:v1:";

std::string base64Encode(std::span<const std::uint8_t> bytes);
// Strict: padded standard alphabet only, no white space, no stray bits after the last byte.
std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text);

// Marker + base64 of blob.
std::string sealText(std::span<const std::uint8_t> blob);
// True when text is in the sealed form of any version, whether or not the rest is well formed,
// so that a value written by a later version is never mistaken for a plain token.
bool looksSealed(std::string_view text);
// The blob inside a sealed text; none when the marker is missing, the base64 is broken or
// nothing follows the marker.
std::optional<std::vector<std::uint8_t>> openText(std::string_view text);

} // namespace nalvo::win32
