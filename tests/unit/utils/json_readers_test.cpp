/*
 * Fixes how loosely typed JSON values become booleans, integers, texts and times, and where the
 * bounded parser refuses its input. Most tests are tables that pair a source text with the
 * expected result and print the source on a mismatch. The readers of a single value come first,
 * lookups over several keys build on them, and the time readers add rules for epoch numbers and
 * ISO texts. The last two tests turn to the parser, which limits nesting, the number of values and
 * the length of lists.
 */
#include "core/utils/json_readers.h"
#include "libs/json/bounded_json.h"
#include "libs/json/bounded_parse.h"

#include "support/values.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

using namespace nalvo;

namespace {

using test::j;

} // namespace

// A number is true when it differs from zero, so 0.5 and -1 pass and -0.0 does not. Texts are
// matched exactly, without trimming or case folding: "1" is true, " 1" and "True" are not. Null
// and containers give false, even the non-empty [1].
TEST(JsonReaders, AsBoolAcceptsOnlyTheFixedTruths)
{
    struct Case {
        const char* json;
        bool expected;
    } cases[] = {
        {"true", true},     {"false", false},    {"0", false},
        {"0.0", false},     {"-0.0", false},     {"2", true},
        {"-1", true},       {"0.5", true},       {"\"true\"", true},
        {"\"1\"", true},    {"\"True\"", false}, {"\" 1\"", false},
        {"\"yes\"", false}, {"\"0\"", false},    {"null", false},
        {"{}", false},      {"[1]", false},      {"18446744073709551615", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(asBool(j(c.json)), c.expected) << c.json;
}

// Reals are cut toward zero, so -3.9 gives -3 and not -4. A text is trimmed and must then be one
// whole integer, with an optional sign and 0x prefix, so the text "12.5" gives 0 although the
// number 42.9 gives 42. Failure and a genuine zero look the same to the caller.
TEST(JsonReaders, AsIntReadsNumbersAndIntegerTexts)
{
    struct Case {
        const char* json;
        std::int64_t expected;
    } cases[] = {
        {"42", 42},
        {"42.9", 42},
        {"-3.9", -3},
        {"\"42\"", 42},
        {"\" -17 \"", -17},
        {"\"+5\"", 5},
        {"\"010\"", 10}, // never octal
        {"\"0x1A\"", 26},
        {"\"-0x10\"", -16},
        {"\"0x\"", 0},
        {"\"12.5\"", 0},
        {"\"\"", 0},
        {"\"abc\"", 0},
        {"\"1 2\"", 0},
        {"true", 0},
        {"null", 0},
        {"[]", 0},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"\"-9223372036854775808\"", std::numeric_limits<std::int64_t>::min()},
        // Past the 64-bit range nothing sensible can be held: 0, not a wrapped value.
        {"\"9223372036854775808\"", 0},
        {"18446744073709551615", 0},
        {"1e300", 0},
        {"-1e19", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(asInt(j(c.json)), c.expected) << c.json;
}

TEST(JsonReaders, ListsAndMapsAreFoundOneLevelDeep)
{
    // The value under "items" is a number, so the search passes over it and goes on to "rows".
    const Json wrapped = j(R"({"items": 5, "rows": [1]})");
    const Json nested = j(R"({"data": {"list": [1]}})");
    // The result is the value of "list" although "records" is written first, so position in the
    // source text does not decide.
    const Json ordered = j(R"({"records": [2], "list": [1]})");
    const Json text = j("\"x\"");
    const Json number = j("3");
    const Json list = j("[1,2]");
    EXPECT_EQ(asJsonList(wrapped), j("[1]"));
    EXPECT_TRUE(asJsonList(nested).empty());
    EXPECT_EQ(asJsonList(ordered), j("[1]"));
    EXPECT_TRUE(asJsonList(text).is_array());
    // The one shared empty list, and the argument itself when it is a list.
    EXPECT_EQ(&asJsonList(number), &asJsonList(nested));
    // The reader returns a reference, here to its own argument, so a result must not be kept
    // longer than the Json it was read from.
    EXPECT_EQ(&asJsonList(list), &list);

    const Json map = j(R"({"a": 1})");
    EXPECT_EQ(&asJsonMap(map), &map);
    // A value of the wrong kind yields an empty object, so a caller can look up keys without
    // testing the type first.
    EXPECT_TRUE(asJsonMap(list).is_object());
    EXPECT_TRUE(asJsonMap(list).empty());
}

// Integers must not pass through a double: 9007199254740993 is 2^53 + 1 and would come back ending
// in 992. A real keeps its fraction, so 3.0 stays distinct from 3. Texts keep their blanks, null
// becomes the empty text and containers become compact JSON.
TEST(JsonReaders, TextOfKeepsIntegersExactAndRealsApart)
{
    struct Case {
        const char* json;
        const char* expected;
    } cases[] = {
        {"42", "42"},
        {"-7", "-7"},
        {"9007199254740993", "9007199254740993"}, // beyond double precision
        {"18446744073709551615", "18446744073709551615"},
        {"3.0", "3.0"},
        {"1.5", "1.5"},
        {"true", "true"},
        {"false", "false"},
        {"null", ""},
        {"\" a \"", " a "},
        {"[1,\"x\"]", "[1,\"x\"]"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(textOf(j(c.json)), c.expected) << c.json;

    // A text built in code with bad UTF-8 inside a map must not make the reader throw.
    Json bad = Json::object();
    // The bytes 0xff and 0xfe occur in no valid UTF-8, and the JSON library's dump throws on them
    // in its default strict mode.
    bad["k"] = std::string("\xff\xfe");
    EXPECT_NO_THROW(textOf(bad));
}

TEST(JsonReaders, FirstPresentSkipsNullButMemberSeesIt)
{
    const Json o = j(R"({"a": null, "b": 0, "c": "x"})");
    // Keys are tried in the order given. The null under "a" is passed over, but the 0 under "b"
    // counts as present. The assertion has to stop the test on a null pointer because the next
    // line dereferences the result.
    ASSERT_NE(firstPresent(o, {"a", "b", "c"}), nullptr);
    EXPECT_EQ(*firstPresent(o, {"a", "b", "c"}), 0);
    EXPECT_EQ(firstPresent(o, {"a", "z"}), nullptr);
    EXPECT_TRUE(hasKey(o, "a"));
    EXPECT_FALSE(hasKey(o, "z"));
    EXPECT_EQ(firstText(o, {"a", "b"}), QStringLiteral("0"));
    EXPECT_EQ(firstText(o, {"a", "z"}), std::nullopt);
    // A list has no keys, and "0" is not taken as an index into it.
    EXPECT_EQ(firstPresent(j("[1]"), {"0"}), nullptr);
}

TEST(JsonReaders, FirstNonBlankSkipsBlanksNullTextsAndContainers)
{
    // The value of "wide" is an ideographic space, U+3000, so trimming has to know more blanks
    // than the ASCII ones.
    const Json o = j(R"({"n": null, "blank": "  ", "nulltext": " null ", "map": {"a": 1},
                        "list": [1], "num": 42, "name": "  澜珀  ", "wide": "　"})");
    EXPECT_EQ(firstNonBlankOf(o, {"n", "blank", "nulltext", "map", "list", "wide", "name"}), QStringLiteral("澜珀"));
    EXPECT_EQ(firstNonBlankOf(o, {"missing", "num"}), QStringLiteral("42"));
    // With nothing usable the result is an empty text, whereas firstText answers nullopt.
    EXPECT_EQ(firstNonBlankOf(o, {"n", "blank"}), QString());
    EXPECT_EQ(firstNonBlank({nullptr, member(o, "blank"), member(o, "name")}), QStringLiteral("澜珀"));
    // "NULL" is not the null text.
    EXPECT_EQ(cleanText(j("\"NULL\"")), QStringLiteral("NULL"));
}

// Unlike asInt, which reads "0x1A" as 26, this reader knows no hexadecimal: "0x10" gives 0. Reals
// are cut in the same way, 9.7 to 9.
TEST(JsonReaders, SequenceNumbersAreDecimal)
{
    EXPECT_EQ(decimalIntOf(j("9")), 9);
    EXPECT_EQ(decimalIntOf(j("9.7")), 9);
    EXPECT_EQ(decimalIntOf(j("\"12\"")), 12);
    EXPECT_EQ(decimalIntOf(j("\"0x10\"")), 0);
    EXPECT_EQ(decimalIntOf(j("true")), 0);
    EXPECT_EQ(decimalIntOf(j("null")), 0);
}

TEST(JsonReaders, EpochNumbersSwitchToMillisecondsAtTwelveDigitsAndStayInRange)
{
    EXPECT_EQ(epochMsFromNumber(1'700'000'000), 1'700'000'000'000);
    EXPECT_EQ(epochMsFromNumber(1'700'000'000'000), 1'700'000'000'000);
    // This is the largest number still read as seconds. One more is read as milliseconds, so the
    // result falls from 999'999'999'999'000 to 1'000'000'000'000 as the input grows by one.
    EXPECT_EQ(epochMsFromNumber(999'999'999'999), 999'999'999'999'000);
    EXPECT_EQ(epochMsFromNumber(1'000'000'000'000), 1'000'000'000'000);
    EXPECT_EQ(epochMsFromNumber(kMaxEpochMs), kMaxEpochMs);
    EXPECT_EQ(epochMsFromNumber(kMaxEpochMs + 1), std::nullopt);
    // The size rule does not carry over to negative numbers. kMaxEpochMs is 8'640'000'000'000'000,
    // so the argument is -8'640'000'000'000, past twelve digits, and is still multiplied by 1000
    // as seconds.
    EXPECT_EQ(epochMsFromNumber(-kMaxEpochMs / 1000), -kMaxEpochMs);
    EXPECT_EQ(epochMsFromNumber(-kMaxEpochMs / 1000 - 1), std::nullopt);
    // The range has to be checked before the multiplication, since this value times 1000 does not
    // fit into 64 bits.
    EXPECT_EQ(epochMsFromNumber(std::numeric_limits<std::int64_t>::min()), std::nullopt);
    EXPECT_EQ(epochMsFromNumber(std::numeric_limits<std::int64_t>::max()), std::nullopt);
}

// Digits past the millisecond are cut, not rounded: .1239 gives 123. Missing seconds count as
// zero, so 22:13Z lies 20 seconds before 22:13:20Z. Offsets are subtracted: 06:13:20+08:00 is
// 22:13:20Z of the day before. A bare run of digits is refused here, not taken as an epoch number.
TEST(JsonReaders, IsoTextsAreReadStrictly)
{
    struct Case {
        const char* text;
        // With -1 as the marker, the table cannot hold instants before 1970.
        qint64 utcMs; // -1: unreadable
    } zoned[] = {
        {"2023-11-14T22:13:20Z", 1'700'000'000'000},
        {"2023-11-14T22:13:20.123Z", 1'700'000'000'123},
        {"2023-11-14T22:13:20.1239Z", 1'700'000'000'123},
        {"2023-11-14T22:13:20,5z", 1'700'000'000'500},
        {"2023-11-15T06:13:20+08:00", 1'700'000'000'000},
        {"2023-11-15T06:13:20+0800", 1'700'000'000'000},
        {"2023-11-15T06:13:20+08", 1'700'000'000'000},
        {"2023-11-14T17:13:20-05:00", 1'700'000'000'000},
        {"20231114T221320Z", 1'700'000'000'000},
        {"2023-11-14 22:13:20 Z", 1'700'000'000'000},
        {"2023-11-14T22:13Z", 1'699'999'980'000},
        {"2023-02-29T00:00:00Z", -1},
        {"2023-13-01T00:00:00Z", -1},
        {"2023-11-14T24:00:00Z", -1},
        {"2023-11-14T22:60Z", -1},
        {"2023-11-14T22:13:20.Z", -1},
        {"2023-11-14T22:13:20Zjunk", -1},
        {"2023-11-14T22:13:20+8", -1},
        {"2023-11-14x", -1},
        {"2023-1114", -1},
        {"1700000000", -1},
        {"", -1},
        {" 2023-11-14", -1},
        {"2023-11-14T", -1},
        {"2023-11-14T22:13:20 ", -1},
    };
    for (const auto& c : zoned) {
        const auto t = parseIsoDateTime(std::string_view(c.text));
        if (c.utcMs < 0) {
            EXPECT_FALSE(t.has_value()) << c.text;
        } else {
            ASSERT_TRUE(t.has_value()) << c.text;
            EXPECT_EQ(t->toMSecsSinceEpoch(), c.utcMs) << c.text;
        }
    }
    // Without a zone the text is local time.
    const auto local = parseIsoDateTime(std::string_view("2024-03-05T07:08:09"));
    ASSERT_TRUE(local);
    // The instant would depend on the zone of the machine running the test, so the wall time is
    // compared instead.
    EXPECT_EQ(local->timeSpec(), Qt::LocalTime);
    EXPECT_EQ(local->date(), QDate(2024, 3, 5));
    EXPECT_EQ(local->time(), QTime(7, 8, 9));
    const auto dateOnly = parseIsoDateTime(std::string_view("2024-03-05"));
    ASSERT_TRUE(dateOnly);
    EXPECT_EQ(dateOnly->time(), QTime(0, 0));
}

TEST(JsonReaders, DateOfReadsWholeNumbersAsEpochAndRealsAsText)
{
    const auto secs = dateOf(j("1700000000"));
    const auto ms = dateOf(j("1700000000000"));
    ASSERT_TRUE(secs && ms);
    EXPECT_EQ(secs->toMSecsSinceEpoch(), ms->toMSecsSinceEpoch());
    EXPECT_EQ(secs->timeSpec(), Qt::LocalTime);
    const auto iso = dateOf(j("\"2023-11-14T22:13:20Z\""));
    ASSERT_TRUE(iso);
    EXPECT_EQ(iso->toMSecsSinceEpoch(), 1'700'000'000'000);
    // The "Z" fixes the instant, but the result is still expressed in local time.
    EXPECT_EQ(iso->timeSpec(), Qt::LocalTime);
    EXPECT_FALSE(dateOf(j("1700000000.0"))); // a real is read as text, which is no date
    EXPECT_FALSE(dateOf(j("\"yesterday\"")));
    EXPECT_FALSE(dateOf(j("null")));
    EXPECT_FALSE(dateOf(nullptr));
    EXPECT_FALSE(dateOf(j("18446744073709551615")));
    // This fits into 64 bits and is read as milliseconds, but lies past kMaxEpochMs. The number in
    // the line above does not even fit into a signed 64-bit integer.
    EXPECT_FALSE(dateOf(j("9000000000000000000")));
}

TEST(JsonReaders, FirstTimeTextWritesNumbersAsUtcAndFailsOutOfRange)
{
    const Json o = j(R"({"zero": 0, "neg": -5, "s": 1700000000, "ms": 1700000000000.7, "text": " 2023-01-01 ",
                        "blank": " ", "nulltext": "null", "map": {}, "huge": 9000000000000000000, "inf": 1e300})");
    auto m = [&](const char* k) { return member(o, k); };
    // Zero and negative numbers count as no time here and are skipped, although epochMsFromNumber
    // converts negative ones.
    EXPECT_EQ(firstTimeText({m("zero"), m("neg"), m("s")}), "2023-11-14T22:13:20.000Z");
    EXPECT_EQ(firstTimeText({m("ms")}), "2023-11-14T22:13:20.000Z");
    // A usable text is returned trimmed but otherwise as written, not converted to the UTC form
    // that numbers get.
    EXPECT_EQ(firstTimeText({m("blank"), m("nulltext"), m("map"), m("text")}), "2023-01-01");
    EXPECT_EQ(firstTimeText({m("missing"), m("zero")}), "");
    // A number out of range is an error, not a blank to skip, so it throws instead of giving the
    // empty text.
    EXPECT_THROW(firstTimeText({m("huge")}), std::range_error);
    EXPECT_THROW(firstTimeText({m("inf")}), std::range_error);
    // Extremes of the range still print.
    EXPECT_EQ(isoUtcMillis(0), "1970-01-01T00:00:00.000Z");
    // Days must be rounded down, not toward zero, or one millisecond before the epoch would land
    // on the wrong date.
    EXPECT_EQ(isoUtcMillis(-1), "1969-12-31T23:59:59.999Z");
    EXPECT_EQ(isoUtcMillis(kMaxEpochMs), "+275760-09-13T00:00:00.000Z");
    EXPECT_EQ(isoUtcMillis(-kMaxEpochMs), "-271821-04-20T00:00:00.000Z");
    EXPECT_EQ(isoUtcMillis(951'782'400'000), "2000-02-29T00:00:00.000Z");
}

TEST(BoundedJson, NestingIsCountedOutsideStringsAndRefusedPastTheBound)
{
    // Wraps the inner text in the given number of lists: nested(2) gives [[1]].
    const auto nested = [](int levels, const std::string& inner = "1") {
        return std::string(std::size_t(levels), '[') + inner + std::string(std::size_t(levels), ']');
    };
    struct Case {
        std::string text;
        bool parses;
    };
    const Case cases[] = {
        {nested(json::kMaxNesting), true},
        {nested(json::kMaxNesting + 1), false},
        {"{\"a\":" + nested(json::kMaxNesting - 1) + "}", true},
        {"{\"a\":" + nested(json::kMaxNesting) + "}", false},
        // Brackets inside texts, escaped quotes included, are no nesting.
        {"[\"" + std::string(1000, '[') + "\\\"" + std::string(1000, '{') + "\"]", true},
        // Siblings do not add up.
        {"[" + nested(200) + "," + nested(200) + "]", true},
        {"not json", false},
    };
    for (const auto& c : cases) {
        // A refusal shows as a discarded value, so excessive depth and a syntax error look alike
        // here; parseWithin reports which it was.
        const Json v = json::parseBounded(c.text);
        EXPECT_EQ(!v.is_discarded(), c.parses) << c.text.substr(0, 40) << "... (" << c.text.size() << " bytes)";
    }
}

// Values and the entries of a page's list are counted as the value is built; text past a bound
// is refused with the reason, text within them parses exactly as the library's own parser does.
TEST(BoundedJson, ValuesAndListEntriesAreBoundedAsTheyAreBuilt)
{
    using json::Overrun;
    // A bound of -1 switches that limit off. The container counts as a value itself: [1,"a",{}] is
    // one list plus three entries, four in all, and therefore passes at 4 and fails at 3.
    const auto bounds = [](std::int64_t elements, std::int64_t items) {
        json::Bounds b;
        b.elements = elements;
        b.items = items;
        return b;
    };
    struct Case {
        const char* name;
        std::string text;
        json::Bounds bounds;
        Overrun overrun;
    } cases[] = {
        {"values at the bound", "[1,\"a\",{}]", bounds(4, -1), Overrun::none},
        {"one value past it", "[1,\"a\",{}]", bounds(3, -1), Overrun::elements},
        {"keys are no values", R"({"a":1,"b":2})", bounds(3, -1), Overrun::none},
        {"a page's items at the bound", R"({"items":[{},{},{}],"has_more":true})", bounds(-1, 3), Overrun::none},
        {"one item past it", R"({"items":[{},{},{},{}],"has_more":true})", bounds(-1, 3), Overrun::items},
        {"a top list", "[{},{},{},{}]", bounds(-1, 3), Overrun::items},
        {"lists inside an item are its own", R"({"items":[{"ids":[1,2,3,4,5]}]})", bounds(-1, 3), Overrun::none},
        {"no JSON", R"({"items":[)", bounds(-1, -1), Overrun::syntax},
        {"trailing text", "[] x", bounds(-1, -1), Overrun::syntax},
        {"too deep", std::string(300, '[') + std::string(300, ']'), bounds(-1, -1), Overrun::depth},
    };
    for (const Case& c : cases) {
        const json::BoundedParse parsed = json::parseWithin(c.text, c.bounds);
        EXPECT_EQ(parsed.overrun, c.overrun) << c.name;
        // A refused text must leave no partly built value behind that a caller could mistake for
        // the whole.
        if (c.overrun == Overrun::none)
            EXPECT_EQ(parsed.value, Json::parse(c.text)) << c.name;
        else
            EXPECT_TRUE(parsed.value.is_discarded()) << c.name;
    }
}
