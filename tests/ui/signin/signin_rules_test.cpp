// The pure rules of the sign-in screens: how a drag is sampled, which trails pass and the
// countdown text.

#include "features/auth/new_device_verify_dialog.h"
#include "features/auth/slide_captcha_dialog.h"

#include <gtest/gtest.h>

namespace nalvo {
namespace {

std::vector<int> recorded(std::initializer_list<double> positions, int bound = 232)
{
    std::vector<int> trail;
    for (double p : positions)
        detail::recordSlideSample(trail, p, bound);
    return trail;
}

TEST(SlideSampling, FillsJumpsRoundsAndBounds)
{
    struct Case {
        const char* name;
        std::initializer_list<double> positions;
        int bound;
        std::vector<int> expected;
    };
    const Case cases[] = {
        // One movement from 0 to 200: filled 28 to 44 px apart.
        {"jump 0 to 200", {0, 200}, 232, {0, 41, 75, 109, 143, 200}},
        {"jump back 200 to 0", {200, 0}, 232, {200, 159, 125, 91, 57, 0}},
        {"exactly 90 is not filled", {0, 90}, 232, {0, 90}},
        {"repeats are dropped", {0, 0.4, 5, 5.2, 5}, 232, {0, 5}},
        {"halves round upwards", {2.5, 3.49, 3.5}, 232, {3, 4}},
        {"negative is 0", {-7, 4}, 232, {0, 4}},
        {"the default bound",
         {0, 30, 60, 90, 120, 150, 180, 210, 240, 260},
         232,
         {0, 30, 60, 90, 120, 150, 180, 210, 232}},
        // A wider puzzle: the knob goes to its own maxOffset, and so do the samples.
        {"a wider puzzle's bound",
         {0, 30, 60, 90, 120, 150, 180, 210, 240, 260},
         272,
         {0, 30, 60, 90, 120, 150, 180, 210, 240, 260}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(recorded(c.positions, c.bound), c.expected) << c.name;
}

TEST(SlideTrail, EachRuleRefusesOnItsOwn)
{
    // A slow, uneven drag to 120: accepted. Each case below breaks exactly one rule.
    const std::vector<int> good{0, 6, 15, 27, 44, 63, 85, 104, 117, 120};
    ASSERT_TRUE(slideTrailAccepted(good, 120));
    EXPECT_TRUE(slideTrailAccepted(good, 122)) << "the end may be 2 off";

    struct Case {
        const char* name;
        std::vector<int> trail;
        int offset;
    };
    // Steps of 1 and 2, then one of 3: only the count is wrong.
    std::vector<int> tooLong(4097, 0);
    for (int i = 0; i < 4096; ++i)
        tooLong[std::size_t(i)] = i + i / 2;
    tooLong.back() = tooLong[4095] + 3;
    const Case refused[] = {
        {"seven samples", {0, 6, 15, 27, 63, 104, 120}, 120},
        {"more than 4096 samples", tooLong, tooLong.back()},
        {"starts after 12", {13, 19, 28, 40, 57, 76, 98, 117, 120}, 120},
        {"ends 3 away", good, 123},
        {"a step of 117", {0, 3, 120, 118, 119, 120, 121, 120}, 120},
        {"78 back in all", {0, 20, 45, 90, 150, 110, 72, 100, 120}, 120},
        {"all steps alike", {0, 15, 30, 45, 60, 75, 90, 105, 120}, 120},
        {"two step sizes", {0, 10, 30, 40, 60, 70, 90, 100, 120}, 120},
        {"0 to 200 in one move", recorded({0, 200}), 200},
    };
    for (const auto& c : refused)
        EXPECT_FALSE(slideTrailAccepted(c.trail, c.offset)) << c.name;

    // Limits themselves pass: 77 back, a step of 116, zero steps left out of the sizes.
    EXPECT_TRUE(slideTrailAccepted({0, 20, 45, 90, 150, 111, 73, 100, 120}, 120)) << "77 back";
    EXPECT_TRUE(slideTrailAccepted({12, 128, 127, 126, 124, 120, 120, 120}, 120)) << "a step of 116";
    EXPECT_FALSE(slideTrailAccepted({0, 0, 0, 60, 60, 120, 120, 120}, 120)) << "+60 only";
    EXPECT_TRUE(slideTrailAccepted({0, 30, 60, 90, 60, 90, 120, 125}, 125)) << "+30 and -30 differ";
    tooLong.pop_back();
    tooLong.push_back(tooLong.back() + 3);
    tooLong.erase(tooLong.begin());
    tooLong.front() = 0;
    EXPECT_TRUE(slideTrailAccepted(tooLong, tooLong.back())) << "4096 samples";
}

TEST(VerifyCountdown, MinutesAndPaddedSeconds)
{
    const std::pair<int, const char*> cases[] = {{300, "5:00"}, {65, "1:05"}, {9, "0:09"}, {0, "0:00"}, {600, "10:00"}};
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(NewDeviceVerifyDialog::_mmss(seconds).toStdString(), text) << seconds;
}

} // namespace
} // namespace nalvo
