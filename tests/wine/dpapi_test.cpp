/*
 * Runs real DPAPI calls to check that protected bytes come back unchanged, that damaged or foreign
 * input gives an empty result, and that the text form fits around it. The way in is dpapiProtect,
 * then sealText; the way back is openText, then dpapiUnprotect.
 */
#include "win32/dpapi/dpapi.h"
#include "win32/dpapi/sealed_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace nalvo::win32 {
namespace {

std::vector<std::uint8_t> bytesOf(std::string_view s)
{
    return {s.begin(), s.end()};
}

bool contains(const std::vector<std::uint8_t>& hay, const std::vector<std::uint8_t>& needle)
{
    // An empty needle is found in anything, so the plain texts tested must not be empty.
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

TEST(Dpapi, ProtectedBytesComeBackAndDoNotShowThePlainText)
{
    const std::vector<std::uint8_t> cases[] = {
        bytesOf("eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.signature"),
        bytesOf("\xe4\xbb\xa4\xe7\x89\x8c"), // UTF-8 text
        std::vector<std::uint8_t>(8192, 0x5a),
        {0x00, 0xff, 0x00},
    };
    for (const auto& plain : cases) {
        const auto blob = dpapiProtect(plain);
        ASSERT_TRUE(blob) << plain.size();
        EXPECT_FALSE(contains(*blob, plain)) << plain.size();
        // An empty result never equals a vector, so a failed unprotect fails here too.
        EXPECT_EQ(dpapiUnprotect(*blob), plain) << plain.size();
    }
}

TEST(Dpapi, AlteredTruncatedOrForeignBlobsGiveNothing)
{
    const auto plain = bytesOf("refresh-token");
    const auto blob = dpapiProtect(plain);
    ASSERT_TRUE(blob);

    for (const std::size_t at : {blob->size() / 2, blob->size() - 1}) {
        // A fresh copy each time, so that exactly one bit differs from the good blob.
        auto bad = *blob;
        bad[at] ^= 0x01;
        EXPECT_FALSE(dpapiUnprotect(bad)) << "byte " << at;
    }
    EXPECT_FALSE(dpapiUnprotect(std::vector<std::uint8_t>(blob->begin(), blob->end() - 4)));
    EXPECT_FALSE(dpapiUnprotect(bytesOf("not a protected blob at all")));
    EXPECT_FALSE(dpapiUnprotect({}));
}

TEST(Dpapi, SealedTextCarriesTheMarkerAndOpensToTheProtectedBlob)
{
    const auto plain = bytesOf("access-token");
    const auto blob = dpapiProtect(plain);
    ASSERT_TRUE(blob);
    const std::string text = sealText(*blob);
    // Searching backwards from position 0 can only match at the very start.
    EXPECT_EQ(text.rfind(std::string(kSealedMarker), 0), 0u);
    EXPECT_TRUE(looksSealed(text));
    EXPECT_EQ(text.find("access-token"), std::string::npos);

    const auto opened = openText(text);
    ASSERT_TRUE(opened);
    EXPECT_EQ(dpapiUnprotect(*opened), plain);

    std::string broken = text;
    // Always a different character. In place of padding it makes the text invalid; otherwise it
    // may still decode, but to a changed blob, so either step may be the one that refuses.
    broken.back() = broken.back() == 'A' ? 'B' : 'A';
    const auto brokenBlob = openText(broken);
    EXPECT_TRUE(!brokenBlob || !dpapiUnprotect(*brokenBlob));
}

} // namespace
} // namespace nalvo::win32
