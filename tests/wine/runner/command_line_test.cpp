/*
 * Feeds ToUtf8 null, empty, multi-byte, malformed and overlong UTF-16 and compares the resulting
 * bytes.
 */
#include "runner/win32/command_line_win.h"

#include <gtest/gtest.h>

#include <string>

namespace nalvo::runner {
namespace {

TEST(RunnerToUtf8, ValidTextConvertsAndInvalidUtf16GivesNothing)
{
    EXPECT_EQ(ToUtf8(nullptr), "");
    EXPECT_EQ(ToUtf8(L""), "");
    EXPECT_EQ(ToUtf8(L"--gpu-mode=1"), "--gpu-mode=1");
    EXPECT_EQ(ToUtf8(L"\u6f9c\u73c0"), "\xe6\xbe\x9c\xe7\x8f\x80");
    EXPECT_EQ(ToUtf8(L"\U0001F600"), "\xf0\x9f\x98\x80"); // a surrogate pair
    EXPECT_EQ(ToUtf8(L"a\xD800"), "");
    EXPECT_EQ(ToUtf8(L"\xDC00z"), "");
    EXPECT_EQ(ToUtf8(L"ab\0cd"), "ab");

    // 40000 units go in and 32767 bytes come out: overlong input is cut, not emptied like the
    // unpaired surrogates.
    const std::wstring longText(40000, L'x');
    EXPECT_EQ(ToUtf8(longText.c_str()).size(), 32767u);
}

} // namespace
} // namespace nalvo::runner
