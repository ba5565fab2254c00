/*
 * Checks the text of a diagnostic log line and the rule for emptying the log before it outgrows
 * its cap. An event is reduced to a small ASCII set, a timestamp is formatted, and diagnosticLine
 * joins the time, process id and event into one line. A last test checks which application ids are
 * accepted.
 */
#include "win32/diag/diagnostic_line.h"
#include "win32/identity/app_identity.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace nalvo::win32 {
namespace {

TEST(DiagnosticLine, SanitisesEveryCodeUnitOutsideTheSetAndCutsAt180)
{
    // Replacement works per UTF-16 code unit, so the result is as long as the input until the cut:
    // in "Future<void>" each bracket becomes its own underscore.
    const std::pair<std::u16string, std::string> cases[] = {
        {u"toast_failed code=NOTIFICATIONS_DISABLED", "toast_failed code=NOTIFICATIONS_DISABLED"},
        {u"a-b/c:d.e f_g=H9", "a-b/c:d.e f_g=H9"},
        {u"message_toast_failed type=Future<void>", "message_toast_failed type=Future_void_"},
        {u"\u901a\u77e5\u5931\u8d25 x", "____ x"}, // Chinese keeps its length
        {u"smile \U0001F600!", "smile ___"}, // two code units, two underscores
        {u"tab\there\nnew\"q'", "tab_here_new_q_"},
        {u"", ""},
    };
    for (const auto& [in, want] : cases)
        EXPECT_EQ(sanitizeDiagnosticEvent(in), want) << want;

    const std::u16string longEvent(200, u'x');
    EXPECT_EQ(sanitizeDiagnosticEvent(longEvent), std::string(180, 'x'));
    std::u16string chinese(181, u'\u4e2d');
    EXPECT_EQ(sanitizeDiagnosticEvent(chinese), std::string(180, '_'));
}

TEST(DiagnosticLine, TimestampShowsMicrosecondsOnlyWhenThereAreAny)
{
    // The last field is in microseconds: 123000 is a whole 123 ms and prints three digits, while 7
    // needs all six, padded to 000007.
    EXPECT_EQ(diagnosticTimestamp({2026, 3, 1, 9, 5, 7, 123000}), "2026-03-01T09:05:07.123");
    EXPECT_EQ(diagnosticTimestamp({2026, 3, 1, 9, 5, 7, 123456}), "2026-03-01T09:05:07.123456");
    EXPECT_EQ(diagnosticTimestamp({2026, 12, 31, 23, 59, 59, 0}), "2026-12-31T23:59:59.000");
    EXPECT_EQ(diagnosticTimestamp({2026, 1, 2, 3, 4, 5, 7}), "2026-01-02T03:04:05.000007");
}

TEST(DiagnosticLine, LineIsTimePidEventAndALineFeed)
{
    const std::string line = diagnosticLine({2026, 3, 1, 9, 5, 7, 123000}, 4242, "sound_accepted");
    EXPECT_EQ(line, "2026-03-01T09:05:07.123 pid=4242 sound_accepted\n");
    // The event part allows the same characters and the same 180 limit as the sanitiser, so the
    // two must change together.
    const std::regex shape(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(\d{3})? pid=\d+ [a-zA-Z0-9_. :=/-]{0,180}\n)");
    EXPECT_TRUE(std::regex_match(line, shape));
}

TEST(DiagnosticLine, EmptiesOnlyWhenTheLineWouldPassTheCap)
{
    EXPECT_FALSE(emptiesBeforeAppend(0, 200));
    // 65500 + 36 lands on the cap and still fits; 37 would make 65537.
    EXPECT_FALSE(emptiesBeforeAppend(65500, 36)); // exactly 65,536
    EXPECT_TRUE(emptiesBeforeAppend(65500, 37));
    EXPECT_TRUE(emptiesBeforeAppend(65500, 40));
    EXPECT_TRUE(emptiesBeforeAppend(65536, 1));
}

TEST(AppUserModelId, TheBuildValueIsAReverseDomainIdAndOddOnesAreRefused)
{
    EXPECT_TRUE(isValidAppUserModelId(kAppUserModelId));
    // The narrow and wide constants must hold the same id. The - 1 drops the terminating zero that
    // sizeof counts.
    EXPECT_EQ(std::wstring(kAppUserModelIdW),
              std::wstring(kAppUserModelId, kAppUserModelId + sizeof kAppUserModelId - 1));
    for (const char* bad :
         {"", "nalvo", ".chat.nalvo", "chat..nalvo", "chat.nalvo.", "chat nalvo.app", "chat.nalvo/app"})
        EXPECT_FALSE(isValidAppUserModelId(bad)) << bad;
    // The characters and dots are all acceptable, so only the length can get this id refused.
    EXPECT_FALSE(isValidAppUserModelId(std::string(120, 'a') + ".bbbbbbbbb"));
    EXPECT_TRUE(isValidAppUserModelId("chat.nalvo.Desktop-1"));
}

} // namespace
} // namespace nalvo::win32
