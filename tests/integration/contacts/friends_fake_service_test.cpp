// Friends end to end with both demo accounts against the fake chat service: each account is a
// client of its own (container, preference file, sign-in); requests, answers and remarks go
// through the whole HTTP stack and the bridge.

#include "features/auth/auth_controller.h"
#include "features/contacts/friend_requests_controller.h"
#include "features/contacts/friends_controller.h"
#include "features/contacts/pending_remarks.h"
#include "providers.h"

#include "support/coro.h"
#include "support/service_fixture.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace nalvo {
namespace {

using namespace std::chrono_literals;

class FriendsOverFake : public test::FakeServiceTest<test::WithRealtime::no> {
protected:
    // One signed-in client.
    struct Client {
        QTemporaryDir dir;
        std::shared_ptr<PreferenceStore> prefs;
        std::unique_ptr<ProviderContainer> c;

        explicit Client(const char* account, const char* password)
        {
            prefs = std::make_shared<PreferenceStore>(dir.filePath(QStringLiteral("prefs.json")));
            prefs->load();
            // Nobody listens on the realtime port: the streams are raised by hand below.
            const RealtimeEndpoint nowhere{QStringLiteral("127.0.0.1"), quint16(rest->port("closed_port")), QString()};
            const ServiceSettings settings{origin(), nowhere, nullptr};
            c = std::make_unique<ProviderContainer>(
                clientOverrides(prefs, dir.filePath(QStringLiteral("NalvoChat")), settings));
            const auto auth = c->notifier(authControllerProvider);
            const LoginOutcome outcome =
                test::await(auth->loginWithPassword(QString::fromUtf8(account), QString::fromUtf8(password)), 30s);
            EXPECT_TRUE(std::holds_alternative<LoginOk>(outcome)) << account;
        }
        ~Client()
        {
            c.reset();
            prefs.reset();
        }

        // "id:remark" of each listed friend once the list is loaded.
        std::vector<std::string> friends()
        {
            if (!test::spinUntil([&] { return c->read(friendsProvider).isData(); }, 15s))
                return {"<not loaded>"};
            std::vector<std::string> out;
            for (const auto& f : c->read(friendsProvider).requireValue())
                out.push_back(f->id.toStdString() + ":" + f->remark.value_or(QString()).toStdString());
            return out;
        }
        FriendRequestList requests()
        {
            if (!test::spinUntil([&] { return c->read(friendRequestsProvider).isData(); }, 15s))
                return {};
            return c->read(friendRequestsProvider).requireValue();
        }
    };

    void SetUp() override { control("POST", "/_control/reset"); }
};

TEST_F(FriendsOverFake, ARequestAcceptedByTheOtherAccountListsBothAndTheRemarkTypedWithItIsApplied)
{
    Client alice("alice", "secret-1");
    // The demo accounts start as friends; Alice removes Bob first.
    ASSERT_EQ(alice.friends(), (std::vector<std::string>{"u2:老王"}));
    test::await(alice.c->read(friendApiProvider)->deleteFriend(QStringLiteral("u2")));
    test::await(alice.c->notifier(friendsProvider)->silentRefresh());
    EXPECT_EQ(alice.friends(), std::vector<std::string>{});

    // As the request dialog does: send, keep the remark, refresh.
    test::await(alice.c->read(friendApiProvider)->sendRequest(QStringLiteral("u2"), QStringLiteral("我是 Alice")));
    alice.c->read(pendingRemarkStoreProvider)->put(QStringLiteral("u2"), QStringLiteral(" 鲍勃 "));
    test::await(alice.c->notifier(friendsProvider)->silentRefresh());
    EXPECT_EQ(alice.friends(), std::vector<std::string>{});
    EXPECT_EQ(alice.c->read(pendingRemarkStoreProvider)->all().size(), 1u) << "kept until Bob accepts";

    Client bob("bob", "secret-2");
    EXPECT_EQ(bob.friends(), std::vector<std::string>{});
    const auto received = bob.requests();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0]->user.id, QStringLiteral("u1"));
    EXPECT_EQ(received[0]->message, QStringLiteral("我是 Alice"));
    EXPECT_EQ(bob.c->read(friendPendingCountProvider), 1);

    test::await(bob.c->notifier(friendRequestsProvider)->handle(received[0]->id, true), 30s);
    EXPECT_EQ(bob.friends(), (std::vector<std::string>{"u1:"}));
    EXPECT_EQ(bob.c->read(friendPendingCountProvider), 0);
    // The answered request stays on the new-friends page, marked as added.
    const auto answered = bob.requests();
    ASSERT_EQ(answered.size(), 1u);
    EXPECT_EQ(answered[0]->status, QStringLiteral("accepted"));

    // The friend event the realtime link would bring Alice.
    const int before = int(alice.c->read(friendsProvider).requireValue().size());
    emit alice.c->read(socketServiceProvider)->friendEvents();
    ASSERT_TRUE(
        test::spinUntil([&] { return int(alice.c->read(friendsProvider).requireValue().size()) != before; }, 15s));
    EXPECT_EQ(alice.friends(), (std::vector<std::string>{"u2:鲍勃"}));
    EXPECT_TRUE(alice.c->read(pendingRemarkStoreProvider)->all().empty());

    // The remark is the service's now: a fresh fetch shows it and pushes nothing more.
    test::await(alice.c->notifier(friendsProvider)->refresh(), 30s);
    EXPECT_EQ(alice.friends(), (std::vector<std::string>{"u2:鲍勃"}));
}

} // namespace
} // namespace nalvo
