// The pure rules under the chat state: merging pages and single messages, the paging anchor,
// hasMore after a page, membership of pushed messages, the local marks over the list, and the
// list's order.

#include "features/chat/chat_controller.h"
#include "features/conversations/conversation_preferences.h"
#include "features/conversations/conversations_controller.h"
#include "features/search/message_search_controller.h"

#include "core/socket/live_message.h"
#include "features/chat/view/message_row_layout.h"
#include "support/bridge_test_access.h"
#include "support/coro.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace nalvo {
namespace {

// An aggregate, so the tables below can name fields by position and stop early: {"m3", nullptr,
// 30} is an unread, unrecalled message at second 30 with no client id and no sequence. Field order
// matters, since reordering would silently change what the rows mean.
struct M {
    const char* id;
    const char* cmid = nullptr;
    qint64 at = 0; // seconds; 0: no creation time
    bool read = false;
    bool revoked = false;
    // Held as Json because the rules must cope with sequences that arrive as integers, texts or
    // reals. Null means the message carries no sequence.
    Json seq = nullptr;
};

// Fields a row leaves out stay unset in the message, so absent values are tested as absent and not
// as zeros or empty texts.
MessagePtr msg(const M& m)
{
    Message out;
    out.id = QString::fromUtf8(m.id);
    if (m.cmid)
        out.clientMessageId = QString::fromUtf8(m.cmid);
    // Second 0 cannot be expressed as a real time here; it leaves createdAt unset, which the "no
    // creation time" case relies on.
    if (m.at)
        out.createdAt = QDateTime::fromSecsSinceEpoch(m.at);
    out.isRead = m.read;
    out.isRevoked = m.revoked;
    Json raw = Json::object();
    // The key is omitted instead of written as null. raw itself is set either way, to an empty
    // object when there is no sequence.
    if (!m.seq.is_null())
        raw["serverSequence"] = m.seq;
    out.raw = std::make_shared<const Json>(raw);
    return std::make_shared<const Message>(out);
}

std::vector<MessagePtr> list(std::initializer_list<M> ms)
{
    std::vector<MessagePtr> out;
    for (const auto& m : ms)
        out.push_back(msg(m));
    return out;
}

// "id" per message, with "+r" / "+x" for read / recalled.
std::string describe(const std::vector<MessagePtr>& ms)
{
    std::string out;
    for (const auto& m : ms) {
        if (!out.empty())
            out += ' ';
        out += m->id.toStdString() + (m->isRead ? "+r" : "") + (m->isRevoked ? "+x" : "");
    }
    return out;
}

TEST(ChatMerge, PagesReplaceByIdAddTheRestAndDropConfirmedOptimisticCopies)
{
    struct Case {
        const char* name;
        std::vector<MessagePtr> held;
        std::vector<MessagePtr> batch;
        const char* expected;
    };
    // Rows list what is held, then the page. In the pending-send row, temp_c9 and s9 share client
    // id c9, so the optimistic copy goes and s9 stands alone after m1. With client id c8 instead,
    // nothing matches and both stay, ordered by time: 39 before 50.
    const Case cases[] = {
        {"older page goes before", list({{"m3", nullptr, 30}}), list({{"m1", nullptr, 10}, {"m2", nullptr, 20}}),
         "m1 m2 m3"},
        {"the server copy of a pending send replaces it", list({{"m1", nullptr, 10}, {"temp_c9", "c9", 40}}),
         list({{"s9", "c9", 39}}), "m1 s9"},
        {"an unrelated optimistic copy stays", list({{"temp_c8", "c8", 50}}), list({{"s9", "c9", 39}}), "s9 temp_c8"},
        {"read and recalled marks survive an unmarked copy",
         list({{"m1", nullptr, 10, true}, {"m2", nullptr, 20, false, true}}),
         list({{"m1", nullptr, 10}, {"m2", nullptr, 20}}), "m1+r m2+x"},
        {"the page's marks are taken too", list({{"m1", nullptr, 10}}), list({{"m1", nullptr, 10, true, true}}),
         "m1+r+x"},
        {"no creation time sorts first", list({{"m2", nullptr, 20}}), list({{"m0", nullptr, 0}}), "m0 m2"},
        {"equal times keep held before new", list({{"a", nullptr, 10}}), list({{"b", nullptr, 10}}), "a b"},
        // The service lists a page newest first and its times have whole seconds only.
        {"equal times follow the server's sequence",
         {},
         list({{"c", nullptr, 10, false, false, 3},
               {"b", nullptr, 10, false, false, "2"},
               {"a", nullptr, 10, false, false, 1}}),
         "a b c"},
    };
    // Comparing the joined text checks order, duplicates and marks at once, so a message left in
    // twice fails as surely as one that is missing.
    for (const auto& c : cases)
        EXPECT_EQ(describe(chatrules::applyServerBatch(c.held, c.batch)), c.expected) << c.name;
}

TEST(ChatMerge, OneMessageMatchesByClientIdThenByIdButNeverAnOptimisticId)
{
    struct Case {
        const char* name;
        std::vector<MessagePtr> held;
        MessagePtr incoming;
        const char* expected;
    };
    // In the first row the incoming s1 takes the place of temp_c1 through client id c1, and the s1
    // already held is left alone, hence "s1 s1": one message replaces one entry and no further
    // duplicates are removed. In the third row the equal temp_c1 ids do not count as a match, so
    // the message is added.
    const Case cases[] = {
        {"client id first", list({{"temp_c1", "c1", 10}, {"s1", nullptr, 11}}), msg({"s1", "c1", 10}), "s1 s1"},
        {"then id, flags OR-ed", list({{"s1", nullptr, 10, true}}), msg({"s1", nullptr, 10, false, true}), "s1+r+x"},
        {"an optimistic id is not matched by id", list({{"temp_c1", nullptr, 10}}), msg({"temp_c1", nullptr, 11}),
         "temp_c1 temp_c1"},
        {"new ones are added in time order", list({{"a", nullptr, 30}}), msg({"b", nullptr, 20}), "b a"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(describe(chatrules::upsert(c.held, c.incoming)), c.expected) << c.name;
}

TEST(ChatMerge, TheAnchorIsTheSmallestPositiveSequenceElseTheFirstServerMessage)
{
    struct Case {
        const char* name;
        std::vector<MessagePtr> held;
        std::optional<QString> expected;
    };
    // In the first row b and c both have sequence 4, as number and as text, and the earlier held
    // one wins. In the second, 0.5 and 0 are passed over and " 7" is read as 7 despite the space.
    // Without sequences, both the optimistic id and the empty id are skipped to reach x.
    const Case cases[] = {
        {"smallest sequence",
         list({{"a", nullptr, 1, false, false, 9},
               {"b", nullptr, 2, false, false, 4},
               {"c", nullptr, 3, false, false, "4"}}),
         QStringLiteral("b")},
        {"texts count, reals and zero do not",
         list({{"a", nullptr, 1, false, false, 0.5},
               {"b", nullptr, 2, false, false, " 7"},
               {"c", nullptr, 3, false, false, 0}}),
         QStringLiteral("b")},
        {"no sequences: the first server message", list({{"temp_c1", "c1"}, {"", nullptr}, {"x"}, {"y"}}),
         QStringLiteral("x")},
        {"only optimistic messages: none", list({{"temp_c1", "c1"}}), std::nullopt},
        {"nothing held: none", {}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(chatrules::oldestRealId(c.held), c.expected) << c.name;
}

TEST(ChatMerge, HasMoreAfterAPage)
{
    // Arguments are whether the page added anything, the server's own answer if it gave one, and
    // the page's size. Without an answer, 100 messages count as a full page and 99 end paging. An
    // answer outranks the size: false stops after 100, true continues after 3.
    EXPECT_TRUE(chatrules::hasMoreAfterPage(true, std::nullopt, 100));
    EXPECT_FALSE(chatrules::hasMoreAfterPage(true, std::nullopt, 99));
    EXPECT_FALSE(chatrules::hasMoreAfterPage(true, false, 100));
    EXPECT_TRUE(chatrules::hasMoreAfterPage(true, true, 3));
    // A page that brought nothing new ends paging whatever the server says.
    EXPECT_FALSE(chatrules::hasMoreAfterPage(false, true, 100));
}

TEST(ChatMembership, GroupAndPrivateNeverMixAndAPrivateChatHoldsBothDirections)
{
    // Only the two ids are filled in, as membership is decided from them and the two flags: first
    // whether the message is a group one, then whether the chat is.
    auto m = [](const char* sender, std::optional<QString> receiver) {
        Message out;
        out.senderId = QString::fromUtf8(sender);
        out.receiverId = std::move(receiver);
        return out;
    };
    const QString peer = QStringLiteral("u2");
    EXPECT_TRUE(messageBelongsToChat(m("u2", QStringLiteral("u1")), false, false, peer)); // from the peer
    EXPECT_TRUE(messageBelongsToChat(m("u1", QStringLiteral("u2")), false, false, peer)); // mine, other device
    EXPECT_FALSE(messageBelongsToChat(m("u3", QStringLiteral("u1")), false, false, peer));
    // A group whose id equals the peer id is another chat, both ways.
    EXPECT_FALSE(messageBelongsToChat(m("u3", QStringLiteral("u2")), true, false, peer));
    // The sender equals the chat's id here, so only the differing flags keep this private message
    // out of the group.
    EXPECT_FALSE(messageBelongsToChat(m("u2", QStringLiteral("u1")), false, true, peer));
    EXPECT_TRUE(messageBelongsToChat(m("u3", QStringLiteral("u2")), true, true, peer));
    // In a group only the group id counts, not the sender.
    EXPECT_FALSE(messageBelongsToChat(m("u2", QStringLiteral("g9")), true, true, peer));
}

// The target id repeats the conversation id, so one string identifies a row. Unlike M, time 0 is a
// real time here and a negative value means none.
ConversationPtr conv(const char* id, qint64 updatedMs, std::int64_t unread = 0, bool pinned = false, bool muted = false)
{
    Conversation c;
    c.id = QString::fromUtf8(id);
    c.targetId = c.id;
    if (updatedMs >= 0)
        c.updatedAt = QDateTime::fromMSecsSinceEpoch(updatedMs);
    c.unreadCount = unread;
    c.isPinned = pinned;
    c.isMuted = muted;
    return std::make_shared<const Conversation>(c);
}

// Member order matters: the store's path comes from dir and prefs is built on store. Destruction
// runs in reverse, so the store is gone before its directory is removed. Each test gets its own
// directory, so no marks carry over.
struct PrefsFixture : ::testing::Test {
    QTemporaryDir dir;
    PreferenceStore store{dir.filePath(QStringLiteral("prefs.json"))};
    ConversationPreferences prefs{store, QStringLiteral("u1")};

    // Writes the raw text straight to the store, past ConversationPreferences, so a test can plant
    // old layouts and broken values. Waiting for the write lets the next line read it.
    void put(const char* key, const char* text)
    {
        test::await(store.setString(QString::fromUtf8(key), QString::fromUtf8(text)));
    }
    // Each entry ends with a space, the last one too, so expected texts need that trailing space.
    std::string shown(const std::vector<ConversationPtr>& l)
    {
        std::string out;
        for (const auto& c : l)
            out += c->id.toStdString() + ":" + std::to_string(c->unreadCount) + (c->isPinned ? "p" : "")
                + (c->isMuted ? "m" : "") + " ";
        return out;
    }
};

TEST_F(PrefsFixture, ApplyHidesUntilANewerUpdateAndTheMarksOverrideTheServer)
{
    put("nalvo_conversation_preferences_u1",
        R"({"hidden":{"a":1000,"b":1000,"n":0,"bad":"x"},"pinned":{"c":false,"d":true},"muted":{"c":true},
            "unread":{"e":true,"f":true}})");
    // Hidden at 1000, a stays hidden with an update at 1000 while b returns at 1001. n has no
    // update time and stays hidden even with a mark of 0. The mark on bad is not a number and is
    // ignored.
    const auto out = prefs.apply({conv("a", 1000), conv("b", 1001), conv("n", -1), conv("bad", 5),
                                  conv("c", 9, 0, true), conv("d", 9), conv("e", 9, 3), conv("f", 9, 0)});
    // The stored false unpins c although the server has it pinned. An unread mark raises a count
    // of 0 to 1 (f) but leaves a real count of 3 as it is (e).
    EXPECT_EQ(shown(out), "b:0 bad:0 c:0m d:0p e:3 f:1 ");
    // With the second argument true, hidden conversations are kept in the result.
    EXPECT_EQ(prefs.apply({conv("a", 1000)}, true).size(), 1u);
}

TEST_F(PrefsFixture, TheOlderHiddenKeyIsReadUntilTheFirstWriteMovesItUnderTheKey)
{
    // The older key holds the bare id-to-time map, with no "hidden" level around it. The real
    // 1.5e3 is read as 1500.
    put("nalvo_hidden_conversations_u1", R"({"a":1.5e3})");
    EXPECT_EQ(prefs.times("hidden").value("a"), 1500);
    EXPECT_TRUE(prefs.apply({conv("a", 1500)}).empty());

    // Setting an unrelated pin must carry the old hidden times along: once the newer key exists
    // the older one is no longer consulted, so a time left behind would bring the conversation
    // back into view.
    test::await(prefs.setFlag("pinned", "b", false));
    const Json stored = Json::parse(store.getString(prefs.key())->toStdString());
    EXPECT_EQ(stored, Json::parse(R"({"hidden":{"a":1500},"pinned":{"b":false}})"));
    EXPECT_EQ(prefs.flag("pinned", "b"), false); // false is stored, not removed
    EXPECT_TRUE(store.getString("nalvo_hidden_conversations_u1")); // never removed

    // A broken value under the key reads as empty: no fall back to the older key.
    put("nalvo_conversation_preferences_u1", "{not json");
    EXPECT_TRUE(prefs.times("hidden").isEmpty());
    // A write over the broken value starts from empty, so only the new mark is stored and the
    // older key's hidden time is not picked up again.
    test::await(prefs.setTime("read", "z", 7));
    EXPECT_EQ(Json::parse(store.getString(prefs.key())->toStdString()), Json::parse(R"({"read":{"z":7}})"));
    // Passing no time removes the entry, whereas a false flag is kept.
    test::await(prefs.setTime("read", "z", std::nullopt));
    EXPECT_TRUE(prefs.times("read").isEmpty());
}

TEST_F(PrefsFixture, WritesStartedTogetherAllTakeEffect)
{
    // All three are started before any result is awaited, and they share one stored value. A write
    // that built on a copy read before its neighbours landed would erase their marks.
    auto a = test::start(prefs.setTime("hidden", "x", 5));
    auto b = test::start(prefs.setFlag("unread", "x", true));
    auto d = test::start(prefs.setFlag("muted", "y", true));
    a.get();
    b.get();
    d.get();
    EXPECT_EQ(prefs.times("hidden").value("x"), 5);
    EXPECT_EQ(prefs.flag("unread", "x"), true);
    EXPECT_EQ(prefs.flag("muted", "y"), true);
}

TEST(ConversationOrder, PinnedFirstThenNewestAMissingTimeCountingAsTheEpoch)
{
    // pin-old at 1 still precedes new at 99, as pinning outranks time. tie1 and tie2 share time 20
    // and keep their input order, and none sorts as time 0, after old at 10.
    const auto sorted = ConversationsController::_sortByTime({conv("old", 10), conv("none", -1), conv("new", 99),
                                                              conv("pin-old", 1, 0, true), conv("pin-new", 50, 0, true),
                                                              conv("tie1", 20), conv("tie2", 20)});
    std::string out;
    for (const auto& c : sorted)
        out += c->id.toStdString() + " ";
    EXPECT_EQ(out, "pin-new pin-old new tie1 tie2 old none ");
}

TEST(MessageSearchText, SenderNamesAndPreviews)
{
    EXPECT_EQ(_senderNameFromJson(Json::parse(R"({"sender":{"nickname":"Bo","name":"B"}})")), QStringLiteral("Bo"));
    // An empty nickname counts as missing, so the name is used.
    EXPECT_EQ(_senderNameFromJson(Json::parse(R"({"sender":{"nickname":"","name":"B"}})")), QStringLiteral("B"));
    // A sender that is not an object gives no name at all, even with senderName beside it.
    EXPECT_EQ(_senderNameFromJson(Json::parse(R"({"sender":"Bo","senderName":"Bo"})")), std::nullopt);
    Message sticker;
    sticker.type = MessageType::sticker;
    sticker.content = QStringLiteral("[sticker]");
    EXPECT_EQ(searchPreviewOf(sticker), QStringLiteral("[sticker]"));
    Message video;
    video.type = MessageType::video;
    video.content = QStringLiteral("clip.mp4");
    // A video's content is its file name, so the preview shows a fixed label instead, while the
    // sticker's text above passes through unchanged.
    EXPECT_EQ(searchPreviewOf(video), QStringLiteral("[视频]"));
}

// A message drawn as the service's notice is one nobody sent, whether it came in a history page
// (the service's content type) or was pushed (its type code): a member's message stays theirs
// on both paths, so it cannot flip at the next reload.
TEST(MessageKinds, OnlyASenderlessMessageIsTheServicesNoticeOnEveryPath)
{
    // Content type and type code describe the same message on its two paths. A sender of one blank
    // counts as no sender, and u1 is the reader's own id, which gets no exception.
    const struct {
        const char* contentType; // in a history page
        qint64 typeCode; // pushed
        const char* sender;
        bool notice;
    } cases[] = {
        {"group_event", 7, "", true}, {"group_event", 8, " ", true},   {"system", 7, "u2", false},
        {"system", 8, "u2", false},   {"group_event", 7, "u2", false}, {"system", 8, "u1", false}, // the user's own
        {"text", 1, "u2", false},
    };
    // Every row carries the same notice-like wording, so a rule that judged by text would fail the
    // rows that have a sender.
    const QString content = QStringLiteral("你已被移出群聊");
    for (const auto& c : cases) {
        // The history path runs the bridge's own two conversions before parsing, so the test
        // covers the whole chain and not a hand-written message type.
        const std::string historyType =
            NalvoBridgeTestAccess::_displayType(NalvoBridgeTestAccess::_uiType(c.contentType), content.toStdString());
        const Message fromHistory = Message::fromJson(
            Json{
                {"id", "m1"}, {"senderId", c.sender}, {"messageType", historyType}, {"content", content.toStdString()}},
            QStringLiteral("u1"));
        NalvoLiveMessage live;
        live.id = QStringLiteral("m1");
        live.senderId = QString::fromUtf8(c.sender);
        live.typeCode = c.typeCode;
        live.content = content;
        const Message pushed = Message::fromJson(live.toClientMap({}), QStringLiteral("u1"));
        // Both results go through the same checks, and the address tells which path a failure came
        // from.
        for (const Message* m : {&fromHistory, &pushed}) {
            const char* path = m == &pushed ? "pushed" : "history";
            EXPECT_EQ(chatview_detail::isNotice(*m), c.notice) << c.contentType << " " << c.sender << " " << path;
            // A message with a sender must come out as plain text even when the service called it
            // system or group_event.
            EXPECT_EQ(m->type, c.notice ? MessageType::system : MessageType::text)
                << c.contentType << " " << c.sender << " " << path;
            EXPECT_EQ(m->content, content);
        }
    }
}

} // namespace
} // namespace nalvo
