#include "win32/dpapi/sealed_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nalvo::win32 {
namespace {

std::vector<std::uint8_t> bytesOf(std::string_view s)
{
    return {s.begin(), s.end()};
}

TEST(Base64, MatchesTheStandardVectorsBothWays)
{
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xff\xfe\xfd", "//79"},
        {"\xfb\xef", "++8="},
    };
    for (const auto& [plain, encoded] : cases) {
        EXPECT_EQ(base64Encode(bytesOf(plain)), encoded) << plain;
        const auto decoded = base64Decode(encoded);
        ASSERT_TRUE(decoded) << encoded;
        EXPECT_EQ(*decoded, bytesOf(plain)) << encoded;
    }
}

TEST(Base64, RoundTripsEveryByteValueAtEveryLengthRemainder)
{
    std::vector<std::uint8_t> all;
    for (int i = 0; i < 256; ++i)
        all.push_back(std::uint8_t(i));
    for (std::size_t cut : {256u, 255u, 254u}) {
        const std::vector<std::uint8_t> part(all.begin(), all.begin() + cut);
        EXPECT_EQ(base64Decode(base64Encode(part)), part) << cut;
    }
}

TEST(Base64, RejectsEverythingButCanonicalPaddedStandardText)
{
    const std::string_view bad[] = {
        "Zg", // no padding
        "Zg=", // short padding
        "Z===", // three pads
        "====", // only pads
        "Zg==Zg==", // padding in the middle
        "Zh==", // stray bits after the last byte
        "Zm9=", // stray bits with one pad
        "Zm-_", // base64url alphabet
        "Zm9v\n", // white space
        " Zm9v", // leading white space
        "Zm9v Zm9v", // inner white space
        "Zg=a", // data after padding
        std::string_view("Zm\0v", 4),
    };
    for (const auto text : bad)
        EXPECT_FALSE(base64Decode(text)) << text;
}

TEST(SealedText, MarkerCannotStartAnyRealTokenAndIsRecognised)
{
    // Texts real tokens look like: JWT, opaque base64url, hex, and lookalikes of the marker
    // without its control character.
    const std::string_view plain[] = {
        "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2ln",
        "dGhpcy1pcy1vcGFxdWU_-",
        "0123456789abcdef0123456789abcdef",
        "nalvo-sealed:v1:Zm9v",
        "",
        "\x01",
        "\x01nalvo-sealed",
    };
    for (const auto text : plain)
        EXPECT_FALSE(looksSealed(text)) << text;

    const std::vector<std::uint8_t> blob = {1, 2, 3, 250};
    const std::string sealed = sealText(blob);
    EXPECT_EQ(sealed, std::string(kSealedMarker) + "AQID+g==");
    EXPECT_TRUE(looksSealed(sealed));
    EXPECT_EQ(openText(sealed), blob);
    // A later version's form is still sealed (never a plain token), though this one cannot open it.
    EXPECT_TRUE(looksSealed("\x01nalvo-sealed:v2:AQID"));
    EXPECT_FALSE(openText("\x01nalvo-sealed:v2:AQID"));
}

TEST(SealedText, OpenGivesNothingForBrokenBodies)
{
    const std::string marker(kSealedMarker);
    const std::string bad[] = {marker, marker + "AQI", marker + "AQID+g=", marker + " AQID", marker + "AQID\n", "AQID"};
    for (const auto& text : bad)
        EXPECT_FALSE(openText(text)) << text;
}

} // namespace
} // namespace nalvo::win32
