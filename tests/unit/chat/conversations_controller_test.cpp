// The conversation list over the in-test backend: unread counts from pushes, the local marks,
// fetch merging, silent reloads and the catch-up stream across rebuilds, and message search.

#include "features/contacts/friends_controller.h"
#include "features/search/message_search_controller.h"
#include "unit/chat/chat_fixture.h"

namespace nalvo {
namespace {

using namespace std::chrono_literals;
using chattest::conversationMap;
using chattest::messageMap;

struct ConversationsTest : chattest::ChatFixture {
    void seedTwo()
    {
        backend.conversations = {conversationMap("c-u1-u2", false, "u2", 1'600'000'010'000, 0, 57),
                                 conversationMap("g1", true, "g1", 1'600'000'020'000, 2, 5)};
        list();
        runFor(50ms);
    }
    std::string order()
    {
        std::string out;
        for (const auto& c : conversations())
            out += c->id.toStdString() + ":" + std::to_string(c->unreadCount) + (c->isPinned ? "p" : "") + " ";
        return out;
    }
};

TEST_F(ConversationsTest, PushesCountUnlessRepeatedMineOrVisible)
{
    seedTwo();
    EXPECT_EQ(order(), "g1:2 c-u1-u2:0 ");

    push(messageMap(false, "u2", "m57", 57, "u2", 1'600'000'030'000)); // at the read-through: a repeat
    push(messageMap(false, "u2", "m58", 0, "u1", 1'600'000'030'000)); // mine, from another device
    EXPECT_EQ(order(), "g1:2 c-u1-u2:0 ");

    Json image = messageMap(false, "u2", "m58", 58, "u2", 1'600'000'030'000);
    image["messageType"] = "image";
    push(image);
    EXPECT_EQ(order(), "c-u1-u2:1 g1:2 ");
    EXPECT_EQ(conversation("c-u1-u2")->lastMessage, QStringLiteral("[图片]"));
    EXPECT_EQ(conversation("c-u1-u2")->readThrough, 58);
    push(messageMap(false, "u2", "m-noseq", 0, "u2", 1'600'000'031'000)); // no sequence: always counted
    EXPECT_EQ(conversation("c-u1-u2")->unreadCount, 2);

    // The visible chat stays at 0 and is marked read with its sequence.
    show("g1");
    runFor(20ms);
    push(messageMap(true, "g1", "g-6", 6, "u3", 1'600'000'040'000));
    EXPECT_EQ(conversation("g1")->unreadCount, 0);
    runFor(50ms);
    EXPECT_EQ(readMarkers("g1"), 1);
    EXPECT_EQ(backend.bodies.back()["throughSequence"], 6);
}

// A pushed recall changes the preview when it is of the newest message the list knows, counts
// nothing, and leaves an older message's recall alone.
TEST_F(ConversationsTest, APushedRecallOfTheNewestMessageChangesOnlyThePreview)
{
    seedTwo();
    Json older = messageMap(false, "u2", "m56", 56, "u2", 1'600'000'000'000);
    older["isRevoked"] = true;
    push(older);
    EXPECT_NE(conversation("c-u1-u2")->lastMessage, QStringLiteral("消息已撤回"));

    Json newest = messageMap(false, "u2", "m57", 57, "u2", 1'600'000'010'000);
    newest["isRevoked"] = true;
    push(newest);
    EXPECT_EQ(conversation("c-u1-u2")->lastMessage, QStringLiteral("消息已撤回"));
    EXPECT_EQ(order(), "g1:2 c-u1-u2:0 ");
}

// A recalled message that was waiting to be read no longer counts: the badge beside
// "消息已撤回" goes back down. One counted by the service's list is left to its next count.
TEST_F(ConversationsTest, ARecallOfAnUnreadMessageTakesItOffTheCount)
{
    seedTwo();
    push(messageMap(false, "u2", "m58", 58, "u2", 1'600'000'030'000));
    push(messageMap(false, "u2", "m59", 59, "u2", 1'600'000'031'000));
    ASSERT_EQ(conversation("c-u1-u2")->unreadCount, 2);
    Json recalled = messageMap(false, "u2", "m59", 59, "u2", 1'600'000'031'000);
    recalled["isRevoked"] = true;
    push(recalled);
    EXPECT_EQ(conversation("c-u1-u2")->lastMessage, QStringLiteral("消息已撤回"));
    EXPECT_EQ(conversation("c-u1-u2")->unreadCount, 1);
    push(recalled); // the same recall again
    EXPECT_EQ(conversation("c-u1-u2")->unreadCount, 1);

    // The group's two unread came with the list: its recall asks the service again.
    const int lists = backend.count("GET /api/messages/conversations");
    backend.conversations[1]["unreadCount"] = 1;
    Json groupRecall = messageMap(true, "g1", "g-5", 5, "u3", 1'600'000'020'000);
    groupRecall["isRevoked"] = true;
    push(groupRecall);
    runFor(50ms);
    EXPECT_EQ(backend.count("GET /api/messages/conversations"), lists + 1);
    EXPECT_EQ(conversation("g1")->unreadCount, 1);
}

// At sign-in the list is first asked for while the realtime link is on its way up. The fetch
// waits for that link and then covers its connection: one fetch, no reload after it. A link
// that fails ends the wait at once, long before the patience runs out.
TEST_F(ConversationsTest, TheFirstFetchWaitsForALinkOnItsWayUpAndALinkThatFailsEndsTheWait)
{
    backend.conversations = {conversationMap("c-u1-u2", false, "u2", 1'600'000'010'000, 0, 57)};
    const auto lists = [&] { return backend.count("GET /api/messages/conversations"); };
    socket->connect(QStringLiteral("token")); // nothing listens there: refused soon
    ASSERT_TRUE(socket->isConnecting());
    list();
    EXPECT_EQ(lists(), 0) << "the fetch waits for the link";
    Q_EMIT socket->connectionState(true);
    runFor(100ms);
    EXPECT_EQ(lists(), 1);
    ASSERT_TRUE(conversation("c-u1-u2"));

    socket->connect(QStringLiteral("token"));
    ASSERT_TRUE(socket->isConnecting());
    c->invalidate(conversationsProvider);
    list();
    // 1.5 s of the chat's clock at the most, against a patience of several seconds.
    EXPECT_TRUE(runUntil([&] { return lists() == 2; }, 300)) << "a failed link ends the wait";
    runFor(100ms);
    EXPECT_EQ(lists(), 2);
}

// A resync while the first fetch is out joins it (the window's first focus at start-up asks
// for one); once the list is in, a resync reloads it.
TEST_F(ConversationsTest, AResyncWhileTheFirstFetchIsOutJoinsIt)
{
    backend.conversations = {conversationMap("c-u1-u2", false, "u2", 1'600'000'010'000, 0, 57)};
    backend.delay = 200ms;
    list();
    runFor(50ms);
    Q_EMIT socket->resyncSignal();
    runFor(400ms);
    ASSERT_TRUE(conversation("c-u1-u2"));
    EXPECT_EQ(backend.count("GET /api/messages/conversations"), 1);
    Q_EMIT socket->resyncSignal();
    runFor(400ms);
    EXPECT_EQ(backend.count("GET /api/messages/conversations"), 2);
}

// Pushes that arrive while the first answer is on its way are applied to it by sequence: what
// the answer already lists is not counted twice, a later message is counted and shown, and one
// for a chat the answer does not list asks for the list again.
TEST_F(ConversationsTest, PushesDuringTheFirstFetchAreAppliedToItsAnswer)
{
    Json listed = conversationMap("c-u1-u2", false, "u2", 1'600'000'010'000, 1, 56);
    listed["lastSequence"] = 57;
    backend.conversations = {listed, conversationMap("g1", true, "g1", 1'600'000'020'000, 0, 5)};
    backend.delay = 200ms;
    list();
    runFor(50ms);
    push(messageMap(false, "u2", "m57", 57, "u2", 1'600'000'010'000, "listed already"));
    push(messageMap(false, "u2", "m58", 58, "u2", 1'600'000'030'000, "after the answer"));
    push(messageMap(false, "u4", "x1", 1, "u4", 1'600'000'031'000)); // not listed
    runFor(300ms);
    ASSERT_TRUE(conversation("c-u1-u2"));
    EXPECT_EQ(conversation("c-u1-u2")->unreadCount, 2);
    EXPECT_EQ(conversation("c-u1-u2")->lastMessage, QStringLiteral("after the answer"));
    EXPECT_EQ(order(), "c-u1-u2:2 g1:0 ");
    runFor(300ms);
    EXPECT_EQ(backend.count("GET /api/messages/conversations"), 2) << "the unlisted chat's reload";
    // The reload's answer from before m58 keeps it.
    EXPECT_EQ(conversation("c-u1-u2")->lastMessage, QStringLiteral("after the answer"));
}

// A message pushed late, older than one's own send that the service has stored, is counted
// but does not take the row back to its preview and time; a newer one does.
TEST_F(ConversationsTest, APushOlderThanTheShownMessageKeepsTheRow)
{
    seedTwo();
    list()->bumpOnSend(QStringLiteral("我的"), false, QStringLiteral("u2"),
                       QDateTime::fromMSecsSinceEpoch(1'600'000'090'700));
    list()->confirmSend(QStringLiteral("我的"), false, QStringLiteral("u2"), 59);
    push(messageMap(false, "u2", "m58", 58, "u2", 1'600'000'080'000, "对方早先的"));
    EXPECT_EQ(conversation("c-u1-u2")->lastMessage, QStringLiteral("我的"));
    EXPECT_EQ(updateMillis(*conversation("c-u1-u2")), 1'600'000'090'700);
    EXPECT_EQ(conversation("c-u1-u2")->lastSequence, 59);
    EXPECT_EQ(order(), "c-u1-u2:1 g1:2 ");

    push(messageMap(false, "u2", "m60", 60, "u2", 1'600'000'095'000, "对方新的"));
    EXPECT_EQ(conversation("c-u1-u2")->lastMessage, QStringLiteral("对方新的"));
    EXPECT_EQ(conversation("c-u1-u2")->unreadCount, 2);
}

TEST_F(ConversationsTest, PushesForUnlistedChatsStartOneSilentReload)
{
    seedTwo();
    const int before = backend.count("GET /api/messages/conversations");
    push(messageMap(false, "u4", "x1", 1, "u4", 1'600'000'050'000));
    push(messageMap(false, "u4", "x2", 2, "u4", 1'600'000'051'000));
    Q_EMIT socket->resyncSignal(); // joins the running one
    runFor(50ms);
    EXPECT_EQ(backend.count("GET /api/messages/conversations"), before + 1);
}

TEST_F(ConversationsTest, AFetchKeepsALocallyFresherEntryAndZeroesWhatWasReadHere)
{
    seedTwo();
    // A send makes the entry fresher than the server's.
    list()->bumpOnSend(QStringLiteral("我的"), false, QStringLiteral("u2"),
                       QDateTime::fromMSecsSinceEpoch(1'600'000'090'000));
    EXPECT_EQ(order(), "c-u1-u2:0 g1:2 ");
    // The group was read here through its update time: a count the server still has is
    // zeroed at each fetch, and its marker sent.
    auto read = test::start(list()->markReadRemote(QStringLiteral("g1")));
    runUntil([&] { return read.done() && prefs->getString(QStringLiteral("nalvo_conversation_preferences_u1")); });
    const int markers = readMarkers("g1");

    auto again = test::start(list()->refresh());
    EXPECT_TRUE(c->read(conversationsProvider).isReloading());
    runFor(50ms);
    EXPECT_TRUE(again.done());
    EXPECT_EQ(conversation("c-u1-u2")->lastMessage, QStringLiteral("我的"));
    EXPECT_EQ(order(), "c-u1-u2:0 g1:0 ");
    EXPECT_EQ(readMarkers("g1"), markers + 1);
}

// A chat read here through its newest message: a later message of the same second is unread
// all the same (its whole-second time is not newer than the one read), told apart by sequence.
TEST_F(ConversationsTest, AMessageOfTheSecondReadHereIsStillUnreadByItsSequence)
{
    Json read = conversationMap("c-u1-u2", false, "u2", 1'600'000'010'700, 1);
    read["lastSequence"] = 5;
    backend.conversations = {read};
    list();
    runFor(50ms);
    auto marking = test::start(list()->markReadRemote(QStringLiteral("c-u1-u2")));
    runUntil([&] { return marking.done(); });
    ASSERT_EQ(conversation("c-u1-u2")->unreadCount, 0);
    // The one read here is zeroed at a fetch that still lists it with the service's count.
    auto same = test::start(list()->refresh());
    runUntil([&] { return same.done(); });
    EXPECT_EQ(conversation("c-u1-u2")->unreadCount, 0);

    Json next = conversationMap("c-u1-u2", false, "u2", 1'600'000'010'000, 1);
    next["lastSequence"] = 6;
    backend.conversations = {next};
    auto again = test::start(list()->refresh());
    runUntil([&] { return again.done(); });
    EXPECT_EQ(conversation("c-u1-u2")->unreadCount, 1);
}

// The service's times have whole seconds; a send and the peer's message of the same second
// are ordered by their sequences. The list keeps its own send's preview against an answer
// that predates it, and takes the service's entry when it shows a later message.
TEST_F(ConversationsTest, AFetchOrdersASendAndTheServersEntryBySequenceNotBySecond)
{
    struct Case {
        const char* name;
        std::int64_t sentSequence; // 0: the send is still out
        std::int64_t listedSequence;
        std::int64_t listedMs;
        const char* shown;
    };
    const Case cases[] = {
        {"an answer from before the send, same second", 58, 57, 1'600'000'090'000, "我的"},
        {"an answer from before the send, a later second", 58, 57, 1'600'000'091'000, "我的"},
        {"a later message of the same second", 58, 59, 1'600'000'090'000, "错过的"},
        {"the send itself listed", 58, 58, 1'600'000'090'000, "listed"},
        {"a send still out, same second", 0, 57, 1'600'000'090'000, "我的"},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        seedTwo();
        list()->bumpOnSend(QStringLiteral("我的"), false, QStringLiteral("u2"),
                           QDateTime::fromMSecsSinceEpoch(1'600'000'090'700));
        if (t.sentSequence)
            list()->confirmSend(QStringLiteral("我的"), false, QStringLiteral("u2"), t.sentSequence);
        Json listed = conversationMap("c-u1-u2", false, "u2", t.listedMs, 0, 57);
        listed["lastMessage"] = t.listedSequence == 57 ? "对方的" : t.listedSequence == 58 ? "listed" : "错过的";
        listed["lastSequence"] = t.listedSequence;
        backend.conversations = {listed, conversationMap("g1", true, "g1", 1'600'000'020'000, 2, 5)};
        auto again = test::start(list()->refresh());
        runFor(50ms);
        ASSERT_TRUE(again.done());
        EXPECT_EQ(conversation("c-u1-u2")->lastMessage, QString::fromUtf8(t.shown));
        // And it stays so at the next reload with the same answer.
        auto once = test::start(list()->refresh());
        runFor(50ms);
        EXPECT_EQ(conversation("c-u1-u2")->lastMessage, QString::fromUtf8(t.shown));
        c->invalidate(conversationsProvider);
    }
}

// A reload the service answered from before a recall made here must not put the recalled
// text back: the answer is asked for again, and the second one is shown.
TEST_F(ConversationsTest, AReloadAnsweredFromBeforeALocalRecallAsksAgain)
{
    seedTwo();
    list()->bumpOnSend(QStringLiteral("说错了"), false, QStringLiteral("u2"),
                       QDateTime::fromMSecsSinceEpoch(1'600'000'090'400));
    Json sent = conversationMap("c-u1-u2", false, "u2", 1'600'000'090'000, 0, 58);
    sent["lastMessage"] = "说错了";
    backend.conversations = {sent, conversationMap("g1", true, "g1", 1'600'000'020'000, 2, 5)};
    const int before = backend.count("GET /api/messages/conversations");

    auto reload = test::start(list()->silentRefresh());
    runFor(5ms); // the request is out; its answer still shows the text
    list()->applyRecall(false, QStringLiteral("u2"));
    runFor(6ms); // the stale answer came and was not taken
    EXPECT_EQ(conversation("c-u1-u2")->lastMessage, QStringLiteral("消息已撤回"));
    sent["lastMessage"] = "消息已撤回";
    backend.conversations[0] = sent;
    runFor(50ms);
    ASSERT_TRUE(reload.done());
    EXPECT_EQ(backend.count("GET /api/messages/conversations"), before + 2);
    EXPECT_EQ(conversation("c-u1-u2")->lastMessage, QStringLiteral("消息已撤回"));
}

// The service names a private chat after the peer and knows nothing of the user's remark: the
// friend's remark titles the chat at every reload, whichever of the two lists loads first, and a
// remark taken away gives the chat the service's name again.
TEST_F(ConversationsTest, TheFriendsRemarkTitlesTheChatOverReloads)
{
    backend.friends = {Json{{"id", "u2"}, {"nickname", "Bob"}, {"remark", "老王"}},
                       Json{{"id", "u3"}, {"nickname", "Carol"}}};
    auto title = [&](const char* id) {
        const ConversationPtr conversation = this->conversation(id);
        return conversation && conversation->title ? *conversation->title : QString();
    };
    for (const bool friendsFirst : {true, false}) {
        SCOPED_TRACE(friendsFirst ? "friends loaded first" : "conversations loaded first");
        backend.friends[0]["remark"] = "老王";
        backend.conversations = {conversationMap("c-u1-u2", false, "u2", 1'600'000'010'000),
                                 conversationMap("c-u1-u3", false, "u3", 1'600'000'000'000),
                                 conversationMap("g1", true, "g1", 1'600'000'020'000)};
        if (friendsFirst) {
            (void)c->read(friendsProvider);
            runFor(50ms);
        }
        list();
        runFor(50ms);
        if (!friendsFirst) {
            EXPECT_EQ(title("c-u1-u2"), QStringLiteral("name of u2"));
            (void)c->read(friendsProvider);
            runFor(50ms);
        }
        EXPECT_EQ(title("c-u1-u2"), QStringLiteral("老王"));
        EXPECT_EQ(title("c-u1-u3"), QStringLiteral("name of u3")) << "no remark: the service's name";
        EXPECT_EQ(title("g1"), QStringLiteral("name of g1"));

        auto reload = test::start(list()->refresh());
        runFor(50ms);
        ASSERT_TRUE(reload.done());
        EXPECT_EQ(title("c-u1-u2"), QStringLiteral("老王")) << "the reload keeps it";

        // Cleared here: contacts and the chat both go back to the peer's own name.
        backend.friends[0]["remark"] = "";
        auto cleared = test::start(list()->setRemark(QStringLiteral("c-u1-u2"), QStringLiteral("u2"), QString()));
        runFor(50ms);
        ASSERT_TRUE(cleared.done());
        EXPECT_EQ(title("c-u1-u2"), QStringLiteral("name of u2"));
        const FriendList* friends = c->read(friendsProvider).valuePtr();
        ASSERT_TRUE(friends);
        EXPECT_EQ((*friends)[0]->displayName(), QStringLiteral("Bob"));

        // Set here: the contacts have it at once too, before their next reload.
        auto set =
            test::start(list()->setRemark(QStringLiteral("c-u1-u2"), QStringLiteral("u2"), QStringLiteral(" 小王 ")));
        runFor(50ms);
        ASSERT_TRUE(set.done());
        EXPECT_EQ(title("c-u1-u2"), QStringLiteral("小王"));
        EXPECT_EQ((*c->read(friendsProvider).valuePtr())[0]->displayName(), QStringLiteral("小王"));

        c->invalidate(conversationsProvider);
        c->invalidate(friendsProvider);
        runFor(20ms);
    }
}

TEST_F(ConversationsTest, LocalMarksPinMuteUnreadAndRemove)
{
    seedTwo();
    auto pin = test::start(list()->setPinned(QStringLiteral("c-u1-u2"), true));
    ASSERT_TRUE(runUntil([&] { return pin.done(); }));
    EXPECT_EQ(order(), "c-u1-u2:0p g1:2 ");
    auto unread = test::start(list()->markUnread(QStringLiteral("c-u1-u2")));
    ASSERT_TRUE(runUntil([&] { return unread.done(); }));
    EXPECT_EQ(order(), "c-u1-u2:1p g1:2 ");
    list()->markRead(QStringLiteral("c-u1-u2"));
    EXPECT_EQ(order(), "c-u1-u2:0p g1:2 ");

    auto gone = test::start(list()->remove(QStringLiteral("g1")));
    ASSERT_TRUE(runUntil([&] { return gone.done(); }));
    EXPECT_EQ(order(), "c-u1-u2:0p ");
    // Listed again by the server at the same time: still hidden; with a newer message: back.
    auto same = test::start(list()->silentRefresh());
    ASSERT_TRUE(runUntil([&] { return same.done(); }));
    EXPECT_EQ(order(), "c-u1-u2:0p ");
    backend.conversations[1] = conversationMap("g1", true, "g1", 1'600'000'020'001, 1, 6);
    auto newer = test::start(list()->silentRefresh());
    ASSERT_TRUE(runUntil([&] { return newer.done(); }));
    EXPECT_EQ(order(), "c-u1-u2:0p g1:1 ");

    // The marks belong to the user: a new build reads them again.
    c->invalidate(conversationsProvider);
    c->read(conversationsProvider);
    runFor(50ms);
    EXPECT_EQ(order(), "c-u1-u2:0p g1:1 ");
}

TEST_F(ConversationsTest, TheCatchUpStreamStillDeliversAfterARebuild)
{
    seedTwo();
    QObject receiver;
    std::vector<std::size_t> heard;
    QObject::connect(list()->catchUpStream(), &ConversationListStream::lists, &receiver,
                     [&](const ConversationList& l) { heard.push_back(l.size()); });
    Q_EMIT socket->resyncSignal();
    runFor(50ms);
    EXPECT_EQ(heard, std::vector<std::size_t>{2});

    const auto before = list();
    c->invalidate(conversationsProvider); // as sign-out does
    (void)conversations(); // the next screen reads it
    runFor(50ms);
    EXPECT_EQ(list(), before); // the same object, built again
    backend.conversations.pop_back();
    Q_EMIT socket->resyncSignal();
    runFor(50ms);
    EXPECT_EQ(heard, (std::vector<std::size_t>{2, 1}));
    // Only the new build listens to the socket: one reload per signal.
    EXPECT_EQ(backend.count("GET /api/messages/conversations"), 4);
}

TEST_F(ConversationsTest, AReloadThatEndsAfterARebuildChangesNothing)
{
    seedTwo();
    backend.delay = 100ms;
    auto old = test::start(list()->refresh());
    c->invalidate(conversationsProvider);
    backend.conversations = {conversationMap("c-u1-u3", false, "u3", 1'600'000'010'000)};
    c->read(conversationsProvider); // the next account's build
    runFor(300ms);
    EXPECT_TRUE(old.done());
    EXPECT_EQ(order(), "c-u1-u3:0 ");
}

TEST_F(ConversationsTest, SearchLooksOnlyIntoExistingChatsAfterTheDebounce)
{
    backend.seedPrivate("u2", 3);
    auto& history = backend.chat(true, "g1").messages;
    history.push_back(messageMap(true, "g1", "g-1", 1, "u3", 1'600'000'100'000, "Hello Team"));
    history.push_back(messageMap(true, "g1", "g-2", 2, "u3", 1'600'000'000'500, "hello again"));
    Json gone = messageMap(true, "g1", "g-3", 3, "u3", 1'600'000'200'000, "hello, recalled");
    gone["isRevoked"] = true;
    history.push_back(gone);
    for (int i = 4; i <= 6; ++i)
        history.push_back(messageMap(true, "g1", "g-" + std::to_string(i), i, "u3", 1'600'000'300'000,
                                     "same second " + std::to_string(i)));
    backend.seedPrivate("u3", 2);
    backend.chat(false, "u3").messages[0]["content"] = "hello from nowhere";
    backend.conversations = {conversationMap("c-u1-u2", false, "u2", 1'600'000'010'000),
                             conversationMap("g1", true, "g1", 1'600'000'020'000),
                             conversationMap("c-u1-u3", false, "u3", 1'600'000'030'000)};
    list();
    chat("u2");
    chat("g1", true); // u3's chat is listed but was never opened
    runFor(200ms);
    ASSERT_FALSE(c->exists(chatControllerProvider(ChatKey{false, QStringLiteral("u3")})));

    auto search = c->notifier(messageSearchProvider);
    search->setQuery(QStringLiteral("  HEL"));
    EXPECT_TRUE(c->read(messageSearchProvider).searching);
    clock.advance(200ms);
    search->setQuery(QStringLiteral("HELLO ")); // restarts the wait: one search, for the longer text
    clock.advance(200ms);
    EXPECT_TRUE(c->read(messageSearchProvider).searching);
    clock.advance(50ms);
    const MsgSearchState s = c->read(messageSearchProvider);
    EXPECT_FALSE(s.searching);
    ASSERT_EQ(s.hits.size(), 2u);
    EXPECT_EQ(s.hits[0].message->id, QStringLiteral("g-1")); // newest first, across chats
    EXPECT_EQ(s.hits[1].message->id, QStringLiteral("g-2"));
    EXPECT_EQ(s.hits[0].conversation->id, QStringLiteral("g1"));
    EXPECT_FALSE(c->exists(chatControllerProvider(ChatKey{false, QStringLiteral("u3")})));

    // Three messages of one second: the chat's own order (by sequence), newest first.
    search->setQuery(QStringLiteral("same second"));
    clock.advance(300ms);
    const MsgSearchState same = c->read(messageSearchProvider);
    ASSERT_EQ(same.hits.size(), 3u);
    EXPECT_EQ(same.hits[0].message->id, QStringLiteral("g-6"));
    EXPECT_EQ(same.hits[1].message->id, QStringLiteral("g-5"));
    EXPECT_EQ(same.hits[2].message->id, QStringLiteral("g-4"));

    search->setQuery(QStringLiteral("   "));
    EXPECT_FALSE(c->read(messageSearchProvider).searching);
    EXPECT_TRUE(c->read(messageSearchProvider).hits.empty());
    EXPECT_EQ(clock.pending(), 0u);
}

} // namespace
} // namespace nalvo
