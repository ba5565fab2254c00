#include "win32/update/publisher_key.h"

#include <cstring>

#ifndef NALVO_INSTALLER_PUBLISHER_KEYS
#define NALVO_INSTALLER_PUBLISHER_KEYS ""
#endif

namespace nalvo::win32 {
namespace {

constexpr std::uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

constexpr std::uint32_t rotr(std::uint32_t x, int n)
{
    return (x >> n) | (x << (32 - n));
}

void compress(std::uint32_t h[8], const std::uint8_t block[64])
{
    std::uint32_t w[64];
    for (int i = 0; i < 16; ++i)
        w[i] = std::uint32_t(block[4 * i]) << 24 | std::uint32_t(block[4 * i + 1]) << 16
            | std::uint32_t(block[4 * i + 2]) << 8 | std::uint32_t(block[4 * i + 3]);
    for (int i = 16; i < 64; ++i) {
        const std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
    for (int i = 0; i < 64; ++i) {
        const std::uint32_t t1 = k + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
        const std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        k = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += k;
}

// One DER element at `at`: its tag, and the span of its contents; none when the tag is in
// the long form, the length is indefinite, not minimal-free of overflow or past the end.
struct Element {
    std::uint8_t tag = 0;
    std::size_t headerSize = 0;
    std::span<const std::uint8_t> contents;
    std::size_t size() const { return headerSize + contents.size(); }
};

std::optional<Element> elementAt(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < 2 || (bytes[0] & 0x1F) == 0x1F)
        return std::nullopt;
    Element e;
    e.tag = bytes[0];
    std::size_t length = bytes[1];
    std::size_t header = 2;
    if (length & 0x80) {
        const std::size_t n = length & 0x7F;
        if (n == 0 || n > 4 || bytes.size() < 2 + n)
            return std::nullopt;
        length = 0;
        for (std::size_t i = 0; i < n; ++i)
            length = length << 8 | bytes[2 + i];
        header += n;
    }
    if (length > bytes.size() - header)
        return std::nullopt;
    e.headerSize = header;
    e.contents = bytes.subspan(header, length);
    return e;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

PublisherKeyPin sha256(std::span<const std::uint8_t> bytes)
{
    std::uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                          0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::size_t at = 0;
    for (; bytes.size() - at >= 64; at += 64)
        compress(h, bytes.data() + at);
    std::uint8_t tail[128]{};
    const std::size_t rest = bytes.size() - at;
    if (rest)
        std::memcpy(tail, bytes.data() + at, rest);
    tail[rest] = 0x80;
    const std::size_t blocks = rest + 9 > 64 ? 2 : 1;
    const std::uint64_t bits = static_cast<std::uint64_t>(bytes.size()) * 8;
    for (int i = 0; i < 8; ++i)
        tail[blocks * 64 - 1 - i] = static_cast<std::uint8_t>(bits >> (8 * i));
    for (std::size_t b = 0; b < blocks; ++b)
        compress(h, tail + 64 * b);
    PublisherKeyPin out{};
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 4; ++j)
            out[4 * i + j] = static_cast<std::uint8_t>(h[i] >> (24 - 8 * j));
    return out;
}

std::optional<std::span<const std::uint8_t>> subjectPublicKeyInfoOf(std::span<const std::uint8_t> certificate)
{
    constexpr std::uint8_t kSequence = 0x30, kInteger = 0x02, kVersion = 0xA0;
    const auto cert = elementAt(certificate);
    if (!cert || cert->tag != kSequence)
        return std::nullopt;
    const auto tbs = elementAt(cert->contents);
    if (!tbs || tbs->tag != kSequence)
        return std::nullopt;
    std::span<const std::uint8_t> rest = tbs->contents;
    auto next = [&rest]() -> std::optional<Element> {
        auto e = elementAt(rest);
        if (e)
            rest = rest.subspan(e->size());
        return e;
    };
    auto first = next();
    if (first && first->tag == kVersion)
        first = next();
    if (!first || first->tag != kInteger) // the serial number
        return std::nullopt;
    for (int field = 0; field < 4; ++field) { // signature algorithm, issuer, validity, subject
        const auto e = next();
        if (!e || e->tag != kSequence)
            return std::nullopt;
    }
    const std::span<const std::uint8_t> at = rest;
    const auto spki = next();
    if (!spki || spki->tag != kSequence)
        return std::nullopt;
    return at.first(spki->size());
}

std::optional<PublisherKeyPin> publisherKeyPinOf(std::span<const std::uint8_t> certificate)
{
    const auto spki = subjectPublicKeyInfoOf(certificate);
    if (!spki)
        return std::nullopt;
    return sha256(*spki);
}

std::optional<std::vector<PublisherKeyPin>> parsePublisherKeyPins(std::string_view text)
{
    std::vector<PublisherKeyPin> pins;
    std::size_t at = 0;
    while (at < text.size()) {
        const char c = text[at];
        if (c == ',' || c == ' ' || c == ';' || c == '\t') {
            ++at;
            continue;
        }
        std::size_t end = at;
        while (end < text.size() && hexValue(text[end]) >= 0)
            ++end;
        if (end - at != 64
            || (end < text.size() && text[end] != ',' && text[end] != ' ' && text[end] != ';' && text[end] != '\t'))
            return std::nullopt;
        PublisherKeyPin pin{};
        for (std::size_t i = 0; i < 32; ++i)
            pin[i] = static_cast<std::uint8_t>(hexValue(text[at + 2 * i]) << 4 | hexValue(text[at + 2 * i + 1]));
        pins.push_back(pin);
        at = end;
    }
    return pins;
}

std::vector<PublisherKeyPin> pinnedPublisherKeys()
{
    return parsePublisherKeyPins(NALVO_INSTALLER_PUBLISHER_KEYS).value_or(std::vector<PublisherKeyPin>{});
}

} // namespace nalvo::win32
