#pragma once

// The installer's publisher, pinned by its key: the SHA-256 of the signing certificate's
// SubjectPublicKeyInfo (the DER bytes as they stand in the certificate). A name proves
// nothing (anyone can make a certificate called anything, and a trust provider may accept
// an unknown root); only the holder of the private key can sign with that key. Pure logic:
// installer_launch_win.cpp takes the certificate from the trust check of the open file.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace nalvo::win32 {

using PublisherKeyPin = std::array<std::uint8_t, 32>;

// SHA-256 (FIPS 180-4) of bytes.
PublisherKeyPin sha256(std::span<const std::uint8_t> bytes);

// The DER element of the SubjectPublicKeyInfo in an X.509 certificate (DER), or none when the
// bytes are no well-formed certificate up to that field. The span lies within certificate.
std::optional<std::span<const std::uint8_t>> subjectPublicKeyInfoOf(std::span<const std::uint8_t> certificate);

// SHA-256 of the certificate's SubjectPublicKeyInfo; none for a malformed certificate.
std::optional<PublisherKeyPin> publisherKeyPinOf(std::span<const std::uint8_t> certificate);

// Pins written as 64 hexadecimal digits each (either case), separated by commas, spaces or
// semicolons. None when any value is malformed; an empty text gives no pins.
std::optional<std::vector<PublisherKeyPin>> parsePublisherKeyPins(std::string_view text);

// The pins built in (-DNALVO_INSTALLER_PUBLISHER_KEYS=..., checked at configure time);
// no pins when the setting is empty, and then no installer is ever started.
std::vector<PublisherKeyPin> pinnedPublisherKeys();

} // namespace nalvo::win32
