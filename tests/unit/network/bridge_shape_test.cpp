// The bridge's response side: each kind's answer reshaped into the legacy envelope, the
// caches it feeds, and what happens when the session changes while an answer waits.

#include "core/network/bridge_kinds.h"
#include "core/network/dio_client.h"
#include "core/network/nalvo_bridge.h"
#include "support/values.h"
#include "support/bridge_test_access.h"
#include "core/utils/version_payload.h"
#include "data/models/message.h"

#include "support/coro.h"

#include <gtest/gtest.h>

#include <map>
#include <string_view>

using namespace nalvo;
using namespace std::chrono_literals;

namespace {

using test::j;

// One request as the scripted service saw it. The path is kept encoded, so a test can tell an
// escaped id from a raw one.
struct Sent {
    std::string path;
    std::string query;
    std::string authorization;
};

// What the translated request carried: the target header, the bearer, the JSON body.
struct Req {
    // An empty target means the header is not set at all.
    QString target;
    // Present by default, since the bridge's own lookups pass it on; an empty value leaves the
    // header out and so keeps those lookups from being sent.
    QString authorization = QStringLiteral("Bearer t");
    Json body = nullptr;
    QString path = QStringLiteral("/v1/x");
};

// A bridge whose own client talks to a scripted service: `service` maps a path to the body it
// answers with status 200; any other path answers 404.
struct Shaping : ::testing::Test {
    // Must precede the bridge, which keeps working with this clock's address.
    FakeTimeSource time;
    NalvoBridge bridge{[] { return std::optional<QString>(QStringLiteral("Bearer t")); }, QStringLiteral("dev-1"),
                       []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; },
                       BridgeSettings{QUrl("https://service.test"), &time}};
    // Keys are matched against the encoded path, so an id with a space has to be entered as %20.
    std::map<QString, Json> service;
    std::vector<Sent> sent;
    // Runs inside the service, before it answers (a sign-out arriving meanwhile, say).
    std::function<void()> duringRequest;

    void SetUp() override
    {
        bridge.setTransport([this](std::shared_ptr<http::Request> r) -> QCoro::Task<http::Response> {
            // Recorded before duringRequest runs, so a lookup counts as sent even when the session
            // is reset in the middle of it.
            sent.push_back({r->encodedPath().toStdString(), r->url().query().toStdString(),
                            r->headers.text("Authorization").value_or(QString()).toStdString()});
            if (duringRequest)
                duringRequest();
            http::Response resp;
            // Looked up after the hook, so whatever the hook does to the script already applies to
            // this answer.
            const auto it = service.find(r->encodedPath());
            resp.statusCode = it == service.end() ? 404 : 200;
            resp.data = it == service.end() ? Json{{"error", "missing"}} : it->second;
            co_return resp;
        });
    }

    // Builds the answer the response side would receive: a 200 whose request names the kind, the
    // target and the bearer in its headers. No transport is involved and no session stamp is set.
    static http::Response answerOf(const QString& kind, Json data, const Req& req)
    {
        auto request = std::make_shared<http::Request>();
        request->baseUrl = QUrl("https://service.test");
        request->path = req.path;
        request->headers.set(kKindHeader, kind);
        if (!req.target.isEmpty())
            request->headers.set(kTargetHeader, req.target);
        if (!req.authorization.isEmpty())
            request->headers.set("Authorization", req.authorization);
        if (!req.body.is_null())
            request->body = req.body;
        http::Response r;
        r.statusCode = 200;
        r.data = std::move(data);
        r.request = request;
        return r;
    }

    // Calls the shaping step directly, past the interceptor chain. An exception from shaping
    // therefore reaches the test in its own type; ShapingSession below sees it as the client's
    // error instead.
    Json shape(const char* kind, Json data, const Req& req = Req())
    {
        const http::Response r = answerOf(QString::fromUtf8(kind), std::move(data), req);
        return test::await(NalvoBridgeTestAccess::_shape(bridge, r, QString::fromUtf8(kind)));
    }
    // Shapes an answer that is expected to succeed and returns its "data". The check is an EXPECT
    // because a function that returns a value can't use ASSERT; a failure prints the envelope and
    // the test goes on.
    Json dataOf(const char* kind, Json data, const Req& req = Req())
    {
        Json env = shape(kind, std::move(data), req);
        EXPECT_EQ(env.value("success", false), true) << env.dump();
        return env["data"];
    }
};

} // namespace

// ---- envelopes and dispatch ----

TEST_F(Shaping, UnknownKindsPassTheBodyThroughAndKnownKindsAlwaysEnvelope)
{
    // The extra key shows that an unknown kind's body is handed on whole, not rebuilt from the
    // keys the bridge knows.
    const Json body = j(R"({"items":[{"id":1}],"extra":true})");
    EXPECT_EQ(shape("Friends", body), body); // names match exactly
    EXPECT_EQ(shape("nope", body), body);

    // A body that is not a map reads as an empty one, and every kind still answers an envelope
    // with "data" (the service's list, text or null is never handed on). History pages and the
    // conversation list are the exception: they fail (below).
    for (const Json& odd : {Json::array({1, 2}), Json("text"), Json()}) {
        for (const char* kind : bridge_kind::all) {
            // string_view compares the text; comparing the two char pointers would depend on where
            // the constants are stored.
            if (kind == std::string_view(bridge_kind::messages) || kind == std::string_view(bridge_kind::conversations))
                continue;
            // A target is supplied because kinds such as "blocked" act on the id in that header,
            // not on the body.
            const Json env = shape(kind, odd, Req{QStringLiteral("u1")});
            ASSERT_TRUE(env.is_object()) << kind;
            EXPECT_TRUE(env.contains("success") && env.contains("data")) << kind << env.dump();
        }
    }
    // The text "x" reads as an empty map, so list kinds give an empty list and the wrapped kinds
    // an empty list or map under their usual key.
    const Json list = Json::array();
    EXPECT_EQ(dataOf("friends", "x"), list);
    EXPECT_EQ(dataOf("groupMembers", "x"), list);
    EXPECT_EQ(dataOf("search", "x"), (Json{{"users", list}}));
    EXPECT_EQ(dataOf("requests", "x"), (Json{{"received", list}}));
    EXPECT_EQ(dataOf("groupDetail", "x"), (Json{{"group", Json::object()}}));
    EXPECT_EQ(dataOf("profile", "x"),
              j(R"({"id":"","username":"","nickname":"","avatar":"","phone":"","signature":"","tesmarId":""})"));
    EXPECT_EQ(dataOf("version", "x")["hasUpdate"], false);
    // The "empty" kind drops whatever the service said and answers a bare map.
    EXPECT_EQ(dataOf("empty", j(R"({"a":1})")), Json::object());
}

TEST_F(Shaping, VersionAnswersAreNormalisedAgainstTheRequestsVersion)
{
    const Json answer = j(R"({"latest_version":"1.6.0","download_url":"https://dl.test/x.exe"})");
    EXPECT_EQ(dataOf("version", answer)["hasUpdate"], true); // against the client's own 1.5.1
    Req newer;
    // The version to compare with is taken from the query of the request's path: 1.7.0 is already
    // past the offered 1.6.0, so there is no update.
    newer.path = QStringLiteral("/v1/app/version?platform=windows&version=1.7.0");
    EXPECT_EQ(dataOf("version", answer, newer)["hasUpdate"], false);
    // An answer that says it failed fails the shaping, and so the request.
    EXPECT_THROW(shape("version", j(R"({"success":false,"message":"维护中"})")), VersionFormatError);
}

// Compared as text, so key order counts as well. Without a code the key is missing rather than
// null, while "data" is present in both forms, null by default.
TEST_F(Shaping, FailureEnvelopesCarryCodeOnlyWhenGiven)
{
    EXPECT_EQ(NalvoBridgeTestAccess::_fail("x").dump(), R"({"success":false,"message":"x","data":null})");
    EXPECT_EQ(NalvoBridgeTestAccess::_fail("x", QStringLiteral("C"), Json{{"a", 1}}).dump(),
              R"({"success":false,"message":"x","code":"C","data":{"a":1}})");
    EXPECT_EQ(NalvoBridgeTestAccess::_ok(Json::array()).dump(), R"({"success":true,"data":[]})");
}

// ---- sign-in ----

TEST_F(Shaping, LoginAnswersBecomeAuthDataOrTheNewDeviceChallenge)
{
    // A raw sign-in answer and the full envelope it must turn into.
    struct Case {
        const char* answer;
        const char* envelope;
    };
    // The nested access token "A" beats the outer one, and a refresh token of 7 becomes the text
    // "7". The lower-case pending status without a token turns into the device challenge. Its
    // methods are renamed, sms to sms_code and original_device_scan to scan; "password" and the 3
    // are dropped, and the repeated sms stays repeated. A missing or null expiry becomes 300.
    const Case cases[] = {
        {R"({"tokens":{"access_token":"A","refresh_token":"R"},"access_token":"outer"})",
         R"({"success":true,"data":{"token":"A","accessToken":"A","access_token":"A","refreshToken":"R","refresh_token":"R"}})"},
        // Alternative keys, at the top when "tokens" is not a map; a null access_token falls back.
        {R"({"tokens":"x","access_token":null,"token":"T","refreshToken":7})",
         R"({"success":true,"data":{"token":"T","accessToken":"T","access_token":"T","refreshToken":"7","refresh_token":"7"}})"},
        {R"({"status":"PENDING_VERIFICATION","token":"T"})",
         R"({"success":true,"data":{"token":"T","accessToken":"T","access_token":"T","refreshToken":"","refresh_token":""}})"},
        {R"({"status":"pending_verification"})",
         R"({"success":false,"message":"这台设备需要验证","code":"NEW_DEVICE_VERIFY_REQUIRED","data":{"challengeToken":"","loginMethod":"password","allowedMethods":[],"expiresIn":300}})"},
        {R"({"status":"pending_verification","challenge":{"poll_token":"p1","qr_payload":"qr!","expires_in":120,
             "methods":["sms","original_device_scan","password",3,"sms"]}})",
         R"({"success":false,"message":"这台设备需要验证","code":"NEW_DEVICE_VERIFY_REQUIRED","data":{"challengeToken":"p1","loginMethod":"password","allowedMethods":["sms_code","scan","sms_code"],"expiresIn":120}})"},
        {R"({"status":"pending_verification","challenge":{"poll_token":"p2","expires_in":null}})",
         R"({"success":false,"message":"这台设备需要验证","code":"NEW_DEVICE_VERIFY_REQUIRED","data":{"challengeToken":"p2","loginMethod":"password","allowedMethods":[],"expiresIn":300}})"},
    };
    // The expected text is parsed and dumped again too, which removes the line breaks of the
    // literals but keeps the key order.
    for (const auto& c : cases)
        EXPECT_EQ(shape("login", j(c.answer)).dump(), j(c.envelope).dump()) << c.answer;

    // Only challenges with a poll token are remembered; their QR payload is what the scan step
    // shows later.
    EXPECT_EQ(NalvoBridgeTestAccess::caches(bridge).qrPayloadByPoll,
              (std::map<std::string, std::string>{{"p1", "qr!"}, {"p2", ""}}));

    // A user in the answer comes back mapped, and is known to later lookups.
    const Json withUser = dataOf("tokens", j(R"({"access_token":"A","user":{"id":5,"display_name":"Ann"}})"));
    // The numeric id 5 becomes the text "5", which is also its key in the user cache.
    EXPECT_EQ(withUser["user"]["id"], "5");
    EXPECT_EQ(withUser["user"]["nickname"], "Ann");
    EXPECT_EQ(NalvoBridgeTestAccess::caches(bridge).userById.count("5"), 1u);
}

TEST_F(Shaping, ScanPollsAndCodeRequestsFillTheChallengeCaches)
{
    // The poll token comes from the request's body: the answer to a poll doesn't repeat it, so the
    // cache key has to be taken from what was asked.
    const Req poll{QString(), QStringLiteral("Bearer t"), Json{{"poll_token", "p1"}}};
    // The status must match exactly. An upper-case "AUTHENTICATED", an expired one, a missing one
    // and a body that is no map all read as still pending.
    for (const char* pending : {R"({"status":"expired"})", R"({"status":"AUTHENTICATED"})", R"({})", R"([1])"})
        EXPECT_EQ(dataOf("scan", j(pending), poll), (Json{{"status", "pending"}})) << pending;
    // A poll that is still pending must leave no approval behind.
    EXPECT_TRUE(NalvoBridgeTestAccess::caches(bridge).scanAuthByPoll.empty());

    EXPECT_EQ(
        dataOf("scan", j(R"({"status":"authenticated","tokens":{"access_token":"A","refresh_token":"R"}})"), poll),
        (Json{{"status", "confirmed"}}));
    // Counted before it is read, because operator[] on the map would create the entry and hide a
    // missing one.
    ASSERT_EQ(NalvoBridgeTestAccess::caches(bridge).scanAuthByPoll.count("p1"), 1u);
    EXPECT_EQ(NalvoBridgeTestAccess::caches(bridge).scanAuthByPoll["p1"]["access_token"], "A");
    // A request body without a poll token still records its approval (under "").
    dataOf("scan", j(R"({"status":"authenticated","token":"B"})"), Req{});
    EXPECT_EQ(NalvoBridgeTestAccess::caches(bridge).scanAuthByPoll[""]["token"], "B");

    // A request for a code: its kind, the request body, the service's answer and the data the
    // caller gets.
    struct Code {
        const char* kind;
        Json body;
        const char* answer;
        const char* data;
    };
    // The expiry falls back to 60 for challengeSms and to 300 for loginSms. A value that is given
    // passes through in its own type, so the text "45" stays text.
    const Code codes[] = {
        {"challengeSms", Json{{"poll_token", "p1"}}, R"({"challenge_id":"c1"})",
         R"({"expiresIn":60,"phoneMasked":""})"},
        {"challengeSms", Json{{"poll_token", "p2"}}, R"({"challenge_id":"","expires_in":90})",
         R"({"expiresIn":90,"phoneMasked":""})"},
        {"challengeSms", Json(), R"({"challenge_id":"c3","expires_in":"45"})",
         R"({"expiresIn":"45","phoneMasked":""})"},
        {"loginSms", Json{{"phone", "+8613800000000"}}, R"({"challenge_id":77})", R"({"expiresIn":300})"},
        {"loginSms", Json{{"phone", "+8613900000000"}}, R"({"expires_in":30})", R"({"expiresIn":30})"},
    };
    for (const auto& c : codes)
        EXPECT_EQ(dataOf(c.kind, j(c.answer), Req{QString(), QStringLiteral("Bearer t"), c.body}).dump(),
                  j(c.data).dump())
            << c.kind << c.answer;
    // Only p1 was stored: p2 came with an empty challenge id, and the third request named no poll
    // token to file its id under.
    EXPECT_EQ(NalvoBridgeTestAccess::caches(bridge).smsChallengeByPoll,
              (std::map<std::string, std::string>{{"p1", "c1"}}));
    // The numeric id 77 is kept as text. The second phone number got no challenge id and has no
    // entry.
    EXPECT_EQ(NalvoBridgeTestAccess::caches(bridge).loginSmsChallengeByPhone,
              (std::map<std::string, std::string>{{"+8613800000000", "77"}}));
}

// ---- users and presence ----

TEST_F(Shaping, UserMapsTakeTheFirstUsableKey)
{
    // A raw user and the exact map it becomes, compared as text including key order.
    struct Case {
        const char* user;
        const char* map;
    };
    // Blank values and the word "null" count as missing: a display name of two spaces gives way to
    // "Bo", and " Bo " is trimmed. avatar_url goes before avatar, and one account id fills both
    // username and tesmarId. A city beats the province and the bare ip; with none of the three,
    // the ipCity key is left out.
    const Case cases[] = {
        {R"({"id":42,"display_name":"  ","nickname":"Bo","nalvo_id":"bo42","avatar":"a.png","phone":138,"signature":null})",
         R"({"id":"42","username":"bo42","nickname":"Bo","avatar":"a.png","phone":"138","signature":"","tesmarId":"bo42"})"},
        {R"({"id":"u","display_name":"null","nickname":" Bo ","tesmarId":"t1","avatar_url":"x","avatar":"y"})",
         R"({"id":"u","username":"t1","nickname":"Bo","avatar":"x","phone":"","signature":"","tesmarId":"t1"})"},
        {R"({"id":"u","ip":"1.2.3.4"})",
         R"({"id":"u","username":"","nickname":"","avatar":"","phone":"","signature":"","tesmarId":"","ipCity":"1.2.3.4"})"},
        {R"({"id":"u","ip":"1.2.3.4","city":"杭州","province":"浙江"})",
         R"({"id":"u","username":"","nickname":"","avatar":"","phone":"","signature":"","tesmarId":"","ipCity":"杭州"})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dataOf("profile", j(c.user)).dump(), j(c.map).dump()) << c.user;
    // A profile answer may wrap the user.
    EXPECT_EQ(dataOf("profile", j(R"({"user":{"id":"w"},"id":"outer"})"))["id"], "w");
}

TEST_F(Shaping, PresenceIsGatheredFromTheUserAndItsNestedObjects)
{
    // A raw source object and the presence keys that must be added to an empty target.
    struct Case {
        const char* source;
        const char* presence; // the presence keys that result
    };
    // 1700000000 is read as seconds and 1700000000000 as milliseconds, both giving
    // 2023-11-14T22:13:20; a fraction is lost. Zero, negative numbers and "null" pass the turn to
    // the next time key. For online any true value wins, so false plus 1 is true, while 2 and
    // "yes" are no flags. hide_ip goes by the first value that isn't null, so false there beats a
    // later true.
    const Case cases[] = {
        {R"({"presence":{"online":"ONLINE","last_seen":1700000000}})",
         R"({"lastActiveAt":"2023-11-14T22:13:20.000Z","isOnline":true})"},
        {R"({"last_seen_at":1700000000000})", R"({"lastActiveAt":"2023-11-14T22:13:20.000Z"})"},
        {R"({"last_seen_at":1700000000.9})", R"({"lastActiveAt":"2023-11-14T22:13:20.000Z"})"},
        {R"({"lastSeenAt":"昨天 ","last_seen_at":0})", R"({"lastActiveAt":"昨天"})"},
        {R"({"last_seen_at":-5,"seen_at":"null","last_online":"2024-01-01"})", R"({"lastActiveAt":"2024-01-01"})"},
        {R"({"is_online":false,"online":1})", R"({"isOnline":true})"},
        {R"({"is_online":2,"isOnline":"yes","online":"0"})", R"({})"},
        {R"({"isOnline":"true"})", R"({"isOnline":true})"},
        {R"({"hide_ip":false,"hideIP":true})", R"({})"},
        {R"({"hide_ip":null,"hideIP":"1"})", R"({"hideIP":true})"},
        {R"({"hideIp":1})", R"({"hideIP":true})"},
        // Later sources replace the city and time; a true flag stays true.
        {R"({"city":"A","is_online":true,"status":{"city":"B","online":false},"geo":{"region":"C"},"location":"D"})",
         R"({"ipCity":"C","isOnline":true})"},
        {R"({"ip_info":{"ipLocation":"E"},"online_status":{"lastActiveAt":"t"}})",
         R"({"ipCity":"E","lastActiveAt":"t"})"},
    };
    // A new target for each row, since presence is merged into what the target already holds.
    for (const auto& c : cases) {
        Json target = Json::object();
        NalvoBridgeTestAccess::_absorbPresence(target, j(c.source));
        EXPECT_EQ(target.dump(), j(c.presence).dump()) << c.source;
    }

    // A time that cannot be represented fails the whole answer instead of inventing a date.
    for (const char* far : {R"({"last_seen":9e15})", R"({"last_seen":8640000000000001})", R"({"last_seen":1e300})"}) {
        // 8640000000000001 is a single millisecond past the last accepted value, and 1e300 doesn't
        // fit a 64-bit integer at all. Both must end in the same exception.
        Json target = Json::object();
        EXPECT_THROW(NalvoBridgeTestAccess::_absorbPresence(target, j(far)), std::range_error) << far;
    }
    // One such user is enough to fail the whole search list, not just its own entry.
    EXPECT_THROW(shape("search", j(R"({"items":[{"id":"u","online_at":9e18}]})")), std::range_error);
    Json edge = Json::object();
    // The last accepted value: 8640000000000000 ms are exactly 100,000,000 days after 1970-01-01.
    // Years beyond 9999 are written with a sign and six digits.
    NalvoBridgeTestAccess::_absorbPresence(edge, j(R"({"last_seen":8640000000000000})"));
    EXPECT_EQ(edge["lastActiveAt"], "+275760-09-13T00:00:00.000Z");
}

TEST_F(Shaping, RequestsSearchAndPrivacy)
{
    // The string entry is dropped, while the request with nothing but an id is kept and filled
    // with defaults.
    const Json received = dataOf("requests", j(R"({"items":[
        {"id":9,"message":"hi","status":"accepted","requester":{"id":"r1","display_name":"Rui"},"created_at":1700000000},
        {"id":"10"}, "junk"]})"))["received"];
    // An ASSERT, because the lines below index both entries.
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0]["id"], "9");
    EXPECT_EQ(received[0]["status"], "accepted");
    EXPECT_EQ(received[0]["fromUser"]["nickname"], "Rui");
    // The same user map is given under both names.
    EXPECT_EQ(received[0]["user"], received[0]["fromUser"]);
    // The creation time is only turned into text here; unlike presence times, it isn't converted
    // to a date.
    EXPECT_EQ(received[0]["createdAt"], "1700000000");
    EXPECT_EQ(received[1]["status"], "pending");
    EXPECT_EQ(received[1]["message"], "");
    // A missing requester still gives a user map with blank fields, so readers needn't check for
    // null.
    EXPECT_EQ(received[1]["fromUser"]["id"], "");
    EXPECT_EQ(received[1]["fromUser"]["nickname"], "");
    EXPECT_EQ(NalvoBridgeTestAccess::caches(bridge).userById.count("r1"), 1u);
    // A user without an id must not be cached: such users would all share the entry "" and
    // overwrite one another.
    EXPECT_EQ(NalvoBridgeTestAccess::caches(bridge).userById.count(""), 0u);

    const Json users = dataOf("search", j(R"({"items":[{"id":"s1"},[1],{"nickname":"no id"}]})"))["users"];
    // The list entry [1] is dropped, but a user without an id is still shown.
    EXPECT_EQ(users.size(), 2u);
    EXPECT_EQ(NalvoBridgeTestAccess::caches(bridge).userById.count("s1"), 1u);

    // Only real booleans are copied: "true", 1 and null are left out instead of being guessed at.
    // add_by_nalvo_id comes out as searchByAccount and show_online as showOnlineStatus.
    EXPECT_EQ(dataOf("privacy", j(R"({"show_online":false,"search_by_phone":"true","add_by_nalvo_id":true,
        "search_by_group":1,"friend_request_need_verify":null})"))
                  .dump(),
              R"({"searchByAccount":true,"showOnlineStatus":false})");
}

// ---- friends and blocked users ----

TEST_F(Shaping, FriendsCarryRowPresenceAndRemarkAndFillTheCaches)
{
    // Shaping a friends list asks for the blocked ids too; an empty list means nobody is filtered
    // out.
    service["/v1/friends/blocked"] = j(R"({"items":[]})");
    const Json friends = dataOf("friends", j(R"({"items":[
        {"user":{"id":"f1","display_name":"Fei"},"remark":"老同学","conversation_id":"c-f1","presence":{"online":"online"}},
        {"user":{"display_name":"ghost"},"conversation_id":"c-x","remark":null},
        {"remark":"no user"}, 5]})"));
    // Rows without a user map are dropped, whereas the user without an id stays visible.
    ASSERT_EQ(friends.size(), 2u);
    EXPECT_EQ(
        friends[0].dump(),
        R"({"id":"f1","username":"","nickname":"Fei","avatar":"","phone":"","signature":"","tesmarId":"","isOnline":true,"remark":"老同学"})");
    // A null remark becomes an empty text.
    EXPECT_EQ(friends[1]["remark"], "");
    // c-x is not filed: its friend has no id, so there is no key to store it under.
    EXPECT_EQ(NalvoBridgeTestAccess::caches(bridge).conversationIdByKey,
              (std::map<std::string, std::string>{{"private:f1", "c-f1"}}));
    // The cached user is the finished row, with presence and remark, not just the bare user.
    EXPECT_EQ(NalvoBridgeTestAccess::caches(bridge).userById["f1"], friends[0]);
    EXPECT_EQ(NalvoBridgeTestAccess::caches(bridge).userById.count(""), 0u);
}

TEST_F(Shaping, FriendOneFindsTheFriendThenTheCachedUserElseFailsWithoutCode)
{
    // The service answers with the whole friends list; the target header says which friend is
    // wanted.
    const Json items = j(R"({"items":[{"user":{"id":"f1","nickname":"Fei"},"remark":"r"}]})");
    EXPECT_EQ(dataOf("friendOne", items, Req{QStringLiteral("f1")})["remark"], "r");

    // Neither in the list nor in the cache yet, so this fails. The envelope has no "code" key.
    const Json miss = shape("friendOne", items, Req{QStringLiteral("stranger")});
    EXPECT_EQ(miss.dump(), R"({"success":false,"message":"没有找到这个用户","data":null})");
    // Without a target no friend can match.
    EXPECT_EQ(shape("friendOne", items, Req{})["success"], false);

    // Seen earlier in this session (a group member, say): answered from the cache.
    dataOf("groupMembers", j(R"({"members":[{"user_id":"stranger","display_name":"Sam"}]})"));
    // The same request that failed above now succeeds, only because the group members were shaped
    // in between.
    const Json cached = dataOf("friendOne", items, Req{QStringLiteral("stranger")});
    EXPECT_EQ(cached["nickname"], "Sam");
    // A remark belongs to a friend row, and this entry came from a member list.
    EXPECT_FALSE(cached.contains("remark"));
}

TEST_F(Shaping, BlockedUsersAreLeftOutAndFetchedAtMostEvery30Seconds)
{
    // The id 7 is stored as "7"; the blank id and the string entry are ignored.
    service["/v1/friends/blocked"] = j(R"({"items":[{"id":"b1"},{"id":""},{"id":7},"x"]})");
    const Json items =
        j(R"({"items":[{"user":{"id":"b1"}},{"user":{"id":"7"}},{"user":{"id":"ok"}},{"user":{"id":"b2"}}]})");
    auto ids = [](const Json& friends) {
        std::vector<std::string> out;
        for (const auto& f : friends)
            out.push_back(f["id"]);
        return out;
    };
    using V = std::vector<std::string>;

    // b1 and 7 are filtered out. b2 is still visible, as the service hasn't listed it.
    EXPECT_EQ(ids(dataOf("friends", items)), (V{"ok", "b2"}));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].path, "/v1/friends/blocked");
    EXPECT_EQ(sent[0].query, "limit=100");
    EXPECT_EQ(sent[0].authorization, "Bearer t");

    // Blocking within the window takes effect at once, without another fetch.
    dataOf("blocked", Json::object(), Req{QStringLiteral("b2")});
    // One millisecond short of the window, so the set fetched above still counts as fresh.
    time.advance(29'999ms);
    // b2 is now hidden through the local change alone; the service's script has not changed.
    EXPECT_EQ(ids(dataOf("friends", items)), (V{"ok"}));
    EXPECT_EQ(sent.size(), 1u);

    // At 30 s the service is asked again and its answer replaces the set.
    time.advance(1ms);
    // The new answer holds only "ok". Everything known before is replaced, including the locally
    // added b2, so b1, 7 and b2 show up again.
    service["/v1/friends/blocked"] = j(R"({"items":[{"id":"ok"}]})");
    EXPECT_EQ(ids(dataOf("friends", items)), (V{"b1", "7", "b2"}));
    EXPECT_EQ(sent.size(), 2u);

    // Takes out the last id, so the set is empty and all four friends are listed.
    dataOf("unblocked", Json::object(), Req{QStringLiteral("ok")});
    EXPECT_EQ(ids(dataOf("friends", items)), (V{"b1", "7", "ok", "b2"}));

    // A failed or unreadable fetch keeps the set as it was; so does a request without a bearer
    // (which is not even sent).
    time.advance(31s);
    // Puts one id into the set, so that the rounds below can tell a kept set from one emptied by a
    // bad answer: b1 must stay hidden throughout.
    dataOf("blocked", Json::object(), Req{QStringLiteral("b1")});
    for (Json bad : {Json{{"items", "nope"}}, Json("text")}) {
        service["/v1/friends/blocked"] = bad;
        EXPECT_EQ(ids(dataOf("friends", items)), (V{"7", "ok", "b2"}));
    }
    // With the script entry gone the service answers 404, the failing counterpart of the two
    // unreadable bodies above.
    service.erase("/v1/friends/blocked");
    EXPECT_EQ(ids(dataOf("friends", items)), (V{"7", "ok", "b2"}));
    const auto asked = sent.size();
    // The empty authorization leaves the header out, so there is no bearer to ask with. The known
    // set is still applied.
    EXPECT_EQ(ids(dataOf("friends", items, Req{QString(), QString()})), (V{"7", "ok", "b2"}));
    EXPECT_EQ(sent.size(), asked);

    // The blocklist answer is itself a fetch: the next 30 s need none.
    const Json list = dataOf("blocklist", j(R"({"items":[{"id":"ok","display_name":"Oz"}]})"));
    // Besides feeding the set, the answer itself is mapped into ordinary user entries.
    EXPECT_EQ(list[0]["nickname"], "Oz");
    EXPECT_EQ(ids(dataOf("friends", items)), (V{"b1", "7", "b2"}));
    EXPECT_EQ(sent.size(), asked);

    // A session reset forgets the set and the fetch time: the next list fetches.
    bridge.resetSession();
    service["/v1/friends/blocked"] = j(R"({"items":[]})");
    // The set fetched for the new session is empty, so all four friends appear; had "ok" survived
    // the reset, there would be three.
    EXPECT_EQ(ids(dataOf("friends", items)).size(), 4u);
    EXPECT_EQ(sent.size(), asked + 1);
}

// ---- conversations ----

TEST_F(Shaping, ConversationEntriesAndTheirCaches)
{
    // readThrough is the larger of the read sequence and the newest known one: 5 and 9 give 9 for
    // g1, 12 and 9 give 12 for p1. Online state and city may sit on the item while hide_ip sits on
    // the peer. An empty revoked_at means not revoked.
    const Json list = dataOf("conversations", j(R"({"items":[
        {"id":"g1","kind":"group","group_name":"家人","group_avatar_url":"g.png","unread_count":3,"read_sequence":5,
         "last_message":{"server_sequence":9,"content":"hello","content_type":"text","created_at":"2024-01-01T00:00:00Z"}},
        {"id":"p1","kind":"direct","peer":{"id":"u1","display_name":"Uma","nalvo_id":"uma","hide_ip":true},
         "is_online":1,"city":"上海","read_sequence":12,"last_message":{"sequence_no":"9","content":"x","content_type":"audio","revoked_at":""}},
        {"id":"p2","kind":"direct","group_name":"orphan","last_message":{"content":"[sticker]","revoked_at":"2024-01-02"}},
        {"kind":"group"}, {"id":""}, "x"]})"));
    // The two items without a usable id and the string entry are dropped.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].dump(),
              j(R"({"id":"g1","chatType":"group","target":{"id":"g1","name":"家人","nickname":"家人","avatar":"g.png"},
                    "unreadCount":3,"readThrough":9,"lastSequence":9,"lastMessage":"hello","lastMessageTime":"2024-01-01T00:00:00Z"})")
                  .dump());
    EXPECT_EQ(list[1].dump(),
              j(R"({"id":"p1","chatType":"private","target":{"id":"u1","nickname":"Uma","avatar":"","tesmarId":"uma",
                    "ipCity":"上海","isOnline":true,"hideIP":true},"unreadCount":0,"readThrough":12,"lastSequence":9,"lastMessage":"[语音]","lastMessageTime":""})")
                  .dump());
    // No peer: a group-shaped target and the group key, while it stays a private chat.
    EXPECT_EQ(list[2]["chatType"], "private");
    // With no peer to name, the target is built from the conversation itself, using its id and its
    // group name.
    EXPECT_EQ(list[2]["target"].dump(), R"({"id":"p2","name":"orphan","nickname":"orphan","avatar":""})");
    EXPECT_EQ(list[2]["lastMessage"], "消息已撤回");

    // Groups are filed under the conversation's id, private chats under the peer's id.
    EXPECT_EQ(NalvoBridgeTestAccess::caches(bridge).conversationIdByKey,
              (std::map<std::string, std::string>{{"group:g1", "g1"}, {"private:u1", "p1"}, {"group:p2", "p2"}}));
    // p1 is noted at 9, not at its read sequence of 12: only message sequences count here. p2's
    // message has none, so it has no entry.
    EXPECT_EQ(*NalvoBridgeTestAccess::caches(bridge).latestSequences,
              (std::map<std::string, std::int64_t>{{"g1", 9}, {"p1", 9}}));
    ASSERT_EQ(NalvoBridgeTestAccess::caches(bridge).userById.count("u1"), 1u);
    EXPECT_EQ(NalvoBridgeTestAccess::caches(bridge).userById["u1"]["ipCity"],
              "上海"); // the item's own presence joins the cached peer

    // Sequences only rise: a later list with lower numbers keeps the known one.
    const Json again =
        dataOf("conversations", j(R"({"items":[{"id":"g1","kind":"group","last_message":{"server_sequence":4}}]})"));
    // No read sequence is given and the message says 4, so the 9 remembered from the first list
    // decides.
    EXPECT_EQ(again[0]["readThrough"], 9);
    EXPECT_EQ(again[0]["lastSequence"], 4); // the sequence of the message this entry shows
    EXPECT_EQ(again[0]["target"]["avatar"], "");
}

// A long list is shaped on a worker thread: entry for entry what a short one gives, its caches
// written once it is back, and none of them when the session changed meanwhile.
TEST_F(Shaping, ALongConversationListShapesAsAShortOneAndFillsTheCachesOnlyForItsSession)
{
    // Sequences run from 3 to 7 by index: item 7 gets 3 + 2 = 5, item 599 gets 3 + 4 = 7. Ids are
    // unique per index, so a mix-up between entries shows.
    auto item = [](int i) {
        Json it =
            j(R"({"kind":"direct","read_sequence":2,"peer":{"display_name":"P"},"last_message":{"content":"hi"}})");
        it["id"] = "c" + std::to_string(i);
        it["peer"]["id"] = "u" + std::to_string(i);
        it["last_message"]["server_sequence"] = 3 + i % 5;
        return it;
    };
    // Long enough that what it teaches the caches is written over several turns of the loop.
    Json longList = Json::array();
    for (int i = 0; i < 2000; ++i)
        longList.push_back(item(i));
    longList.push_back(item(7)); // the same conversation twice: its higher sequence counts once known
    const Json shaped = dataOf("conversations", Json{{"items", longList}});
    // The repeated conversation is not merged; it appears a second time in the answer.
    ASSERT_EQ(shaped.size(), 2001u);
    // The first entry, the one that is listed twice, and one from deep inside the list.
    for (int i : {0, 7, 599}) {
        // A bridge of its own for each comparison, so that nothing the long list taught the caches
        // can leak into the expected entry.
        NalvoBridge alone{[] { return std::optional<QString>(); }, QStringLiteral("dev-2"),
                          []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; },
                          BridgeSettings{QUrl("https://service.test"), &time}};
        const http::Response r =
            answerOf(QStringLiteral("conversations"), Json{{"items", Json::array({item(i)})}}, Req());
        const Json one = test::await(NalvoBridgeTestAccess::_shape(alone, r, QStringLiteral("conversations")));
        EXPECT_EQ(shaped[std::size_t(i)].dump(), one["data"][0].dump()) << i;
    }
    // Held by reference, so the checks after the reset read the bridge's current caches and not a
    // copy.
    auto& caches = NalvoBridgeTestAccess::caches(bridge);
    // 2000 keys for 2001 entries, because the repeated conversation shares its key.
    EXPECT_EQ(caches.conversationIdByKey.size(), 2000u);
    EXPECT_EQ(caches.conversationIdByKey["private:u599"], "c599");
    EXPECT_EQ((*caches.latestSequences)["c599"], 3 + 599 % 5);
    EXPECT_EQ((*caches.latestSequences)["c1999"], 3 + 1999 % 5);
    EXPECT_EQ(caches.latestSequences->size(), 2000u);
    EXPECT_EQ(caches.userById["u42"]["nickname"], "P");

    // The session changes while the list is shaped: nothing of it enters the new session.
    bridge.resetSession();
    Json other = Json::array();
    // Runs on caches that were just emptied, so an entry found at the end could only have come
    // from this list.
    for (int i = 0; i < 300; ++i)
        other.push_back(item(1000 + i));
    const http::Response r = answerOf(QStringLiteral("conversations"), Json{{"items", other}}, Req());
    auto shaping = test::start(NalvoBridgeTestAccess::_shape(bridge, r, QStringLiteral("conversations")));
    // Follows directly on the start of the shaping. When the list is done, the generation it began
    // under is gone and its entries must be thrown away.
    bridge.resetSession();
    ASSERT_TRUE(test::spinUntil([&] { return shaping.done(); }));
    EXPECT_TRUE(caches.conversationIdByKey.empty());
    EXPECT_TRUE(caches.userById.empty());
}

TEST(ShapingTypes, ContentTypesPreviewsAndTheLooksOfContent)
{
    // The service's content type and content, then the type to display and the one-line preview
    // for the conversation list.
    struct Case {
        const char* contentType;
        const char* content;
        const char* type;
        const char* preview;
    };
    // The content can override the declared type. "[sticker]" wins even over image; a "voice:"
    // prefix or a JSON name like a voice note's turns text into voice, but broken JSON and a JSON
    // list stay text. Video endings count for files only, in either case and only at the very end:
    // CLIP.MP4 is a video, a.mov.zip is not. A sticker previews as a picture.
    const Case cases[] = {
        {"audio", "x", "voice", "[语音]"},
        {"group_event", "joined", "system", "joined"},
        {"system", "你已被移出群聊", "text", "你已被移出群聊"}, // a member's own message, not the service's
        {"", "hi", "text", "hi"},
        {"sticker", "s", "sticker", "[图片]"},
        {"image", "voice:1", "image", "[图片]"},
        {"location", "l", "location", "[位置]"},
        {"card", "c", "card", "c"},
        {"text", "[sticker]", "sticker", "[图片]"},
        {"image", "[sticker]", "sticker", "[图片]"},
        {"text", "  voice:abc", "voice", "[语音]"},
        {"text", R"({"name":"Voice-1.bin"})", "voice", "[语音]"},
        {"file", R"( {"name":"memo.M4A"} )", "voice", "[语音]"},
        {"text", R"({"name":"memo.txt"})", "text", R"({"name":"memo.txt"})"},
        {"text", R"({"name":"memo.mp3")", "text", R"({"name":"memo.mp3")"},
        {"text", R"(["memo.mp3"])", "text", R"(["memo.mp3"])"},
        {"file", "CLIP.MP4", "video", "[视频]"},
        {"file", "a.webm", "video", "[视频]"},
        {"file", "video", "video", "[视频]"},
        {"file", "a.mov.zip", "file", "[文件]"},
        {"text", "a.mp4", "text", "a.mp4"},
        {"futuristic", "f", "futuristic", "f"},
    };
    for (const auto& c : cases) {
        // Two steps in this order: the service's type name is first translated, for example audio
        // to voice, and only then is the content looked at.
        const std::string type =
            NalvoBridgeTestAccess::_displayType(NalvoBridgeTestAccess::_uiType(c.contentType), c.content);
        EXPECT_EQ(type, c.type) << c.contentType << " " << c.content;
        EXPECT_EQ(NalvoBridgeTestAccess::_listPreview(type, c.content), c.preview) << c.contentType << " " << c.content;
    }
    // A text any user can send: a "name" nested far deeper than a voice note's is plain text.
    const std::string deep = R"({"name":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
    // The name here is an array 100,000 levels deep rather than a string, so it names no voice
    // note; the check also has to survive that depth.
    EXPECT_EQ(NalvoBridgeTestAccess::_displayType("text", deep), "text");
}

// ---- messages ----

TEST_F(Shaping, MessagePagesMapEachMessageAndFillTheMessageCaches)
{
    // The attachment id is "att 1"; its space must arrive encoded for this entry to match.
    service["/v1/attachments/att%201/download"] = j(R"({"download_url":"https://cdn.test/1"})");
    // m1's conversation id equals the target, and it comes out as a group message. The entry
    // without ids becomes a private message to the target. The 42 at the end is dropped.
    const Json page = dataOf("messages", j(R"({"has_more":true,"items":[
        {"id":"m1","conversation_id":"g1","sender_id":"s1","sender_display_name":"Sue","content":"hi","content_type":"text",
         "created_at":"2024-01-01T00:00:00Z","client_message_id":"c1","reply_to_message_id":"m0","server_sequence":"11","sequence_no":99},
        {"id":"m2","conversation_id":"g1","sender_id":"s1","sender_display_name":"Other","content":"pic","content_type":"image",
         "attachment_ids":["att 1"],"revoked_at":"2024-01-01","sequence_no":12,"status":"read"},
        {"id":"m3","conversation_id":"g1","content":"https://x.test/a","content_type":"text","server_sequence":null,"sequence_no":0},
        {"content":"no ids","server_sequence":5}, 42]})"),
                             Req{QStringLiteral("g1")});
    EXPECT_EQ(page["has_more"], true);
    const Json& items = page["items"];
    // ASSERT, since the checks below reach up to the fourth entry.
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(
        items[0].dump(),
        j(R"({"id":"m1","conversationId":"g1","senderId":"s1","chatType":"group","messageType":"text","content":"hi",
                    "isRevoked":false,"createdAt":"2024-01-01T00:00:00Z","clientMessageId":"c1","reply_to_message_id":"m0",
                    "serverSequence":11,"groupId":"g1","senderName":"Sue"})")
            .dump());
    // The first name seen for a sender stays in the cache, and the cached one is shown.
    EXPECT_EQ(items[1]["senderName"], "Sue");
    EXPECT_EQ(items[1]["isRevoked"], true);
    EXPECT_EQ(items[1]["mediaUrl"], "https://cdn.test/1");
    // No server_sequence is given, so sequence_no steps in. For m1, which has both,
    // server_sequence is the one shown.
    EXPECT_EQ(items[1]["serverSequence"], 12);
    // The attachment itself (a forward names it again) and the service's read state.
    EXPECT_EQ(items[1]["attachmentId"], "att 1");
    EXPECT_EQ(items[1]["status"], "read");
    // Only media types carry a media URL; without a sender nothing names one.
    EXPECT_FALSE(items[2].contains("mediaUrl"));
    EXPECT_FALSE(items[2].contains("senderName"));
    // The key is present but null when the message is no reply.
    EXPECT_TRUE(items[2]["reply_to_message_id"].is_null());
    EXPECT_EQ(items[3]["serverSequence"], 5);
    EXPECT_EQ(items[3]["chatType"], "private");
    EXPECT_EQ(items[3]["receiverId"], "g1");

    // The fourth message has no id of its own, so there is nothing to file it under.
    EXPECT_EQ(NalvoBridgeTestAccess::caches(bridge).conversationIdByMessageId,
              (std::map<std::string, std::string>{{"m1", "g1"}, {"m2", "g1"}, {"m3", "g1"}}));
    // m3 is missing because null and 0 both mean that no sequence is known.
    EXPECT_EQ(NalvoBridgeTestAccess::caches(bridge).messageSequences["g1"],
              (std::map<std::string, std::int64_t>{{"m1", 11}, {"m2", 12}}));
    // The conversation's newest sequence takes the higher of both fields: m1 shows 11 but also
    // carries a sequence_no of 99.
    EXPECT_EQ((*NalvoBridgeTestAccess::caches(bridge).latestSequences)["g1"], 99);
    EXPECT_EQ(NalvoBridgeTestAccess::caches(bridge).userById["s1"]["nickname"], "Sue");

    // The maps are what the message model reads.
    const Message image = Message::fromJson(items[1], QStringLiteral("s1"));
    EXPECT_EQ(image.type, MessageType::image);
    EXPECT_EQ(image.mediaUrl, QStringLiteral("https://cdn.test/1"));
    EXPECT_EQ(image.receiverId, QStringLiteral("g1"));
    // The second argument of fromJson is the reader's own user id: s1 sent this message, while the
    // s2 used below did not send m1.
    EXPECT_TRUE(image.isMine);
    EXPECT_TRUE(image.isRevoked);
    EXPECT_TRUE(image.isRead);
    const Message first = Message::fromJson(items[0], QStringLiteral("s2"));
    EXPECT_FALSE(first.isMine);
    EXPECT_FALSE(first.isRead);
    EXPECT_EQ(first.replyToId, QStringLiteral("m0"));
    EXPECT_EQ(first.clientMessageId, QStringLiteral("c1"));
    ASSERT_TRUE(first.createdAt.has_value());
    // Compared in UTC, so the result doesn't depend on the time zone of the machine.
    EXPECT_EQ(first.createdAt->toUTC().toString(Qt::ISODate), QStringLiteral("2024-01-01T00:00:00Z"));

    // has_more is copied only as a boolean.
    EXPECT_FALSE(dataOf("messages", j(R"({"has_more":"true","items":[]})")).contains("has_more"));
}

// A page whose texts are long has them taken on a worker; each text must still reach its own
// message, past entries that are no map or carry no text, and the page says has_more as ever.
TEST_F(Shaping, APageOfLongTextsShapesAsAShortOneDoes)
{
    // 1,100,000 plain characters and a multi-byte ending, which would expose a text that was cut
    // off or damaged on the way.
    const std::string longText = std::string(1'100'000, 'a') + "的末尾";
    const auto pageWith = [](const std::string& text) {
        // The 42 and the message without content stand before the long texts. A text handed back
        // by its position in the wrong list would therefore land on another message.
        Json page = j(R"({"has_more":true,"items":[42,
            {"id":"m1","conversation_id":"c1","sender_id":"s1","content_type":"text","server_sequence":1},
            {"id":"m2","conversation_id":"c1","sender_id":"s1","content":"","content_type":"text","server_sequence":2},
            {"id":"m3","conversation_id":"c1","sender_id":"s2","content":"https://x.test/a.png","content_type":"image"},
            {"id":"m4","conversation_id":"c1","sender_id":"s2","content_type":"text","server_sequence":4}]})");
        page["items"][2]["content"] = text;
        // The extra character makes the two long texts different, so swapping them is noticed.
        page["items"][4]["content"] = text + "!";
        return page;
    };
    const Json shortPage = dataOf("messages", pageWith("hi"), Req{QStringLiteral("u9")});
    Json longPage = dataOf("messages", pageWith(longText), Req{QStringLiteral("u9")});
    ASSERT_EQ(longPage["items"].size(), 4u);
    EXPECT_EQ(longPage["has_more"], true);
    // m1 came without content, which must read as an empty string and not as null; get_ref needs a
    // real string here.
    EXPECT_TRUE(longPage["items"][0]["content"].get_ref<const std::string&>().empty());
    // EXPECT_TRUE on the comparison, because EXPECT_EQ would print over a million characters on a
    // failure.
    EXPECT_TRUE(longPage["items"][1]["content"] == longText);
    EXPECT_TRUE(longPage["items"][3]["content"] == longText + "!");
    // With the long texts swapped for the short ones, the rest of both pages must match to the
    // letter.
    longPage["items"][1]["content"] = "hi";
    longPage["items"][3]["content"] = "hi!";
    EXPECT_EQ(longPage.dump(), shortPage.dump());
}

TEST_F(Shaping, MediaUrlsStickersAndVoiceContent)
{
    // The two scripted attachments differ in that one answers an empty URL; an id that isn't
    // scripted, such as "missing", gets a 404.
    service["/v1/attachments/a1/download"] = j(R"({"download_url":"https://cdn.test/a1"})");
    service["/v1/attachments/empty/download"] = j(R"({"download_url":""})");
    // A raw message and the three fields it must come out with.
    struct Case {
        const char* message;
        const char* type;
        const char* content;
        const char* mediaUrl; // "" for none
    };
    // A sticker keeps its "[sticker]" content only when a URL was found; with no attachment, a
    // failed lookup or an empty URL it becomes "[表情]". A voice message shows "[语音]" whatever its
    // content was. An image whose content is a web address uses that address itself, but the same
    // kind of address in a text message is no media.
    const Case cases[] = {
        {R"({"content":"[sticker]","attachment_ids":["a1"]})", "sticker", "[sticker]", "https://cdn.test/a1"},
        {R"({"content":"[sticker]"})", "sticker", "[表情]", ""},
        {R"({"content":"[sticker]","attachment_ids":["missing"]})", "sticker", "[表情]", ""},
        {R"({"content":"[sticker]","attachment_ids":["empty"]})", "sticker", "[表情]", ""},
        {R"({"content":"voice:abc","content_type":"text","attachment_ids":["a1"]})", "voice", "[语音]",
         "https://cdn.test/a1"},
        {R"({"content":"https://x.test/p.png","content_type":"image"})", "image", "https://x.test/p.png",
         "https://x.test/p.png"},
        {R"({"content":"https://x.test/p","content_type":"text"})", "text", "https://x.test/p", ""},
        {R"({"content":"doc.pdf","content_type":"file","attachment_ids":[]})", "file", "doc.pdf", ""},
        {R"({"content":"doc.pdf","content_type":"file","attachment_ids":["."]})", "file", "doc.pdf", ""},
    };
    for (const auto& c : cases) {
        // The message is wrapped in "message" here and stands bare in the check below; both forms
        // are accepted.
        const Json m = dataOf("message", Json{{"message", j(c.message)}}, Req{QStringLiteral("peer")});
        EXPECT_EQ(m["messageType"], c.type) << c.message;
        EXPECT_EQ(m["content"], c.content) << c.message;
        // An absent key and an empty URL both read as "" here, the table's sign for none.
        EXPECT_EQ(m.value("mediaUrl", ""), c.mediaUrl) << c.message;
        EXPECT_EQ(m["receiverId"], "peer");
    }
    // No bearer, no lookup.
    const auto asked = sent.size();
    // The rows above already fetched a URL for a1, yet without a bearer the message gets none.
    EXPECT_FALSE(dataOf("message", j(R"({"content":"p","content_type":"image","attachment_ids":["a1"]})"),
                        Req{QStringLiteral("peer"), QString()})
                     .contains("mediaUrl"));
    EXPECT_EQ(sent.size(), asked);
}

TEST_F(Shaping, DownloadUrlsAreReusedFor180Seconds)
{
    service["/v1/attachments/a1/download"] = j(R"({"download_url":"https://cdn.test/v1"})");
    // Asks for the same attachment with the same bearer each time, so only the clock, the script
    // and the session can change the result.
    auto url = [this] {
        return test::await(
            NalvoBridgeTestAccess::_downloadUrl(bridge, QStringLiteral("a1"), QStringLiteral("Bearer t")));
    };
    EXPECT_EQ(url(), "https://cdn.test/v1");
    // The service now answers differently, which makes a cached URL distinguishable from a fetched
    // one.
    service["/v1/attachments/a1/download"] = j(R"({"download_url":"https://cdn.test/v2"})");
    time.advance(179'999ms);
    EXPECT_EQ(url(), "https://cdn.test/v1");
    EXPECT_EQ(url(), "https://cdn.test/v1"); // reading the cache leaves it whole
    EXPECT_EQ(sent.size(), 1u);
    // At exactly 180 s the entry counts as expired, one millisecond after it was still in use.
    time.advance(1ms);
    EXPECT_EQ(url(), "https://cdn.test/v2");
    EXPECT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].authorization, "Bearer t");

    // A failed lookup leaves the cached entry alone; a lookup answered after a session change
    // is handed back but not kept.
    time.advance(180s);
    service.erase("/v1/attachments/a1/download");
    // The entry has expired and the service answers 404, so the caller gets an empty text, not the
    // outdated URL.
    EXPECT_EQ(url(), "");
    EXPECT_EQ(NalvoBridgeTestAccess::caches(bridge).downloadUrls["a1"].url, "https://cdn.test/v2");
    service["/v1/attachments/a1/download"] = j(R"({"download_url":"https://cdn.test/v3"})");
    // The reset happens after the lookup was sent and before it is answered. Keeping v3 would
    // carry a URL of the old session into the new one.
    duringRequest = [this] { bridge.resetSession(); };
    EXPECT_EQ(url(), "https://cdn.test/v3");
    EXPECT_TRUE(NalvoBridgeTestAccess::caches(bridge).downloadUrls.empty());
}

// ---- groups ----

TEST_F(Shaping, GroupsDetailAndMembers)
{
    // A member count given as text stays text, and a null avatar becomes an empty string. The
    // empty group is kept with defaults.
    const Json groups = dataOf(
        "groups", j(R"({"items":[{"id":7,"name":"G","avatar_url":null,"owner_id":"o","member_count":"50"},{}]})"));
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(
        groups[0].dump(),
        R"({"id":"7","name":"G","avatar":"","ownerId":"o","memberCount":"50","description":"","myRole":"member"})");
    EXPECT_EQ(groups[1]["memberCount"], 0);
    // Only the group with an id is filed.
    EXPECT_EQ(NalvoBridgeTestAccess::caches(bridge).conversationIdByKey,
              (std::map<std::string, std::string>{{"group:7", "7"}}));

    // An entry that is already known, with a remark that no member row carries, to see what an
    // update leaves alone.
    NalvoBridgeTestAccess::caches(bridge).userById["u2"] =
        j(R"({"id":"u2","nickname":"Old","avatar":"old.png","remark":"kept"})");
    const Json detail =
        dataOf("groupDetail", j(R"({"group":{"id":"g","member_count":50,"actor_role":"owner"},"members":[
        {"user_id":"u1","display_name":" Ann ","avatar_url":"a.png","nalvo_id":"ann","role":"owner"},
        {"user_id":"u2","display_name":"","avatar_url":"new.png"},
        {"user_id":"u2","display_name":"Newer"},
        {"display_name":"nobody"}]})"));
    // The count is taken from the member rows that came along, not from the 50 the service states.
    EXPECT_EQ(detail["group"]["memberCount"], 3);
    EXPECT_EQ(detail["group"]["myRole"], "owner");

    const Json members = dataOf("groupMembers", j(R"({"members":[
        {"user_id":"u1","display_name":" Ann ","avatar_url":"a.png","nalvo_id":"ann","role":"owner"},
        {"user_id":"u2","display_name":"null"}]})"));
    // A display name of "null" is no name, so the list shows the placeholder, and a missing role
    // becomes "member".
    EXPECT_EQ(members.dump(),
              j(R"([{"id":"u1","userId":"u1","nickname":"Ann","avatar":"a.png","tesmarId":"ann","role":"owner"},
                    {"id":"u2","userId":"u2","nickname":"澜珀用户","avatar":"","tesmarId":"","role":"member"}])")
                  .dump());
    // The cached user has neither the role nor the userId key, which describe the membership and
    // not the person.
    EXPECT_EQ(NalvoBridgeTestAccess::caches(bridge).userById["u1"].dump(),
              R"({"id":"u1","username":"ann","nickname":"Ann","avatar":"a.png","tesmarId":"ann"})");
    // An existing entry is updated in place, only by non-blank values.
    EXPECT_EQ(NalvoBridgeTestAccess::caches(bridge).userById["u2"].dump(),
              R"({"id":"u2","nickname":"Newer","avatar":"new.png","remark":"kept"})");
}

// ---- the session moving on while an answer is out or being shaped ----

namespace {

// The bridge as the last interceptor of a client whose service answers one message page.
struct ShapingSession : Shaping {
    // The base fixture's bridge and clock are built before this client and destroyed after it.
    http::Client client{http::BaseOptions{QUrl("https://service.test")}, time};
    // Runs while the client's own request is out. The inherited duringRequest runs later, inside a
    // lookup that the bridge makes while shaping.
    std::function<void()> beforeAnswer;

    void SetUp() override
    {
        // The base version installs the bridge's own transport; as this override replaces it, it
        // has to be called by hand.
        Shaping::SetUp();
        // The deleter does nothing because the bridge is a member of the fixture; a normal
        // shared_ptr would try to delete it a second time.
        client.interceptors().push_back(std::shared_ptr<http::Interceptor>(&bridge, [](http::Interceptor*) {}));
        client.setTransport([this](std::shared_ptr<http::Request>) -> QCoro::Task<http::Response> {
            if (beforeAnswer)
                beforeAnswer();
            http::Response r;
            r.statusCode = 200;
            // The first message needs a download URL and the second doesn't, so shaping pauses
            // between the two.
            r.data = j(R"({"items":[
                {"id":"m1","conversation_id":"c1","sender_id":"s1","content":"p","content_type":"image","attachment_ids":["a1"],"server_sequence":3},
                {"id":"m2","conversation_id":"c1","sender_id":"s2","content":"q","server_sequence":4}]})");
            co_return r;
        });
        service["/v1/attachments/a1/download"] = j(R"({"download_url":"https://cdn.test/a1"})");
    }

    // A page request as the request side leaves it: translated and stamped.
    http::Request pageRequest()
    {
        http::Request r = client.newRequest("GET", QStringLiteral("/api/messages"));
        r.headers.set("Authorization", QByteArray("Bearer t"));
        // Stamps the bridge's generation as it is now. A test that resets later, from one of the
        // hooks, turns this request into one of the previous session.
        NalvoBridgeTestAccess::_remote(bridge, r, "GET", QStringLiteral("/v1/conversations/c1/messages"), std::nullopt,
                                       QString::fromUtf8(bridge_kind::messages), {}, QStringLiteral("peer"));
        return r;
    }

    // Looks at the caches a message page writes to. The friend, conversation key and blocked-id
    // caches have their own checks in the friends test.
    bool cachesEmpty() const
    {
        const auto& c = NalvoBridgeTestAccess::caches(bridge);
        return c.conversationIdByMessageId.empty() && c.messageSequences.empty() && c.latestSequences->empty()
            && c.userById.empty() && c.downloadUrls.empty();
    }

    // The fetch must throw. An exception of another type isn't caught here and fails the test by
    // itself.
    void expectAccountSwitched(http::Request r)
    {
        try {
            test::await(client.fetch(std::move(r)));
            ADD_FAILURE() << "answer of the previous session delivered";
        } catch (const http::Error& e) {
            EXPECT_EQ(e.kind(), http::ErrorKind::cancel);
            EXPECT_EQ(e.message(), QString::fromUtf8(kAccountSwitchedText));
        }
    }
};

} // namespace

TEST_F(ShapingSession, AShapingFailureReadsAsTheUsersTextNeverTheExceptionsWording)
{
    // A kind, the body the service answers with, and the text the user must see.
    struct Case {
        const char* kind;
        Json body;
        std::string text;
    };
    // A presence time past what a date holds fails the whole answer; a version answer that is
    // no payload carries its own text. A history page or conversation list cut short (a JSON
    // body that did not parse stays text) fails rather than reading as an empty list.
    const Case cases[] = {
        {bridge_kind::conversations, j(R"({"items":[{"id":"c1","peer":{"id":"u2","last_seen_at":1e17}}]})"),
         kShapeFailedText},
        {bridge_kind::search, j(R"({"items":[{"id":"u","online_at":9e18}]})"), kShapeFailedText},
        {bridge_kind::messages, Json(R"({"items":[{"id":"m1","conversation_id":"c-)"), kShapeFailedText},
        {bridge_kind::messages, Json(), kShapeFailedText},
        {bridge_kind::conversations, Json(R"({"items":[{"id":"c1","ki)"), kShapeFailedText},
    };
    for (const auto& c : cases) {
        // Copied so that the transport below owns its answer and doesn't refer to the table.
        const Json body = c.body;
        client.setTransport([body](std::shared_ptr<http::Request>) -> QCoro::Task<http::Response> {
            http::Response r;
            r.statusCode = 200;
            r.data = body;
            co_return r;
        });
        http::Request r = client.newRequest("GET", QStringLiteral("/api/x"));
        // Marks the request with the kind, which is what decides how its answer is shaped; the
        // path plays no part in it.
        NalvoBridgeTestAccess::_remote(bridge, r, "GET", QStringLiteral("/v1/x"), std::nullopt,
                                       QString::fromUtf8(c.kind));
        try {
            test::await(client.fetch(std::move(r)));
            ADD_FAILURE() << c.kind << " shaped";
        } catch (const http::Error& e) {
            // A failed shaping is "unknown", which sets it apart from the "cancel" that a session
            // change gives.
            EXPECT_EQ(e.kind(), http::ErrorKind::unknown) << c.kind;
            EXPECT_EQ(DioClient::messageFromDio(e).toStdString(), c.text) << c.kind;
        }
    }
}

TEST_F(ShapingSession, APageOfTheCurrentSessionIsShapedOnce)
{
    // Without a reset the stamp still matches when the answer arrives and after the lookup, so the
    // page is delivered.
    const http::Response r = test::await(client.fetch(pageRequest()));
    EXPECT_EQ(r.data["success"], true);
    // A page that went through shaping twice would have lost this structure, as the envelope
    // itself has no "items".
    EXPECT_EQ(r.data["data"]["items"].size(), 2u);
    EXPECT_EQ(r.data["data"]["items"][0]["mediaUrl"], "https://cdn.test/a1");
    EXPECT_EQ(r.request->extras[kResponseShapedExtra], true);
    // The higher of the page's two sequences, 3 and 4.
    EXPECT_EQ((*NalvoBridgeTestAccess::caches(bridge).latestSequences)["c1"], 4);
}

TEST_F(ShapingSession, APageAnsweredAfterResetSessionStoresNothing)
{
    // The reset comes before the answer exists, so the check must stop the page before any shaping
    // begins.
    beforeAnswer = [this] { bridge.resetSession(); };
    expectAccountSwitched(pageRequest());
    EXPECT_TRUE(cachesEmpty());
    EXPECT_TRUE(sent.empty()); // not even a download URL was asked for
}

TEST_F(ShapingSession, AResetWhileThePageWaitsForADownloadUrlStoresNothingAfterIt)
{
    // Fires inside the lookup for the first message's attachment, that is, in the middle of
    // shaping.
    duringRequest = [this] { bridge.resetSession(); };
    expectAccountSwitched(pageRequest());
    // The first message was noted before the reset emptied the caches; the second, which
    // would have been noted after, never was, and the URL was not kept.
    EXPECT_TRUE(cachesEmpty());
    // The one lookup was the one already under way when the session changed.
    EXPECT_EQ(sent.size(), 1u);
}

TEST_F(ShapingSession, AResetWhileFriendsWaitForTheBlockedIdsStoresNothing)
{
    service["/v1/friends/blocked"] = j(R"({"items":[{"id":"b"}]})");
    // The reset strikes while the blocked ids are being fetched, after the friends list itself has
    // arrived in the old session.
    duringRequest = [this] { bridge.resetSession(); };
    client.setTransport([](std::shared_ptr<http::Request>) -> QCoro::Task<http::Response> {
        http::Response r;
        r.statusCode = 200;
        // One friend with an id and a conversation id: shaped in a live session, this row would
        // fill both caches checked below.
        r.data = j(R"({"items":[{"user":{"id":"f1"},"conversation_id":"c-f1"}]})");
        co_return r;
    });
    http::Request r = client.newRequest("GET", QStringLiteral("/api/friends"));
    r.headers.set("Authorization", QByteArray("Bearer t"));
    NalvoBridgeTestAccess::_remote(bridge, r, "GET", QStringLiteral("/v1/friends"), std::nullopt,
                                   QString::fromUtf8(bridge_kind::friends));
    expectAccountSwitched(std::move(r));
    EXPECT_TRUE(NalvoBridgeTestAccess::caches(bridge).userById.empty());
    EXPECT_TRUE(NalvoBridgeTestAccess::caches(bridge).conversationIdByKey.empty());
    // The fetched ids are dropped as well. Had they or their fetch time been stored, the new
    // session would filter by the old account's blocked users for up to 30 s.
    EXPECT_TRUE(NalvoBridgeTestAccess::caches(bridge).blockedIdSet.empty());
    EXPECT_FALSE(NalvoBridgeTestAccess::caches(bridge).blockedFetchedAt.has_value());
}
