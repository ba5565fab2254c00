// Every screen that opens a chat goes through openChat: from the same starting point, each ends
// in the same shell state, for a chat the list holds and for one it does not hold yet.

#include "support/client_wiring.h"
#include "core/channels/fake_platform_clients.h"
#include "core/theme/theme.h"
#include "features/chat/panels/chat_panels.h"
#include "features/contacts/add_friend_dialog.h"
#include "features/contacts/contact_profile_pane.h"
#include "features/home/open_chat.h"
#include "features/home/search_view.h"
#include "features/notifications/notification_center.h"
#include "widgets/dialog_host.h"
#include "widgets/image_cache.h"

#include "ui/chatpanels/panels_access.h"
#include "ui/contacts/contacts_access.h"
#include "unit/chat/chat_fixture.h"

#include <QPushButton>
#include <QTest>

#include <functional>

namespace nalvo {

namespace {

using chattest::conversationMap;

// The person or group being opened, as each screen knows it.
struct Target {
    ChatKey key;
    QString name;
};

struct OpenChatTest : chattest::ChatFixture {
    std::shared_ptr<FakeWindowManager> wm = std::make_shared<FakeWindowManager>();
    std::shared_ptr<FakeTaskbar> taskbar = std::make_shared<FakeTaskbar>();
    QWidget window;
    std::vector<std::optional<ChatKey>> visibleChats;
    Subscription watchVisible;

    OpenChatTest()
    {
        ImageLoaderOptions images;
        images.cacheDir = dir.filePath(QStringLiteral("images"));
        c = std::make_unique<ProviderContainer>(test::wiredClient(
            {prefs, &clock, api, friendApi, socket},
            {
                notificationSessionProvider.overrideWithValue(NotificationSession{true, QStringLiteral("u1")}),
                notificationRecorderProvider.overrideWithValue(NotificationRecorder([](const QString&) {})),
                windowManagerProvider.overrideWithValue(std::shared_ptr<WindowManager>(wm)),
                taskbarProvider.overrideWithValue(std::shared_ptr<Taskbar>(taskbar)),
                imageLoaderProvider.overrideWithValue(std::make_shared<ImageLoader>(images)),
            }));
        window.resize(900, 700);
        applyTheme(&window, false);
        window.show();
    }
    ~OpenChatTest() override
    {
        watchVisible = {};
        for (auto* child : window.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            delete child;
    }

    // The user is on the contacts tab with another listed chat selected and a search typed.
    void startOnTheContactsTab()
    {
        backend.conversations = {conversationMap("c-u2", false, "u2", 1'600'000'100'000, 3),
                                 conversationMap("g-g2", true, "g2", 1'600'000'090'000, 1),
                                 conversationMap("c-u5", false, "u5", 1'600'000'080'000)};
        (void)list()->refresh();
        ASSERT_TRUE(runUntil([&] { return c->read(conversationsProvider).isData(); }));
        c->set(selectedConversationProvider, c->read(conversationsProvider).valuePtr()->back());
        c->set(railTabProvider, RailTab::contacts);
        c->set(conversationSearchProvider, QStringLiteral("bo"));
        watchVisible =
            c->listen(visibleChatProvider, [this](const std::optional<ChatKey>*, const std::optional<ChatKey>& next) {
                visibleChats.push_back(next);
            });
        visibleChats.clear(); // the listener before may have heard the set-up
    }
    int readMarks() { return backend.count("PUT /api/messages/conversations/"); }
};

using Entry = std::function<void(OpenChatTest&, const Target&)>;

struct EntryPoint {
    const char* name;
    bool groups; // the screen opens group chats too
    int listedMarks; // read marks sent now for a listed chat (the others leave it to the chat)
    int unlistedMarks; // and for one the list does not hold
    bool endsSearch;
    Entry open;
};

const EntryPoint kEntryPoints[] = {
    {"profile card dialog", false, 0, 0, false,
     [](OpenChatTest& t, const Target& target) {
         openProfileCard(*t.c, &t.window, target.key.targetId, target.name, std::nullopt);
         auto* card = qobject_cast<chat_panels_detail::ProfileDialog*>(topDialog(&t.window));
         ASSERT_TRUE(card);
         QTest::mouseClick(chat_panels_detail::ProfileDialogTestAccess::sendButton(*card), Qt::LeftButton);
         EXPECT_TRUE(card->isFinished()) << "the card closes";
     }},
    {"contacts pane card", false, 0, 0, false,
     [](OpenChatTest& t, const Target& target) {
         auto f = std::make_shared<const Friend>(Friend{.id = target.key.targetId, .nickname = target.name});
         auto* card = new contacts_detail::ProfileCard(*t.c, f, &t.window);
         QTest::mouseClick(contacts_detail::ProfileCardTestAccess::sendButton(*card), Qt::LeftButton);
     }},
    {"add-friend dialog", false, 0, 0, false,
     [](OpenChatTest& t, const Target& target) {
         auto* dialog = new AddFriendDialog(*t.c, &t.window);
         AddFriendDialogTestAccess::openChat(*dialog, Friend{.id = target.key.targetId, .nickname = target.name});
     }},
    {"conversation search", true, 1, 0, true,
     [](OpenChatTest& t, const Target& target) {
         // The friend or group form of a result.
         home_detail::_openConversation(
             *t.c,
             std::make_shared<const Conversation>(
                 Conversation{.id = (target.key.isGroup ? QStringLiteral("group_") : QStringLiteral("private_"))
                                  + target.key.targetId,
                              .targetId = target.key.targetId,
                              .title = target.name,
                              .isGroup = target.key.isGroup}));
     }},
    {"notification", true, 1, 1, false,
     [](OpenChatTest& t, const Target& target) {
         auto n = std::make_shared<AppNotification>();
         n->id = QStringLiteral("n1");
         n->targetId = target.key.targetId;
         n->isGroup = target.key.isGroup;
         n->title = target.name;
         test::await(t.c->notifier(notificationCenterProvider)->open(n));
     }},
};

TEST_F(OpenChatTest, AListedChatOpensAsTheListsEntryFromEveryScreen)
{
    for (const EntryPoint& entry : kEntryPoints) {
        for (const Target& target : {Target{{false, QStringLiteral("u2")}, QStringLiteral("Bob")},
                                     Target{{true, QStringLiteral("g2")}, QStringLiteral("Team")}}) {
            if (target.key.isGroup && !entry.groups)
                continue;
            SCOPED_TRACE(std::string(entry.name) + " / " + target.key.targetId.toStdString());
            startOnTheContactsTab();
            const QString listedId = target.key.isGroup ? QStringLiteral("g-g2") : QStringLiteral("c-u2");
            const std::string itsMark = "PUT /api/messages/conversations/" + listedId.toStdString() + "/read";
            const int marks = readMarks();
            const int itsMarks = backend.count(itsMark);
            entry.open(*this, target);
            runFor(20ms);

            const ConversationPtr selected = c->read(selectedConversationProvider);
            ASSERT_TRUE(selected);
            EXPECT_EQ(selected->id, listedId) << "the list's entry";
            if (entry.listedMarks) {
                for (const auto& listed : *c->read(conversationsProvider).valuePtr()) {
                    if (chatKeyOf(*listed) == target.key) {
                        EXPECT_EQ(listed->unreadCount, 0) << "read at once";
                    }
                }
            }
            EXPECT_EQ(c->read(railTabProvider), RailTab::messages);
            EXPECT_EQ(visibleChats, (std::vector<std::optional<ChatKey>>{target.key}))
                << "the chat selected before never shows on the way";
            EXPECT_EQ(readMarks(), marks + entry.listedMarks);
            EXPECT_EQ(backend.count(itsMark), itsMarks + entry.listedMarks) << "its read mark";
            EXPECT_EQ(c->read(conversationSearchProvider).isEmpty(), entry.endsSearch)
                << "a search result shows the chat, not the search; other screens leave the search typed";
        }
    }
}

TEST_F(OpenChatTest, AChatTheListDoesNotHoldOpensAsALocalEntryFromEveryScreen)
{
    for (const EntryPoint& entry : kEntryPoints) {
        for (const Target& target : {Target{{false, QStringLiteral("u9")}, QStringLiteral("Ann")},
                                     Target{{true, QStringLiteral("g9")}, QStringLiteral("Club")}}) {
            if (target.key.isGroup && !entry.groups)
                continue;
            SCOPED_TRACE(std::string(entry.name) + " / " + target.key.targetId.toStdString());
            startOnTheContactsTab();
            const int marks = readMarks();
            entry.open(*this, target);
            runFor(20ms);

            const ConversationPtr selected = c->read(selectedConversationProvider);
            ASSERT_TRUE(selected);
            EXPECT_EQ(selected->id,
                      (target.key.isGroup ? QStringLiteral("group_") : QStringLiteral("private_"))
                          + target.key.targetId);
            EXPECT_EQ(chatKeyOf(*selected), target.key);
            EXPECT_EQ(selected->title, target.name);
            EXPECT_EQ(selected->unreadCount, 0);
            EXPECT_FALSE(selected->lastMessage);
            EXPECT_EQ(c->read(railTabProvider), RailTab::messages);
            EXPECT_EQ(visibleChats, (std::vector<std::optional<ChatKey>>{target.key}));
            EXPECT_EQ(readMarks(), marks + entry.unlistedMarks) << "a notification marks its conversation";
            EXPECT_EQ(c->read(conversationSearchProvider).isEmpty(), entry.endsSearch);
        }
    }
}

TEST_F(OpenChatTest, AJumpIsLeftForTheChatViewAndOpeningNeverLoadsTheList)
{
    auto message = std::make_shared<const Message>(Message{.id = QStringLiteral("m7")});
    openChat(*c, ChatKey{false, QStringLiteral("u3")}, ChatEntryHint{.title = QStringLiteral("Cat")},
             OpenChatOptions{.jump = ChatJump{.messageId = QStringLiteral("m7"), .message = message}});
    EXPECT_FALSE(c->exists(conversationsProvider));
    const auto jump = c->read(pendingJumpProvider);
    ASSERT_TRUE(jump);
    EXPECT_FALSE(jump->isGroup);
    EXPECT_EQ(jump->targetId, QStringLiteral("u3"));
    EXPECT_EQ(jump->messageId, QStringLiteral("m7"));
    EXPECT_EQ(jump->message, message);
    EXPECT_EQ(c->read(selectedConversationProvider)->id, QStringLiteral("private_u3"));
}

} // namespace
} // namespace nalvo
