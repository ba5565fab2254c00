/*
 * Tests the protobuf reader and writer on hand-made bytes, and the UTF-8 decoder used for text
 * fields. Malformed input must end in an error with a fixed text, while unusual but readable
 * varints must be accepted. The writer is checked by reading its output back and by comparing its
 * first bytes. The decoder is compared with Qt's own, first on chosen sequences and then on large
 * generated sets.
 */
#include "core/socket/proto.h"

#include <gtest/gtest.h>

#include <functional>

namespace nalvo {
namespace {

QByteArray hex(const char* h)
{
    return QByteArray::fromHex(h);
}

// Gives an empty string when nothing was thrown, so input accepted by mistake shows up as a
// mismatch with the expected text. An exception of another type is not caught and fails the test.
std::string failureOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const ProtoFormatError& e) {
        return e.what();
    }
    return "";
}

TEST(ProtoReader, ReportsEachMalformedShapeWithItsText)
{
    struct Case {
        const char* name;
        QByteArray data;
        std::function<void(ProtoReader&)> read;
        std::string text;
    };
    // In "05616263" the length says 5 but 3 bytes follow; in "7f00" it says 127 with one left. The
    // unknown wire types are given no data at all, so their error must depend on the type alone
    // and come before any byte is read.
    const std::vector<Case> cases = {
        {"empty varint", {}, [](ProtoReader& r) { r.varint(); }, "varint 截断"},
        {"varint ends mid-way", hex("8080"), [](ProtoReader& r) { r.varint(); }, "varint 截断"},
        {"10th byte continues", hex("ffffffffffffffffff80"), [](ProtoReader& r) { r.varint(); }, "varint 过长"},
        {"length past end", hex("05616263"), [](ProtoReader& r) { r.bytes(); }, "字段长度越界"},
        // 2^63 and 2^64-1: negative as signed, and a sum that would wrap around.
        {"length negative as signed", hex("80808080808080808001"), [](ProtoReader& r) { r.bytes(); }, "字段长度越界"},
        {"length near 2^64", hex("ffffffffffffffffff01"), [](ProtoReader& r) { r.bytes(); }, "字段长度越界"},
        {"wire type 3", {}, [](ProtoReader& r) { r.skip(3); }, "未知字段类型 3"},
        {"wire type 4", {}, [](ProtoReader& r) { r.skip(4); }, "未知字段类型 4"},
        {"wire type 7", {}, [](ProtoReader& r) { r.skip(7); }, "未知字段类型 7"},
        {"fixed64 short", hex("01020304050607"), [](ProtoReader& r) { r.skip(1); }, "字段越界"},
        {"fixed32 short", hex("010203"), [](ProtoReader& r) { r.skip(5); }, "字段越界"},
        {"skip of a bad length", hex("7f00"), [](ProtoReader& r) { r.skip(2); }, "字段长度越界"},
    };
    for (const auto& c : cases) {
        // A new reader for each case, since a failed read may leave the position anywhere.
        ProtoReader r(c.data);
        EXPECT_EQ(failureOf([&] { c.read(r); }), c.text) << c.name;
    }
}

TEST(ProtoReader, VarintsKeepSixtyFourBitsAndDropTheRest)
{
    EXPECT_EQ(ProtoReader(hex("ffffffffffffffffff01")).varint(), ~quint64(0));
    // A 10th byte of 0x7f carries bits past the 64th: only bit 63 survives.
    EXPECT_EQ(ProtoReader(hex("ffffffffffffffffff7f")).varint(), ~quint64(0));
    // The first nine bytes carry 63 zero bits, so the tenth starts at bit 63. Its value 2 sets bit
    // 64, which does not fit, and the result is 0.
    EXPECT_EQ(ProtoReader(hex("80808080808080808002")).varint(), 0u);
    // Non-minimal encodings are read, not rejected.
    EXPECT_EQ(ProtoReader(hex("8100")).varint(), 1u);
}

TEST(ProtoReader, BytesAreViewsAndSkipsLandOnTheNextField)
{
    // Four fields, each tag being the field number * 8 + the wire type: 0a is field 1 with three
    // bytes of text, 11 is field 2 as fixed64, 1d is field 3 as fixed32, and 20 is field 4 as a
    // varint.
    const QByteArray data = hex("0a03616263"
                                "11"
                                "0102030405060708"
                                "1d"
                                "01020304"
                                "2003");
    ProtoReader r(data);
    auto t = r.tag();
    EXPECT_EQ(t.field, 1u);
    EXPECT_EQ(t.wireType, 2);
    const auto v = r.bytes();
    EXPECT_EQ(v, QByteArrayView("abc"));
    // The view points into the input, just past the tag byte and the length byte. No copy is made,
    // so the buffer must outlive the view.
    EXPECT_EQ(v.data(), data.constData() + 2);
    // Steps over eight bytes, and the next line over four. If either were off by one, the tag read
    // afterwards would not be field 4.
    r.skip(r.tag().wireType);
    r.skip(r.tag().wireType);
    t = r.tag();
    EXPECT_EQ(t.field, 4u);
    EXPECT_EQ(r.varint(), 3u);
    EXPECT_TRUE(r.atEnd());
}

TEST(ProtoWriter, RoundTripsThroughTheReader)
{
    ProtoWriter w;
    // A zero is written out and not left out as a default: the first two bytes checked below are
    // 08 00.
    w.uint(1, 0);
    w.uint(2, ~quint64(0));
    // 300 * 8 + 2 = 2402 no longer fits in the seven bits of one varint byte, so this tag takes
    // two bytes.
    w.str(300, QStringLiteral("澜珀"));
    // The length is given explicitly, because the leading zero byte would otherwise end the
    // literal.
    w.bytes(55, QByteArray("\0\xff", 2));
    ProtoReader r(w.toBytes());
    EXPECT_EQ(r.tag().field, 1u);
    EXPECT_EQ(r.varint(), 0u);
    EXPECT_EQ(r.tag().field, 2u);
    EXPECT_EQ(r.varint(), ~quint64(0));
    auto t = r.tag();
    EXPECT_EQ(t.field, 300u);
    EXPECT_EQ(QString::fromUtf8(r.bytes()), QStringLiteral("澜珀"));
    t = r.tag();
    EXPECT_EQ(t.field, 55u);
    EXPECT_EQ(r.bytes(), QByteArrayView("\0\xff", 2));
    EXPECT_TRUE(r.atEnd());
    // Tag of field 1, wire type 0, then the 10-byte maximum.
    EXPECT_EQ(w.toBytes().left(13).toHex(),
              QByteArray("0800"
                         "10"
                         "ffffffffffffffffff01"));
}

TEST(ProtoText, DecodesExactlyAsQtDoesIncludingReplacement)
{
    // The literal is split because "\xffb" would be read as one longer hex escape.
    EXPECT_EQ(protoText(QByteArray("a\xff"
                                   "b")),
              QStringLiteral("a\uFFFDb"));
    // The fast path must agree with Qt's decoder on every boundary of well-formedness.
    const std::vector<QByteArray> cases = {
        "",
        "ascii only, longer than eight bytes",
        hex("c280"),
        hex("dfbf"),
        hex("c1bf"),
        hex("c0af"),
        hex("e0a080"),
        hex("e09f80"),
        hex("e4bda0e5a5bd"),
        hex("ed9fbf"),
        hex("eda080"),
        hex("efbfbf"),
        hex("f0908080"),
        hex("f08f8080"),
        hex("f48fbfbf"),
        hex("f4908080"),
        hex("f5808080"),
        hex("f09f9880"),
        hex("e4bd"),
        hex("f09f98"),
        hex("80"),
        hex("c2"),
        hex("e4bd41"),
        "12345678" + hex("e4bda0") + "abcdefgh" + hex("f09f9880") + "xyz",
        "1234567" + hex("c3a9") + "1234567",
    };
    // The cases come in pairs around a limit: ed9fbf is U+D7FF but eda080 would be a surrogate,
    // and f48fbfbf is U+10FFFF but f4908080 lies beyond it. The last two put a multi-byte
    // character right after eight ASCII bytes, and across that boundary after seven.
    for (const auto& c : cases)
        EXPECT_EQ(protoText(c), QString::fromUtf8(c)) << c.toHex().toStdString();
    // Every two-byte sequence, and three-byte ones over bytes that matter for the rules.
    const quint8 interesting[] = {0x00, 0x41, 0x7f, 0x80, 0x8f, 0x90, 0x9f, 0xa0, 0xbf, 0xc0, 0xc2, 0xdf,
                                  0xe0, 0xe1, 0xec, 0xed, 0xee, 0xef, 0xf0, 0xf1, 0xf4, 0xf5, 0xff};
    // All 65,536 pairs, zero bytes included, which is why the data is built with an explicit
    // length.
    for (int a = 0; a < 256; ++a)
        for (int b = 0; b < 256; ++b) {
            const char two[] = {char(a), char(b)};
            const QByteArray data(two, 2);
            ASSERT_EQ(protoText(data), QString::fromUtf8(data)) << data.toHex().toStdString();
        }
    // The 23 bytes in four positions give 279,841 inputs. Shorter sequences are covered too, as
    // they appear here followed by other bytes. The first mismatch ends the test and prints its
    // bytes.
    for (quint8 a : interesting)
        for (quint8 b : interesting)
            for (quint8 c : interesting)
                for (quint8 d : interesting) {
                    const char four[] = {char(a), char(b), char(c), char(d)};
                    const QByteArray data(four, 4);
                    ASSERT_EQ(protoText(data), QString::fromUtf8(data)) << data.toHex().toStdString();
                }
}

} // namespace
} // namespace nalvo
