/*
 * Turns bytes into a blob tied to the current Windows user and back, through CryptProtectData and
 * CryptUnprotectData. Both directions refuse a length that does not fit a DWORD, forbid system
 * prompts, and hand the buffer the system allocated to takeBlob. A refusal by the system comes
 * back as an empty optional, without its error code.
 */
#include "win32/dpapi/dpapi.h"

#include <windows.h>
#include <dpapi.h>
#include <wincrypt.h>

#include <limits>

namespace nalvo::win32 {

namespace {

std::optional<std::vector<std::uint8_t>> takeBlob(DATA_BLOB& out)
{
    // Copy, then wipe, then free: after unprotecting, this buffer holds the plain secret, and
    // LocalFree alone would not erase it.
    std::vector<std::uint8_t> bytes(out.pbData, out.pbData + out.cbData);
    if (out.cbData > 0)
        SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
    return bytes;
}

} // namespace

std::optional<std::vector<std::uint8_t>> dpapiProtect(std::span<const std::uint8_t> plain)
{
    if (plain.size() > std::numeric_limits<DWORD>::max())
        return std::nullopt;
    DATA_BLOB in{static_cast<DWORD>(plain.size()), const_cast<BYTE*>(plain.data())};
    DATA_BLOB out{};
    // No UI: the client must never stop on a prompt of the system.
    if (!CryptProtectData(&in, L"Nalvo Chat token", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return std::nullopt;
    return takeBlob(out);
}

std::optional<std::vector<std::uint8_t>> dpapiUnprotect(std::span<const std::uint8_t> blob)
{
    if (blob.empty() || blob.size() > std::numeric_limits<DWORD>::max())
        return std::nullopt;
    DATA_BLOB in{static_cast<DWORD>(blob.size()), const_cast<BYTE*>(blob.data())};
    DATA_BLOB out{};
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return std::nullopt;
    return takeBlob(out);
}

} // namespace nalvo::win32
