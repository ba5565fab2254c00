/*
 * Converts protected bytes to marked base64 text and back. sealText puts the versioned marker
 * before the output of base64Encode; openText strips it and runs base64Decode, so the two are
 * inverse for a non-empty blob. looksSealed compares only the family part of the marker, so a text
 * can look sealed and still fail to open. Encoder and decoder share one alphabet, from which the
 * reverse table is built at compile time.
 */
#include "win32/dpapi/sealed_text.h"

#include <array>

namespace nalvo::win32 {

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps each byte value to its 6-bit digit, or to -1 outside the alphabet. With 256 entries the
// decoder can index by any unsigned char without a range check.
constexpr std::array<std::int8_t, 256> makeReverse()
{
    std::array<std::int8_t, 256> r{};
    for (auto& v : r)
        v = -1;
    for (std::size_t i = 0; i < kAlphabet.size(); ++i)
        r[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    return r;
}

constexpr auto kReverse = makeReverse();

} // namespace

std::string base64Encode(std::span<const std::uint8_t> bytes)
{
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = (std::uint32_t(bytes[i]) << 16) | (std::uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // One or two leftover bytes still yield four characters: the single byte 0x4D gives "TQ==".
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        const std::uint32_t v = std::uint32_t(bytes[i]) << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        const std::uint32_t v = (std::uint32_t(bytes[i]) << 16) | (std::uint32_t(bytes[i + 1]) << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text)
{
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        std::size_t pad = 0;
        if (last) {
            if (text[i + 3] == '=')
                pad = text[i + 2] == '=' ? 2 : 1;
        }
        // Padding positions shift in zero bits, so v spans 24 bits in every case and the byte
        // shifts below stay the same. "TQ==" gives 0x4D0000 and yields one byte; "TR==" gives
        // 0x4D1000 and is refused.
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            if (k >= 4 - pad) {
                v <<= 6;
                continue;
            }
            const std::int8_t d = kReverse[static_cast<unsigned char>(text[i + k])];
            if (d < 0)
                return std::nullopt; // includes '=' anywhere but the tail
            v = (v << 6) | std::uint32_t(d);
        }
        // Bits below the last whole byte must be zero, or two texts would decode alike.
        if ((pad == 1 && (v & 0xFF) != 0) || (pad == 2 && (v & 0xFFFF) != 0))
            return std::nullopt;
        out.push_back(std::uint8_t(v >> 16));
        if (pad < 2)
            out.push_back(std::uint8_t(v >> 8));
        if (pad < 1)
            out.push_back(std::uint8_t(v));
    }
    return out;
}

std::string sealText(std::span<const std::uint8_t> blob)
{
    return std::string(kSealedMarker) + base64Encode(blob);
}

bool looksSealed(std::string_view text)
{
    return text.starts_with(kSealedFamily);
}

std::optional<std::vector<std::uint8_t>> openText(std::string_view text)
{
    if (!text.starts_with(kSealedMarker))
        return std::nullopt;
    auto blob = base64Decode(text.substr(kSealedMarker.size()));
    if (!blob || blob->empty())
        return std::nullopt;
    return blob;
}

} // namespace nalvo::win32
