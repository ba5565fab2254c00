/*
 * Feeds small JSON texts through the message and conversation parsers and checks the fields that
 * come out, which makes the tests the written rules for reading chat data: which key wins, which
 * values count as absent and what a field holds when nothing fits. Message cases mostly go through
 * parse(), while conversation cases call Conversation::fromJson on the parsed text. Where many
 * inputs follow one rule, a table of cases is looped over and the failing input is printed. Other
 * tests build values by hand to check copying, replying and media addresses. The tests share no
 * state, so their order does not matter.
 */
#include "core/config/app_config.h"
#include "data/models/conversation.h"
#include "data/models/message.h"

#include "support/values.h"

#include <gtest/gtest.h>

using namespace nalvo;

namespace {

using test::j;

// Leaving out `me` stands for nobody signed in, so a test that cares about isMine has to pass the
// user's id as text.
Message parse(const char* text, std::optional<QString> me = std::nullopt)
{
    return Message::fromJson(j(text), me);
}

} // namespace

// Ids may arrive as JSON numbers while the user's id is text. The number 7 becomes "7" and equals
// the user "7", but not "07", because the texts are compared and not their numeric values.
TEST(MessageModel, NumbersBecomeTextAndOwnershipIsExact)
{
    const Message m = parse(R"({"id": 5, "senderId": 7, "content": "hi"})", QStringLiteral("7"));
    EXPECT_EQ(m.id, "5");
    EXPECT_EQ(m.senderId, "7");
    EXPECT_EQ(m.type, MessageType::unknown);
    EXPECT_TRUE(m.isMine);
    EXPECT_EQ(m.sendStatus, SendStatus::sent);
    EXPECT_EQ(m.receiverId, std::nullopt);
    EXPECT_FALSE(parse(R"({"senderId": 7})", QStringLiteral("07")).isMine);
    EXPECT_FALSE(parse(R"({"senderId": ""})").isMine); // no signed-in user
    // A null key counts as absent, so "fromId" is passed over and "from" gives the sender. The
    // group id serves as receiver, and the numeric type 2 reads as image, just as the text "2"
    // does.
    const Message alt = parse(R"({"fromId": null, "from": "a", "groupId": "g", "text": "t",
                                 "_id": "x", "type": 2, "client_message_id": "c1"})");
    EXPECT_EQ(alt.senderId, "a");
    EXPECT_EQ(alt.receiverId, "g");
    EXPECT_EQ(alt.content, "t");
    EXPECT_EQ(alt.id, "x");
    EXPECT_EQ(alt.type, MessageType::image);
    EXPECT_EQ(alt.clientMessageId, "c1");
}

// Pointers are compared, not contents: parsing from a shared map and copying a message must both
// keep the same map alive without cloning it.
TEST(MessageModel, RawIsTheSharedMapItself)
{
    auto raw = std::make_shared<const Json>(j(R"({"id": "1", "senderName": "澜"})"));
    const Message m = Message::fromJson(raw, std::nullopt);
    EXPECT_EQ(m.raw.get(), raw.get());
    const Message copy = m.copyWith({.isRead = true});
    EXPECT_EQ(copy.raw.get(), raw.get());
    // A null pointer gives an empty message and is not dereferenced.
    EXPECT_EQ(Message::fromJson(std::shared_ptr<const Json>(), std::nullopt).id, "");
}

// A history message keeps a lighter raw map: the same fields as fromJson gives, and every key
// that is read through raw, but not the keys only the parser reads.
TEST(MessageModel, AnOwnedMapParsesTheSameAndKeepsOnlyWhatOthersRead)
{
    // The map mixes keys that only the parser needs, such as "content" and "status", with keys
    // that must survive, so a single dump can show both what was dropped and what was kept.
    const Json map = j(R"({"id": "m9", "conversationId": "c1", "senderId": "u2", "chatType": "group",
        "messageType": "image", "content": "{\"name\":\"a.png\"}", "isRevoked": false,
        "createdAt": "2026-12-01T08:00:00Z", "clientMessageId": "c17", "reply_to_message_id": "m8",
        "serverSequence": 9, "groupId": "g1", "senderName": "澜", "senderAvatar": "/a.png",
        "sender": {"nickname": "澜"}, "attachmentId": "att-1", "status": "read",
        "mediaUrl": "https://x/y.png", "extra": 1})");
    const Message whole = Message::fromJson(map, QStringLiteral("u1"));
    // The map is passed as a named constant, so it can be parsed by both routes and the results
    // compared field by field.
    const Message owned = Message::fromOwnedJson(map, QStringLiteral("u1"));
    EXPECT_EQ(owned.id, whole.id);
    EXPECT_EQ(owned.senderId, whole.senderId);
    EXPECT_EQ(owned.content, whole.content);
    EXPECT_EQ(owned.type, whole.type);
    EXPECT_EQ(owned.receiverId, whole.receiverId);
    EXPECT_EQ(owned.createdAt, whole.createdAt);
    EXPECT_EQ(owned.isRead, whole.isRead);
    EXPECT_EQ(owned.replyToId, whole.replyToId);
    EXPECT_EQ(owned.mediaUrl, whole.mediaUrl);
    EXPECT_EQ(owned.clientMessageId, whole.clientMessageId);
    ASSERT_TRUE(owned.raw);
    // The dump checks key order as well as content. "extra" is still there, so the parser's own
    // keys are taken out by name and unknown keys stay. "groupId" also stays, although it supplies
    // receiverId too.
    EXPECT_EQ(owned.raw->dump(),
              R"({"conversationId":"c1","chatType":"group","serverSequence":9,"groupId":"g1",)"
              R"("senderName":"澜","senderAvatar":"/a.png","sender":{"nickname":"澜"},)"
              R"("attachmentId":"att-1","extra":1})");
    // Input that is not a map gives an empty message here as well.
    EXPECT_EQ(Message::fromOwnedJson(Json::array(), std::nullopt).id, "");
}

// Content is trimmed and then tested as an image address. If it is one, a text or unknown type
// becomes sticker, while image and video keep their type and only take the address as media. A
// non-empty "mediaUrl" wins and leaves the type alone, but an empty one counts as absent. A
// sticker whose content is no address uses that content as its media, unless it is blank. In the
// first case the inner space in "x=1 2" spoils the address, so the message stays text.
TEST(MessageModel, ImageAndStickerRules)
{
    struct Case {
        const char* json;
        MessageType type;
        std::optional<QString> media;
    } cases[] = {
        {R"({"messageType": "text", "content": "  /uploads/A.PNG?x=1 2  "})", MessageType::text, std::nullopt},
        {R"({"messageType": "text", "content": "  /uploads/A.PNG?x=1  "})", MessageType::sticker, "/uploads/A.PNG?x=1"},
        {R"({"messageType": "image", "content": "  /uploads/A.PNG?x=1  "})", MessageType::image, "/uploads/A.PNG?x=1"},
        {R"({"content": "/uploads/my photo.png"})", MessageType::unknown, std::nullopt},
        {R"({"content": "https://h/p.jpeg"})", MessageType::sticker, "https://h/p.jpeg"},
        {R"({"messageType": "video", "content": "https://h/p.gif"})", MessageType::video, "https://h/p.gif"},
        {R"({"messageType": "text", "content": "https://h/p.gif", "mediaUrl": "m"})", MessageType::text, "m"},
        {R"({"messageType": "text", "content": "https://h/p.gif", "mediaUrl": ""})", MessageType::sticker,
         "https://h/p.gif"},
        {R"({"content": "[表情]", "messageType": "sticker"})", MessageType::sticker, QStringLiteral("[表情]")},
        {R"({"content": "  ", "messageType": "face"})", MessageType::sticker, std::nullopt},
        {R"({"content": "x", "messageType": "Sticker"})", MessageType::unknown, std::nullopt},
    };
    // These messages are parsed with no user, since ownership plays no part in the type or the
    // media.
    for (const auto& c : cases) {
        const Message m = parse(c.json);
        EXPECT_EQ(m.type, c.type) << c.json;
        EXPECT_EQ(m.mediaUrl, c.media) << c.json;
    }
}

// Names match exactly: upper case or a leading space gives unknown, as does a number outside the
// known ones, such as "3". Several names may share a type, as "emoji" and "gif" do.
TEST(MessageModel, TypeNamesAndImageUrls)
{
    struct Case {
        const char* text;
        MessageType type;
    } names[] = {
        {"text", MessageType::text},     {"1", MessageType::text},
        {"image", MessageType::image},   {"2", MessageType::image},
        {"emoji", MessageType::sticker}, {"gif", MessageType::sticker},
        {"audio", MessageType::voice},   {"location", MessageType::location},
        {"card", MessageType::card},     {"system", MessageType::system},
        {"3", MessageType::unknown},     {"TEXT", MessageType::unknown},
        {" text", MessageType::unknown}, {"", MessageType::unknown},
    };
    for (const auto& c : names)
        EXPECT_EQ(messageTypeFromString(QString::fromUtf8(c.text)), c.type) << c.text;
    EXPECT_EQ(messageTypeFromString(std::nullopt), MessageType::unknown);
    // The numeric value is fixed too, so an enumerator added ahead of unknown would shift it and
    // fail here.
    EXPECT_EQ(static_cast<int>(MessageType::unknown), 9);
    EXPECT_EQ(toString(MessageType::image), "MessageType.image");
    EXPECT_EQ(toString(SendStatus::sent), "SendStatus.sent");

    // An address needs http, https or /uploads/ in front and a known image ending, both in any
    // letter case. A query may follow the ending, even an empty one, but a fragment or a further
    // path part may not. The wide space U+3000 is refused like an ordinary space.
    struct UrlCase {
        const char* text;
        bool image;
    } urls[] = {
        {"HTTPS://H/A.WEBP", true},        {"http://h/a.bmp?", true},    {"/uploads/a.jpg?w=1&h=2", true},
        {"/Uploads/a.jpg", true},          {"ftp://h/a.png", false},     {"uploads/a.png", false},
        {"https://h/a.png#frag", false},   {"https://h/a.png/x", false}, {"https://h/a.pngx", false},
        {"https://h/a\u3000b.png", false}, {"https://h/a.svg", false},   {"", false},
    };
    for (const auto& c : urls)
        EXPECT_EQ(looksLikeImageUrl(QString::fromUtf8(c.text)), c.image) << c.text;
}

TEST(MessageModel, ReadRevokedAndReplyFlags)
{
    // Either source is enough: "isRead" false with status "read" still gives read, and "delivered"
    // counts as read too. Status is matched in lower case only. A null "isRead" hands over to
    // "read", whereas "yes" is no accepted form of true.
    struct Case {
        const char* json;
        bool read;
    } reads[] = {
        {R"({"status": "delivered"})", true},     {R"({"isRead": "1"})", true},
        {R"({"isRead": "yes"})", false},          {R"({"isRead": false, "status": "read"})", true},
        {R"({"isRead": null, "read": 1})", true}, {R"({"status": "READ"})", false},
    };
    for (const auto& c : reads)
        EXPECT_EQ(parse(c.json).isRead, c.read) << c.json;
    EXPECT_TRUE(parse(R"({"revoked": "true"})").isRevoked);
    // The 0 is present and not null, so it decides and the later "revoked" is not consulted.
    EXPECT_FALSE(parse(R"({"isRevoked": 0, "revoked": true})").isRevoked);
    EXPECT_EQ(parse(R"({"reply_to_message_id": "m1"})").replyToId, "m1");
    EXPECT_EQ(parse(R"({"reply_to_message_id": 12})").replyToId, "12");
    EXPECT_EQ(parse(R"({"reply_to_message_id": null})").replyToId, std::nullopt);
    // Only plain values turn into text. A nested map gives no reply id, even though it has an "id"
    // inside.
    EXPECT_EQ(parse(R"({"reply_to_message_id": {"id": 1}})").replyToId, std::nullopt);
}

// The size of the number tells seconds from milliseconds: 1700000000 and 1700000000000 are the
// same instant, 2023-11-14 22:13:20 UTC. The three inputs also cover three different keys.
TEST(MessageModel, CreatedAtFromEpochOrIso)
{
    const auto s = parse(R"({"createdAt": 1700000000})").createdAt;
    const auto ms = parse(R"({"createTime": 1700000000000})").createdAt;
    const auto iso = parse(R"({"time": "2023-11-14T22:13:20Z"})").createdAt;
    // The values are dereferenced below, so the test has to stop here if one is missing.
    ASSERT_TRUE(s && ms && iso);
    EXPECT_EQ(s->toMSecsSinceEpoch(), ms->toMSecsSinceEpoch());
    EXPECT_EQ(iso->toMSecsSinceEpoch(), 1'700'000'000'000);
    // The text ends in Z, yet the result is held in local time. Only the representation changes,
    // not the instant.
    EXPECT_EQ(iso->timeSpec(), Qt::LocalTime);
    EXPECT_FALSE(parse(R"({"createdAt": "no date"})").createdAt);
}

TEST(MessageModel, CopyWithFailureFields)
{
    const Message failed{.id = "temp_c1",
                         .sendStatus = SendStatus::failed,
                         .clientMessageId = "c1",
                         .failReason = QStringLiteral("网络错误"),
                         .failCode = "E1"};
    // Failure details belong to the failed status alone. Moving to sending drops the old ones and
    // also ignores the "E2" and "x" passed in the same call.
    const Message retry = failed.copyWith({.failCode = "E2", .failReason = "x", .sendStatus = SendStatus::sending});
    EXPECT_EQ(retry.sendStatus, SendStatus::sending);
    EXPECT_EQ(retry.failReason, std::nullopt);
    EXPECT_EQ(retry.failCode, std::nullopt);
    // With no status given the message remains failed, so its reason and code are carried over.
    const Message read = failed.copyWith({.isRead = true});
    EXPECT_TRUE(read.isRead);
    EXPECT_EQ(read.failReason, failed.failReason);
    EXPECT_EQ(read.failCode, "E1");
    // Starting from the retry, only the new reason appears. The first failure's "E1" must not come
    // back.
    const Message refailed = retry.copyWith({.failReason = "y", .sendStatus = SendStatus::failed});
    EXPECT_EQ(refailed.failReason, "y");
    EXPECT_EQ(refailed.failCode, std::nullopt);
    const Message progressed = failed.copyWith({.uploadProgress = 0.5});
    EXPECT_EQ(progressed.uploadProgress, 0.5);
    EXPECT_EQ(progressed.id, failed.id);
    EXPECT_EQ(progressed.clientMessageId, failed.clientMessageId);
}

// A reply needs an id given by the service and a message that was sent. An empty id, the temporary
// "temp_c1", and an id equal to the client's own id all refuse, as do failed and sending. The
// first two cases also show that the default status allows a reply.
TEST(MessageModel, CanReplyAndFullUrl)
{
    EXPECT_TRUE((Message{.id = "m1", .clientMessageId = "c1"}).canReply());
    EXPECT_TRUE((Message{.id = "m1"}).canReply());
    EXPECT_FALSE((Message{.id = "temp_c1", .clientMessageId = "c1"}).canReply());
    EXPECT_FALSE((Message{.id = "c1", .clientMessageId = "c1"}).canReply());
    EXPECT_FALSE((Message{.id = "m1", .sendStatus = SendStatus::failed}).canReply());
    EXPECT_FALSE((Message{.id = "m1", .sendStatus = SendStatus::sending}).canReply());
    EXPECT_FALSE((Message{}).canReply());

    // The origin ends in a slash here and lacks it in one case below. With either form, and with
    // or without a slash on the path, exactly one slash must join them.
    const QString origin = QStringLiteral("https://svc.example/");
    EXPECT_EQ((Message{.mediaUrl = "/u/a.png"}).mediaFullUrl(origin), "https://svc.example/u/a.png");
    EXPECT_EQ((Message{.mediaUrl = "u/a.png"}).mediaFullUrl(origin), "https://svc.example/u/a.png");
    EXPECT_EQ((Message{.mediaUrl = "u/a.png"}).mediaFullUrl(u"https://svc.example"), "https://svc.example/u/a.png");
    EXPECT_EQ((Message{.mediaUrl = "https://cdn/x"}).mediaFullUrl(origin), "https://cdn/x");
    // The leading "http" alone marks an address as complete, so even "httpfoo" comes back
    // unchanged.
    EXPECT_EQ((Message{.mediaUrl = "httpfoo"}).mediaFullUrl(origin), "httpfoo");
    EXPECT_EQ((Message{.mediaUrl = ""}).mediaFullUrl(origin), std::nullopt);
    EXPECT_EQ((Message{}).mediaFullUrl(origin), std::nullopt);
    // The built-in origin: one "/" between it and the path either way.
    const QString builtIn = QString::fromUtf8(AppConfig::serviceOriginText);
    // The expected text adds its own slash, so it holds only while the built-in origin has none at
    // its end.
    EXPECT_EQ((Message{.mediaUrl = "u/a.png"}).mediaFullUrl(), builtIn + "/u/a.png");
    EXPECT_EQ((Message{.mediaUrl = "/u/a.png"}).mediaFullUrl(), builtIn + "/u/a.png");
}

TEST(ConversationModel, TargetComesFirstAndPresenceOnlyFromIt)
{
    // When "target" is a map its name beats the outer title, so "G" is shown and not "T". The
    // conversation's own id still comes from the outer map.
    const Conversation g = Conversation::fromJson(j(R"({"id": "c1", "chatType": "group",
                                                       "target": {"id": "g1", "name": "G"}, "title": "T"})"));
    EXPECT_EQ(g.targetId, "g1");
    EXPECT_EQ(g.title, "G");
    EXPECT_TRUE(g.isGroup);

    // Here "target" is text, not a map, so ids, name and avatar fall back to the outer keys.
    // Presence has no such fallback: the outer "isOnline", "ipCity" and "last_seen" are ignored.
    const Conversation flat = Conversation::fromJson(j(R"({"conversationId": 3, "target": "x", "peerId": 9,
                                                          "name": "N", "avatarUrl": "a", "tesmarId": "t",
                                                          "isOnline": true, "ipCity": "杭州", "last_seen": 1})"));
    EXPECT_EQ(flat.id, "3");
    EXPECT_EQ(flat.targetId, "9");
    EXPECT_EQ(flat.title, "N");
    EXPECT_EQ(flat.avatar, "a");
    EXPECT_EQ(flat.tesmarId, "t");
    EXPECT_FALSE(flat.isOnline);
    EXPECT_EQ(flat.ipCity, std::nullopt);
    EXPECT_FALSE(flat.lastActiveAt);

    // The null remark gives way to the nickname, "ONLINE" matches in any case, the city is
    // trimmed, and "account" fills tesmarId when no closer key is present.
    const Conversation peer = Conversation::fromJson(j(R"({"target": {"remark": null, "nickname": "n",
        "isOnline": "ONLINE", "ip": " 杭州 ", "hide_ip": 1, "last_seen": 1700000000, "account": "acc"}})"));
    EXPECT_EQ(peer.title, "n");
    EXPECT_TRUE(peer.isOnline);
    EXPECT_EQ(peer.ipCity, QStringLiteral("杭州"));
    EXPECT_TRUE(peer.hideIp);
    EXPECT_EQ(peer.tesmarId, "acc");
    ASSERT_TRUE(peer.lastActiveAt);
    EXPECT_EQ(peer.lastActiveAt->toMSecsSinceEpoch(), 1'700'000'000'000);
    EXPECT_FALSE(Conversation::fromJson(j(R"({"target": {"online": 0}})")).isOnline);
    // The text "null" counts as no city.
    EXPECT_EQ(Conversation::fromJson(j(R"({"target": {"ip": "null"}})")).ipCity, std::nullopt);
}

TEST(ConversationModel, GroupFlagCountsAndLastMessage)
{
    // "isGroup" must be a real JSON true: the text "true" and the number 1 do not count. Otherwise
    // "chatType" or "type" equal to "group" is enough, even if the other one says private.
    struct GroupCase {
        const char* json;
        bool group;
    } groups[] = {
        {R"({"isGroup": "true"})", false},   {R"({"isGroup": true})", true},
        {R"({"type": "group"})", true},      {R"({"chatType": "private", "type": "group"})", true},
        {R"({"chatType": "GROUP"})", false}, {R"({"isGroup": 1})", false},
    };
    for (const auto& c : groups)
        EXPECT_EQ(Conversation::fromJson(j(c.json)).isGroup, c.group) << c.json;

    // Whole numbers and decimal digits in text are accepted. A real such as 3.0, a boolean, hex
    // text and a number too large for 64 bits all give 0. A null "unreadCount" lets "unread" be
    // tried.
    struct CountCase {
        const char* json;
        std::int64_t unread;
    } counts[] = {
        {R"({"unreadCount": "3"})", 3},  {R"({"unreadCount": 3.0})", 0},
        {R"({"unread": 4})", 4},         {R"({"unreadCount": null, "unread": "0x10"})", 0},
        {R"({"unreadCount": true})", 0}, {R"({"unreadCount": "99999999999999999999"})", 0},
    };
    for (const auto& c : counts)
        EXPECT_EQ(Conversation::fromJson(j(c.json)).unreadCount, c.unread) << c.json;
    EXPECT_EQ(Conversation::fromJson(j(R"({"read_through": "12"})")).readThrough, 12);

    EXPECT_EQ(Conversation::fromJson(j(R"({"lastMessage": {"content": "hi"}})")).lastMessage, "hi");
    // A "lastMessage" map decides even without "content", so "lastContent" is not used. Only a
    // null or missing "lastMessage" lets it through, as the next case shows.
    EXPECT_EQ(Conversation::fromJson(j(R"({"lastMessage": {"text": "hi"}, "lastContent": "x"})")).lastMessage,
              std::nullopt);
    EXPECT_EQ(Conversation::fromJson(j(R"({"lastMessage": null, "lastContent": "x"})")).lastMessage, "x");
    EXPECT_TRUE(Conversation::fromJson(j(R"({"updateTime": "2024-01-01T00:00:00Z"})")).updatedAt);
    EXPECT_FALSE(Conversation::fromJson(j(R"({"updatedAt": 1.5})")).updatedAt);
}

// The list's times are the local wall time of their instant, in winter and in summer where the
// zone has both, whatever form they are kept in.
TEST(ConversationModel, TimesShowTheLocalWallTimeOfTheirInstant)
{
    // The first instant falls in November 2023 and the second in July 2024, so a zone with summer
    // time is checked under both of its offsets.
    for (const std::int64_t ms : {1'700'000'000'000LL, 1'720'000'000'000LL}) {
        const auto t =
            Conversation::fromJson(j(("{\"lastMessageTime\": " + std::to_string(ms) + "}").c_str())).updatedAt;
        ASSERT_TRUE(t);
        const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime);
        // Instant and wall time are checked apart, since a time can name the right instant and
        // still show the wrong hour.
        EXPECT_EQ(t->toMSecsSinceEpoch(), ms);
        EXPECT_EQ(t->date(), local.date()) << ms;
        EXPECT_EQ(t->time(), local.time()) << ms;
        EXPECT_EQ(t->toString(QStringLiteral("HH:mm")), local.toString(QStringLiteral("HH:mm")));
    }
}

TEST(ConversationModel, CopyWithKeepsIdentityFields)
{
    const Conversation c = Conversation::fromJson(j(R"({"id": "c", "targetId": "t", "isGroup": true,
                                                       "target": {"isOnline": true}, "unreadCount": 5})"));
    // An unread count of 0 must be taken as a given value, not as "unset", or clearing the counter
    // would leave 5.
    const Conversation d = c.copyWith({.isPinned = true, .title = QStringLiteral("新"), .unreadCount = 0});
    EXPECT_TRUE(d.isPinned);
    EXPECT_EQ(d.title, QStringLiteral("新"));
    EXPECT_EQ(d.unreadCount, 0);
    EXPECT_EQ(d.id, "c");
    EXPECT_TRUE(d.isGroup);
    EXPECT_TRUE(d.isOnline);
    EXPECT_FALSE(d.isMuted);
}
