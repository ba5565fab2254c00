// A group end to end against the fake service, with two clients in one process: Alice creates
// a group with Bob through the create-group dialog and writes in it; Bob, signed in to a
// container of his own, finds the group under "我加入的群" and reads the message in its chat.

#include "features/auth/auth_controller.h"
#include "features/chat/chat_controller.h"
#include "features/contacts/friends_controller.h"
#include "features/groups/create_group_dialog.h"
#include "features/groups/friend_picker.h"
#include "features/groups/groups_list_pane.h"
#include "providers.h"

#include "support/coro.h"
#include "support/service_fixture.h"
#include "widgets/dialog_host.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace nalvo {
namespace {

using namespace std::chrono_literals;

class GroupsOverFake : public test::FakeServiceTest<test::WithRealtime::yes> {
protected:
    // One signed-in client: its own preferences, key folder and container.
    struct Client {
        QTemporaryDir dir;
        std::shared_ptr<PreferenceStore> prefs;
        std::unique_ptr<ProviderContainer> c;

        Client()
        {
            prefs = std::make_shared<PreferenceStore>(dir.filePath(QStringLiteral("prefs.json")));
            prefs->load();
            c = std::make_unique<ProviderContainer>(
                clientOverrides(prefs, dir.filePath(QStringLiteral("NalvoChat")), serviceSettings()));
        }
        ~Client()
        {
            if (c)
                test::await(c->notifier(authControllerProvider)->logout(), 30s);
        }
        bool signIn(const char* account, const char* password)
        {
            auto auth = c->notifier(authControllerProvider);
            const LoginOutcome outcome =
                test::await(auth->loginWithPassword(QString::fromUtf8(account), QString::fromUtf8(password)), 30s);
            return std::holds_alternative<LoginOk>(outcome)
                && test::spinUntil([&] { return c->read(socketServiceProvider)->isConnected(); }, 15s);
        }
    };

    void SetUp() override
    {
        call("POST", QStringLiteral("/_control/reset"));
        NalvoRealtime::resetSyncCursors();
        call("POST", QStringLiteral("/_control/state"), Json{{"realtime_control", realtime->controlPort()}});
    }
};

TEST_F(GroupsOverFake, AGroupCreatedWithTheSecondAccountCarriesAMessageToIt)
{
    Client alice;
    Client bob;
    ASSERT_TRUE(alice.signIn("alice", "secret-1"));
    ASSERT_TRUE(bob.signIn("bob", "secret-2"));

    // Alice: the dialog over her window, Bob picked from her friends, a name typed.
    QWidget window;
    window.resize(1000, 700);
    window.show();
    alice.c->read(friendsProvider);
    auto* dialog = new CreateGroupDialog(*alice.c);
    (void)showDialog<bool>(&window, dialog);
    ASSERT_TRUE(test::spinUntil([&] { return dialog->picker()->pickModel()->rowCount() > 0; }, 15s));
    dialog->picker()->clickId(QStringLiteral("u2"));
    dialog->nameField()->setText(QStringLiteral("周末爬山"));
    dialog->confirmButton()->click();
    ASSERT_TRUE(test::spinUntil(
        [&] {
            const auto chat = alice.c->read(selectedConversationProvider);
            return chat && chat->id.startsWith(QStringLiteral("group_"));
        },
        15s));
    const QString gid = alice.c->read(selectedConversationProvider)->targetId;
    ASSERT_FALSE(gid.isEmpty());

    auto aliceChat = alice.c->notifier(chatControllerProvider(ChatKey{true, gid}));
    ASSERT_TRUE(test::spinUntil([&] { return !aliceChat->state().loading; }, 15s));
    aliceChat->send(QStringLiteral("大家好，周六见"));
    ASSERT_TRUE(test::spinUntil(
        [&] {
            const auto& ms = aliceChat->state().messages;
            return !ms.empty() && !ms.back()->id.startsWith(QStringLiteral("temp_"));
        },
        15s));

    // Bob: the groups tab lists it among the groups he joined, and its chat holds the message.
    bob.c->set(groupsTabProvider, GroupRole::member);
    (void)bob.c->notifier(groupsProvider)->refresh();
    GroupsListPane pane(*bob.c);
    ASSERT_TRUE(test::spinUntil(
        [&] {
            const auto& groups = pane.groupModel()->groups();
            return std::any_of(groups.begin(), groups.end(), [&](const GroupPtr& g) { return g->id == gid; });
        },
        15s));
    auto bobChat = bob.c->notifier(chatControllerProvider(ChatKey{true, gid}));
    ASSERT_TRUE(test::spinUntil(
        [&] {
            const auto& ms = bobChat->state().messages;
            return std::any_of(ms.begin(), ms.end(),
                               [](const MessagePtr& m) { return m->content == QStringLiteral("大家好，周六见"); });
        },
        15s));
}

} // namespace
} // namespace nalvo
