/*
 * Round-trips values, method calls and responses through the codec and feeds its decoders input
 * they must refuse. One helper nests lists to a chosen depth and another writes wire bytes by
 * hand. Accepted values go through encode, decode and encode again, which checks both equality and
 * that a value has a single encoding. Refused input is hand-built or cut from a valid encoding.
 * The tests share no state, so their order does not matter.
 */
#include "engine/codec/codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace nalvo::channel;

namespace {

// Wraps a null from the inside out: depth 0 gives the null itself, depth 2 a list holding a list
// holding null. The null adds a level of its own, so deepList(kMaxDepth - 1) is kMaxDepth levels
// in all.
Value deepList(int depth)
{
    Value v;
    for (int i = 0; i < depth; ++i)
        v = ValueList{v};
    return v;
}

// Taking ints lets tags, characters and values above 127 share one brace list. The cast keeps the
// low eight bits, so an item of 256 would silently become 0.
Bytes bytesOf(std::initializer_list<int> b)
{
    Bytes out;
    for (int x : b)
        out.push_back(static_cast<std::uint8_t>(x));
    return out;
}

} // namespace

TEST(Codec, RoundTripsEveryTypeAndShape)
{
    // A length byte carries seven bits, so two bytes reach 16383 and 100000 needs a third.
    const std::string big(100000, 'x');
    const struct {
        const char* name;
        Value value;
    } cases[] = {
        {"null", Value()},
        {"true", Value(true)},
        {"false", Value(false)},
        {"int32 zero", Value(std::int32_t{0})},
        {"int32 min", Value(std::numeric_limits<std::int32_t>::min())},
        {"int32 max", Value(std::numeric_limits<std::int32_t>::max())},
        {"int64 min", Value(std::numeric_limits<std::int64_t>::min())},
        {"int64 max", Value(std::numeric_limits<std::int64_t>::max())},
        {"int64 small stays int64", Value(std::int64_t{7})},
        {"double", Value(3.25)},
        {"double negative zero", Value(-0.0)},
        {"double infinity", Value(std::numeric_limits<double>::infinity())},
        {"double denormal", Value(std::numeric_limits<double>::denorm_min())},
        {"empty string", Value("")},
        {"utf-8 string", Value("澜珀聊天 🙂")},
        {"string with NUL", Value(std::string("a\0b", 3))},
        {"large string (3-byte length)", Value(big)},
        {"empty bytes", Value(Bytes{})},
        {"bytes", Value(bytesOf({0, 255, 128, 1}))},
        {"empty list", Value(ValueList{})},
        {"empty map", Value(ValueMap{})},
        {"mixed list", Value(ValueList{Value(), Value(1), Value("two"), Value(ValueList{Value(3.0)})})},
        {"nested map",
         Value(ValueMap{{"a", Value(ValueMap{{"b", Value(ValueList{Value(true)})}})}, {"", Value(std::int64_t{-1})}})},
        {"deepest accepted nesting", deepList(kMaxDepth - 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes wire = encode(c.value);
        std::string why;
        const auto back = decode(wire, &why);
        ASSERT_TRUE(back.has_value()) << why;
        // Checked apart from equality, so an int64 7 that came back as an int32 fails here however
        // the two compare.
        EXPECT_EQ(back->type(), c.value.type());
        EXPECT_TRUE(*back == c.value);
        // One value, one encoding.
        EXPECT_EQ(encode(*back), wire);
    }
}

TEST(Codec, NaNSurvivesAsNaN)
{
    // NaN is unequal to itself, so the result is asked for isnan instead of being compared.
    const auto back = decode(encode(Value(std::numeric_limits<double>::quiet_NaN())));
    ASSERT_TRUE(back && back->get<double>());
    EXPECT_TRUE(std::isnan(*back->get<double>()));
}

TEST(Codec, WireLayoutIsLittleEndianWithVarintLengths)
{
    EXPECT_EQ(encode(Value(std::int32_t{0x01020304})), bytesOf({TagInt32, 4, 3, 2, 1}));
    EXPECT_EQ(encode(Value("hi")), bytesOf({TagString, 2, 'h', 'i'}));
    // The low seven bits of 300 are 0x2C, and the continuation bit 0x80 makes that 0xAC; 300 >> 7
    // leaves 2. Index 0 is the tag.
    const Bytes long_ = encode(Value(std::string(300, 'a')));
    EXPECT_EQ(long_[1], 0xAC); // 300 = 0b10_0101100
    EXPECT_EQ(long_[2], 0x02);
}

TEST(Codec, RefusesTruncatedAndHostileInput)
{
    const Bytes valid = encode(Value(ValueMap{{"k", Value(ValueList{Value(1), Value("abc")})}}));
    // Every strict prefix of a valid encoding is refused.
    for (std::size_t n = 0; n < valid.size(); ++n)
        EXPECT_FALSE(decode(std::span(valid.data(), n))) << "prefix " << n;

    // The lengths sit right at the limits. Four 0xFF bytes and 0x0F make 28 + 4 set bits, the
    // largest 32-bit value, while 0x1F sets bit 32 as well. 0x81 0x00 means 1, which fits in one
    // byte, and 0x80 0x80 0x04 claims 4 << 14 = 65536 map entries.
    const struct {
        const char* name;
        Bytes wire;
    } hostile[] = {
        {"unknown tag", bytesOf({42})},
        {"trailing bytes", bytesOf({TagNull, TagNull})},
        {"string longer than input", bytesOf({TagString, 10, 'a'})},
        {"bytes length near 4 GiB", bytesOf({TagBytes, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F})},
        {"length over 32 bits", bytesOf({TagBytes, 0xFF, 0xFF, 0xFF, 0xFF, 0x1F})},
        {"length of six groups", bytesOf({TagBytes, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00})},
        {"non-minimal length", bytesOf({TagString, 0x81, 0x00, 'a'})},
        {"list count beyond input", bytesOf({TagList, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, TagNull})},
        {"map count beyond input", bytesOf({TagMap, 0x80, 0x80, 0x04, 1, 'a', TagNull})},
        {"map key not a string", bytesOf({TagMap, 1, TagInt32, 0, 0, 0, 0, TagNull})},
        {"duplicate map keys", bytesOf({TagMap, 2, 1, 'a', TagNull, 1, 'a', TagNull})},
        {"map keys out of order", bytesOf({TagMap, 2, 1, 'b', TagNull, 1, 'a', TagNull})},
        {"truncated int64", bytesOf({TagInt64, 1, 2, 3})},
        {"truncated double", bytesOf({TagDouble, 0})},
    };
    for (const auto& h : hostile) {
        // Declared inside the loop, so a reason left by the previous entry cannot satisfy the
        // check.
        std::string why;
        EXPECT_FALSE(decode(h.wire, &why)) << h.name;
        EXPECT_FALSE(why.empty()) << h.name;
    }
}

TEST(Codec, BoundsNesting)
{
    EXPECT_TRUE(decode(encode(deepList(kMaxDepth - 1))));
    EXPECT_FALSE(decode(encode(deepList(kMaxDepth))));
    // A million list openers: refused without recursing a million deep.
    Bytes bomb;
    for (int i = 0; i < 1000000; ++i) {
        bomb.push_back(TagList);
        bomb.push_back(1);
    }
    // Completes the innermost list, so the 2,000,001 bytes are well formed and depth is the only
    // ground for refusal.
    bomb.push_back(TagNull);
    EXPECT_FALSE(decode(bomb));
}

TEST(Codec, EnvelopesRoundTripAndRefuseMalformedOnes)
{
    const MethodCall call{"setSize", Value(ValueMap{{"width", Value(900)}, {"height", Value(600)}})};
    const auto back = decodeMethodCall(encodeMethodCall(call));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->method, "setSize");
    EXPECT_TRUE(back->arguments == call.arguments);

    EXPECT_FALSE(decodeMethodCall(encode(Value("only a name"))));
    // Two values in a row, as a call needs, but with a number where the name belongs.
    Bytes numberName = encode(Value(1));
    const Bytes nullArgs = encode(Value());
    numberName.insert(numberName.end(), nullArgs.begin(), nullArgs.end());
    EXPECT_FALSE(decodeMethodCall(numberName));
    EXPECT_FALSE(decodeMethodCall(encodeMethodCall(MethodCall{"", Value()})));

    const MethodResponse responses[] = {
        MethodResponse::success(Value(ValueList{Value(1)})),
        MethodResponse::success(),
        MethodResponse::failure("invalid_arguments", "width", Value(ValueMap{{"got", Value(-1)}})),
        MethodResponse::failure("x"),
        MethodResponse::notImplemented(),
    };
    for (const auto& r : responses) {
        const auto decoded = decodeResponse(encodeResponse(r));
        ASSERT_TRUE(decoded);
        // Every field is compared for every kind, so those a kind leaves at their defaults must
        // come back as defaults too.
        EXPECT_EQ(decoded->kind, r.kind);
        EXPECT_TRUE(decoded->value == r.value);
        EXPECT_EQ(decoded->code, r.code);
        EXPECT_EQ(decoded->message, r.message);
        EXPECT_TRUE(decoded->details == r.details);
    }
    // "Not implemented" is zero bytes long, so decodeResponse has to accept empty input, which
    // decode refuses.
    EXPECT_TRUE(encodeResponse(MethodResponse::notImplemented()).empty());
    EXPECT_FALSE(decodeResponse(bytesOf({7, TagNull}))); // unknown kind
    EXPECT_FALSE(decodeResponse(bytesOf({1, TagInt32, 0, 0, 0, 0, TagNull, TagNull}))); // code no string
    EXPECT_FALSE(decodeResponse(bytesOf({0}))); // success without a value
}
