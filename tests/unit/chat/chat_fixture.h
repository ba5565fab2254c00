#pragma once

// A container whose chat and list controllers talk to the in-test backend and to a socket
// service that never connects: the tests raise its streams themselves.

#include "features/auth/auth_controller.h"
#include "features/chat/chat_controller.h"
#include "features/conversations/conversations_controller.h"
#include "providers.h"

#include "support/client_wiring.h"
#include "support/coro.h"
#include "unit/chat/fake_chat_backend.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace nalvo::chattest {

inline Json conversationMap(const std::string& id, bool isGroup, const std::string& target, std::int64_t updatedMs,
                            std::int64_t unread = 0, std::int64_t readThrough = 0)
{
    return Json{{"id", id},
                {"chatType", isGroup ? "group" : "private"},
                {"target", {{"id", target}, {"nickname", "name of " + target}}},
                {"unreadCount", unread},
                {"readThrough", readThrough},
                {"lastMessage", "last"},
                {"lastMessageTime",
                 QDateTime::fromMSecsSinceEpoch(updatedMs, Qt::UTC).toString(Qt::ISODateWithMs).toStdString()}};
}

struct ChatFixture : ::testing::Test {
    QTemporaryDir dir;
    FakeTimeSource clock;
    BackendFacade facade{clock};
    FakeChatBackend& backend = *facade.backend;
    std::shared_ptr<MessageApi> api = std::make_shared<MessageApi>(facade.client, clock);
    std::shared_ptr<FriendApi> friendApi = std::make_shared<FriendApi>(facade.client);
    std::shared_ptr<SocketService> socket;
    std::shared_ptr<PreferenceStore> prefs;
    std::unique_ptr<ProviderContainer> c;

    ChatFixture()
    {
        socket = std::make_shared<SocketService>(clock, RealtimeEndpoint{"127.0.0.1", 9, ""});
        socket->setNetworkWatch(nullptr);
        socket->setLogSink([](const QString&) {});
        prefs = std::make_shared<PreferenceStore>(dir.filePath(QStringLiteral("prefs.json")));
        prefs->load();
        c = std::make_unique<ProviderContainer>(test::wiredClient({prefs, &clock, api, friendApi, socket}));
    }
    ~ChatFixture() override
    {
        // Every answer still waiting on the fake clock lands, so no coroutine is left hanging.
        backend.releaseSends();
        runFor(5000ms);
        c.reset();
        socket->dispose();
    }

    // Fake time runs in small steps; each step also lets the loop (posted rebuilds) and the
    // preference writer's thread finish what they can.
    void runFor(std::chrono::milliseconds total, std::chrono::milliseconds step = 5ms)
    {
        for (auto t = 0ms; t < total; t += step) {
            QCoreApplication::processEvents();
            clock.advance(step);
        }
        QCoreApplication::processEvents();
    }
    bool runUntil(const std::function<bool()>& pred, int maxSteps = 2000)
    {
        return test::stepUntil(
            pred,
            [&](int i) {
                test::spinFor(std::chrono::milliseconds(i % 50 == 0 ? 1 : 0));
                QCoreApplication::processEvents();
                clock.advance(5ms);
            },
            maxSteps);
    }

    std::shared_ptr<ChatController> chat(const char* peer, bool isGroup = false)
    {
        return c->notifier(chatControllerProvider(ChatKey{isGroup, QString::fromUtf8(peer)}));
    }
    std::shared_ptr<ConversationsController> list() { return c->notifier(conversationsProvider); }
    ConversationList conversations()
    {
        const auto v = c->read(conversationsProvider);
        return v.hasValue() ? *v.valuePtr() : ConversationList{};
    }
    ConversationPtr conversation(const char* id)
    {
        for (const auto& x : conversations())
            if (x->id == QString::fromUtf8(id))
                return x;
        return nullptr;
    }
    // Opens the chat the way the shell and the chat view do: selected, then on screen.
    void show(const char* conversationId)
    {
        c->set(selectedConversationProvider, conversation(conversationId));
        QCoreApplication::processEvents();
    }
    void push(const Json& map) { Q_EMIT socket->messages(map); }
    int readMarkers(const std::string& conversationId)
    {
        return backend.count("PUT /api/messages/conversations/" + conversationId + "/read");
    }
};

} // namespace nalvo::chattest
