/*
 * Tests the rules that recognise an official account by account id, user id or name, the strict
 * integer reader, and the resolving of avatar addresses. Missing input is a nullopt throughout,
 * kept apart from an empty or blank text, and the tables name the failing row through
 * SCOPED_TRACE.
 */
#include "core/utils/official_accounts.h"

#include <gtest/gtest.h>

namespace nalvo {
namespace {

std::optional<QString> t(const char* s)
{
    return QString::fromUtf8(s);
}

TEST(OfficialAccounts, Rules)
{
    struct Case {
        const char* name;
        // The three rules share one signature, so a function pointer in each row lets a single
        // loop run them.
        bool (*test)(const std::optional<QString>&);
        std::optional<QString> input;
        bool expected;
    };
    // Ids are compared as numbers, not as texts: "018", "0x12" and "+18" are all 18, while "18.0"
    // is no integer. The text 18446744073709551634 is 2^64 + 18 and would wrap round to 18 if
    // overflow were not refused.
    const Case cases[] = {
        {"user id", isOfficialUserId, t("18"), true},
        {"user id with blanks", isOfficialUserId, t("  18 \t"), true},
        {"user id 018", isOfficialUserId, t("018"), true},
        {"user id in hex", isOfficialUserId, t("0x12"), true},
        {"user id +18", isOfficialUserId, t("+18"), true},
        {"user id 18.0", isOfficialUserId, t("18.0"), false},
        {"user id 180", isOfficialUserId, t("180"), false},
        {"user id empty", isOfficialUserId, t(""), false},
        {"user id none", isOfficialUserId, std::nullopt, false},
        {"user id past 64 bits", isOfficialUserId, t("18446744073709551634"), false},
        {"account 1", isOfficialTesmarId, t("1"), true},
        {"account 01", isOfficialTesmarId, t("01"), true},
        {"account 0000001", isOfficialTesmarId, t("0000001"), true},
        {"account of the service, upper case", isOfficialTesmarId, QString::fromLatin1(kOfficialAccountId).toUpper(),
         true},
        {"account 2", isOfficialTesmarId, t("2"), false},
        {"account -1", isOfficialTesmarId, t("-1"), false},
        {"account blank", isOfficialTesmarId, t("   "), false},
        {"user name", isOfficialUsername, t("  Tesmar_OFFICIAL "), true},
        {"user name other", isOfficialUsername, t("tesmar"), false},
        {"user name none", isOfficialUsername, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.test(c.input), c.expected);
    }
    EXPECT_EQ(QString::fromLatin1(kOfficialAccountId).size(), 12);
    EXPECT_TRUE(isOfficialAccount(std::nullopt, std::nullopt, t("tesmar_official")));
    // One match is enough. The first argument is the account id, for which 0x1 equals 1; the user
    // id 5 does not match, and the name may be left out.
    EXPECT_TRUE(isOfficialAccount(t("0x1"), t("5")));
    EXPECT_FALSE(isOfficialAccount(t("7"), t("5"), t("someone")));
}

TEST(OfficialAccounts, IntegerTextsWithin64Bits)
{
    EXPECT_EQ(parseWholeInteger(QStringLiteral("9223372036854775807")), std::optional<qint64>(9223372036854775807LL));
    EXPECT_EQ(parseWholeInteger(QStringLiteral("-9223372036854775808")),
              std::optional<qint64>(std::numeric_limits<qint64>::min()));
    // One past the largest value is a failure, neither clamped nor wrapped. Failure is nullopt
    // here, so it stays distinct from a zero, which asInt cannot offer.
    EXPECT_EQ(parseWholeInteger(QStringLiteral("9223372036854775808")), std::nullopt);
    EXPECT_EQ(parseWholeInteger(QStringLiteral("0x")), std::nullopt);
    EXPECT_EQ(parseWholeInteger(QStringLiteral("-")), std::nullopt);
    EXPECT_EQ(parseWholeInteger(QStringLiteral("1 8")), std::nullopt);
}

TEST(AvatarUrl, Resolves)
{
    const QUrl origin(QStringLiteral("https://api.example.test/"));
    struct Case {
        std::optional<QString> in;
        std::optional<QString> out;
    };
    // Addresses with a scheme, data included, are only trimmed. One that begins with two slashes
    // gets https, and paths with or without a leading slash are resolved against the origin. Blank
    // input gives nullopt, not the origin itself.
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {t("   "), std::nullopt},
        {t("  https://cdn.example.test/a.png "), t("https://cdn.example.test/a.png")},
        {t("http://cdn.example.test/a.png"), t("http://cdn.example.test/a.png")},
        {t("//cdn.example.test/a.png"), t("https://cdn.example.test/a.png")},
        {t("/uploads/a.png"), t("https://api.example.test/uploads/a.png")},
        {t("a.png"), t("https://api.example.test/a.png")},
        {t("data:image/png;base64,AAAA"), t("data:image/png;base64,AAAA")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in.value_or(QStringLiteral("<none>")).toStdString());
        EXPECT_EQ(resolveAvatarUrl(c.in, origin), c.out);
    }
}

} // namespace
} // namespace nalvo
