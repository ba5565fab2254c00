// Every legacy request the bridge rewrites, sent through the real chain (facade, auth
// interceptor, bridge) to the fake service, and the service call that arrived as its log
// shows it: method, path, raw query, body (key order included) and the two marker headers.

#include "integration/network/bridge_fake_service.h"
#include "support/values.h"
#include "support/bridge_test_access.h"

#include "core/network/api_endpoints.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <functional>

using namespace nalvo;
using namespace std::chrono_literals;

namespace {

using test::BridgeService;

using test::j;
using test::s;

// Checks the bridge's translation from both ends: what a legacy request turns into on the wire,
// and what the caller gets back. The table test resets service, tokens and session for each Row,
// lets its setup seed the bridge's caches, passes it through send() and compares the first logged
// call with the expected fields. The other tests seed nothing: there the caches fill from earlier
// answers of the same session, so the order of calls matters and a request that comes too early
// must fail with its own text. A request refused locally shows as a missing log entry.
struct Row {
    const char* name;
    std::function<void(NalvoBridge&)> setup; // caches an earlier answer would have filled
    // Some rows use an unusual method, such as GET for logout or PUT for the login code request.
    // They pin down that the bridge goes by the path there and picks the service's method itself.
    QByteArray method;
    QString path;
    Json body; // null: none
    // The service call expected.
    const char* v1Method;
    const char* v1Path;
    // Compared as raw text, so parameter order and percent-encoding count. A plus in the search
    // text must arrive as %2B, while mac+os in the version row is read as "mac os" and leaves as
    // mac%20os.
    const char* v1Query;
    // An empty object is not the same as null here: Json::object() expects {} to be sent, as for
    // logout, and null expects no body at all.
    Json v1Body; // null: none
    // Legacy requests that share a service call are told apart here: the friend list and the
    // lookup of one friend both read /v1/friends with limit=100, but arrive as friends and
    // friendOne.
    const char* kind;
    // A friend lookup fetches the whole list call, so the wanted id stands in neither path nor
    // query; this header is where it travels. The id a/b c must arrive in it decoded.
    const char* target; // nullptr: no target header
};

// Device fields as the fake token store's device id gives them.
Json withDevice(Json body)
{
    // The device fields go behind the keys the row gave, because the comparison with the logged
    // body covers key order.
    body["device_id"] = "nalvo-00112233445566778899aabbccddeeff";
    body["device_name"] = "Windows";
    body["platform"] = "windows";
    return body;
}

// Picks the client call for the row's method and returns its task. This is a plain function, not a
// coroutine, and the row and the client both stay in the test's scope until the task has been
// awaited. GET and DELETE take no body, so one given in such a row would be dropped without
// notice.
QCoro::Task<Json> send(DioClient& c, const Row& row)
{
    if (row.method == "GET")
        return c.get(row.path);
    // A null body becomes an empty http::Body rather than a JSON null, so the row that blocks a
    // friend sends its PUT without content.
    if (row.method == "PUT")
        return c.put(row.path, row.body.is_null() ? http::Body{} : http::Body{row.body});
    if (row.method == "DELETE")
        return c.del(row.path);
    // Whatever is not GET, PUT or DELETE goes out as POST. A row with another method, such as
    // PATCH, needs its own branch here first.
    return c.post(row.path, row.body.is_null() ? http::Body{} : http::Body{row.body});
}

// Adds nothing but a suite name. GoogleTest runs the static set-up and tear-down once per suite,
// so these tests get a service process that the suites further down do not share.
class BridgeRows : public BridgeService {};

// Runs the table over a single facade. The rows are kept apart by the resets at the top of the
// loop alone, so new session or service state has to be covered there.
TEST_F(BridgeRows, EachLegacyRequestArrivesAsItsServiceCall)
{
    auto none = [](NalvoBridge&) {};
    // Known chats for the history, send and recall rows. The key is chat type, colon and peer or
    // group id: private:u2 leads to c-u1-u2, while a group's conversation id is the group id
    // itself. The sequence entry turns lastId=m-c-u1-u2-57 into before_sequence=57. The last map
    // serves the recall, whose legacy path names just the message.
    auto chats = [](NalvoBridge& b) {
        NalvoBridgeTestAccess::caches(b).conversationIdByKey["private:u2"] = "c-u1-u2";
        NalvoBridgeTestAccess::caches(b).conversationIdByKey["group:g1"] = "g1";
        NalvoBridgeTestAccess::caches(b).messageSequences["c-u1-u2"]["m-c-u1-u2-57"] = 57;
        NalvoBridgeTestAccess::caches(b).conversationIdByMessageId["m-c-u1-u2-1"] = "c-u1-u2";
    };
    // Conversions the rows fix: " 13800000001 " and 8613800000001 both become +8613800000001,
    // while alice01 stays as it is. A history limit of 500 is cut to 100, 0 is raised to 1 and a
    // missing one gives 40. The member list [" u2 ","",7] is trimmed, loses its blank entry and
    // arrives as the string u2,7. The privacy change drops showOnlineStatus because its value is
    // the string "false", not a boolean. An image without text is sent with a single space as
    // content.
    const Row rows[] = {
        {"password login with a mainland number", none, "POST", "/api/users/login",
         j(R"({"username":" 13800000001 ","password":"secret-1"})"), "POST", "/v1/auth/login/password", "",
         withDevice(j(R"({"identifier":"+8613800000001","password":"secret-1"})")), "login", nullptr},
        {"password login with an account id", none, "POST", "/api/users/login",
         j(R"({"username":"alice01","password":"x"})"), "POST", "/v1/auth/login/password", "",
         withDevice(j(R"({"identifier":"alice01","password":"x"})")), "login", nullptr},
        {"code login",
         [](NalvoBridge& b) { NalvoBridgeTestAccess::caches(b).loginSmsChallengeByPhone["+8613800000001"] = "sms-9"; },
         "POST", "/api/users/login/by-code", j(R"({"phone":"138 0000 0001","code":"246810"})"), "POST",
         "/v1/auth/login/sms", "", withDevice(j(R"({"challenge_id":"sms-9","code":"246810"})")), "login", nullptr},
        {"login code request, any method", none, "PUT", "/api/users/login/send-code",
         j(R"({"phone":"8613800000001","captchaTicket":"tk"})"), "POST", "/v1/auth/sms/request", "",
         j(R"({"phone":"+8613800000001","captcha_ticket":"tk"})"), "loginSms", nullptr},
        {"refresh by either key", none, "POST", "/api/auth/refresh", j(R"({"refresh_token":"rt-valid"})"), "POST",
         "/v1/auth/refresh", "", j(R"({"refresh_token":"rt-valid"})"), "tokens", nullptr},
        {"logout, any method", none, "GET", "/api/users/logout", nullptr, "POST", "/v1/auth/logout", "", Json::object(),
         "empty", nullptr},
        {"profile read", none, "GET", "/api/users/profile", nullptr, "GET", "/v1/auth/me", "", nullptr, "profile",
         nullptr},
        {"profile change", none, "PUT", "/api/users/profile",
         j(R"({"gender":"male","avatar":"x","signature":"","nickname":"Al"})"), "PATCH", "/v1/auth/me", "",
         j(R"({"display_name":"Al","signature":"","gender":"male"})"), "profile", nullptr},
        {"search with user text", none, "GET", ApiEndpoints::userSearch(QString::fromUtf8("bo b+c&中")), nullptr, "GET",
         "/v1/users/search", "q=bo%20b%2Bc%26%E4%B8%AD&limit=20", nullptr, "search", nullptr},
        {"search without keyword", none, "GET", "/api/users/search", nullptr, "GET", "/v1/users/search", "q=&limit=20",
         nullptr, "search", nullptr},
        {"scan status", none, "GET", ApiEndpoints::loginChallengeScanStatus("poll-1"), nullptr, "POST",
         "/v1/auth/login/challenge/poll", "", j(R"({"poll_token":"poll-1"})"), "scan", nullptr},
        {"device SMS request", none, "POST", "/api/users/login/challenge/sms/send",
         j(R"({"challengeToken":"poll-1","captchaTicket":"tk"})"), "POST", "/v1/auth/login/challenge/sms/request", "",
         j(R"({"poll_token":"poll-1","captcha_ticket":"tk"})"), "challengeSms", nullptr},
        {"device SMS verify",
         [](NalvoBridge& b) { NalvoBridgeTestAccess::caches(b).smsChallengeByPoll["poll-1"] = "csms-1"; }, "POST",
         "/api/users/login/challenge/sms/verify", j(R"({"challengeToken":"poll-1","code":"246810"})"), "POST",
         "/v1/auth/login/challenge/sms/verify", "",
         j(R"({"poll_token":"poll-1","sms_challenge_id":"csms-1","code":"246810"})"), "login", nullptr},
        {"friends", none, "GET", "/api/friends", nullptr, "GET", "/v1/friends", "limit=100", nullptr, "friends",
         nullptr},
        {"received requests before friend lookup", none, "GET", "/api/friends/requests", nullptr, "GET",
         "/v1/friend-requests/received", "limit=100", nullptr, "requests", nullptr},
        {"received requests, any method", none, "POST", "/api/friends/requests", Json::object(), "GET",
         "/v1/friend-requests/received", "limit=100", nullptr, "requests", nullptr},
        {"friend request", none, "POST", "/api/friends/request", j(R"({"friendId":3,"message":"hi"})"), "POST",
         "/v1/friend-requests", "", j(R"({"target_user_id":"3","message":"hi"})"), "empty", nullptr},
        {"GET on the request path is a friend lookup", none, "GET", "/api/friends/request", nullptr, "GET",
         "/v1/friends", "limit=100", nullptr, "friendOne", "request"},
        {"accept", none, "POST", "/api/friends/handle", j(R"({"requestId":"fr1","action":"accept"})"), "POST",
         "/v1/friend-requests/fr1/accept", "", Json::object(), "empty", nullptr},
        {"reject", none, "POST", "/api/friends/handle", j(R"({"requestId":"fr1","action":"reject"})"), "POST",
         "/v1/friend-requests/fr1/reject", "", Json::object(), "empty", nullptr},
        {"blocklist", none, "GET", "/api/friends/blocklist", nullptr, "GET", "/v1/friends/blocked", "limit=100",
         nullptr, "blocklist", nullptr},
        {"block", none, "PUT", ApiEndpoints::friendBlock("u2"), nullptr, "PUT", "/v1/friends/u2/settings", "",
         j(R"({"blocked":true})"), "blocked", "u2"},
        {"unblock", none, "DELETE", ApiEndpoints::friendBlock("u2"), nullptr, "DELETE", "/v1/friends/blocked/u2", "",
         nullptr, "unblocked", "u2"},
        {"privacy read", none, "GET", "/api/users/privacy-settings", nullptr, "GET", "/v1/auth/me/settings", "",
         nullptr, "privacy", nullptr},
        {"privacy change keeps booleans only", none, "PUT", "/api/users/privacy-settings",
         j(R"({"showOnlineStatus":"false","searchByPhone":false,"searchByAccount":true})"), "PATCH",
         "/v1/auth/me/settings", "", j(R"({"search_by_phone":false,"add_by_nalvo_id":true})"), "privacy", nullptr},
        {"remark", none, "PUT", ApiEndpoints::friendRemark("u2"), j(R"({"remark":"老王"})"), "PUT",
         "/v1/friends/u2/settings", "", j(R"({"remark":"老王"})"), "empty", nullptr},
        {"friend lookup", none, "GET", ApiEndpoints::friendDelete("u2"), nullptr, "GET", "/v1/friends", "limit=100",
         nullptr, "friendOne", "u2"},
        {"friend lookup of an id with a slash", none, "GET", ApiEndpoints::friendDelete("a/b c"), nullptr, "GET",
         "/v1/friends", "limit=100", nullptr, "friendOne", "a/b c"},
        {"friend deletion", none, "DELETE", ApiEndpoints::friendDelete("u2"), nullptr, "DELETE", "/v1/friends/u2", "",
         nullptr, "empty", nullptr},
        {"user lookup not cached", none, "GET", ApiEndpoints::userById("u3"), nullptr, "GET", "/v1/friends",
         "limit=100", nullptr, "friendOne", "u3"},
        {"conversations", none, "GET", "/api/messages/conversations", nullptr, "GET", "/v1/conversations", "limit=100",
         nullptr, "conversations", nullptr},
        {"private history, limit capped", chats, "GET", "/api/messages?targetId=u2&chatType=private&limit=500", nullptr,
         "GET", "/v1/conversations/c-u1-u2/messages", "limit=100", nullptr, "messages", "u2"},
        {"earlier history", chats, "GET", "/api/messages?targetId=u2&limit=0&lastId=m-c-u1-u2-57", nullptr, "GET",
         "/v1/conversations/c-u1-u2/messages", "limit=1&before_sequence=57", nullptr, "messages", "u2"},
        {"group history", chats, "GET", "/api/messages?targetId=g1&chatType=group", nullptr, "GET",
         "/v1/conversations/g1/messages", "limit=40", nullptr, "messages", "g1"},
        {"send text with reply", chats, "POST", "/api/messages",
         j(R"({"chatType":"private","receiverId":"u2","content":"hi","messageType":"text","clientMessageId":"c1","reply_to_message_id":"m-c-u1-u2-1"})"),
         "POST", "/v1/conversations/c-u1-u2/messages", "",
         j(R"({"client_message_id":"c1","content_type":"text","content":"hi","reply_to_message_id":"m-c-u1-u2-1"})"),
         "message", "u2"},
        {"send image to a group", chats, "POST", "/api/messages",
         j(R"({"chatType":"group","groupId":"g1","content":"","messageType":"image","clientMessageId":"c2","mediaUrl":"nalvo-attachment:image:att-1"})"),
         "POST", "/v1/conversations/g1/messages", "",
         j(R"({"client_message_id":"c2","content_type":"image","content":" ","attachment_ids":["att-1"]})"), "message",
         "g1"},
        {"recall", chats, "DELETE", "/api/messages/m-c-u1-u2-1/revoke", nullptr, "DELETE",
         "/v1/conversations/c-u1-u2/messages/m-c-u1-u2-1", "", nullptr, "empty", nullptr},
        {"groups", none, "GET", "/api/groups", nullptr, "GET", "/v1/groups", "limit=100", nullptr, "groups", nullptr},
        {"group creation", none, "POST", "/api/groups", j(R"({"name":"New","memberIds":[" u2 ","",7]})"), "POST",
         "/v1/groups", "", j(R"({"name":"New","member_ids":"u2,7"})"), "groupDetail", nullptr},
        {"group creation with avatar", none, "POST", "/api/groups",
         j(R"({"avatar":"https://cdn.test/g.png","memberIds":"u2","name":"New"})"), "POST", "/v1/groups", "",
         j(R"({"name":"New","member_ids":"u2","avatar_url":"https://cdn.test/g.png"})"), "groupDetail", nullptr},
        {"member removal", none, "DELETE", ApiEndpoints::groupMember("g1", "u2"), nullptr, "DELETE",
         "/v1/groups/g1/members/u2", "", nullptr, "empty", nullptr},
        {"member invitation", none, "POST", ApiEndpoints::groupMembers("g1"), j(R"({"memberIds":["u3","u4"]})"), "POST",
         "/v1/groups/g1/members", "", j(R"({"member_ids":"u3,u4"})"), "empty", nullptr},
        {"members", none, "GET", ApiEndpoints::groupMembers("g1"), nullptr, "GET", "/v1/groups/g1", "", nullptr,
         "groupMembers", nullptr},
        {"members, other method", none, "PUT", ApiEndpoints::groupMembers("g1"), Json::object(), "GET", "/v1/groups/g1",
         "", nullptr, "groupMembers", nullptr},
        {"leave, any method", none, "DELETE", ApiEndpoints::groupQuit("g1"), nullptr, "POST", "/v1/groups/g1/leave", "",
         Json::object(), "empty", nullptr},
        {"group", none, "GET", ApiEndpoints::groupById("g1"), nullptr, "GET", "/v1/groups/g1", "", nullptr,
         "groupDetail", nullptr},
        {"version with defaults", none, "GET", "/api/app/version", nullptr, "GET", "/v1/app/version",
         "platform=windows&version=1.5.1", nullptr, "version", nullptr},
        {"version as asked", none, "GET", "/api/app/version?platform=mac+os&version=1.4.0", nullptr, "GET",
         "/v1/app/version", "platform=mac%20os&version=1.4.0", nullptr, "version", nullptr},
    };

    auto client = facade();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Empties the log, so that front() below is a call of this row and not of an earlier one.
        control("POST", "/_control/reset");
        // The table includes logins, a refresh and a logout. Putting both tokens back keeps the
        // check for Bearer at-valid independent of what an earlier row left in the store.
        store.access = QStringLiteral("at-valid");
        store.refresh = QStringLiteral("rt-valid");
        // A fresh session for every row: no cache of an earlier row helps.
        client->resetSession();
        // Has to follow resetSession(), which would throw away what the row seeds here.
        row.setup(client->bridge());
        try {
            test::await(send(*client, row), 30s);
        } catch (const std::exception&) {
            // Whether the service liked the call is not the point here; what arrived is.
        }
        const auto log = logged();
        // ASSERT rather than EXPECT, since front() on an empty vector is undefined. It ends the
        // whole test, so the rows after a silent one do not run.
        ASSERT_FALSE(log.empty()) << "nothing reached the service";
        // The translated call comes first; the answer's shaping may make calls of its own.
        const Json& call = log.front();
        EXPECT_EQ(call["method"], row.v1Method);
        EXPECT_EQ(call["path"], row.v1Path);
        EXPECT_EQ(call["query"], row.v1Query);
        // The log holds the raw text under body and the parsed form under json. An absent body is
        // checked as empty text, a present one by its parsed value.
        if (row.v1Body.is_null())
            EXPECT_EQ(call["body"], "");
        else
            EXPECT_EQ(call["json"], row.v1Body) << call["body"];
        const Json& h = call["headers"];
        EXPECT_EQ(h.value("x-nalvo-kind", "<none>"), row.kind);
        EXPECT_EQ(h.value("x-nalvo-target", "<none>"), row.target ? row.target : "<none>");
        // Holds for the login and refresh rows as well: the stored bearer goes along there too.
        EXPECT_EQ(h.value("authorization", "<none>"), "Bearer at-valid");
        // The counter belongs to the fixture and is not reset in the loop, so one call of the
        // facade's callback fails that row and the ones after it.
        EXPECT_EQ(unauthorized, 0);
    }
}

// Covers requests the bridge answers itself: four fail with one fixed text, a send to an unknown
// chat fails with another, and a message search succeeds with an empty list.
TEST_F(BridgeRows, LocalAnswersReachNoService)
{
    auto client = facade();
    // The last entry differs from the accept and reject rows of the table by its action: ignore
    // has no service call and is turned down.
    const std::pair<QString, Json> posts[] = {
        {"/api/messages/delete-for-me", j(R"({"targetId":"u2","chatType":"private","messageIds":["m1"]})")},
        {"/api/messages/clear", j(R"({"targetId":"u2","chatType":"private"})")},
        {"/api/users/login/challenge/password/verify", j(R"({"challengeToken":"p","password":"x"})")},
        {"/api/friends/handle", j(R"({"requestId":"fr1","action":"ignore"})")},
    };
    for (const auto& [path, body] : posts) {
        // failureOf() throws a runtime_error when the call succeeds, so an answer in place of the
        // refusal fails the test too.
        const ApiException e = failureOf(client->post(path, body));
        EXPECT_EQ(s(e.message()), "当前电脑端暂不支持此操作") << s(path);
    }
    // No list was loaded and no cache seeded, so private:u2 leads to no conversation id and the
    // send stops before the network.
    const ApiException e = failureOf(client->post(
        "/api/messages", j(R"({"chatType":"private","receiverId":"u2","content":"x","messageType":"text"})")));
    EXPECT_EQ(s(e.message()), "会话还没同步完成，请稍后再发送");
    EXPECT_EQ(test::await(client->get("/api/messages/search?keyword=a")), Json::array());
    EXPECT_TRUE(logged().empty());
}

// ---- the two sides together: answers fill what later requests need ----

class BridgeSignIn : public BridgeService {};

// Reads a QR code back from a PNG data URL by writing the image to a temporary file and running
// zbarimg on it, which has to be installed on the machine.
QString qrText(const QString& dataUrl)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("qr.png");
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    // mid() cuts the prefix off by its length without comparing it, so the caller has to pass a
    // PNG data URL.
    f.write(QByteArray::fromBase64(dataUrl.mid(QStringLiteral("data:image/png;base64,").size()).toLatin1()));
    // Closing flushes the bytes before the other process opens the file.
    f.close();
    QProcess zbar;
    // --raw prints the payload without the code type in front, and -q leaves out the scan
    // statistics.
    zbar.start("zbarimg", {"--raw", "-q", path});
    // Also false when the tool could not be started.
    if (!zbar.waitForFinished(20000))
        return QStringLiteral("<zbarimg did not finish>");
    // zbarimg ends its output with a newline, which would break the comparison with the payload.
    return QString::fromUtf8(zbar.readAllStandardOutput()).trimmed();
}

// A login code's challenge is remembered by normalised phone number. The request writes it as
// 138-0000-0001 and the login as +8613800000001, and both must lead to the same entry.
TEST_F(BridgeSignIn, CodeLoginUsesTheChallengeOfItsOwnCodeRequest)
{
    store.access.reset();
    auto client = facade();
    const Json sent =
        test::await(client->post("/api/users/login/send-code", j(R"({"phone":"138-0000-0001","captchaTicket":"tk"})")));
    EXPECT_EQ(sent["expiresIn"], 300);

    // Another number has no code yet.
    EXPECT_EQ(s(failureOf(client->post("/api/users/login/by-code", j(R"({"phone":"13800000002","code":"246810"})")))
                    .message()),
              "请先获取验证码");

    const Json auth =
        test::await(client->post("/api/users/login/by-code", j(R"({"phone":"+8613800000001","code":"246810"})")));
    EXPECT_FALSE(auth.value("token", "").empty());
    EXPECT_EQ(auth["token"], auth["accessToken"]);
    const auto login = logged("/v1/auth/login/sms");
    // A single entry also proves that the attempt with 13800000002 was turned down before it
    // reached the service.
    ASSERT_EQ(login.size(), 1u);
    const auto request = logged("/v1/auth/sms/request");
    ASSERT_EQ(request.size(), 1u);
    // The service keys its SMS challenges by id. One code was requested, as asserted above, so the
    // first key is the challenge the login has to present.
    EXPECT_EQ(login[0]["json"]["challenge_id"], state()["social"]["sms"].items().begin().key());

    // A new session knows no code any more.
    client->resetSession();
    EXPECT_EQ(s(failureOf(client->post("/api/users/login/by-code", j(R"({"phone":"+8613800000001","code":"246810"})")))
                    .message()),
              "请先获取验证码");
}

// Walks the scan path in order: challenge, QR code, pending, approval, confirmed, finalize,
// cancel. The challenge token from the failed login is the handle for the later steps.
TEST_F(BridgeSignIn, NewDeviceConfirmedByScanThenCancelled)
{
    setState(j(R"({"verify_new_devices":true})"));
    store.access.reset();
    auto client = facade();
    // With verify_new_devices set, the password login does not sign in. It ends in an ApiException
    // whose data carries the code and the challenge token.
    const ApiException challenged =
        failureOf(client->post("/api/users/login", j(R"({"username":"alice","password":"secret-1"})")));
    ASSERT_TRUE(challenged.data());
    EXPECT_EQ((*challenged.data())["code"], "NEW_DEVICE_VERIFY_REQUIRED");
    const std::string poll = (*challenged.data())["data"]["challengeToken"];
    ASSERT_FALSE(poll.empty());
    const Json token = Json{{"challengeToken", poll}};

    const Json scan = test::await(client->post("/api/users/login/challenge/scan/new", token));
    EXPECT_EQ(scan["scanId"], poll);
    EXPECT_EQ(scan["status"], "pending");
    // An independent reader sees the service's payload in the image.
    EXPECT_EQ(s(qrText(QString::fromStdString(scan["qrImage"]))), scan["qrPayload"].get<std::string>());
    ASSERT_TRUE(scan.contains("qrImageAndroid"));
    EXPECT_NE(s(qrText(QString::fromStdString(scan["qrImageAndroid"]))), "");

    const QString status = ApiEndpoints::loginChallengeScanStatus(QString::fromStdString(poll));
    // Compared as a whole object, so a poll that let further fields through to the caller would
    // fail.
    EXPECT_EQ(test::await(client->get(status)), j(R"({"status":"pending"})"));
    // Finalizing early is refused but must leave the challenge usable, since the same token is
    // approved and finalized further down.
    EXPECT_EQ(s(failureOf(client->post("/api/users/login/challenge/scan/finalize", token)).message()),
              "原设备还没有确认");

    // The signed-in phone approves.
    EXPECT_EQ(raw("POST", "/v1/auth/login/challenge/approve", Json{{"poll_token", poll}}, "Bearer at-valid").statusCode,
              200);
    EXPECT_EQ(test::await(client->get(status)), j(R"({"status":"confirmed"})"));
    const Json auth = test::await(client->post("/api/users/login/challenge/scan/finalize", token));
    EXPECT_FALSE(auth.value("accessToken", "").empty());
    EXPECT_EQ(auth["user"]["id"], "u1");

    EXPECT_EQ(test::await(client->post("/api/users/login/challenge/cancel", token)), Json::object());
    // After the cancel the token is spent: finalize gives the text from before the approval again,
    // and a new scan is refused as expired.
    EXPECT_EQ(s(failureOf(client->post("/api/users/login/challenge/scan/finalize", token)).message()),
              "原设备还没有确认");
    EXPECT_EQ(s(failureOf(client->post("/api/users/login/challenge/scan/new", token)).message()),
              "二维码已失效，请重新登录");
}

// The same device check, confirmed by SMS. The verify step depends on the SMS challenge that the
// send step leaves in the bridge under the challenge token, the entry that the table row seeds for
// poll-1.
TEST_F(BridgeSignIn, NewDeviceConfirmedBySms)
{
    setState(j(R"({"verify_new_devices":true})"));
    store.access.reset();
    auto client = facade();
    const ApiException challenged =
        failureOf(client->post("/api/users/login", j(R"({"username":"13800000001","password":"secret-1"})")));
    ASSERT_TRUE(challenged.data());
    const std::string poll = (*challenged.data())["data"]["challengeToken"];
    EXPECT_EQ(s(failureOf(client->post("/api/users/login/challenge/sms/verify",
                                       Json{{"challengeToken", poll}, {"code", "246810"}}))
                    .message()),
              "请先获取短信验证码");
    const Json code = test::await(
        client->post("/api/users/login/challenge/sms/send", Json{{"challengeToken", poll}, {"captchaTicket", "tk"}}));
    EXPECT_EQ(code["expiresIn"], 60);
    const Json auth = test::await(
        client->post("/api/users/login/challenge/sms/verify", Json{{"challengeToken", poll}, {"code", "246810"}}));
    EXPECT_FALSE(auth.value("token", "").empty());
    // The early attempt never reached the service; otherwise there would be two entries.
    EXPECT_EQ(logged("/v1/auth/login/challenge/sms/verify").size(), 1u);
}

class BridgeChat : public BridgeService {};

// Plays one chat session in order: unknown chat, list, two sends, two history pages, recall. Later
// steps use ids and sequences from earlier answers, so they cannot be reordered freely.
TEST_F(BridgeChat, ListsOpenHistorySendAndRecall)
{
    auto client = facade();
    // Before any list of this session, the chat is unknown.
    EXPECT_EQ(s(failureOf(client->get("/api/messages?targetId=u2&chatType=private")).message()),
              "会话还没同步完成，请稍后再打开");
    // Loading the list is what ties private:u2 to c-u1-u2. The chat refused a moment ago can be
    // opened and written to from here on.
    test::await(client->get("/api/messages/conversations"));

    const Json first = test::await(client->post(
        "/api/messages",
        j(R"({"chatType":"private","receiverId":"u2","content":"hi","messageType":"text","clientMessageId":"c1"})")));
    test::await(client->post(
        "/api/messages",
        j(R"({"chatType":"private","receiverId":"u2","content":"again","messageType":"text","clientMessageId":"c2"})")));
    // With limit=1 the page must hold the later of the two messages, so a page is taken from the
    // newest end.
    const Json page = test::await(client->get("/api/messages?targetId=u2&chatType=private&limit=1"));
    ASSERT_EQ(page["items"].size(), 1u);
    EXPECT_EQ(page["items"][0]["content"], "again");
    const std::string newest = page["items"][0]["id"];

    // Earlier history goes before the sequence the page gave that message.
    const Json earlier =
        test::await(client->get(QString::fromStdString("/api/messages?targetId=u2&chatType=private&lastId=" + newest)));
    ASSERT_EQ(earlier["items"].size(), 1u);
    EXPECT_EQ(earlier["items"][0]["content"], "hi");
    const auto histories = logged("/v1/conversations/c-u1-u2/messages");
    // The sends are logged under this path too, so the latest entry is the one to look at. lastId
    // names the second message, whose sequence is 2, and without a limit 40 is used.
    EXPECT_EQ(histories.back()["query"], "limit=40&before_sequence=2");

    // The legacy path holds the message id alone. The conversation in the service path has to come
    // from what the bridge remembered of an earlier answer.
    test::await(client->del(QString::fromStdString("/api/messages/" + first.value("id", std::string()) + "/revoke")));
    const auto recalls = logged("/v1/conversations/c-u1-u2/messages/" + first.value("id", std::string()));
    ASSERT_EQ(recalls.size(), 1u);
    EXPECT_EQ(recalls[0]["method"], "DELETE");
}

} // namespace
