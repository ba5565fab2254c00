/*
 * Checks how a live message is read from protobuf bytes, which type the client shows for it, and
 * how it becomes the client's JSON map. The parsing tests write the fields by hand, while the type
 * and map tests fill the struct directly, so those rules are tested apart from the parser. The
 * last tests cover the creation time: a fake clock supplies it when the message has no usable one,
 * and the hand-written formatter is held against Qt's.
 */
#include "core/socket/live_message.h"
#include "core/socket/proto.h"

#include <QDateTime>

#include <gtest/gtest.h>

namespace nalvo {
namespace {

// A nested message with its text in field 1. It is encoded on its own and then embedded with
// bytes(), since protobuf carries nested messages as length-delimited fields.
QByteArray ref(const QString& id)
{
    ProtoWriter w;
    w.str(1, id);
    return w.toBytes();
}

TEST(NalvoLiveMessage, ParsesEveryFieldAndSkipsMismatchedWireTypes)
{
    ProtoWriter w;
    w.str(1, "m1");
    w.str(3, "c1");
    w.uint(4, 2);
    w.str(5, "u9");
    w.uint(6, 2);
    // Four bytes, the last of which is never valid in UTF-8. It must come back as U+FFFD, not
    // vanish or spoil the rest of the text.
    w.bytes(7, QByteArray("hi \xff", 4));
    w.uint(8, 77);
    w.uint(9, 1'700'000'000'123);
    // A flag sent as 5 must still read as true, so the parser cannot compare it with 1.
    w.uint(11, 5);
    w.bytes(12, ref("r1"));
    w.bytes(12, ref("r2"));
    w.bytes(12, ref("")); // an empty reference does not clear the earlier one
    // Field 13 follows another rule than field 12. Here the first non-empty value stays: "" is
    // passed over, a1 is kept and a2 ignored. Field 12 takes the last non-empty one, r2.
    w.bytes(13, ref(""));
    w.bytes(13, ref("a1"));
    w.bytes(13, ref("a2"));
    // Parsing keeps the spaces; trimming happens later, when the client map is made.
    w.str(16, " Nick ");
    // The same numbers with other wire types, and unknown fields: all skipped.
    w.uint(1, 9);
    w.str(6, "x");
    w.bytes(99, "zz");
    // Field 2 as fixed32 and field 9 as fixed64.
    const auto m = NalvoLiveMessage::parse(w.toBytes()
                                           + QByteArray::fromHex("1501020304"
                                                                 "490102030405060708"));
    // The later fields with wrong wire types must not disturb the values read before them. The raw
    // tags are 0x15 = 2 * 8 + 5 and 0x49 = 9 * 8 + 1, followed by four and eight bytes that the
    // parser has to step over exactly.
    EXPECT_EQ(m.id, "m1");
    EXPECT_EQ(m.conversationId, "c1");
    EXPECT_TRUE(m.isGroup);
    EXPECT_EQ(m.senderId, "u9");
    EXPECT_EQ(m.typeCode, 2);
    EXPECT_EQ(m.content, QStringLiteral("hi \uFFFD"));
    EXPECT_EQ(m.serverSequence, 77);
    EXPECT_EQ(m.createdAtMs, 1'700'000'000'123);
    EXPECT_TRUE(m.isRevoked);
    EXPECT_EQ(m.replyToId, std::optional<QString>("r2"));
    EXPECT_EQ(m.attachmentId, "a1");
    EXPECT_EQ(m.senderNickname, " Nick ");
}

TEST(NalvoLiveMessage, ChatTypeOtherThanTwoIsPrivateAndNegativeCodesAreText)
{
    ProtoWriter w;
    w.uint(4, 1);
    // Protobuf extends a negative int32 to 64 bits, which makes a ten-byte varint. Read back as
    // signed it is -5 again, a code with no type of its own, so it is shown as text.
    w.uint(6, quint64(-5)); // an int32 of -5 as protobuf writes it
    const auto m = NalvoLiveMessage::parse(w.toBytes());
    EXPECT_FALSE(m.isGroup);
    EXPECT_EQ(m.typeCode, -5);
    EXPECT_EQ(m.uiType(), "text");
    EXPECT_FALSE(m.replyToId.has_value());
}

TEST(NalvoLiveMessage, UiTypeRules)
{
    struct Case {
        qint64 code;
        const char* content;
        const char* type;
    };
    // Content can overrule the code. "[sticker]" wins over each code tried here, in exactly that
    // spelling. A voice mark, after optional leading spaces, wins over text and file but not over
    // image. JSON counts as voice when its name is a string that looks like a voice file, in any
    // case. Code 5 becomes video through its file ending in any case, or through the exact word
    // "video".
    const Case cases[] = {
        {1, "hello", "text"},
        {0, "hello", "text"},
        {2, "x.png", "image"},
        {3, "v", "video"},
        {4, "", "voice"},
        {6, "", "location"},
        {7, "", "system"},
        {8, "", "system"},
        {9, "", "text"},
        {5, "report.pdf", "file"},
        {5, "CLIP.MP4", "video"},
        {5, "a.m4v", "video"},
        {5, "video", "video"},
        {5, "Video", "file"},
        {2, "voice:abc", "image"},
        {1, " voice:abc", "voice"},
        {5, "voice:1", "voice"},
        {1, "{\"name\":\"Voice-1.bin\"}", "voice"},
        {1, "{\"name\":\"a.WAV\"}", "voice"},
        {1, "{\"name\":\"a.txt\"}", "text"},
        {1, "{bad json", "text"},
        {1, "[\"voice-\"]", "text"},
        {1, "{\"name\":7}", "text"},
        {2, "[sticker]", "sticker"},
        {5, "[sticker]", "sticker"},
        {1, "[Sticker]", "text"},
    };
    for (const auto& c : cases) {
        NalvoLiveMessage m;
        m.typeCode = c.code;
        m.content = QString::fromUtf8(c.content);
        EXPECT_EQ(m.uiType(), c.type) << c.code << " " << c.content;
    }
    // Content nested deeper than any real voice note is plain text, never a held value.
    NalvoLiveMessage deep;
    // The name is an array, so the answer is text however it is read. What matters is getting
    // there: 100,000 levels can exhaust the stack of code that recurses once per level.
    deep.typeCode = 1;
    deep.content = QStringLiteral("{\"name\":") + QString(100000, u'[') + QString(100000, u']') + u'}';
    EXPECT_EQ(deep.uiType(), "text");
}

TEST(NalvoLiveMessage, ClientMapOfAPrivateMessage)
{
    NalvoLiveMessage m;
    m.id = "m1";
    m.conversationId = "c1";
    m.senderId = "9";
    m.typeCode = 1;
    m.content = "hi";
    m.createdAtMs = 1'700'000'000'123;
    // A nickname of spaces counts as none, so the map carries the default name.
    m.senderNickname = "   ";
    const auto map = m.toClientMap({});
    const Json expected = Json::parse(R"({"id":"m1","conversationId":"c1","reply_to_message_id":null,
        "senderId":"9","chatType":"private","messageType":"text","content":"hi","isRevoked":false,
        "createdAt":"2023-11-14T22:13:20.123Z","receiverId":"9",
        "sender":{"id":"9","nickname":"澜珀用户"}})");
    // Compared as text, so the order of the keys counts as well as their values. It also shows
    // that the optional keys are left out when unset, while reply_to_message_id stays as null.
    EXPECT_EQ(map.dump(), expected.dump());
}

TEST(NalvoLiveMessage, ClientMapOfAGroupMessageWithMedia)
{
    NalvoLiveMessage m;
    m.id = "m2";
    m.conversationId = "g1";
    m.isGroup = true;
    m.senderId = "7";
    m.typeCode = 2;
    m.content = "[图片]";
    m.serverSequence = 42;
    m.replyToId = "m1";
    m.isRevoked = true;
    // The spaces tell two fields apart: senderName is trimmed to "Ann", while the nickname inside
    // sender keeps them.
    m.senderNickname = " Ann ";
    m.attachmentId = "a9";
    const auto map = m.toClientMap("https://cdn/x.png");
    EXPECT_EQ(map["groupId"], "g1");
    EXPECT_FALSE(map.contains("receiverId"));
    EXPECT_EQ(map["senderName"], "Ann");
    EXPECT_EQ(map["sender"]["nickname"], " Ann ");
    EXPECT_EQ(map["serverSequence"], 42);
    EXPECT_EQ(map["reply_to_message_id"], "m1");
    EXPECT_EQ(map["isRevoked"], true);
    EXPECT_EQ(map["mediaUrl"], "https://cdn/x.png");
    EXPECT_EQ(map["attachmentId"], "a9"); // the attachment a forward names again
    // Keys in the documented order.
    std::vector<std::string> keys;
    for (auto it = map.begin(); it != map.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys,
              (std::vector<std::string>{"id", "conversationId", "reply_to_message_id", "senderId", "chatType",
                                        "messageType", "content", "isRevoked", "createdAt", "groupId", "senderName",
                                        "serverSequence", "sender", "mediaUrl", "attachmentId"}));
}

TEST(NalvoLiveMessage, ContentPlaceholdersAndMissingTime)
{
    FakeTimeSource clock;
    NalvoLiveMessage sticker;
    sticker.content = "[sticker]";
    // Without a media address the client could not show the sticker, so a readable placeholder
    // replaces the content. With an address the original mark is kept.
    EXPECT_EQ(sticker.toClientMap({}, clock)["content"], "[表情]");
    EXPECT_EQ(sticker.toClientMap("https://x/s.gif", clock)["content"], "[sticker]");
    // No creation time was set, so the clock supplies it; the fake one stands at 1,700,000,000,000
    // ms.
    EXPECT_EQ(sticker.toClientMap({}, clock)["createdAt"], "2023-11-14T22:13:20.000Z");

    NalvoLiveMessage voice;
    voice.typeCode = 4;
    voice.content = "{\"name\":\"a.m4a\"}";
    // A negative time is treated like an absent one and also falls back to the clock.
    voice.createdAtMs = -5;
    EXPECT_EQ(voice.toClientMap({}, clock)["content"], "[语音]");
    EXPECT_EQ(voice.toClientMap({}, clock)["createdAt"], "2023-11-14T22:13:20.000Z");
}

// The creation time written by hand matches Qt's own formatting across days, months, leap
// years and the ends of the range it covers; outside it Qt's stands.
TEST(NalvoLiveMessage, CreationTimeAsQtWritesIt)
{
    const qint64 day = 86'400'000;
    // The values sit on edges: the last millisecond of a day and of 1999, a leap day in 2000, and
    // 1 March 2100, a year that has no leap day. 253,402,300,799,999 is the last millisecond of
    // year 9999; the next value needs a five-digit year, and the last two lie before 1970.
    for (const qint64 ms :
         {qint64(0), qint64(1), qint64(999), day - 1, day, qint64(951'782'400'000) /* 2000-02-29 */,
          qint64(946'684'799'999), qint64(1'709'164'800'000) /* 2024-02-29 */,
          qint64(4'107'542'400'000) /* 2100-03-01 */, qint64(1'700'000'000'123), qint64(253'402'300'799'999),
          qint64(253'402'300'800'000), qint64(-1), qint64(-62'135'596'800'000)}) {
        SCOPED_TRACE(ms);
        EXPECT_EQ(_isoUtcWithMs(ms),
                  QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs).toStdString());
    }
    // Each step is a week plus 3,600,123 ms, so the hour and the milliseconds drift along with the
    // date. This gives about 20,800 samples over some 400 years.
    for (qint64 ms = 0; ms < 400LL * 366 * day; ms += day * 7 + 3'600'123) {
        const std::string qt = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs).toStdString();
        // Stops at the first difference, since one wrong rule could otherwise report thousands of
        // lines.
        if (_isoUtcWithMs(ms) != qt) {
            ADD_FAILURE() << ms << ": " << _isoUtcWithMs(ms) << " against " << qt;
            break;
        }
    }
}

} // namespace
} // namespace nalvo
