// The chat state end to end: the real container, signed in as the first demo account through
// the auth controller, the HTTP stack and the bridge against the fake service, and the socket
// against the realtime fake, which the REST fake pushes every new message to.

#include "features/auth/auth_controller.h"
#include "features/chat/chat_controller.h"
#include "features/conversations/conversations_controller.h"
#include "providers.h"

#include "core/network/http_overrides.h"
#include "integration/socket/realtime_fake.h"
#include "support/coro.h"
#include "support/fake_process.h"

#include <QBuffer>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace nalvo {
namespace {

using namespace std::chrono_literals;

class ChatOverFake : public ::testing::Test {
protected:
    static inline std::unique_ptr<test::FakeProcess> rest;
    static inline std::unique_ptr<test::RealtimeFakeService> realtime;

    static void SetUpTestSuite()
    {
        NalvoHttpOverrides::install();
        rest = std::make_unique<test::FakeProcess>("server.py", QStringList{"--workdir", test::testCertDir()});
        test::trustTestCa(rest->text("ca"));
        realtime = std::make_unique<test::RealtimeFakeService>();
    }
    static void TearDownTestSuite()
    {
        realtime.reset();
        rest.reset();
    }

    static QUrl origin() { return QUrl(QStringLiteral("https://127.0.0.1:%1").arg(rest->port("https_port"))); }
    static http::Response call(QByteArray method, QString path, Json body = nullptr, QString bearer = {})
    {
        http::BaseOptions o;
        o.baseUrl = origin();
        o.validateStatus = [](int) { return true; };
        http::Client client(o);
        http::Request r = client.newRequest(std::move(method), std::move(path));
        if (!body.is_null())
            r.body = std::move(body);
        if (!bearer.isEmpty())
            r.headers.set("Authorization", QStringLiteral("Bearer ") + bearer);
        return test::await(client.fetch(std::move(r)));
    }
    static std::vector<Json> logged(const std::string& path)
    {
        std::vector<Json> out;
        const Json log = call("GET", "/_control/log").data;
        for (const auto& e : log["requests"])
            if (e["path"] == path)
                out.push_back(e);
        return out;
    }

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
        const ServiceSettings settings{
            origin(), RealtimeEndpoint{QStringLiteral("127.0.0.1"), realtime->socketPort(), realtime->origin()}, nullptr};
        c = std::make_unique<ProviderContainer>(std::vector<Override>{
            sharedPreferencesProvider.overrideWithValue(prefs),
            secretProtectorProvider.overrideWith([this](Ref) -> std::shared_ptr<SecretProtector> {
                return std::make_shared<LinuxSecretProtector>(dir.filePath(QStringLiteral("NalvoChat")),
                                                              LinuxSecretProtector::KeySource::FileOnly);
            }),
            serviceSettingsProvider.overrideWithValue(settings),
            socketServiceProvider.overrideWith([settings](Ref ref) {
                auto s = std::make_shared<SocketService>(settings.clock(), settings.realtime);
                s->setNetworkWatch(nullptr);
                s->setLogSink([](const QString&) {});
                ref.onDispose([s] { s->dispose(); });
                return s;
            }),
        });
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

    QTemporaryDir dir;
    std::shared_ptr<PreferenceStore> prefs;
    std::unique_ptr<ProviderContainer> c;
};

TEST_F(ChatOverFake, OpenPageSendReceiveAndReadAChat)
{
    auto auth = c->notifier(authControllerProvider);
    const LoginOutcome outcome = test::await(auth->loginWithPassword(QStringLiteral("alice"), QStringLiteral("secret-1")), 30s);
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
    ASSERT_TRUE(test::spinUntil([&] { return chat->state().messages.back()->id == QStringLiteral("m-c-u1-u2-701"); }, 15s));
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
    ASSERT_TRUE(test::spinUntil([&] { return chat->state().messages.back()->id == QStringLiteral("m-c-u1-u2-702"); }, 20s));
    EXPECT_EQ(chat->state().messages.back()->type, MessageType::image);
    EXPECT_DOUBLE_EQ(progress, 1.0);
    test::spinFor(300ms);  // the echoes' resyncs come and go
    const auto& held = chat->state().messages;
    EXPECT_EQ(std::count_if(held.begin(), held.end(), [](const MessagePtr& m) { return m->content == QStringLiteral("你好，Bob"); }), 1);
    EXPECT_EQ(held.size(), 702u);

    // Another tab: the chat is not visible. Bob writes; the push reaches the chat and the list.
    c->set(railTabProvider, 1);
    const auto sent = call("POST", "/v1/conversations/c-u1-u2/messages",
                           Json{{"client_message_id", "bob-1"}, {"content_type", "text"}, {"content", "Bob here"}},
                           QStringLiteral("at-bob"));
    ASSERT_EQ(sent.statusCode, 200);
    ASSERT_TRUE(test::spinUntil([&] { return chat->state().messages.back()->content == QStringLiteral("Bob here"); }, 15s));
    ASSERT_TRUE(test::spinUntil([&] { return unread("c-u1-u2") == 1; }, 15s));
    EXPECT_EQ(listed("c-u1-u2")->lastMessage, QStringLiteral("Bob here"));

    // Back to the messages tab: the chat is seen again and read through Bob's message.
    c->set(railTabProvider, 0);
    ASSERT_TRUE(test::spinUntil([&] { return unread("c-u1-u2") == 0; }, 15s));
    ASSERT_TRUE(test::spinUntil([&] { return readMarkers().back()["through_sequence"] == 703; }, 15s));
    EXPECT_EQ(chat->state().messages.size(), 703u);
}

} // namespace
} // namespace nalvo
