/*
 * Checks how two version strings are ordered and how a server's JSON reply becomes an update
 * decision with a fixed set of fields. Tables of JSON text go through j() into
 * normalizeVersionPayload, and the resulting fields are compared with the expected ones. Replies
 * that must be refused go through failureText, which turns the thrown VersionFormatError into its
 * text. Each test builds its own input, so their order does not matter.
 */
#include "core/utils/version_payload.h"

#include "support/values.h"

#include <gtest/gtest.h>

using namespace nalvo;

namespace {

using test::j;

// Returns a marker text when nothing is thrown, so one comparison can assert either a certain
// message or the absence of a failure. Other exception types are not caught here and fail the
// test. The default current version makes the versions in the reply get compared; pass "" to leave
// that comparison out.
QString failureText(const Json& payload, const char* current = "1.5.1")
{
    try {
        normalizeVersionPayload(payload, QString::fromUtf8(current));
    } catch (const VersionFormatError& e) {
        return e.text();
    }
    return QStringLiteral("<no failure>");
}

} // namespace

TEST(CompareVersions, DigitRunsComparedInOrder)
{
    // Missing parts count as 0, so "2" equals "2.0.0", and "abc" has no digits and ranks below
    // "0.0.1". The text in "1.5.1-beta" adds no number, but "1.5.1+2" gives a fourth number, 2,
    // and so ranks higher. The empty part in "1..5" is skipped, not read as 0.
    struct Case {
        const char* a;
        const char* b;
        int expected;
    } cases[] = {
        {"1.5.1", "1.5.1-beta", 0},
        {"1.5.1", "1.5.1+2", -1},
        {"1.5.10", "1.5.9", 1},
        {"2", "2.0.0", 0},
        {"1.05", "1.5", 0},
        {"v1.6", "1.5.9", 1},
        {"", "0.0", 0},
        {"abc", "0.0.1", -1},
        {"1..5", "1.5", 0},
        {"9223372036854775807", "1", 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(compareVersions(QString::fromUtf8(c.a), QString::fromUtf8(c.b)), c.expected) << c.a << " vs " << c.b;
        // The swapped call must give the exact opposite, so a comparison that is right in one
        // direction only is caught.
        EXPECT_EQ(compareVersions(QString::fromUtf8(c.b), QString::fromUtf8(c.a)), -c.expected) << c.b << " vs " << c.a;
    }
    // One more than the largest signed 64-bit number throws; the last table row shows that the
    // largest itself is still accepted.
    EXPECT_THROW(compareVersions(QStringLiteral("1.9223372036854775808"), QStringLiteral("1")), VersionFormatError);
}

TEST(NormalizeVersionPayload, DecidesUpdateAndForce)
{
    // A given version that is not newer than the current one rules out an update, whatever the
    // flags say: "1.4" with force and minVersion "2" gives false, false. With a newer version, a
    // false flag stops the update unless force is set. A minimum above the current version forces
    // the update even against "force": false. Without a version, force alone is not enough; it
    // takes an update flag or a download address beside it.
    struct Case {
        const char* payload;
        const char* current;
        bool hasUpdate;
        bool force;
    } cases[] = {
        {R"({"success": true, "data": {"version": "1.6.0", "url": "https://d/x.exe"}})", "1.5.1", true, false},
        {R"({"success": true, "data": {"version": "1.6.0", "hasUpdate": true, "force": true}})", "1.6.0", false, false},
        {R"({"latest_version": "1.6.0", "need_update": "0"})", "1.5.1", false, false},
        {R"({"latestVersion": "1.6.0", "min_version": "1.5.2", "force": false})", "1.5.1", true, true},
        {R"({"forced": 1})", "1.5.1", false, false},
        {R"({"forced": 1, "has_update": "true"})", "1.5.1", true, true},
        {R"({"forced": 1, "download_url": "https://d"})", "1.5.1", true, true},
        {R"({"minVersion": "1.5.2"})", "1.5.1", true, true},
        {R"({"hasUpdate": "yes", "has_update": true})", "1.5.1", true, false}, // "yes" is skipped
        {R"({"hasUpdate": null, "version": "1.6"})", "1.5.1", true, false},
        {R"({"version": "1.6", "hasUpdate": false, "force": "true"})", "1.5.1", true, true},
        {R"({"version": "1.4", "force": true, "minVersion": "2"})", "1.5.1", false, false},
        {R"({"data": [1], "version": "1.6"})", "1.5.1", true, false}, // data must be a map
        {R"({"version": "1.6"})", "", false, false},
        {R"({"latest": 1.6})", "1.5.1", true, false}, // numbers are read as their text
        {"{}", "1.5.1", false, false},
    };
    for (const auto& c : cases) {
        const Json out = normalizeVersionPayload(j(c.payload), QString::fromUtf8(c.current));
        EXPECT_EQ(out["hasUpdate"], c.hasUpdate) << c.payload << " @" << c.current;
        EXPECT_EQ(out["force"], c.force) << c.payload << " @" << c.current;
    }
}

TEST(NormalizeVersionPayload, FixedShapeAndTextFallbacks)
{
    const Json empty = normalizeVersionPayload(j("{}"), QStringLiteral("1.5.1"));
    // Comparing the dumped text pins the order of the keys as well as their values, and shows that
    // all six are present even when the reply held nothing.
    EXPECT_EQ(empty.dump(),
              R"({"hasUpdate":false,"force":false,"latestVersion":"","downloadUrl":"",)"
              R"("releaseNotes":"","title":"发现新版本"})");

    // Each field here has to pass over an unusable first choice: the text "null" counts as no
    // address, a map is no release note, and a blank title gives way to the name. The version is
    // trimmed, and all of it is read from inside "data".
    const Json out = normalizeVersionPayload(
        j(R"({"data": {"version": " 1.6.0 ", "download_url": "null", "file_url": "https://f", "notes": {"a": 1},
                       "changelog": "修复", "title": "  ", "name": "新版"}})"),
        QStringLiteral("1.5.1"));
    EXPECT_EQ(out["latestVersion"], "1.6.0");
    EXPECT_EQ(out["downloadUrl"], "https://f");
    EXPECT_EQ(out["releaseNotes"], "修复");
    EXPECT_EQ(out["title"], "新版");
    // With title and name both blank, the built-in title is used.
    EXPECT_EQ(normalizeVersionPayload(j(R"({"title": " ", "name": ""})"), QStringLiteral("1.5.1"))["title"],
              "发现新版本");
}

TEST(NormalizeVersionPayload, FormatFailures)
{
    // The reply must be a map at its root; an array or a bare string gets the same message.
    EXPECT_EQ(failureText(j("[]")), QStringLiteral("版本接口返回异常"));
    EXPECT_EQ(failureText(j("\"1.6\"")), QStringLiteral("版本接口返回异常"));
    EXPECT_EQ(failureText(j(R"({"success": false})")), QStringLiteral("版本检查失败"));
    EXPECT_EQ(failureText(j(R"({"success": false, "message": null})")), QStringLiteral("版本检查失败"));
    EXPECT_EQ(failureText(j(R"({"success": false, "message": "维护中"})")), QStringLiteral("维护中"));
    // Only the boolean false marks a failed reply; the text "false" does not.
    EXPECT_EQ(failureText(j(R"({"success": "false", "version": "1.0"})")), QStringLiteral("<no failure>"));
    // The wording is not pinned here, only that a number too large for 64 bits is refused in
    // either version field.
    EXPECT_NE(failureText(j(R"({"version": "1.99999999999999999999"})")), QStringLiteral("<no failure>"));
    EXPECT_NE(failureText(j(R"({"min_version": "99999999999999999999"})")), QStringLiteral("<no failure>"));
    // Not compared, so not parsed: no current version.
    EXPECT_EQ(failureText(j(R"({"version": "99999999999999999999"})"), ""), QStringLiteral("<no failure>"));

    // what() is the user's text, so the generic failure text shows it as it stands.
    try {
        normalizeVersionPayload(j(R"({"success": false, "message": "维护中"})"), QStringLiteral("1.5.1"));
        // Reached only when nothing was thrown; without it, an accepted reply would pass the test
        // with the catch block never run.
        FAIL();
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "维护中");
    }
}
