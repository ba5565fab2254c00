// The chat controller over the in-test backend on a fake clock: the first page and the
// prefetch, sends and their failures, pushed messages and reloads, read markers, the gap
// after a reconnection.

#include "unit/chat/chat_fixture.h"

#include "features/chat/unsent_store.h"
#include "support/peak_heap.h"

#include <QFile>

namespace nalvo {
namespace {

using namespace std::chrono_literals;
using chattest::conversationMap;
using chattest::messageMap;

struct ChatControllerTest : chattest::ChatFixture {
    // A chat with the peer u2 holding `held` messages, loaded with the link up, and on screen.
    std::shared_ptr<ChatController> shownChat(int held)
    {
        backend.seedPrivate("u2", held);
        backend.conversations = {conversationMap("c-u1-u2", false, "u2", 1'600'000'000'000 + held * 1000LL)};
        list();
        auto ctl = chat("u2");
        Q_EMIT socket->connectionState(true);
        runFor(300ms);
        show("c-u1-u2");
        ctl->onVisible();
        runFor(100ms);
        return ctl;
    }
};

std::vector<std::string> ids(const ChatState& s)
{
    std::vector<std::string> out;
    for (const auto& m : s.messages)
        out.push_back(m->id.toStdString());
    return out;
}

// The server sequences held, in list order, as runs: "1-50, 131".
std::string held(const ChatState& s)
{
    std::string out;
    std::int64_t from = -1;
    std::int64_t to = -1;
    const auto flush = [&] {
        if (from < 0)
            return;
        out += (out.empty() ? "" : ", ") + std::to_string(from) + (to > from ? "-" + std::to_string(to) : "");
    };
    for (const auto& m : s.messages) {
        const std::int64_t k = chatrules::serverSequence(*m);
        if (from >= 0 && k == to + 1) {
            to = k;
            continue;
        }
        flush();
        from = to = k;
    }
    flush();
    return out;
}

std::string run(std::int64_t first, std::int64_t last)
{
    return std::to_string(first) + "-" + std::to_string(last);
}

TEST_F(ChatControllerTest, TheFirstPageLoadsAndThePrefetchStopsAt600)
{
    backend.seedPrivate("u2", 1000);
    auto ctl = chat("u2");
    EXPECT_TRUE(ctl->state().loading);
    runFor(1000ms);
    const ChatState& s = ctl->state();
    EXPECT_FALSE(s.loading);
    EXPECT_EQ(s.messages.size(), 600u);
    EXPECT_TRUE(s.hasMore);
    EXPECT_EQ(s.messages.back()->id, QStringLiteral("m1000"));
    EXPECT_EQ(s.messages.front()->id, QStringLiteral("m401"));
    EXPECT_EQ(backend.count("GET /api/messages?"), 6);
    // Paging anchors at the oldest held message.
    EXPECT_NE(backend.calls.back().find("lastId=m501"), std::string::npos) << backend.calls.back();

    // Beyond the prefetch the user pages on demand, one page at a time.
    auto older = test::start(ctl->loadOlder());
    EXPECT_TRUE(ctl->state().loadingMore);
    (void)ctl->loadOlder(); // held back while one runs
    runFor(100ms);
    EXPECT_TRUE(older.done());
    EXPECT_EQ(ctl->state().messages.size(), 700u);
    EXPECT_FALSE(ctl->state().loadingMore);
    EXPECT_EQ(backend.count("GET /api/messages?"), 7);
}

TEST_F(ChatControllerTest, AJumpTargetIsPagedInAndASearchForNothingEndsAtTheStart)
{
    backend.seedPrivate("u2", 1300);
    auto ctl = chat("u2");
    runFor(1000ms);
    ASSERT_EQ(ctl->state().messages.size(), 600u);
    auto jump = test::start(ctl->ensureMessageLoaded(QStringLiteral("m650")));
    runFor(200ms);
    EXPECT_TRUE(jump.done());
    EXPECT_EQ(ctl->state().messages.front()->id, QStringLiteral("m601")); // one more page, then found
    EXPECT_EQ(backend.count("GET /api/messages?"), 7);

    // A seed that is the target ends the search at once.
    auto seeded = test::start(ctl->ensureMessageLoaded(
        QStringLiteral("x1"), std::make_shared<const Message>(Message{.id = QStringLiteral("x1")})));
    EXPECT_TRUE(seeded.done());
    EXPECT_EQ(backend.count("GET /api/messages?"), 7);

    // Never found: it pages to the first message and stops when the server has no more.
    auto never = test::start(ctl->ensureMessageLoaded(QStringLiteral("nowhere")));
    runFor(1000ms);
    EXPECT_TRUE(never.done());
    EXPECT_EQ(ctl->state().messages.size(), 1301u);
    EXPECT_FALSE(ctl->state().hasMore);
    EXPECT_EQ(backend.count("GET /api/messages?"), 13);
}

TEST_F(ChatControllerTest, OnlyOptimisticMessagesGiveNoPagingAnchor)
{
    auto ctl = chat("u2");
    runFor(100ms);
    backend.holdSends = true;
    ctl->send(QStringLiteral("pending"));
    const int reads = backend.count("GET /api/messages?");
    auto older = test::start(ctl->loadOlder());
    EXPECT_TRUE(older.done());
    EXPECT_FALSE(ctl->state().loadingMore);
    EXPECT_EQ(backend.count("GET /api/messages?"), reads);
}

TEST_F(ChatControllerTest, WithoutAFlagAShortFirstPageEndsPagingAndAFailureIsShownUntilRetried)
{
    backend.sayHasMore = false;
    backend.seedPrivate("u2", 99);
    backend.failHistory = 1;
    auto ctl = chat("u2");
    runFor(200ms);
    EXPECT_FALSE(ctl->state().loading);
    EXPECT_EQ(ctl->state().error, QStringLiteral("历史记录暂时不可用"));
    EXPECT_TRUE(ctl->state().messages.empty());

    auto retry = test::start(ctl->retryLoad());
    EXPECT_TRUE(ctl->state().loading);
    EXPECT_FALSE(ctl->state().error);
    runFor(200ms);
    EXPECT_TRUE(retry.done());
    EXPECT_EQ(ctl->state().messages.size(), 99u);
    EXPECT_FALSE(ctl->state().hasMore);
    EXPECT_EQ(backend.count("GET /api/messages?"), 2); // no prefetch after a short page
}

TEST_F(ChatControllerTest, ASendShowsAtOnceAndIsReplacedInPlaceByTheServerCopy)
{
    backend.seedPrivate("u2", 3);
    backend.conversations = {conversationMap("c-u1-u2", false, "u2", 1'600'000'003'000, 2)};
    list();
    auto ctl = chat("u2");
    runFor(200ms);
    backend.holdSends = true;

    ctl->send(QStringLiteral("  你好  "), QStringLiteral("m2"), QStringLiteral("text 2"), QStringLiteral("Bob"));
    const MessagePtr optimistic = ctl->state().messages.back();
    EXPECT_TRUE(optimistic->id.startsWith(QStringLiteral("temp_c")));
    EXPECT_EQ(optimistic->id, QStringLiteral("temp_") + *optimistic->clientMessageId);
    EXPECT_EQ(optimistic->content, QStringLiteral("你好"));
    EXPECT_EQ(optimistic->sendStatus, SendStatus::sending);
    EXPECT_TRUE(optimistic->isMine);
    EXPECT_EQ(optimistic->replySenderName, QStringLiteral("Bob"));
    // The list shows the chat first, read, with the text.
    const auto bumped = conversation("c-u1-u2");
    EXPECT_EQ(bumped->lastMessage, QStringLiteral("你好"));
    EXPECT_EQ(bumped->unreadCount, 0);

    ctl->send(QStringLiteral(" \n ")); // blank: nothing
    EXPECT_EQ(ctl->state().messages.size(), 4u);

    backend.releaseSends();
    runFor(100ms);
    const auto& after = ctl->state().messages;
    ASSERT_EQ(after.size(), 4u);
    EXPECT_EQ(after.back()->id, QStringLiteral("s4"));
    EXPECT_EQ(after.back()->clientMessageId, optimistic->clientMessageId);
    EXPECT_EQ(after.back()->sendStatus, SendStatus::sent);
    EXPECT_EQ(backend.bodies.back()["reply_to_message_id"], "m2");
}

TEST_F(ChatControllerTest, AFailedSendKeepsCodeAndReasonAndResendsWithTheSameId)
{
    auto ctl = chat("u2");
    runFor(100ms);
    backend.failSends = 1;
    ctl->send(QStringLiteral("hello"));
    runFor(100ms);
    ASSERT_EQ(ctl->state().messages.size(), 1u);
    const MessagePtr failed = ctl->state().messages.front();
    EXPECT_EQ(failed->sendStatus, SendStatus::failed);
    EXPECT_EQ(failed->failCode, QStringLiteral("CONTENT_BLOCKED"));
    EXPECT_EQ(failed->failReason, QStringLiteral("内容包含敏感词"));

    auto again = test::start(ctl->resend(failed));
    EXPECT_EQ(ctl->state().messages.front()->sendStatus, SendStatus::sending);
    EXPECT_FALSE(ctl->state().messages.front()->failReason);
    runFor(100ms);
    EXPECT_TRUE(again.done());
    ASSERT_EQ(backend.bodies.size(), 2u);
    EXPECT_EQ(backend.bodies[0]["clientMessageId"], backend.bodies[1]["clientMessageId"]);
    ASSERT_EQ(ctl->state().messages.size(), 1u);
    EXPECT_EQ(ctl->state().messages.front()->sendStatus, SendStatus::sent);

    // Not failed (any more): resend does nothing.
    auto noop = test::start(ctl->resend(failed));
    EXPECT_TRUE(noop.done());
    EXPECT_EQ(backend.bodies.size(), 2u);
}

// A gateway's 504 for a send the service stored: the bubble does not say it failed, and the
// resend (same client message id) brings the stored copy, not a second one.
TEST_F(ChatControllerTest, ASendThatMayHaveBeenStoredIsNotCalledFailedAndResendsWithoutACopy)
{
    auto ctl = chat("u2");
    runFor(100ms);
    backend.storeThenTimeOut = 3; // every attempt of the send
    ctl->send(QStringLiteral("到了吗"));
    runFor(4s);
    ASSERT_EQ(ctl->state().messages.size(), 1u);
    const MessagePtr unsure = ctl->state().messages.front();
    EXPECT_EQ(unsure->sendStatus, SendStatus::failed) << "the bubble still offers the resend";
    EXPECT_EQ(unsure->failReason, QStringLiteral("未确认是否送达，重发不会重复"));
    EXPECT_EQ(backend.chat(false, "u2").messages.size(), 1u);

    auto again = test::start(ctl->resend(unsure));
    runFor(100ms);
    EXPECT_TRUE(again.done());
    ASSERT_EQ(ctl->state().messages.size(), 1u);
    EXPECT_EQ(ctl->state().messages.front()->sendStatus, SendStatus::sent);
    EXPECT_EQ(backend.chat(false, "u2").messages.size(), 1u) << "no second copy";
}

TEST_F(ChatControllerTest, TwoSendsInOneMicrosecondBothSurvive)
{
    auto ctl = chat("u2");
    runFor(100ms);
    ctl->send(QStringLiteral("one"));
    ctl->send(QStringLiteral("two")); // the clock has not moved
    ASSERT_EQ(ctl->state().messages.size(), 2u);
    EXPECT_NE(ctl->state().messages[0]->clientMessageId, ctl->state().messages[1]->clientMessageId);
    runFor(100ms);
    ASSERT_EQ(ctl->state().messages.size(), 2u);
    EXPECT_EQ(ctl->state().messages[0]->sendStatus, SendStatus::sent);
    EXPECT_EQ(ctl->state().messages[1]->sendStatus, SendStatus::sent);
}

TEST_F(ChatControllerTest, ASendAnsweredWithoutAMessageIsSentUnderItsTemporaryId)
{
    auto ctl = chat("u2");
    runFor(100ms);
    backend.sendAnswersNothing = true;
    ctl->send(QStringLiteral("x"));
    runFor(100ms);
    ASSERT_EQ(ctl->state().messages.size(), 1u);
    EXPECT_TRUE(ctl->state().messages.front()->id.startsWith(QStringLiteral("temp_")));
    EXPECT_EQ(ctl->state().messages.front()->sendStatus, SendStatus::sent);
}

TEST_F(ChatControllerTest, MediaUploadProgressOnlyGrowsAndTheServerCopyCarriesTheUrl)
{
    auto ctl = chat("u2");
    runFor(100ms);
    backend.uploadSteps = {{0, 0}, {30, 100}, {20, 100}, {150, 100}};
    std::vector<std::optional<double>> seen;
    auto sub = c->listen(chatControllerProvider(ChatKey{false, QStringLiteral("u2")}),
                         [&](const ChatState*, const ChatState& s) {
                             if (!s.messages.empty() && s.messages.back()->id.startsWith(QStringLiteral("temp_")))
                                 seen.push_back(s.messages.back()->uploadProgress);
                         });
    ctl->sendMedia(QByteArray("\x89PNG...", 7), QStringLiteral(R"({"name":"a.png"})"), QStringLiteral("a.png"), false,
                   false, QStringLiteral("image/png"));
    EXPECT_EQ(ctl->state().messages.back()->type, MessageType::image);
    EXPECT_TRUE(ctl->state().messages.back()->localBytes);
    runFor(100ms);
    EXPECT_EQ(seen, (std::vector<std::optional<double>>{0.0, 0.3, 1.0}));
    EXPECT_EQ(ctl->state().messages.back()->id, QStringLiteral("s1"));
    EXPECT_EQ(ctl->state().messages.back()->mediaUrl, QStringLiteral("/uploads/f-1.png"));
    EXPECT_EQ(backend.bodies.back()["messageType"], "image");

    // With both flags a file is sent as a file, named by its file name.
    ctl->sendMedia(QByteArray("x"), std::nullopt, QStringLiteral("clip.mp4"), true, true, QStringLiteral("video/mp4"));
    EXPECT_EQ(ctl->state().messages.back()->type, MessageType::file);
    EXPECT_EQ(ctl->state().messages.back()->content, QStringLiteral("clip.mp4"));
    runFor(100ms);
    EXPECT_EQ(backend.bodies.back()["messageType"], "file");
}

// Every kind the user sends goes again after a failure: an attachment whose upload failed is
// uploaded again from the bytes kept for it, one whose upload went through is only sent again.
TEST_F(ChatControllerTest, AFailedAttachmentOfEveryKindIsResent)
{
    auto ctl = chat("u2");
    runFor(100ms);
    const struct {
        const char* name;
        bool isFile, isVideo;
        const char* kind;
    } kinds[] = {
        {"a.png", false, false, "image"}, {"clip.mp4", false, true, "video"}, {"report.pdf", true, false, "file"}};
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.kind);
        const int uploads = backend.count("POST /api/upload");
        backend.failUploads = 1;
        ctl->sendMedia(QByteArray("bytes of ") + k.name, std::nullopt, QString::fromLatin1(k.name), k.isFile, k.isVideo,
                       QStringLiteral("application/octet-stream"));
        runFor(100ms);
        const MessagePtr failed = ctl->state().messages.back();
        ASSERT_EQ(failed->sendStatus, SendStatus::failed);
        EXPECT_EQ(failed->failReason, QStringLiteral("文件太大，服务器拒绝接收"));
        EXPECT_TRUE(ctl->canResend(*failed));

        auto again = test::start(ctl->resend(failed));
        EXPECT_EQ(ctl->state().messages.back()->sendStatus, SendStatus::sending);
        EXPECT_EQ(ctl->state().messages.back()->uploadProgress, 0.0);
        runFor(100ms);
        EXPECT_TRUE(again.done());
        EXPECT_EQ(backend.count("POST /api/upload"), uploads + 2);
        const MessagePtr sent = ctl->state().messages.back();
        EXPECT_EQ(sent->sendStatus, SendStatus::sent);
        EXPECT_EQ(sent->clientMessageId, failed->clientMessageId);
        EXPECT_EQ(backend.bodies.back()["messageType"], k.kind);
        EXPECT_FALSE(ctl->canResend(*sent));
    }

    // The upload went through, the message did not: only the message goes again.
    const int uploads = backend.count("POST /api/upload");
    backend.failSends = 1;
    ctl->sendMedia(QByteArray("doc"), std::nullopt, QStringLiteral("b.pdf"), true, false,
                   QStringLiteral("application/pdf"));
    runFor(100ms);
    const MessagePtr failed = ctl->state().messages.back();
    ASSERT_EQ(failed->sendStatus, SendStatus::failed);
    const std::string mediaUrl = backend.bodies.back()["mediaUrl"].dump();
    auto again = test::start(ctl->resend(failed));
    runFor(100ms);
    EXPECT_EQ(backend.count("POST /api/upload"), uploads + 1);
    EXPECT_EQ(ctl->state().messages.back()->sendStatus, SendStatus::sent);
    EXPECT_EQ(backend.bodies.back()["mediaUrl"].dump(), mediaUrl);
}

// A failed upload keeps what a resend needs and no more: a file's path (read again when it goes
// again, so its bytes are not held meanwhile), a picture's bytes until the service confirms the
// message by any road (a page that carries it), after which nothing is kept.
TEST_F(ChatControllerTest, AFailedUploadKeepsOnlyWhatAResendNeedsUntilTheMessageIsConfirmed)
{
    auto ctl = chat("u2");
    runFor(100ms);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big.bin"));
    const auto write = [&](const QByteArray& bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(bytes), bytes.size());
    };
    const QByteArray first(16 << 20, 'a');
    write(first);
    test::PeakHeap heap;
    backend.failUploads = 1;
    // The bytes as the compose bar read them: a copy of their own, for the controller to hold or not.
    ctl->sendMedia(QByteArray(first.constData(), first.size()), std::nullopt, QStringLiteral("big.bin"), true, false,
                   QStringLiteral("application/octet-stream"), std::nullopt, path);
    runFor(100ms);
    const MessagePtr failed = ctl->state().messages.back();
    ASSERT_EQ(failed->sendStatus, SendStatus::failed);
    ASSERT_TRUE(ctl->canResend(*failed));
    backend.uploadedBytes.clear();
    if (test::PeakHeap::available()) // the test's own copy is all that holds the bytes
        EXPECT_LT(heap.heldBytes(), 1 << 20) << heap.heldBytes();

    // Sent again from the file as it is now.
    write(QByteArray("second"));
    auto again = test::start(ctl->resend(failed));
    ASSERT_TRUE(runUntil([&] { return again.done(); }));
    ASSERT_EQ(backend.uploadedBytes.size(), 1u);
    EXPECT_EQ(backend.uploadedBytes.front(), QByteArray("second"));
    EXPECT_EQ(ctl->state().messages.back()->sendStatus, SendStatus::sent);

    // A file gone by then: the message says so and can be tried again.
    backend.failUploads = 1;
    ctl->sendMedia(QByteArray("third"), std::nullopt, QStringLiteral("big.bin"), true, false,
                   QStringLiteral("application/octet-stream"), std::nullopt, path);
    // (Held by its client id: the list orders by time, and the server's copy above may be later.)
    const auto temp = [&]() -> MessagePtr {
        for (const auto& m : ctl->state().messages)
            if (m->id.startsWith(QStringLiteral("temp_")))
                return m;
        return nullptr;
    };
    runFor(100ms);
    ASSERT_TRUE(temp());
    ASSERT_EQ(temp()->sendStatus, SendStatus::failed);
    ASSERT_TRUE(QFile::remove(path));
    auto gone = test::start(ctl->resend(temp()));
    ASSERT_TRUE(runUntil([&] { return gone.done(); }));
    EXPECT_EQ(temp()->sendStatus, SendStatus::failed);
    EXPECT_EQ(temp()->failReason, QStringLiteral("文件读取失败，请检查文件是否仍然存在"));
    test::await(ctl->deleteForMe(QSet<QString>{temp()->id})); // removed: nothing is kept for it either
    EXPECT_FALSE(temp());

    // A picture's upload went through and its send failed; a later page carries the message:
    // nothing is kept for it any more.
    backend.failSends = 1;
    ctl->sendMedia(QByteArray("\x89PNG...", 7), QStringLiteral(R"({"name":"p.png"})"), QStringLiteral("p.png"), false,
                   false, QStringLiteral("image/png"));
    runFor(100ms);
    const MessagePtr unsent = temp();
    ASSERT_TRUE(unsent);
    ASSERT_EQ(unsent->sendStatus, SendStatus::failed);
    ASSERT_TRUE(ctl->canResend(*unsent));
    Message confirmed = *unsent;
    confirmed.id = QStringLiteral("s-page");
    confirmed.sendStatus = SendStatus::sent;
    confirmed.localBytes.reset();
    ctl->_applyServerBatch({std::make_shared<const Message>(confirmed)});
    EXPECT_FALSE(ctl->canResend(*unsent));
}

// Attachments and a text sent together reach the service in the order they were sent, however
// long each upload takes (two requests out at once may arrive either way round).
TEST_F(ChatControllerTest, MessagesReachTheServiceInTheOrderTheyWereSent)
{
    auto ctl = chat("u2");
    runFor(100ms);
    backend.uploadDelays = {400ms, 0ms, 200ms};
    ctl->sendMedia(QByteArray("photo"), QStringLiteral(R"({"name":"p.jpg"})"), QStringLiteral("p.jpg"), false, false,
                   QStringLiteral("image/jpeg"));
    ctl->sendMedia(QByteArray("doc"), std::nullopt, QStringLiteral("a.pdf"), true, false,
                   QStringLiteral("application/pdf"));
    ctl->sendMedia(QByteArray("film"), std::nullopt, QStringLiteral("c.mp4"), false, true, QStringLiteral("video/mp4"));
    ctl->send(QStringLiteral("and a text"));
    // The uploads run side by side: all three are out before the first is done.
    runFor(50ms);
    EXPECT_EQ(backend.count("POST /api/upload"), 3);
    runFor(1000ms);
    std::vector<std::string> order;
    for (const Json& body : backend.bodies)
        if (body.contains("messageType"))
            order.push_back(body["messageType"].get<std::string>());
    EXPECT_EQ(order, (std::vector<std::string>{"image", "file", "video", "text"}));
    for (const auto& m : ctl->state().messages)
        EXPECT_EQ(m->sendStatus, SendStatus::sent);
}

// The kinds of the messages the service was asked to store, in request order.
std::vector<std::string> sentKinds(const chattest::FakeChatBackend& backend)
{
    std::vector<std::string> out;
    for (const Json& body : backend.bodies)
        if (body.contains("messageType"))
            out.push_back(body["messageType"].get<std::string>() + ":" + body["content"].get<std::string>());
    return out;
}

// A slow upload keeps the messages after it waiting only for the grace period: then they go,
// and the attachment follows once its upload ends.
TEST_F(ChatControllerTest, ATextAfterASlowUploadWaitsOnlyTheGracePeriod)
{
    auto ctl = chat("u2");
    runFor(100ms);
    backend.uploadDelays = {60s};
    ctl->sendMedia(QByteArray("film"), std::nullopt, QStringLiteral("big.mp4"), false, true,
                   QStringLiteral("video/mp4"));
    ctl->send(QStringLiteral("short"));
    runFor(ChatController::kUploadGrace - 100ms);
    EXPECT_TRUE(sentKinds(backend).empty()) << "within the grace the text keeps its place behind the video";
    runFor(200ms);
    EXPECT_EQ(sentKinds(backend), (std::vector<std::string>{"text:short"}));
    ctl->send(QStringLiteral("later"));
    runFor(100ms);
    EXPECT_EQ(sentKinds(backend), (std::vector<std::string>{"text:short", "text:later"}))
        << "nothing waits for the video any more";
    runFor(60s);
    EXPECT_EQ(sentKinds(backend), (std::vector<std::string>{"text:short", "text:later", "video:big.mp4"}));
    for (const auto& m : ctl->state().messages)
        EXPECT_EQ(m->sendStatus, SendStatus::sent) << m->content.toStdString();
}

// A message deleted before its request left never reaches the service: one waiting behind an
// upload, one whose own upload runs, one between two attempts of its send.
TEST_F(ChatControllerTest, AMessageDeletedBeforeItLeftIsNeverSent)
{
    auto ctl = chat("u2");
    runFor(100ms);
    const auto idOf = [&](const char* content) {
        for (const auto& m : ctl->state().messages)
            if (m->content == QString::fromUtf8(content))
                return m->id;
        return QString();
    };
    backend.uploadDelays = {1s, 1s};
    ctl->sendMedia(QByteArray("photo"), QStringLiteral(R"({"name":"p.jpg"})"), QStringLiteral("p.jpg"), false, false,
                   QStringLiteral("image/jpeg"));
    ctl->sendMedia(QByteArray("doc"), std::nullopt, QStringLiteral("gone.pdf"), true, false,
                   QStringLiteral("application/pdf"));
    ctl->send(QStringLiteral("waits behind the photo"));
    ctl->send(QStringLiteral("kept"));
    runFor(100ms);
    auto removed = test::start(ctl->deleteForMe({idOf("gone.pdf"), idOf("waits behind the photo")}));
    runFor(3s);
    EXPECT_TRUE(removed.done());
    EXPECT_EQ(sentKinds(backend), (std::vector<std::string>{"image:{\"name\":\"p.jpg\"}", "text:kept"}));
    ASSERT_EQ(ctl->state().messages.size(), 2u);
    for (const auto& m : ctl->state().messages)
        EXPECT_EQ(m->sendStatus, SendStatus::sent);

    // Its first attempt found no service; deleted before the retry, it is not tried again.
    backend.refuseSends = 3;
    ctl->send(QStringLiteral("between attempts"));
    runFor(100ms);
    const int attempts = backend.count("POST /api/messages");
    auto again = test::start(ctl->deleteForMe({idOf("between attempts")}));
    runFor(5s);
    EXPECT_EQ(backend.count("POST /api/messages"), attempts);
    EXPECT_EQ(ctl->state().messages.size(), 2u);
}

// The history shows a send stored while its attempts still fail: a later failure does not
// mark it, the remaining attempts do not go, and another read of the history leaves it sent.
TEST_F(ChatControllerTest, ASendTheHistoryShowsStoredStaysSentWhateverALateAttemptSays)
{
    backend.conversations = {conversationMap("c-u1-u2", false, "u2", 1'600'000'003'000)};
    list();
    auto ctl = chat("u2");
    runFor(100ms);
    ctl->onVisible();
    runFor(100ms);
    backend.storeThenTimeOut = 3;
    ctl->send(QStringLiteral("到了吗"));
    runFor(100ms); // the first attempt: stored, answered 504
    auto reload = test::start(ctl->_reloadSilently());
    runFor(100ms);
    ASSERT_EQ(ctl->state().messages.size(), 1u);
    EXPECT_EQ(ctl->state().messages.front()->id, QStringLiteral("s1"));
    runFor(5s);
    ASSERT_EQ(ctl->state().messages.size(), 1u);
    EXPECT_EQ(ctl->state().messages.front()->sendStatus, SendStatus::sent);
    EXPECT_FALSE(ctl->state().messages.front()->failReason);
    EXPECT_EQ(backend.count("POST /api/messages"), 1) << "no attempt after the history showed it";
    auto unchanged = test::start(ctl->_reloadSilently()); // answered 304
    runFor(100ms);
    EXPECT_EQ(ctl->state().messages.front()->sendStatus, SendStatus::sent);
}

// Sends that failed for want of the link or the service go again, once, when the link is
// back; one the service refused stays failed for the user to decide.
TEST_F(ChatControllerTest, SendsThatFoundNoServiceGoAgainWhenTheLinkIsBack)
{
    auto ctl = chat("u2");
    runFor(100ms);
    Q_EMIT socket->connectionState(true);
    Q_EMIT socket->connectionState(false);
    backend.refuseSends = 3;
    ctl->send(QStringLiteral("nobody there"));
    runFor(4s);
    backend.storeThenTimeOut = 3;
    ctl->send(QStringLiteral("maybe stored"));
    runFor(4s);
    backend.failSends = 1;
    ctl->send(QStringLiteral("refused"));
    runFor(100ms);
    ASSERT_EQ(ctl->state().messages.size(), 3u);
    for (const auto& m : ctl->state().messages)
        EXPECT_EQ(m->sendStatus, SendStatus::failed) << m->content.toStdString();
    const int attempts = backend.count("POST /api/messages");

    Q_EMIT socket->connectionState(true);
    runFor(200ms);
    EXPECT_EQ(backend.count("POST /api/messages"), attempts + 2);
    std::map<std::string, SendStatus> status;
    for (const auto& m : ctl->state().messages)
        status[m->content.toStdString()] = m->sendStatus;
    EXPECT_EQ(status,
              (std::map<std::string, SendStatus>{{"nobody there", SendStatus::sent},
                                                 {"maybe stored", SendStatus::sent},
                                                 {"refused", SendStatus::failed}}));
    EXPECT_EQ(backend.chat(false, "u2").messages.size(), 2u) << "the stored one once";

    Q_EMIT socket->connectionState(false);
    Q_EMIT socket->connectionState(true);
    runFor(200ms);
    EXPECT_EQ(backend.count("POST /api/messages"), attempts + 2) << "the refused one is the user's to resend";
}

// What could not be sent is kept for the account, sealed, and is back in its chat, unsent, for
// the controller of the next session; what the service turns out to hold is let go.
TEST_F(ChatControllerTest, UnsentMessagesOutliveTheSessionSealedAndComeBackUnsent)
{
    const QString key = QStringLiteral("unsent_messages_u1");
    const UnsentStore::Protector protector = [this] { return c->read(secretProtectorProvider); };
    {
        auto ctl = chat("u2");
        runFor(100ms);
        ctl->send(QStringLiteral("made it"));
        runFor(100ms);
        backend.refuseSends = 3;
        ctl->send(QStringLiteral("typed offline"), QStringLiteral("m9"), QStringLiteral("原文"), QStringLiteral("Bob"));
        runFor(4s);
        backend.storeThenTimeOut = 3;
        ctl->send(QStringLiteral("stored after all"));
        runFor(4s);
        backend.refuseSends = 3;
        ctl->sendMedia(QByteArray("doc"), std::nullopt, QStringLiteral("plan.pdf"), true, false,
                       QStringLiteral("application/pdf"));
        runFor(4s);
        ASSERT_EQ(ctl->state().messages.size(), 4u);
    }
    const auto stored = prefs->getString(key);
    ASSERT_TRUE(stored);
    EXPECT_TRUE(SecretProtector::looksSealed(*stored));
    EXPECT_FALSE(stored->contains(QStringLiteral("typed offline")));
    EXPECT_EQ(UnsentStore(prefs, protector, QStringLiteral("u9")).all().size(), 0u)
        << "another account sees none of them";

    // Signed out and in again: a fresh controller of the chat.
    c->invalidate(chatControllerProvider);
    auto again = chat("u2");
    runFor(200ms);
    std::map<std::string, std::pair<SendStatus, std::string>> shown;
    MessagePtr offline;
    for (const auto& m : again->state().messages) {
        shown[m->content.toStdString()] = {m->sendStatus, m->failReason.value_or(QString()).toStdString()};
        if (m->content == QStringLiteral("typed offline"))
            offline = m;
    }
    EXPECT_EQ(shown,
              (std::map<std::string, std::pair<SendStatus, std::string>>{
                  {"made it", {SendStatus::sent, ""}},
                  {"stored after all", {SendStatus::sent, ""}},
                  {"typed offline", {SendStatus::failed, "上次登录时未发出"}},
                  {"plan.pdf", {SendStatus::failed, "上次登录时未发出，请重新选择文件发送"}}}));
    ASSERT_TRUE(offline);
    EXPECT_EQ(offline->replyToId, QStringLiteral("m9"));
    EXPECT_EQ(offline->type, MessageType::text);

    auto resent = test::start(again->resend(offline));
    runFor(200ms);
    EXPECT_TRUE(resent.done());
    EXPECT_EQ(backend.bodies.back()["content"], "typed offline");
    EXPECT_EQ(backend.bodies.back()["reply_to_message_id"], "m9");
    QString attachment;
    for (const auto& m : again->state().messages)
        if (m->content == QStringLiteral("plan.pdf"))
            attachment = m->id;
    auto removed = test::start(again->deleteForMe({attachment}));
    runFor(200ms);
    const UnsentStore left(prefs, protector, QStringLiteral("u1"));
    EXPECT_EQ(left.all().size(), 0u) << "sent, stored or deleted: nothing kept";
}

TEST_F(ChatControllerTest, APushedMessageArrivingAlsoByReloadIsHeldOnce)
{
    backend.seedPrivate("u2", 5);
    backend.conversations = {conversationMap("c-u1-u2", false, "u2", 1'600'000'005'000)};
    list();
    auto ctl = chat("u2");
    runFor(200ms);

    const Json pushed = messageMap(false, "u2", "m6", 6, "u2", 1'600'000'006'000, "new");
    backend.chat(false, "u2").messages.push_back(pushed);
    ++backend.chat(false, "u2").version;
    push(pushed);
    EXPECT_EQ(ctl->state().messages.back()->id, QStringLiteral("m6"));
    push(messageMap(true, "u2", "g-1", 1, "u3", 1'600'000'007'000)); // a group with the peer's id
    push(messageMap(false, "u3", "x-1", 1, "u3", 1'600'000'007'000)); // another chat
    EXPECT_EQ(ctl->state().messages.size(), 6u);

    show("c-u1-u2");
    ctl->onVisible(); // visible now: a silent reload brings m6 again
    runFor(100ms);
    EXPECT_EQ(backend.count("GET /api/messages?"), 2);
    EXPECT_EQ(ids(ctl->state()), (std::vector<std::string>{"m1", "m2", "m3", "m4", "m5", "m6"}));

    // A recall notice marks it; one for an id not held leaves the state object alone.
    Q_EMIT socket->revokedMessages(QStringLiteral("m6"));
    EXPECT_TRUE(ctl->state().messages.back()->isRevoked);
    const auto before = ctl->sharedState();
    Q_EMIT socket->revokedMessages(QStringLiteral("nope"));
    EXPECT_EQ(ctl->sharedState(), before);
}

TEST_F(ChatControllerTest, PushesThatCannotBeCountedAreDroppedInTheSlot)
{
    backend.failConversations = true;
    list();
    auto ctl = chat("u2");
    runFor(100ms);
    ASSERT_TRUE(c->read(conversationsProvider).isError());
    // The list holds only its failure: its slot drops the push; the chat still takes it.
    push(messageMap(false, "u2", "m9", 9, "u2", 1'600'000'009'000));
    push(Json::array({1, 2}));
    push(Json("text"));
    EXPECT_EQ(ids(ctl->state()), (std::vector<std::string>{"m9"}));
    EXPECT_TRUE(c->read(conversationsProvider).isError());
}

TEST_F(ChatControllerTest, ReadMarkersGoOnlyForTheChatThatIsVisible)
{
    backend.seedPrivate("u2", 2);
    backend.seedPrivate("u3", 2);
    backend.conversations = {conversationMap("c-u1-u2", false, "u2", 1'600'000'002'000, 1, 2),
                             conversationMap("c-u1-u3", false, "u3", 1'600'000'002'000, 1, 2)};
    list();
    auto bob = chat("u2");
    auto carol = chat("u3");
    runFor(200ms);
    bob->onVisible();
    carol->onVisible(); // both screens exist (say, one pre-built); only the selected chat is seen
    show("c-u1-u2");
    runFor(50ms);
    EXPECT_GE(readMarkers("c-u1-u2"), 1);
    EXPECT_EQ(readMarkers("c-u1-u3"), 0);
    EXPECT_EQ(conversation("c-u1-u2")->unreadCount, 0);
    EXPECT_EQ(conversation("c-u1-u3")->unreadCount, 1);

    // The window loses focus: nothing is visible, nothing is marked.
    const int bobMarks = readMarkers("c-u1-u2");
    c->set(windowFocusedProvider, false);
    runFor(20ms);
    push(messageMap(false, "u2", "m3", 3, "u2", 1'600'000'003'000));
    runFor(50ms);
    EXPECT_EQ(conversation("c-u1-u2")->unreadCount, 1);
    EXPECT_EQ(readMarkers("c-u1-u2"), bobMarks);
    // Still on screen, so a reconnection brings in what the link missed (both shown chats
    // reload), but still nothing is marked read.
    auto reloads = [&] {
        return std::count_if(backend.calls.begin(), backend.calls.end(),
                             [](const std::string& call) { return call.find("limit=30") != std::string::npos; });
    };
    const auto before = reloads();
    Q_EMIT socket->connectionState(false);
    Q_EMIT socket->connectionState(true);
    runFor(50ms);
    EXPECT_EQ(reloads(), before + 2);
    EXPECT_EQ(readMarkers("c-u1-u2"), bobMarks);
    c->set(windowFocusedProvider, true); // back: marked read again
    runFor(50ms);
    EXPECT_EQ(conversation("c-u1-u2")->unreadCount, 0);
    EXPECT_GT(readMarkers("c-u1-u2"), bobMarks);
}

TEST_F(ChatControllerTest, AGapOf80MessagesAfterAReconnectIsFilled)
{
    backend.seedPrivate("u2", 50);
    backend.conversations = {conversationMap("c-u1-u2", false, "u2", 1'600'000'050'000)};
    list();
    auto ctl = chat("u2");
    runFor(200ms);
    ASSERT_EQ(ctl->state().messages.size(), 50u);
    show("c-u1-u2");
    ctl->onVisible();
    runFor(100ms);

    // While the link was down 80 messages arrived: more than the 30 of a silent reload.
    backend.seedPrivate("u2", 80, 51);
    Q_EMIT socket->connectionState(true);
    Q_EMIT socket->connectionState(true); // no false between: one reload
    runFor(300ms);
    const auto& held = ctl->state().messages;
    ASSERT_EQ(held.size(), 130u);
    for (std::size_t i = 0; i < held.size(); ++i)
        EXPECT_EQ(held[i]->id, QStringLiteral("m%1").arg(i + 1));
    const auto silent = std::count_if(backend.calls.begin(), backend.calls.end(), [](const std::string& call) {
        return call.find("limit=30") != std::string::npos;
    });
    EXPECT_EQ(silent, 2); // the reload on showing the chat, and this one
}

// A chat on screen with 50 messages whose link goes down: 80 more are stored meanwhile.
struct Outage {
    chattest::ChatFixture& f;
    std::shared_ptr<ChatController> ctl;

    explicit Outage(chattest::ChatFixture& fixture, int held = 50) : f(fixture)
    {
        if (held > 0)
            f.backend.seedPrivate("u2", held);
        f.backend.conversations = {conversationMap("c-u1-u2", false, "u2", 1'600'000'050'000)};
        f.list();
        ctl = f.chat("u2");
        Q_EMIT f.socket->connectionState(true);
        f.runFor(300ms);
        f.show("c-u1-u2");
        ctl->onVisible();
        f.runFor(100ms);
        Q_EMIT f.socket->connectionState(false);
    }
    void missed(int n, int first) { f.backend.seedPrivate("u2", n, first); }
    std::int64_t stored() const { return std::int64_t(f.backend.chats.at("private:u2").messages.size()); }
    // Pages older until the server has no more.
    void pageToTheStart()
    {
        for (int i = 0; i < 100 && ctl->state().hasMore; ++i) {
            auto older = test::start(ctl->loadOlder());
            f.runFor(50ms);
        }
    }
};

// What arrived after the link came back (a push, or one's own send the service took while the
// link was down) is no proof that the chat holds what came before it: the reload pages back
// until it meets what the chat held when it fell behind.
TEST_F(ChatControllerTest, WhatArrivesBeforeTheReloadAnswersDoesNotHideTheGap)
{
    enum class Late { pushBeforeTheAnswer, ownSendDuringTheOutage, pushWhileTheChatWasHidden };
    for (const Late late : {Late::pushBeforeTheAnswer, Late::ownSendDuringTheOutage, Late::pushWhileTheChatWasHidden}) {
        SCOPED_TRACE(int(late));
        backend.chats.clear();
        c->invalidate(chatControllerProvider);
        Outage o(*this);
        o.missed(80, 51);
        const Json live = messageMap(false, "u2", "m131", 131, "u2", 1'600'000'131'000, "live");
        if (late == Late::ownSendDuringTheOutage) {
            o.ctl->send(QStringLiteral("mine"));
            runFor(100ms);
            ASSERT_EQ(o.ctl->state().messages.back()->id, QStringLiteral("s131"));
        }
        if (late == Late::pushWhileTheChatWasHidden)
            o.ctl->onHidden();
        Q_EMIT socket->connectionState(true);
        if (late != Late::ownSendDuringTheOutage) {
            backend.chat(false, "u2").messages.push_back(live);
            ++backend.chat(false, "u2").version;
            push(live);
        }
        runFor(20ms);
        if (late == Late::pushWhileTheChatWasHidden)
            o.ctl->onVisible();
        runFor(300ms);
        EXPECT_EQ(held(o.ctl->state()), run(1, 131));
    }
}

// More missed than the reload reads back, or a page that fails: what is held ends as one run of
// the history up to the newest message (a failed newest page is read again a little later),
// and paging older brings in all the rest.
TEST_F(ChatControllerTest, AGapTheReloadCannotCloseLeavesNoHole)
{
    const struct {
        const char* name;
        int missed;
        int failingRead; // the n-th history read after the reconnection fails (0: none)
    } cases[] = {{"3,200 missed", 3200, 0}, {"a gap page fails", 250, 2}, {"the newest page fails", 250, 1}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        backend.chats.clear();
        c->invalidate(chatControllerProvider);
        Outage o(*this);
        o.missed(k.missed, 51);
        if (k.failingRead > 0) {
            backend.failHistoryAfter = k.failingRead - 1;
            backend.failHistory = 1;
        }
        Q_EMIT socket->connectionState(true);
        runFor(3000ms);
        const std::string after = held(o.ctl->state());
        ASSERT_FALSE(o.ctl->state().messages.empty());
        const std::int64_t oldest = chatrules::serverSequence(*o.ctl->state().messages.front());
        EXPECT_EQ(after, run(oldest, o.stored())) << "a hole in what is held";
        o.pageToTheStart();
        EXPECT_EQ(held(o.ctl->state()), run(1, o.stored()));
    }
}

// A second outage while the reload of the first one runs: its reload runs once the first ends.
TEST_F(ChatControllerTest, AReconnectionWhileAReloadRunsReloadsAgainAfterIt)
{
    Outage o(*this);
    o.missed(400, 51); // the reload pages back five times
    const auto reloads = [&] {
        return std::count_if(backend.calls.begin(), backend.calls.end(),
                             [](const std::string& call) { return call.find("limit=30") != std::string::npos; });
    };
    const auto before = reloads();
    Q_EMIT socket->connectionState(true);
    runFor(25ms); // it is paging back now
    Q_EMIT socket->connectionState(false);
    o.missed(40, 451);
    Q_EMIT socket->connectionState(true);
    runFor(5ms);
    EXPECT_EQ(reloads(), before + 1) << "one reload at a time";
    runFor(500ms);
    EXPECT_EQ(reloads(), before + 2);
    EXPECT_EQ(held(o.ctl->state()), run(1, 490));
}

// An empty chat that missed more than a page pages older on demand afterwards.
TEST_F(ChatControllerTest, AnEmptyChatThatMissedPagesKeepsPagingOlder)
{
    Outage o(*this, 0);
    ASSERT_TRUE(o.ctl->state().messages.empty());
    o.missed(250, 1);
    Q_EMIT socket->connectionState(true);
    runFor(300ms);
    o.pageToTheStart();
    EXPECT_EQ(held(o.ctl->state()), run(1, 250));
}

TEST_F(ChatControllerTest, SilentReloadsUseTheStoredETagAndOnlyWhileVisible)
{
    backend.seedPrivate("u2", 3);
    auto ctl = chat("u2");
    runFor(200ms);
    Q_EMIT socket->resyncSignal(); // not visible: no request
    runFor(50ms);
    EXPECT_EQ(backend.count("GET /api/messages?"), 1);

    c->set(selectedConversationProvider,
           std::make_shared<const Conversation>(
               Conversation{.id = QStringLiteral("private_u2"), .targetId = QStringLiteral("u2")}));
    ctl->onVisible();
    runFor(50ms);
    Q_EMIT socket->resyncSignal();
    runFor(1100ms);
    EXPECT_EQ(backend.count("GET /api/messages?"), 3);
    EXPECT_EQ(ctl->state().messages.size(), 3u); // the second answer was a 304
}

// One's own messages written on another device are never pushed (the service asks for a
// resync instead); the peer's answer that follows them is. Whether the chat was on screen or
// hidden meanwhile, the next reload pages back past the pushed answer to the newest message it
// had read from the history, with the link up all the while.
TEST_F(ChatControllerTest, OwnMessagesFromAnotherDeviceAreNotHiddenByThePushedAnswer)
{
    const struct {
        const char* name;
        bool hidden;
        int own;
    } cases[] = {{"hidden, 35 of one's own", true, 35},
                 {"hidden, 120 of one's own", true, 120},
                 {"on screen, 40 of one's own", false, 40}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        backend.chats.clear();
        c->invalidate(chatControllerProvider);
        auto ctl = shownChat(50);
        ASSERT_EQ(held(ctl->state()), run(1, 50));
        if (k.hidden)
            ctl->onHidden();

        auto& stored = backend.chat(false, "u2");
        for (int i = 0; i < k.own; ++i) {
            const int seq = 51 + i;
            stored.messages.push_back(messageMap(false, "u2", "m" + std::to_string(seq), seq, "u1",
                                                 1'600'000'000'000 + seq * 1000LL, "from the phone"));
            if (k.hidden)
                Q_EMIT socket->resyncSignal(); // the socket's answer to each echo
        }
        const int answerSeq = 51 + k.own;
        const Json answer = messageMap(false, "u2", "m" + std::to_string(answerSeq), answerSeq, "u2",
                                       1'600'000'000'000 + answerSeq * 1000LL, "the answer");
        stored.messages.push_back(answer);
        ++stored.version;
        push(answer);
        runFor(20ms);
        if (k.hidden)
            ctl->onVisible();
        else
            Q_EMIT socket->resyncSignal();
        runFor(2000ms);
        EXPECT_EQ(held(ctl->state()), run(1, answerSeq));
    }
}

// The peer's read marker reaches one's own messages the chat read earlier as unread: a page
// that shows one of one's own messages read shows it for every one before it too.
TEST_F(ChatControllerTest, OwnMessagesBelowOneTheServiceSaysIsReadAreRead)
{
    auto ctl = shownChat(150);
    ASSERT_EQ(held(ctl->state()), run(1, 150));
    const auto unreadOwn = [&] {
        return std::count_if(ctl->state().messages.begin(), ctl->state().messages.end(),
                             [](const MessagePtr& m) { return m->isMine && !m->isRead; });
    };
    ASSERT_EQ(unreadOwn(), 75);

    // The peer reads everything; the next reload's page holds only the newest 30.
    auto& stored = backend.chat(false, "u2");
    for (Json& m : stored.messages)
        if (m["senderId"] == "u1")
            m["status"] = "read";
    ++stored.version;
    Q_EMIT socket->resyncSignal();
    runFor(2000ms);
    EXPECT_EQ(unreadOwn(), 0);

    // Newer ones of one's own stay unread until the marker reaches them.
    ctl->send(QStringLiteral("not read yet"));
    runFor(100ms);
    EXPECT_EQ(unreadOwn(), 1);
}

// A resync comes for every message of one's own and every move of the peer's read marker; a
// run of them shares one reload. A reconnection reloads at once.
TEST_F(ChatControllerTest, ResyncsThatComeTogetherShareOneReload)
{
    auto ctl = shownChat(5);
    const auto reloads = [&] {
        return std::count_if(backend.calls.begin(), backend.calls.end(),
                             [](const std::string& call) { return call.find("limit=30") != std::string::npos; });
    };
    const auto before = reloads();
    for (int i = 0; i < 100; ++i) {
        Q_EMIT socket->resyncSignal();
        runFor(10ms);
    }
    runFor(1500ms);
    EXPECT_LE(reloads() - before, 2);
    EXPECT_GE(reloads() - before, 1);

    const auto beforeReconnect = reloads();
    Q_EMIT socket->connectionState(false);
    Q_EMIT socket->connectionState(true);
    runFor(50ms);
    EXPECT_EQ(reloads(), beforeReconnect + 1);
}

TEST_F(ChatControllerTest, RecallAndClearShowTheirFailureAndRaiseIt)
{
    auto ctl = chat("u2");
    runFor(100ms);
    // The bridge-less backend answers DELETE with success: recall marks the message.
    ctl->_upsert(std::make_shared<const Message>(Message{.id = QStringLiteral("m1")}));
    auto revoked = test::start(ctl->revoke(QStringLiteral("m1")));
    runFor(50ms);
    EXPECT_TRUE(revoked.done() && !revoked.failed());
    EXPECT_TRUE(ctl->state().messages.front()->isRevoked);

    // Clearing goes through POST, which this backend only knows for sends: a failure.
    auto cleared = test::start(ctl->clear());
    runFor(50ms);
    EXPECT_TRUE(cleared.failed());
    EXPECT_EQ(ctl->state().error, QStringLiteral("no such call"));
    EXPECT_EQ(ctl->state().messages.size(), 1u);

    // Deleting only optimistic messages sends nothing and removes them here.
    ctl->_upsert(std::make_shared<const Message>(
        Message{.id = QStringLiteral("temp_c1"), .clientMessageId = QStringLiteral("c1")}));
    auto deleted = test::start(ctl->deleteForMe({QStringLiteral("temp_c1")}));
    runFor(50ms);
    EXPECT_TRUE(deleted.done());
    EXPECT_EQ(backend.count("POST /api/messages/delete-for-me"), 0);
    EXPECT_EQ(ctl->state().messages.size(), 1u);
    EXPECT_FALSE(ctl->state().error);
}

TEST_F(ChatControllerTest, ALateAnswerAfterSignOutChangesNothing)
{
    backend.seedPrivate("u2", 3);
    auto ctl = chat("u2");
    backend.holdSends = true;
    runFor(100ms);
    ctl->send(QStringLiteral("x"));
    c->invalidate(chatControllerProvider);
    EXPECT_FALSE(ctl->mounted());
    const auto before = ctl->sharedState();
    backend.releaseSends();
    runFor(100ms);
    EXPECT_EQ(ctl->sharedState(), before);
    EXPECT_NE(chat("u2"), ctl); // the next read makes a fresh controller
}

} // namespace
} // namespace nalvo
