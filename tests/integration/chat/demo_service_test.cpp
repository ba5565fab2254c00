// The demo service (server.py --demo) as a new user meets it: what it says about people must be
// what the service of the client says, presence included.

#include "core/network/http_overrides.h"
#include "core/socket/nalvo_realtime.h"
#include "core/utils/json.h"
#include "libs/async/time_source.h"
#include "libs/http/http_client.h"
#include "support/coro.h"
#include "support/fake_process.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

namespace nalvo {
namespace {

using namespace std::chrono_literals;

class DemoService : public ::testing::Test {
protected:
    static inline std::unique_ptr<QTemporaryDir> work;
    static inline std::unique_ptr<test::FakeProcess> demo;

    static void SetUpTestSuite()
    {
        NalvoHttpOverrides::install();
        work = std::make_unique<QTemporaryDir>();
        demo = std::make_unique<test::FakeProcess>("server.py",
                                                   QStringList{"--demo", "--workdir", work->filePath("demo")});
        test::trustTestCa(demo->text("ca"));
    }
    static void TearDownTestSuite()
    {
        demo.reset();
        work.reset();
    }

    static http::Response call(QByteArray method, QString path, Json body = nullptr, QString bearer = {})
    {
        http::BaseOptions o;
        o.baseUrl = QUrl(QStringLiteral("https://127.0.0.1:%1").arg(demo->port("https_port")));
        o.validateStatus = [](int) { return true; };
        http::Client client(o);
        http::Request r = client.newRequest(std::move(method), std::move(path));
        if (!body.is_null())
            r.body = std::move(body);
        if (!bearer.isEmpty())
            r.headers.set("Authorization", QStringLiteral("Bearer ") + bearer);
        return test::await(client.fetch(std::move(r)));
    }
    static QString signIn(const char* login, const char* password)
    {
        const auto r = call("POST", "/v1/auth/login/password",
                            Json{{"identifier", login},
                                 {"password", password},
                                 {"device_id", std::string("d-") + login},
                                 {"device_name", "test"},
                                 {"platform", "windows"}});
        EXPECT_EQ(r.statusCode, 200) << r.data.dump();
        return QString::fromStdString(r.data.value("access_token", std::string()));
    }
    static std::map<std::string, Json> friendsOf(const QString& token)
    {
        std::map<std::string, Json> out;
        const Json items = call("GET", "/v1/friends?limit=50", nullptr, token).data["items"];
        for (const Json& row : items)
            out[row["user"]["id"].get<std::string>()] = row;
        return out;
    }
};

// A friend is called the same in the chat list (the peer's own name: conversations carry no
// remark) and in contacts (the remark first): so the demo's friends have none.
TEST_F(DemoService, EachFriendHasOneNameInChatsAndContacts)
{
    for (const auto& [login, password] : {std::pair{"alice", "demo-alice"}, std::pair{"bob", "demo-bob"}}) {
        const QString token = signIn(login, password);
        const auto friends = friendsOf(token);
        ASSERT_FALSE(friends.empty()) << login;
        const Json conversations = call("GET", "/v1/conversations?limit=50", nullptr, token).data["items"];
        for (const Json& item : conversations) {
            if (item["kind"] != "private")
                continue;
            const std::string peer = item["peer"]["id"].get<std::string>();
            ASSERT_TRUE(friends.count(peer)) << login << " " << peer;
            const Json& row = friends.at(peer);
            const std::string remark = row.value("remark", std::string());
            const std::string contactName = remark.empty() ? row["user"]["display_name"].get<std::string>() : remark;
            EXPECT_EQ(contactName, item["peer"]["display_name"].get<std::string>()) << login << " " << peer;
        }
    }
}

// Presence follows the accounts' links: Alice is online to Bob while her link is up (unless she
// hides it), and not once it is gone; Bob, without a link, is not online to Alice.
TEST_F(DemoService, PresenceFollowsTheAccountsLinks)
{
    const QString alice = signIn("alice", "demo-alice");
    const QString bob = signIn("bob", "demo-bob");
    EXPECT_FALSE(friendsOf(bob)["u1"].value("is_online", true));

    FakeTimeSource clock;
    int authenticated = 0;
    int closed = 0;
    RealtimeCallbacks cb;
    cb.onLiveMessage = [](const NalvoLiveMessage&) {};
    cb.onAuthenticated = [&] { ++authenticated; };
    cb.onClosed = [&](bool) { ++closed; };
    cb.onFrame = [] {};
    cb.onFriendEvent = [] {};
    cb.onResync = [](int) {};
    auto link = std::make_unique<NalvoRealtime>(
        std::move(cb), clock, RealtimeEndpoint{QStringLiteral("127.0.0.1"), quint16(demo->port("realtime_port")), {}});
    link->start(alice);
    ASSERT_TRUE(test::spinUntil([&] { return authenticated > 0 || closed > 0; }, 15s));
    ASSERT_EQ(authenticated, 1);
    EXPECT_TRUE(friendsOf(bob)["u1"].value("is_online", false));
    EXPECT_FALSE(friendsOf(alice)["u2"].value("is_online", true));

    // "向好友展示在线状态" off: while her link is up, Bob sees Alice neither online nor recently
    // seen, in his contacts and in his chat list; on again, she is online to him again.
    const auto showOnline = [&](bool on) {
        const auto r = call("PATCH", "/v1/auth/me/settings", Json{{"show_online", on}}, alice);
        ASSERT_EQ(r.statusCode, 200) << r.data.dump();
    };
    ASSERT_EQ(call("POST", "/v1/me/presence", Json{{"platform", "linux"}}, alice).statusCode, 200);
    ASSERT_TRUE(friendsOf(bob)["u1"].contains("last_seen_at"));
    showOnline(false);
    const Json hidden = friendsOf(bob)["u1"];
    EXPECT_FALSE(hidden.value("is_online", true)) << hidden.dump();
    EXPECT_FALSE(hidden.contains("last_seen_at")) << hidden.dump();
    const auto listed = call("GET", "/v1/conversations?limit=50", nullptr, bob);
    for (const Json& item : listed.data["items"]) {
        if (item["kind"] == "private" && item["peer"]["id"] == "u1") {
            EXPECT_FALSE(item.value("is_online", true)) << item.dump();
            EXPECT_FALSE(item.contains("last_seen_at")) << item.dump();
        }
    }
    showOnline(true);
    EXPECT_TRUE(friendsOf(bob)["u1"].value("is_online", false));

    link->close();
    EXPECT_TRUE(test::spinUntil([&] { return !friendsOf(bob)["u1"].value("is_online", true); }, 15s));
}

} // namespace
} // namespace nalvo
