// A person's fields under every spelling: read alike by each model that holds them, and
// carried by the bridge from the service's answer to the models.

#include "core/network/nalvo_bridge.h"
#include "data/models/conversation.h"
#include "data/models/friend.h"
#include "data/models/user.h"
#include "support/bridge_test_access.h"
#include "support/values.h"

#include <gtest/gtest.h>

#include <string>

using namespace nalvo;

namespace {

using test::j;

// Names what a key should fill, so that many spellings can share one expected value and one set of
// checks.
enum class Field { account, city, online, lastSeen, hideIp };

// The moment 1'700'000'000 seconds after the epoch, written in milliseconds: 2023-11-14T22:13:20Z.
constexpr qint64 kSeenMs = 1'700'000'000'000;

// The value a case stores under its key: what the field then reads.
Json valueFor(Field field)
{
    switch (field) {
    case Field::account:
    case Field::city:
        return "v1";
    case Field::online:
    case Field::hideIp:
        return true;
    case Field::lastSeen:
        // Given in seconds, so a model must multiply by 1000 to arrive at kSeenMs.
        return 1'700'000'000;
    }
    return nullptr;
}

qint64 msOf(const std::optional<QDateTime>& t)
{
    // An absent time becomes -1, so a field that was not read fails the comparison instead of
    // dereferencing an empty optional.
    return t ? t->toMSecsSinceEpoch() : -1;
}

// The friend card, the conversation's target and (for the account number) the signed-in user
// read the field from the map.
void expectEveryModelReads(Field field, const Json& map, const std::string& what)
{
    // The same map is read directly as a friend and under target as a conversation, so the two
    // models cannot drift apart in the spellings they accept.
    const Friend f = Friend::fromJson(map);
    const Conversation c = Conversation::fromJson(Json{{"target", map}});
    switch (field) {
    case Field::account:
        EXPECT_EQ(f.tesmarId, QStringLiteral("v1")) << what << ": friend";
        EXPECT_EQ(c.tesmarId, QStringLiteral("v1")) << what << ": conversation";
        EXPECT_EQ(User::fromJson(map).tesmarId, QStringLiteral("v1")) << what << ": user";
        return;
    case Field::city:
        EXPECT_EQ(f.ipCity, QStringLiteral("v1")) << what << ": friend";
        EXPECT_EQ(c.ipCity, QStringLiteral("v1")) << what << ": conversation";
        return;
    case Field::online:
        EXPECT_TRUE(f.isOnline) << what << ": friend";
        EXPECT_TRUE(c.isOnline) << what << ": conversation";
        return;
    case Field::lastSeen:
        EXPECT_EQ(msOf(f.lastActiveAt), kSeenMs) << what << ": friend";
        EXPECT_EQ(msOf(c.lastActiveAt), kSeenMs) << what << ": conversation";
        return;
    case Field::hideIp:
        EXPECT_TRUE(f.hideIp) << what << ": friend";
        EXPECT_TRUE(c.hideIp) << what << ": conversation";
        return;
    }
}

TEST(PersonKeys, EveryModelReadsAFieldUnderTheSameSpellings)
{
    struct Case {
        const char* key;
        Field field;
    } cases[] = {
        {"tesmarId", Field::account},
        {"tesmarID", Field::account},
        {"nalvo_id", Field::account},
        {"account", Field::account},
        {"ipCity", Field::city},
        {"ip_city", Field::city},
        {"ip_region", Field::city},
        {"region", Field::city},
        {"city", Field::city},
        {"ip", Field::city},
        {"isOnline", Field::online},
        {"is_online", Field::online},
        {"online", Field::online},
        {"lastActiveAt", Field::lastSeen},
        {"last_active_at", Field::lastSeen},
        {"last_seen_at", Field::lastSeen},
        {"lastSeenAt", Field::lastSeen},
        {"last_online_at", Field::lastSeen},
        {"lastOnlineAt", Field::lastSeen},
        {"online_at", Field::lastSeen},
        {"last_seen", Field::lastSeen},
        {"hideIP", Field::hideIp},
        {"hideIp", Field::hideIp},
        {"hide_ip", Field::hideIp},
    };
    // Each map holds a single key, so that spelling has to be recognised without help from
    // another.
    for (const Case& c : cases)
        expectEveryModelReads(c.field, Json{{c.key, valueFor(c.field)}}, c.key);

    // The client's own key comes first, and the first key present decides even when it is blank
    // or says no.
    for (const char* both : {R"({"ip_city": "B", "ipCity": "v1"})", R"({"ipCity": " ", "city": "B"})",
                             R"({"hide_ip": true, "hideIP": false})", R"({"is_online": true, "isOnline": false})"}) {
        // In the first map ipCity wins with "v1" although ip_city stands before it in the text. In
        // the second the blank ipCity still decides, so city's "B" is not used. In the last two
        // the false under the client's key beats the true under the other. Each map sets one kind
        // of field, and the checks on the others rely on their defaults.
        const Json map = j(both);
        const Friend f = Friend::fromJson(map);
        const Conversation c = Conversation::fromJson(Json{{"target", map}});
        EXPECT_EQ(f.ipCity, c.ipCity) << both;
        EXPECT_NE(f.ipCity, QStringLiteral("B")) << both;
        EXPECT_FALSE(f.hideIp || c.hideIp) << both;
        EXPECT_FALSE(f.isOnline || c.isOnline) << both;
    }
}

// The bridge accepts more than the models do. It passes over a blank nalvo_id in favour of
// tesmarId, looks inside nested objects such as geo, status, presence and location, and takes
// "online", 1, "1" and "true" as yes. Times may come as seconds, as milliseconds or as ISO text,
// and 1700000000, 1700000000000 and 2023-11-14T22:13:20Z must all end at kSeenMs.
TEST(PersonKeys, EveryServiceSpellingReachesTheModelsThroughTheBridge)
{
    struct Case {
        const char* json;
        Field field;
    } cases[] = {
        {R"({"nalvo_id": "v1"})", Field::account},
        {R"({"nalvo_id": " ", "tesmarId": "v1"})", Field::account},
        {R"({"ip_city": "v1"})", Field::city},
        {R"({"ipCity": "v1"})", Field::city},
        {R"({"ip_region": "v1"})", Field::city},
        {R"({"ipRegion": "v1"})", Field::city},
        {R"({"region": "v1"})", Field::city},
        {R"({"city": "v1"})", Field::city},
        {R"({"province": "v1"})", Field::city},
        {R"({"area": "v1"})", Field::city},
        {R"({"ip_location": "v1"})", Field::city},
        {R"({"ipLocation": "v1"})", Field::city},
        {R"({"last_ip_city": "v1"})", Field::city},
        {R"({"ip": "v1"})", Field::city},
        {R"({"geo": {"city": "v1"}})", Field::city},
        {R"({"is_online": true})", Field::online},
        {R"({"isOnline": "online"})", Field::online},
        {R"({"online": 1})", Field::online},
        {R"({"status": {"online": true}})", Field::online},
        {R"({"last_seen_at": 1700000000})", Field::lastSeen},
        {R"({"lastSeenAt": 1700000000})", Field::lastSeen},
        {R"({"last_online_at": 1700000000})", Field::lastSeen},
        {R"({"lastOnlineAt": 1700000000})", Field::lastSeen},
        {R"({"last_active_at": 1700000000})", Field::lastSeen},
        {R"({"lastActiveAt": 1700000000})", Field::lastSeen},
        {R"({"online_at": 1700000000})", Field::lastSeen},
        {R"({"last_seen": 1700000000})", Field::lastSeen},
        {R"({"seen_at": 1700000000})", Field::lastSeen},
        {R"({"last_online": 1700000000000})", Field::lastSeen},
        {R"({"presence": {"last_seen_at": "2023-11-14T22:13:20Z"}})", Field::lastSeen},
        {R"({"hide_ip": true})", Field::hideIp},
        {R"({"hideIP": "1"})", Field::hideIp},
        {R"({"hideIp": 1})", Field::hideIp},
        {R"({"location": {"hide_ip": "true"}})", Field::hideIp},
    };
    for (const Case& c : cases) {
        // The parsed case is a copy that can be changed, so the id is added to it and the table's
        // own text still labels a failure.
        Json user = j(c.json);
        user["id"] = "u1";
        // The bridge's output goes straight into the models, so both sides must agree on a key. A
        // spelling missing from the models' table, such as province or seen_at, passes only if the
        // bridge translates it into one that they read.
        expectEveryModelReads(c.field, NalvoBridgeTestAccess::_userMap(user), c.json);
    }
}

} // namespace
