/*
 * Checks the small GPU mode functions, which turn given values into results without touching the
 * system: reading a mode from switches or file bytes, mapping it to its registry text and engine
 * value, and building the log and relaunch lines. The limits are tested on both sides, because an
 * off-by-one there would still look right in normal use.
 */
#include "runner/common/gpu_mode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nalvo::runner {
namespace {

TEST(GpuModeSwitch, TheLastValidSwitchWinsAndOthersAreSkipped)
{
    const struct {
        std::vector<std::wstring> arguments;
        // Empty means that no valid switch was found, which differs from mode 0.
        std::optional<int> mode;
    } cases[] = {
        {{}, std::nullopt},
        {{L"--gpu-mode=1", L"--gpu-mode=2"}, 2},
        {{L"--gpu-mode=2", L"--gpu-mode=7"}, 2}, // an invalid digit is skipped
        {{L"--gpu-mode=7"}, std::nullopt},
        {{L"--gpu-mode=0x"}, 0}, // after the digit nothing counts
        {{L"--gpu-mode="}, std::nullopt},
        {{L"--gpu-mode1"}, std::nullopt},
        {{L"--GPU-MODE=1"}, std::nullopt},
        {{L" --gpu-mode=1"}, std::nullopt},
        {{L"--gpu-mode=\u0661"}, std::nullopt}, // an Arabic-Indic one is no digit here
        {{L"x", L"--gpu-mode=1", L"y"}, 1},
    };
    for (const auto& c : cases) {
        // The label on a failure is only the number of arguments, not their text.
        EXPECT_EQ(gpuModeFromSwitches(c.arguments), c.mode) << testing::PrintToString(c.arguments.size());
    }
}

TEST(GpuModeSwitch, OnlyASingleValidSwitchIsARelaunchCommandLine)
{
    using Args = std::vector<std::string>;
    EXPECT_TRUE(isLoneGpuModeSwitch(Args{"--gpu-mode=1"}));
    EXPECT_TRUE(isLoneGpuModeSwitch(Args{"--gpu-mode=2"}));
    EXPECT_FALSE(isLoneGpuModeSwitch(Args{}));
    EXPECT_FALSE(isLoneGpuModeSwitch(Args{"--gpu-mode=3"}));
    EXPECT_FALSE(isLoneGpuModeSwitch(Args{"--gpu-mode=1", "--gpu-mode=2"}));
    // A valid switch beside any other argument does not count, whatever the order.
    EXPECT_FALSE(isLoneGpuModeSwitch(Args{"chat", "--gpu-mode=1"}));
}

TEST(GpuModeFile, OnlyAFirstByteOfZeroToTwoCounts)
{
    // The byte order mark is split from the digit because a hex escape takes in every hex digit
    // that follows, so \xbf1 would be read as one escape.
    const std::pair<std::string_view, std::optional<int>> cases[] = {
        {"", std::nullopt},
        {"0", 0},
        {"1", 1},
        {"2\r\n", 2},
        {"2\n", 2},
        {"3", std::nullopt},
        {" 1", std::nullopt},
        {"\xef\xbb\xbf"
         "1",
         std::nullopt},
        {"1234567", 1},
    };
    for (const auto& [bytes, mode] : cases)
        EXPECT_EQ(gpuModeFromFileBytes(bytes), mode) << bytes;
}

TEST(GpuPreference, EachModeHasItsRegistryTextAndEngineValue)
{
    EXPECT_EQ(userGpuPreferenceText(0), L"GpuPreference=1;");
    EXPECT_EQ(userGpuPreferenceText(1), L"GpuPreference=2;");
    EXPECT_EQ(userGpuPreferenceText(2), L"GpuPreference=0;");
    // Values outside 0 to 2 get the text of mode 0.
    EXPECT_EQ(userGpuPreferenceText(3), L"GpuPreference=1;");
    EXPECT_EQ(userGpuPreferenceText(-1), L"GpuPreference=1;");
    EXPECT_EQ(engineGpuPreference(0), 1);
    EXPECT_EQ(engineGpuPreference(1), 2);
    EXPECT_EQ(engineGpuPreference(2), 0);
}

TEST(GpuLog, LineFormatAndALineThatDoesNotFitIsDroppedWhole)
{
    EXPECT_EQ(gpuLogLine(4242, 4294967295UL, 1, "Escalate"), "pid=4242 tick=4294967295 mode=1 Escalate\r\n");
    EXPECT_EQ(gpuLogLine(7, 0, 0, "Apply"), "pid=7 tick=0 mode=0 Apply\r\n");

    const std::string prefix = "pid=1 tick=2 mode=0 ";
    // The prefix has 20 characters and the line end 2, so 105 fill characters give a line of
    // exactly 127; one more gives an empty string, not a shortened line.
    const std::string fits(127 - prefix.size() - 2, 'x');
    EXPECT_EQ(gpuLogLine(1, 2, 0, fits).size(), 127u);
    EXPECT_EQ(gpuLogLine(1, 2, 0, fits + "x"), "");
}

TEST(GpuLog, EmptiedOnlyWhenTheLineWouldPassTheCap)
{
    // 65,500 + 40 is 65,540, four bytes above the cap of 65,536.
    EXPECT_TRUE(gpuLogNeedsTruncation(65500, 40));
    EXPECT_FALSE(gpuLogNeedsTruncation(65000, 40));
    EXPECT_FALSE(gpuLogNeedsTruncation(65496, 40)); // exactly 64 KiB afterwards
    EXPECT_TRUE(gpuLogNeedsTruncation(65497, 40));
}

TEST(GpuClock, TheDifferenceSurvivesTheTickWrapping)
{
    // The start is 256 below the wrap, so 20,000 ms later the clock reads 19,744.
    EXPECT_FALSE(tickLimitReached(0xFFFFFF00u + 19999u, 0xFFFFFF00u, 20000));
    EXPECT_TRUE(tickLimitReached(0xFFFFFF00u + 20000u, 0xFFFFFF00u, 20000)); // wraps past 0
    // Here 256 + 100 = 356 ms have passed, although the present tick is the smaller number.
    EXPECT_FALSE(tickLimitReached(100, 0xFFFFFF00u, 20000));
    // Reaching the limit exactly is enough.
    EXPECT_TRUE(tickLimitReached(8000, 0, 8000));
}

TEST(GpuRelaunch, QuotedPathAndOnlyTheSwitch)
{
    // The quotes keep a path with a space together as one argument.
    EXPECT_EQ(relaunchCommandLine(L"C:\\Program Files\\Nalvo\\nalvo_chat.exe", 1),
              L"\"C:\\Program Files\\Nalvo\\nalvo_chat.exe\" --gpu-mode=1");
}

} // namespace
} // namespace nalvo::runner
