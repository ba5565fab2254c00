// The chat state end to end: the real container, signed in as the first demo account through
// the auth controller, the HTTP stack and the bridge against the fake service, and the socket
// against the realtime fake, which the REST fake pushes every new message to.

#include "data/api/message_api.h"
#include "features/auth/auth_controller.h"
#include "features/chat/actions/forward_batch.h"
#include "features/chat/chat_controller.h"
#include "features/conversations/conversations_controller.h"
#include "providers.h"

#include "support/coro.h"
#include "support/service_fixture.h"

#include <QBuffer>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace nalvo {
namespace {

using namespace std::chrono_literals;

class ChatOverFake : public test::FakeServiceTest<test::WithRealtime::yes> {
protected:
    // n messages of Alice and Bob's chat, a minute apart, Bob's on odd sequences.
    static Json history(int n)
    {
        Json items = Json::array();
        for (int seq = 1; seq <= n; ++seq) {
            const auto at = QDateTime::fromSecsSinceEpoch(1'767'225'600LL + seq * 60, Qt::UTC);
            items.push_back(Json{{"id", "h" + std::to_string(seq)},
                                 {"conversation_id", "c-u1-u2"},
                                 {"sender_id", seq % 2 ? "u2" : "u1"},
                                 {"content_type", "text"},
                                 {"content", "line " + std::to_string(seq)},
                                 {"client_message_id", "k" + std::to_string(seq)},
                                 {"server_sequence", seq},
                                 {"created_at", at.toString(Qt::ISODate).toStdString()}});
        }
        return items;
    }

    void SetUp() override
    {
        call("POST", "/_control/reset");
        NalvoRealtime::resetSyncCursors();
        call("POST", "/_control/state",
             Json{{"access_tokens", {{"at-valid", "u1"}, {"at-bob", "u2"}}},
                  {"messages", {{"c-u1-u2", history(700)}}},
                  {"realtime_control", realtime->controlPort()}});
        prefs = std::make_shared<PreferenceStore>(dir.filePath(QStringLiteral("prefs.json")));
        prefs->load();
        c = std::make_unique<ProviderContainer>(
            clientOverrides(prefs, dir.filePath(QStringLiteral("NalvoChat")), serviceSettings()));
    }
    void TearDown() override
    {
        if (c)
            test::await(c->notifier(authControllerProvider)->logout(), 30s);
        c.reset();
        prefs.reset();
    }

    ConversationPtr listed(const char* id)
    {
        const auto v = c->read(conversationsProvider);
        if (!v.hasValue())
            return nullptr;
        for (const auto& x : *v.valuePtr())
            if (x->id == QString::fromUtf8(id))
                return x;
        return nullptr;
    }
    std::int64_t unread(const char* id)
    {
        const auto x = listed(id);
        return x ? x->unreadCount : -1;
    }
    std::vector<Json> readMarkers()
    {
        std::vector<Json> out;
        for (const auto& e : logged("/v1/conversations/c-u1-u2/read"))
            out.push_back(e["json"]);
        return out;
    }

    // Signed in as Alice with the list loaded and Bob's chat open on screen, its first page in.
    std::shared_ptr<ChatController> openBob()
    {
        auto auth = c->notifier(authControllerProvider);
        const LoginOutcome outcome =
            test::await(auth->loginWithPassword(QStringLiteral("alice"), QStringLiteral("secret-1")), 30s);
        EXPECT_TRUE(std::holds_alternative<LoginOk>(outcome));
        EXPECT_TRUE(test::spinUntil([&] { return c->read(socketServiceProvider)->isConnected(); }, 15s));
        c->read(conversationsProvider);
        EXPECT_TRUE(test::spinUntil([&] { return listed("c-u1-u2") && listed("g1"); }, 15s));
        auto chat = c->notifier(chatControllerProvider(ChatKey{false, QStringLiteral("u2")}));
        EXPECT_TRUE(test::spinUntil([&] { return !chat->state().loading; }, 30s));
        c->set(selectedConversationProvider, listed("c-u1-u2"));
        chat->onVisible();
        return chat;
    }
    static MessagePtr held(const std::shared_ptr<ChatController>& chat, const QString& id)
    {
        for (const auto& m : chat->state().messages)
            if (m->id == id)
                return m;
        return nullptr;
    }
    static Json bobSends(Json body)
    {
        const auto sent = call("POST", "/v1/conversations/c-u1-u2/messages", std::move(body), QStringLiteral("at-bob"));
        EXPECT_EQ(sent.statusCode, 200) << sent.data.dump();
        return sent.data["message"];
    }
    // A picture of Bob's already in storage (attachment att-9), and the realtime origin's
    // download answer for it.
    static void seedBobsPicture()
    {
        QImage image(4, 3, QImage::Format_RGB32);
        image.fill(Qt::blue);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        const std::string url = origin().toString().toStdString() + "/_storage/up-9";
        call("POST", "/_control/state",
             Json{{"attachments",
                   {{"att-9",
                     {{"id", "att-9"},
                      {"owner", "u2"},
                      {"token", "up-9"},
                      {"file_name", "blue.png"},
                      {"media_type", "image/png"},
                      {"size", png.size()},
                      {"status", "ready"}}}}},
                  {"uploads",
                   {{"up-9",
                     {{"token", "up-9"},
                      {"uploaded", true},
                      {"media_type", "image/png"},
                      {"size", png.size()},
                      {"bytes", png.toHex().toStdString()}}}}}});
        realtime->call({{"cmd", "attachment"}, {"id", "att-9"}, {"body", Json{{"download_url", url}}.dump()}});
    }

    QTemporaryDir dir;
    std::shared_ptr<PreferenceStore> prefs;
    std::unique_ptr<ProviderContainer> c;
};

TEST_F(ChatOverFake, OpenPageSendReceiveAndReadAChat)
{
    auto auth = c->notifier(authControllerProvider);
    const LoginOutcome outcome =
        test::await(auth->loginWithPassword(QStringLiteral("alice"), QStringLiteral("secret-1")), 30s);
    ASSERT_TRUE(std::holds_alternative<LoginOk>(outcome));
    ASSERT_TRUE(test::spinUntil([&] { return c->read(socketServiceProvider)->isConnected(); }, 15s));

    // The list, as the shell reads it; Bob's 350 messages are unread.
    c->read(conversationsProvider);
    ASSERT_TRUE(test::spinUntil([&] { return listed("c-u1-u2") && listed("g1"); }, 15s));
    EXPECT_EQ(unread("c-u1-u2"), 350);

    // Opening the chat: the newest page, then the prefetch up to 600, then a page on demand.
    const ChatKey bob{false, QStringLiteral("u2")};
    auto chat = c->notifier(chatControllerProvider(bob));
    ASSERT_TRUE(test::spinUntil([&] { return chat->state().messages.size() == 600 && !chat->state().loading; }, 30s));
    EXPECT_EQ(chat->state().messages.front()->id, QStringLiteral("h101"));
    test::await(chat->loadOlder(), 30s);
    ASSERT_EQ(chat->state().messages.size(), 700u);
    EXPECT_EQ(chat->state().messages.front()->id, QStringLiteral("h1"));
    EXPECT_FALSE(chat->state().hasMore);

    // Shown: marked read through the newest sequence.
    c->set(selectedConversationProvider, listed("c-u1-u2"));
    chat->onVisible();
    ASSERT_TRUE(test::spinUntil([&] { return unread("c-u1-u2") == 0 && !readMarkers().empty(); }, 15s));
    EXPECT_EQ(readMarkers().back()["through_sequence"], 700);

    // A text, shown at once, confirmed in place; its echo over the socket adds nothing.
    chat->send(QStringLiteral("你好，Bob"));
    EXPECT_TRUE(chat->state().messages.back()->id.startsWith(QStringLiteral("temp_")));
    ASSERT_TRUE(
        test::spinUntil([&] { return chat->state().messages.back()->id == QStringLiteral("m-c-u1-u2-701"); }, 15s));
    EXPECT_EQ(chat->state().messages.back()->sendStatus, SendStatus::sent);
    EXPECT_EQ(listed("c-u1-u2")->lastMessage, QStringLiteral("你好，Bob"));

    // An image, with its upload progress.
    QImage image(8, 6, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    double progress = -1;
    auto sub = c->listen(chatControllerProvider(bob), [&](const ChatState*, const ChatState& s) {
        for (const auto& m : s.messages)
            if (m->uploadProgress)
                progress = std::max(progress, *m->uploadProgress);
    });
    chat->sendMedia(png, QStringLiteral(R"({"size":%1,"width":8,"height":6,"name":"red.png"})").arg(png.size()),
                    QStringLiteral("red.png"), false, false, QStringLiteral("image/png"));
    EXPECT_EQ(listed("c-u1-u2")->lastMessage, QStringLiteral("[图片]"));
    ASSERT_TRUE(
        test::spinUntil([&] { return chat->state().messages.back()->id == QStringLiteral("m-c-u1-u2-702"); }, 20s));
    EXPECT_EQ(chat->state().messages.back()->type, MessageType::image);
    EXPECT_DOUBLE_EQ(progress, 1.0);
    test::spinFor(300ms); // the echoes' resyncs come and go
    const auto& held = chat->state().messages;
    EXPECT_EQ(std::count_if(held.begin(), held.end(),
                            [](const MessagePtr& m) { return m->content == QStringLiteral("你好，Bob"); }),
              1);
    EXPECT_EQ(held.size(), 702u);

    // Another tab: the chat is not visible. Bob writes; the push reaches the chat and the list.
    c->set(railTabProvider, RailTab::contacts);
    const auto sent = call("POST", "/v1/conversations/c-u1-u2/messages",
                           Json{{"client_message_id", "bob-1"}, {"content_type", "text"}, {"content", "Bob here"}},
                           QStringLiteral("at-bob"));
    ASSERT_EQ(sent.statusCode, 200);
    ASSERT_TRUE(
        test::spinUntil([&] { return chat->state().messages.back()->content == QStringLiteral("Bob here"); }, 15s));
    ASSERT_TRUE(test::spinUntil([&] { return unread("c-u1-u2") == 1; }, 15s));
    EXPECT_EQ(listed("c-u1-u2")->lastMessage, QStringLiteral("Bob here"));

    // Back to the messages tab: the chat is seen again and read through Bob's message.
    c->set(railTabProvider, RailTab::messages);
    ASSERT_TRUE(test::spinUntil([&] { return unread("c-u1-u2") == 0; }, 15s));
    ASSERT_TRUE(test::spinUntil([&] { return readMarkers().back()["through_sequence"] == 703; }, 15s));
    EXPECT_EQ(chat->state().messages.size(), 703u);
}

// What a pushed message refers to arrives with it: a picture is a picture with its address at
// once, and a reply names the message it answers, so its quote shows without a reload.
TEST_F(ChatOverFake, APushedPictureAndAPushedReplyArriveWhole)
{
    seedBobsPicture();
    auto chat = openBob();
    const Json picture = bobSends({{"client_message_id", "bob-pic"},
                                   {"content_type", "image"},
                                   {"content", R"({"size":90,"width":4,"height":3,"name":"blue.png"})"},
                                   {"attachment_ids", {"att-9"}}});
    const QString pictureId = QString::fromStdString(picture["id"].get<std::string>());
    ASSERT_TRUE(test::spinUntil([&] { return held(chat, pictureId) != nullptr; }, 15s));
    const MessagePtr shown = held(chat, pictureId);
    EXPECT_EQ(shown->type, MessageType::image);
    ASSERT_TRUE(shown->mediaUrl);
    EXPECT_TRUE(shown->mediaUrl->endsWith(QStringLiteral("/_storage/up-9"))) << shown->mediaUrl->toStdString();

    const Json reply = bobSends({{"client_message_id", "bob-re"},
                                 {"content_type", "text"},
                                 {"content", "看这张"},
                                 {"reply_to_message_id", "h700"}});
    const QString replyId = QString::fromStdString(reply["id"].get<std::string>());
    ASSERT_TRUE(test::spinUntil([&] { return held(chat, replyId) != nullptr; }, 15s));
    EXPECT_EQ(held(chat, replyId)->replyToId, QStringLiteral("h700"));
}

// Recalling the newest message: the recaller's own list says so at once, and the reload that
// the recall's echo starts keeps it so.
TEST_F(ChatOverFake, RecallingTheNewestMessageChangesTheRecallersPreview)
{
    auto chat = openBob();
    chat->send(QStringLiteral("说错了"));
    ASSERT_TRUE(
        test::spinUntil([&] { return chat->state().messages.back()->id == QStringLiteral("m-c-u1-u2-701"); }, 15s));
    EXPECT_EQ(listed("c-u1-u2")->lastMessage, QStringLiteral("说错了"));
    test::await(chat->revoke(QStringLiteral("m-c-u1-u2-701")), 15s);
    EXPECT_TRUE(chat->state().messages.back()->isRevoked);
    EXPECT_EQ(listed("c-u1-u2")->lastMessage, QStringLiteral("消息已撤回"));
    test::await(c->notifier(conversationsProvider)->silentRefresh(), 15s);
    EXPECT_EQ(listed("c-u1-u2")->lastMessage, QStringLiteral("消息已撤回"));
}

// A message that reaches the service while the link is down is in the chat open on screen once
// the link is back, as it is in the list, even while its window is not the focused one (the
// person looks at another window); and in a chat opened again from another tab.
TEST_F(ChatOverFake, AMessageSentWhileTheLinkIsDownReachesTheOpenChat)
{
    auto chat = openBob();
    c->set(windowFocusedProvider, false);
    realtime->call({{"cmd", "fault"}, {"kind", "drop"}});
    ASSERT_TRUE(test::spinUntil([&] { return !c->read(socketServiceProvider)->isConnected(); }, 15s));
    const Json early = bobSends({{"client_message_id", "bob-early"}, {"content_type", "text"}, {"content", "在忙吗"}});
    const QString earlyId = QString::fromStdString(early["id"].get<std::string>());
    ASSERT_TRUE(test::spinUntil([&] { return c->read(socketServiceProvider)->isConnected(); }, 30s));
    EXPECT_TRUE(test::spinUntil([&] { return held(chat, earlyId) != nullptr; }, 15s));
    c->set(windowFocusedProvider, true);

    c->set(railTabProvider, RailTab::contacts);
    realtime->call({{"cmd", "fault"}, {"kind", "drop"}});
    ASSERT_TRUE(test::spinUntil([&] { return !c->read(socketServiceProvider)->isConnected(); }, 15s));
    const Json missed =
        bobSends({{"client_message_id", "bob-offline"}, {"content_type", "text"}, {"content", "你在吗"}});
    const QString missedId = QString::fromStdString(missed["id"].get<std::string>());
    ASSERT_TRUE(test::spinUntil([&] { return c->read(socketServiceProvider)->isConnected(); }, 30s));
    ASSERT_TRUE(test::spinUntil([&] { return listed("c-u1-u2")->lastMessage == QStringLiteral("你在吗"); }, 30s));
    chat->onHidden();
    c->set(railTabProvider, RailTab::messages);
    chat->onVisible();
    EXPECT_TRUE(test::spinUntil([&] { return held(chat, missedId) != nullptr; }, 15s));
}

// The peer's read marker reaches the sender's own messages: reloaded, they read as read.
TEST_F(ChatOverFake, OwnMessagesReadByThePeerReloadAsRead)
{
    auto chat = openBob();
    chat->send(QStringLiteral("读了吗"));
    ASSERT_TRUE(
        test::spinUntil([&] { return chat->state().messages.back()->id == QStringLiteral("m-c-u1-u2-701"); }, 15s));
    EXPECT_FALSE(chat->state().messages.back()->isRead);
    ASSERT_EQ(call("POST", "/v1/conversations/c-u1-u2/read", Json{{"through_sequence", 701}}, QStringLiteral("at-bob"))
                  .statusCode,
              200);
    c->read(socketServiceProvider)->requestResync();
    EXPECT_TRUE(test::spinUntil([&] { return held(chat, QStringLiteral("m-c-u1-u2-701"))->isRead; }, 15s));
}

// A forwarded picture names the original's attachment again: the group's copy has it, and
// every member's history shows it as a picture with its address.
TEST_F(ChatOverFake, AForwardedPictureKeepsItsAttachmentForEveryMember)
{
    seedBobsPicture();
    call("POST", "/_control/state",
         Json{{"messages",
               {{"c-u1-u2",
                 {{{"id", "pic1"},
                   {"conversation_id", "c-u1-u2"},
                   {"sender_id", "u2"},
                   {"content_type", "image"},
                   {"content", R"({"size":90,"width":4,"height":3,"name":"blue.png"})"},
                   {"client_message_id", "k-pic"},
                   {"server_sequence", 1},
                   {"attachment_ids", {"att-9"}},
                   {"created_at", "2026-01-01T00:00:00Z"}}}}}}});
    auto chat = openBob();
    ASSERT_TRUE(test::spinUntil([&] { return held(chat, QStringLiteral("pic1")) != nullptr; }, 15s));
    const MessagePtr original = held(chat, QStringLiteral("pic1"));
    ASSERT_TRUE(original->mediaUrl);

    SendOptions options;
    options.type = forwardWireType(original->type);
    options.mediaUrl = forwardMediaReference(*original);
    auto api = c->read(messageApiProvider);
    test::await(api->send(original->content, QStringLiteral("u1"), true, QStringLiteral("g1"), options), 15s);

    const auto page = call("GET", "/v1/conversations/g1/messages?limit=5", nullptr, QStringLiteral("at-bob"));
    ASSERT_EQ(page.statusCode, 200);
    const Json copy = page.data["items"][0];
    EXPECT_EQ(copy["content_type"], "image");
    EXPECT_EQ(copy["attachment_ids"], Json::array({"att-9"}));

    auto group = c->notifier(chatControllerProvider(ChatKey{true, QStringLiteral("g1")}));
    ASSERT_TRUE(test::spinUntil([&] { return !group->state().loading; }, 30s));
    const MessagePtr shown = group->state().messages.back();
    EXPECT_EQ(shown->type, MessageType::image);
    ASSERT_TRUE(shown->mediaUrl);
    EXPECT_TRUE(shown->mediaUrl->endsWith(QStringLiteral("/_storage/up-9")));
}

// A history answer cut short is a failure the chat shows (with its retry), not an empty chat.
TEST_F(ChatOverFake, ATruncatedHistoryAnswerIsAFailedLoad)
{
    call("POST", "/_control/script",
         Json{{"rules",
               {{{"method", "GET"},
                 {"path", "/v1/conversations/c-u1-u2/messages"},
                 {"times", 0},
                 {"status", 200},
                 {"text", R"({"items":[{"id":"h700","conversation_id":"c-u1)"},
                 {"content_type", "application/json"}}}}});
    auto chat = openBob();
    EXPECT_TRUE(chat->state().messages.empty());
    ASSERT_TRUE(chat->state().error);
    EXPECT_FALSE(chat->state().error->isEmpty());
}

} // namespace
} // namespace nalvo
