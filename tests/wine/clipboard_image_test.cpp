/*
 * Copies PNG pictures to the real Windows clipboard and reads the CF_DIB block back byte by byte,
 * checking header, row order, blending and padding. Refused pictures are tested by putting a text
 * on the clipboard first and finding it unchanged afterwards. The clipboard is shared by the whole
 * session, so each helper closes it before returning, and one test starts this same executable
 * again as a second process that keeps it open.
 */
#include "win32/clipboard/dib.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace nalvo::win32 {
namespace {

// 3 × 2 RGBA: (255,0,0,128) (0,255,0,255) (0,0,255,0) / (10,20,30,255) (200,100,50,64) (255,255,255,1).
const std::vector<std::uint8_t> kRgbaPng = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00,
    0x03, 0x00, 0x00, 0x00, 0x02, 0x08, 0x06, 0x00, 0x00, 0x00, 0x9d, 0x74, 0x66, 0x1a, 0x00, 0x00, 0x00, 0x23, 0x49,
    0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xd0, 0xc0, 0xf0, 0x9f, 0xe1, 0x3f, 0x03, 0xc3, 0x7f, 0x06,
    0x06, 0x2e, 0x11, 0xb9, 0xff, 0x27, 0x52, 0x8c, 0x1c, 0xfe, 0xff, 0xff, 0xcf, 0x08, 0x00, 0x78, 0xa3, 0x0a, 0x54,
    0x65, 0x7f, 0x16, 0xf0, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82,
};
// 5 × 3 grey without alpha: 0 40 80 120 160 / 200 240 255 17 34 / 51 68 85 102 119.
const std::vector<std::uint8_t> kGreyPng = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00,
    0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x03, 0x08, 0x00, 0x00, 0x00, 0x00, 0x7e, 0x5d, 0x9a, 0x24, 0x00,
    0x00, 0x00, 0x1a, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0x64, 0xd0, 0xd0, 0xd0, 0xd0, 0x60, 0x38,
    0xf1, 0xe1, 0xbf, 0xa0, 0x12, 0xa3, 0xb1, 0xa0, 0xa0, 0xa0, 0x20, 0x00, 0x27, 0x48, 0x04, 0x04, 0x0c,
    0x08, 0x2b, 0x1a, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82,
};

std::uint32_t le32(const std::uint8_t* p)
{
    // The top byte is widened to unsigned before the shift, because as an int a value of 0x80 or
    // more would run into the sign bit.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Blends one colour channel over white and rounds: c 0 with a 128 gives 127, c 200 with a 64 gives
// 241, and a 0 gives 255 for any c.
std::uint8_t overWhite(int c, int a)
{
    return static_cast<std::uint8_t>(std::lround(c * a / 255.0 + (1 - a / 255.0) * 255));
}

void putText(const std::wstring& text)
{
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    // The extra character is the terminating null that CF_UNICODETEXT requires. The block must be
    // movable memory for the clipboard to take it.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
    std::memcpy(GlobalLock(block), text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    GlobalUnlock(block);
    // On success the system owns the block, so it is not freed here.
    ASSERT_NE(SetClipboardData(CF_UNICODETEXT, block), nullptr);
    CloseClipboard();
}

std::wstring clipboardText()
{
    std::wstring out;
    // A text of its own, so that a clipboard that could not be opened is not mistaken for an empty
    // one.
    if (!OpenClipboard(nullptr))
        return L"<not opened>";
    if (HANDLE h = GetClipboardData(CF_UNICODETEXT)) {
        // Copied while the block is locked; the handle belongs to the clipboard and is never freed
        // here.
        out = static_cast<const wchar_t*>(GlobalLock(h));
        GlobalUnlock(h);
    }
    CloseClipboard();
    return out;
}

std::vector<std::uint8_t> clipboardDib()
{
    std::vector<std::uint8_t> out;
    if (!OpenClipboard(nullptr))
        return out;
    if (HANDLE h = GetClipboardData(CF_DIB)) {
        const auto* p = static_cast<const std::uint8_t*>(GlobalLock(h));
        // GlobalSize may be larger than the size asked for, so the result can carry extra bytes at
        // its end.
        out.assign(p, p + GlobalSize(h));
        GlobalUnlock(h);
    }
    CloseClipboard();
    return out;
}

// The header of a w × h clipboard bitmap as the block must carry it.
void expectHeader(const std::vector<std::uint8_t>& dib, std::uint32_t w, std::uint32_t h)
{
    // Rows are padded to a multiple of 4 bytes: 3 pixels take 9 bytes and are stored as 12, 5
    // pixels take 15 and are stored as 16.
    const std::uint32_t stride = (w * 3 + 3) / 4 * 4;
    // A fatal failure only leaves this helper, so a caller that reads on into the pixels wraps the
    // call in ASSERT_NO_FATAL_FAILURE.
    ASSERT_GE(dib.size(), 40u + stride * h);
    EXPECT_EQ(le32(&dib[0]), 40u);
    EXPECT_EQ(le32(&dib[4]), w);
    // A positive height marks the rows as stored bottom-up.
    EXPECT_EQ(le32(&dib[8]), h);
    EXPECT_EQ(dib[12] | (dib[13] << 8), 1);
    EXPECT_EQ(dib[14] | (dib[15] << 8), 24);
    // Zero is BI_RGB, uncompressed pixels.
    EXPECT_EQ(le32(&dib[16]), 0u);
    EXPECT_EQ(le32(&dib[20]), stride * h);
    // Resolution and palette counts, all left at zero.
    for (int at = 24; at < 40; ++at)
        EXPECT_EQ(dib[at], 0) << at;
}

TEST(ClipboardImage, AnRgbaPictureIsReadBackAsABottomUpDibBlendedOverWhite)
{
    ASSERT_TRUE(copyImageToWindowsClipboard(kRgbaPng));
    const auto dib = clipboardDib();
    ASSERT_NO_FATAL_FAILURE(expectHeader(dib, 3, 2));

    struct Px {
        int r, g, b, a;
    };
    const Px top[] = {{255, 0, 0, 128}, {0, 255, 0, 255}, {0, 0, 255, 0}};
    const Px bottom[] = {{10, 20, 30, 255}, {200, 100, 50, 64}, {255, 255, 255, 1}};
    const Px* rows[] = {bottom, top}; // the first stored row is the picture's bottom row
    for (int j = 0; j < 2; ++j) {
        // 40 bytes of header, then 12 bytes for each row.
        const std::uint8_t* row = &dib[40 + 12 * j];
        for (int x = 0; x < 3; ++x) {
            const Px p = rows[j][x];
            // The bytes of a pixel are stored blue, green, red.
            EXPECT_EQ(row[3 * x + 0], overWhite(p.b, p.a)) << j << "," << x;
            EXPECT_EQ(row[3 * x + 1], overWhite(p.g, p.a)) << j << "," << x;
            EXPECT_EQ(row[3 * x + 2], overWhite(p.r, p.a)) << j << "," << x;
        }
        // Nine colour bytes leave three of padding, which must be zero rather than leftover
        // memory.
        EXPECT_EQ(row[9] | row[10] | row[11], 0) << "padding of row " << j;
    }
    // The figures the blend is known by: alpha 128 over red, and nothing at all.
    EXPECT_EQ(dib[40 + 12 + 0], 127);
    EXPECT_EQ(dib[40 + 12 + 1], 127);
    EXPECT_EQ(dib[40 + 12 + 2], 255);
    // The third pixel is blue with alpha 0 and must come out pure white.
    EXPECT_EQ(dib[40 + 12 + 6], 255);
    EXPECT_EQ(dib[40 + 12 + 7], 255);
    EXPECT_EQ(dib[40 + 12 + 8], 255);
}

TEST(ClipboardImage, AGreyPictureIsCopiedAsOpaqueGrey)
{
    ASSERT_TRUE(copyImageToWindowsClipboard(kGreyPng));
    const auto dib = clipboardDib();
    ASSERT_NO_FATAL_FAILURE(expectHeader(dib, 5, 3));
    // Written top row first, so the index 2 - j below turns it over; each grey value must show up
    // in all three channels.
    const int grey[3][5] = {{0, 40, 80, 120, 160}, {200, 240, 255, 17, 34}, {51, 68, 85, 102, 119}};
    for (int j = 0; j < 3; ++j)
        for (int x = 0; x < 5; ++x)
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(dib[40 + 16 * j + 3 * x + c], grey[2 - j][x]) << j << "," << x;
}

TEST(ClipboardImage, BytesThatAreNoPictureLeaveTheClipboardAlone)
{
    putText(L"before");
    const std::vector<std::uint8_t> junk = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
    EXPECT_FALSE(copyImageToWindowsClipboard(junk));
    EXPECT_FALSE(copyImageToWindowsClipboard({}));
    auto cut = kRgbaPng;
    // Keeps the signature, the complete IHDR chunk (33 bytes together) and 7 bytes of the next
    // chunk: the size can be read, but there is no pixel data.
    cut.resize(40);
    EXPECT_FALSE(copyImageToWindowsClipboard(cut));
    EXPECT_EQ(clipboardText(), L"before");
}

// A valid 8-bit grey PNG of width × height, every pixel black, its image data in stored
// (uncompressed) deflate blocks: a real picture the system's codecs decode in full.
std::vector<std::uint8_t> blackPng(std::uint32_t width, std::uint32_t height)
{
    // The CRC-32 table that PNG chunks need, built on the first call and kept for later ones.
    static const auto table = [] {
        std::vector<std::uint32_t> t(256);
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
    // PNG stores its numbers with the highest byte first.
    auto be32 = [](std::vector<std::uint8_t>& v, std::uint32_t x) {
        for (int shift = 24; shift >= 0; shift -= 8)
            v.push_back(static_cast<std::uint8_t>(x >> shift));
    };
    auto chunk = [&](const char* type, const std::vector<std::uint8_t>& data) {
        be32(out, static_cast<std::uint32_t>(data.size()));
        // The checksum covers the type and the data but not the length, so it starts here.
        const std::size_t from = out.size();
        out.insert(out.end(), type, type + 4);
        out.insert(out.end(), data.begin(), data.end());
        std::uint32_t c = 0xFFFFFFFFu;
        for (std::size_t i = from; i < out.size(); ++i)
            c = table[(c ^ out[i]) & 0xFF] ^ (c >> 8);
        be32(out, c ^ 0xFFFFFFFFu);
    };
    std::vector<std::uint8_t> ihdr;
    be32(ihdr, width);
    be32(ihdr, height);
    // 8 bits per sample, colour type 0 (grey), then the standard compression and filter methods
    // and no interlacing.
    ihdr.insert(ihdr.end(), {8, 0, 0, 0, 0});
    chunk("IHDR", ihdr);
    // Each row: filter byte 0 and width zero bytes; all zeros, so Adler-32 is easy.
    const std::uint64_t raw = static_cast<std::uint64_t>(width + 1) * height;
    std::vector<std::uint8_t> z = {0x78, 0x01};
    for (std::uint64_t left = raw; left > 0;) {
        // A stored block holds its length in 16 bits, so larger data is split into several blocks.
        const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::uint64_t>(left, 65535));
        left -= n;
        // The lowest bit marks the last block; the other bits stay zero for the stored type.
        z.push_back(left == 0 ? 1 : 0);
        // The length, low byte first, followed by its complement, which a decoder checks.
        z.insert(z.end(),
                 {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(~n),
                  static_cast<std::uint8_t>(~n >> 8)});
        z.insert(z.end(), n, 0);
    }
    // With zero bytes the low sum stays at 1 and the high sum grows by 1 for each byte, so it ends
    // at raw modulo 65521.
    const std::uint32_t adler = static_cast<std::uint32_t>((raw % 65521) << 16) | 1u;
    be32(z, adler);
    chunk("IDAT", z);
    chunk("IEND", {});
    return out;
}

// The chat refuses a peer's picture above 36 million pixels; the clipboard copy refuses the
// very same picture before decoding it, and one at the bound is still copied.
TEST(ClipboardImage, APictureAboveThePixelBoundIsNeverDecoded)
{
    putText(L"before");
    // 6001 × 6000 is 36,006,000 pixels, just above the bound by area.
    EXPECT_FALSE(copyImageToWindowsClipboard(blackPng(6001, 6000)));
    // A single row one pixel above the bound, so the refusal cannot rest on the height.
    EXPECT_FALSE(copyImageToWindowsClipboard(blackPng(36'000'001, 1)));
    EXPECT_EQ(clipboardText(), L"before");
    // 4000 × 9000 is exactly 36,000,000, which is still allowed.
    ASSERT_TRUE(copyImageToWindowsClipboard(blackPng(4000, 9000)));
    expectHeader(clipboardDib(), 4000, 9000);
}

// Run as a child by the test below (DISABLED_: never on its own): holds the clipboard open
// until told to let go.
TEST(ClipboardHolder, DISABLED_Hold)
{
    // Opens the events by name only, so the parent must create them before it starts this process.
    HANDLE opened = OpenEventW(EVENT_MODIFY_STATE, FALSE, L"nalvo-clipboard-opened");
    HANDLE release = OpenEventW(SYNCHRONIZE, FALSE, L"nalvo-clipboard-release");
    ASSERT_TRUE(opened && release);
    // As other programs do: opened for a window of its own.
    HWND window = CreateWindowExW(0, L"STATIC", L"holder", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(OpenClipboard(window));
    SetEvent(opened);
    // The time limit ends the child even if the parent never signals.
    WaitForSingleObject(release, 60000);
    CloseClipboard();
    DestroyWindow(window);
}

TEST(ClipboardImage, AClipboardHeldOpenByAnotherProgramGivesFalse)
{
    putText(L"held");
    // Both events are manual-reset, so a signal stays set even when it comes before the other side
    // waits.
    HANDLE opened = CreateEventW(nullptr, TRUE, FALSE, L"nalvo-clipboard-opened");
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, L"nalvo-clipboard-release");
    wchar_t self[MAX_PATH]{};
    ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
    // Kept in a writable string, because CreateProcessW may change the command line it is given.
    std::wstring command =
        L"\"" + std::wstring(self) + L"\" --gtest_also_run_disabled_tests --gtest_filter=ClipboardHolder.DISABLED_Hold";
    STARTUPINFOW si{sizeof si};
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    // Stored instead of asserted here: an early return would leave the child holding the clipboard
    // and the handles open.
    const bool holding = WaitForSingleObject(opened, 60000) == WAIT_OBJECT_0;
    if (holding) {
        EXPECT_FALSE(copyImageToWindowsClipboard(kRgbaPng));
    }
    SetEvent(release);
    // The child must be gone before the clipboard is opened again below.
    WaitForSingleObject(pi.hProcess, 60000);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    CloseHandle(opened);
    CloseHandle(release);
    ASSERT_TRUE(holding);
    EXPECT_EQ(clipboardText(), L"held");
}

} // namespace
} // namespace nalvo::win32
