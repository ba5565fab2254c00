/*
 * Checks the friend, group, report and settings APIs through one stubbed client. A test queues an
 * answer if it needs one, awaits a call, then compares the path and body of the last request with
 * literal text, so key order and number or string form count. The reading tests feed answers of
 * different shapes and count what is found in them. Calls that must be refused early are checked
 * by the number of requests seen.
 */
#include "data/api/api_support.h"
#include "data/api/friend_api.h"
#include "data/api/group_api.h"
#include "data/api/report_api.h"
#include "data/api/settings_api.h"

#include "support/values.h"
#include "support/coro.h"
#include "unit/api/legacy_stub.h"

#include <gtest/gtest.h>

using namespace nalvo;

namespace {

using test::j;
using test::s;

// The four APIs share f.client and so one stub, and f is declared first because they are built
// from it. stub.last() is therefore the latest request whichever API made it, and it has to be
// read before the next call.
struct PeopleApiTest : ::testing::Test {
    test::StubbedFacade f;
    test::LegacyStub& stub = *f.stub;
    FriendApi friends{f.client};
    GroupApi groups{f.client};
    ReportApi reports{f.client};
    SettingsApi settings{f.client};

    // The body is parsed and written out again, so spacing does not matter, but key order does, as
    // does the difference between 5 and "5".
    std::string sentBody() const { return test::LegacyStub::bodyOf(stub.last()).dump(); }
    QString sentPath() const { return stub.last().encodedPath(); }
};

} // namespace

TEST(IdAsNumber, IntegerTextsBecomeNumbersTheWayAsIntReadsThem)
{
    struct Case {
        const char* id;
        Json sent;
    };
    // Outer spaces are ignored and a leading zero does not mean octal: "010" is 10. "0x1f" is read
    // as hexadecimal, 16 + 15 = 31. 9223372036854775807 is the largest 64-bit signed value; one
    // more no longer fits and stays text rather than wrapping or losing digits. Text that is no
    // integer is sent on as it was.
    const Case cases[] = {
        {"42", 42},
        {" 42 ", 42},
        {"-7", -7},
        {"010", 10},
        {"0x1f", 31},
        {"9223372036854775807", INT64_MAX},
        {"9223372036854775808", "9223372036854775808"},
        {"u42", "u42"},
        {"4 2", "4 2"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(api::idAsNumber(QString::fromUtf8(c.id)), c.sent) << c.id;
}

TEST_F(PeopleApiTest, FriendRequestBodies)
{
    // "123" goes out as a number, while "u9" below stays text. The message is trimmed, and if
    // nothing is left the key is dropped, so a blank message and no message give the same body.
    test::await(friends.sendRequest("123", QStringLiteral("  你好 ")));
    EXPECT_EQ(s(sentPath()), "/api/friends/request");
    EXPECT_EQ(sentBody(), R"({"friendId":123,"message":"你好","source":"search"})");
    test::await(friends.sendRequest("u9", QStringLiteral("   ")));
    EXPECT_EQ(sentBody(), R"({"friendId":"u9","source":"search"})");
    test::await(friends.sendRequest("u9"));
    EXPECT_EQ(sentBody(), R"({"friendId":"u9","source":"search"})");

    test::await(friends.handleRequest("5", false));
    EXPECT_EQ(s(sentPath()), "/api/friends/handle");
    EXPECT_EQ(sentBody(), R"({"requestId":5,"action":"reject"})");
    test::await(friends.handleRequest("r5", true));
    EXPECT_EQ(sentBody(), R"({"requestId":"r5","action":"accept"})");
}

TEST_F(PeopleApiTest, FriendPathsCarryIdsAsOneSegment)
{
    struct Case {
        std::function<QCoro::Task<>()> call;
        const char* method;
        const char* path;
        const char* body; // nullptr: no body
    };
    // Each call is wrapped so that its request is made only when its turn comes in the loop. A
    // slash, question mark, hash or space in an id is escaped and cannot end the segment. "..x" is
    // an ordinary name and passes unchanged. The remark keeps its outer spaces, unlike the text of
    // a friend request.
    const Case cases[] = {
        {[&] { return friends.setRemark("a/b", " 老王 "); }, "PUT", "/api/friends/a%2Fb/remark",
         R"({"remark":" 老王 "})"},
        {[&] { return friends.blockFriend("u?1"); }, "PUT", "/api/friends/u%3F1/block", nullptr},
        {[&] { return friends.unblock("u1"); }, "DELETE", "/api/friends/u1/block", nullptr},
        {[&] { return friends.deleteFriend("..x"); }, "DELETE", "/api/friends/..x", nullptr},
        {[&] { return groups.removeMember("g 1", "u#2"); }, "DELETE", "/api/groups/g%201/members/u%232", nullptr},
        {[&] { return groups.quit("g1"); }, "POST", "/api/groups/g1/quit", nullptr},
    };
    for (const auto& c : cases) {
        test::await(c.call());
        EXPECT_EQ(stub.last().method, c.method) << c.path;
        EXPECT_EQ(s(sentPath()), c.path);
        if (c.body)
            EXPECT_EQ(sentBody(), c.body) << c.path;
        else
            EXPECT_FALSE(http::hasBody(stub.last().body)) << c.path;
    }
    // An id that would name another path is refused before anything is sent.
    const auto before = stub.seen.size();
    // ".." cannot be escaped into something harmless: as a segment it means the parent path. An
    // empty id would leave the path of the collection itself.
    EXPECT_THROW(test::await(friends.deleteFriend("..")), ApiException);
    EXPECT_THROW(test::await(friends.detail("")), ApiException);
    EXPECT_EQ(stub.seen.size(), before);
}

TEST_F(PeopleApiTest, FriendReads)
{
    stub.script.push_back(test::ok(j(R"({"rows":[{"id":"f1"},{"id":"f2","remark":"R"}]})")));
    const auto list = test::await(friends.friends());
    EXPECT_EQ(s(sentPath()), "/api/friends");
    ASSERT_EQ(list.size(), 2u);
    // The entries say nothing about friendship; the flag follows from which list was asked for.
    // The blocklist below gives false for an entry of the same shape.
    EXPECT_TRUE(list[0].isFriend);
    EXPECT_EQ(s(list[1].displayName()), "R");

    stub.script.push_back(test::ok(j(R"([{"id":"b1"}])")));
    const auto blocked = test::await(friends.blocklist());
    EXPECT_EQ(s(sentPath()), "/api/friends/blocklist");
    ASSERT_EQ(blocked.size(), 1u);
    EXPECT_FALSE(blocked[0].isFriend);

    stub.script.push_back(test::ok(j(R"({"id":"u7","nickname":"N"})")));
    EXPECT_EQ(s(test::await(friends.detail("u7")).id), "u7");
    EXPECT_EQ(s(sentPath()), "/api/friends/u7");
    // An answer that is not a map gives a profile with an empty id instead of an exception, so a
    // caller must look at the id before using it.
    stub.script.push_back(test::ok("nothing"));
    EXPECT_EQ(s(test::await(friends.publicProfile("u 8")).id), "");
    EXPECT_EQ(s(sentPath()), "/api/users/u%208");
}

TEST_F(PeopleApiTest, SearchAndRequestsFindTheirLists)
{
    struct Case {
        const char* data;
        std::size_t count;
    };
    // "users" is taken before "list", hence 2 and not 1 in the first case. A "list" may itself be
    // a map that holds the array under "items". A "users" that is no array gives an empty result.
    const Case searches[] = {
        {R"({"users":[{"id":"a"},{"id":"b"}],"list":[{"id":"c"}]})", 2},
        {R"({"list":{"items":[{"id":"c"}]}})", 1},
        {R"([{"id":"a"}])", 1},
        {R"({"rows":[{"id":"a"}]})", 1},
        {R"({"users":"none"})", 0},
    };
    for (const auto& c : searches) {
        stub.script.push_back(test::ok(j(c.data)));
        EXPECT_EQ(test::await(friends.searchUsers(" 张 三 ")).size(), c.count) << c.data;
    }
    EXPECT_EQ(s(sentPath()), "/api/users/search");
    // The keyword is sent with its outer spaces. Spaces are written as "+" and the characters as
    // their UTF-8 bytes, three each.
    EXPECT_EQ(s(stub.last().url().query(QUrl::FullyEncoded)), "keyword=+%E5%BC%A0+%E4%B8%89+");

    // Only "received" is read: requests the user has sent are left out, and a bare array is not
    // taken for the list, although the search accepts one.
    const Case requests[] = {
        {R"({"received":[{"id":"r1","user":{"id":"u1"}},{"id":"r2"}],"sent":[{"id":"x"}]})", 2},
        {R"({"sent":[{"id":"x"}]})", 0},
        {R"([{"id":"r1"}])", 0},
    };
    for (const auto& c : requests) {
        stub.script.push_back(test::ok(j(c.data)));
        EXPECT_EQ(test::await(friends.requests()).size(), c.count) << c.data;
    }
    EXPECT_EQ(s(sentPath()), "/api/friends/requests");
}

TEST_F(PeopleApiTest, GroupReading)
{
    struct Case {
        const char* data;
        const char* id; // nullptr: no group
    };
    // If "group" is present, it alone decides. With null or an empty map under it there is no
    // group, even when an id stands beside it as in the fourth case. Without that key, the answer
    // itself is read as the group.
    const Case cases[] = {
        {R"({"group":{"id":"g1","name":"G"}})", "g1"},
        {R"({"id":"g2","name":"G"})", "g2"},
        {R"({"group":{}})", nullptr},
        {R"({"group":null,"id":"g3"})", nullptr},
        {R"({})", nullptr},
        {R"([{"id":"g4"}])", nullptr},
    };
    for (const auto& c : cases) {
        stub.script.push_back(test::ok(j(c.data)));
        const auto g = test::await(groups.detail("g1"));
        EXPECT_EQ(g ? s(g->id) : std::string("none"), c.id ? c.id : "none") << c.data;
    }
    EXPECT_EQ(s(sentPath()), "/api/groups/g1");

    stub.script.push_back(test::ok(j(R"({"group":{"id":"g9"}})")));
    // Each member id is converted by itself, so one list can mix numbers and text: "12" becomes
    // 12, "007" becomes 7 and "u3" stays as it is.
    const auto created = test::await(groups.createGroup({"12", "u3", "007"}, "周末"));
    EXPECT_EQ(s(sentPath()), "/api/groups");
    EXPECT_EQ(sentBody(), R"({"name":"周末","memberIds":[12,"u3",7]})");
    ASSERT_TRUE(created);
    EXPECT_EQ(s(created->id), "g9");

    stub.script.push_back(test::ok(j(R"({"list":[{"id":"g1"},{"id":"g2"}]})")));
    EXPECT_EQ(test::await(groups.groups()).size(), 2u);
    EXPECT_EQ(s(sentPath()), "/api/groups");
}

TEST_F(PeopleApiTest, MembersSortedByRoleAndBriefsCut)
{
    stub.script.push_back(
        test::ok(j(R"([{"id":"m","role":"member"},{"id":"o","role":"owner"},{"id":"a","role":"admin"}])")));
    const auto members = test::await(groups.members("g1"));
    EXPECT_EQ(s(sentPath()), "/api/groups/g1/members");
    ASSERT_EQ(members.size(), 3u);
    // The answer has the order member, owner, admin; the result must be owner, admin, member.
    EXPECT_EQ(s(members[0].id) + s(members[1].id) + s(members[2].id), "oam");

    // Twelve entries are more than the cut of nine. The first two are then replaced by entries
    // that test which fields are preferred and what stands in for missing ones.
    Json twelve = Json::array();
    for (int i = 0; i < 12; ++i)
        twelve.push_back(Json{{"userId", i}, {"name", "n" + std::to_string(i)}});
    twelve[0] = j(R"({"id":"x","userId":"y","nickname":"N","name":"M","avatar":"a.png"})");
    twelve[1] = j(R"({"avatar":null})");
    stub.script.push_back(test::ok(twelve));
    const auto briefs = test::await(groups.memberBriefs("g1"));
    ASSERT_EQ(briefs.size(), 9u);
    // "id" is taken before "userId", and "nickname" before "name".
    EXPECT_EQ(s(briefs[0].id) + "|" + s(briefs[0].name), "x|N");
    EXPECT_EQ(briefs[0].avatar, QStringLiteral("a.png"));
    // Without an id the entry is kept with an empty one, and a missing name becomes the general
    // word for a user. A null avatar counts as none.
    EXPECT_EQ(s(briefs[1].id) + "|" + s(briefs[1].name), "|用户");
    EXPECT_FALSE(briefs[1].avatar);
    // Index 8 is the last of the nine kept. Its userId was the number 8 and is read as text.
    EXPECT_EQ(s(briefs[8].id) + "|" + s(briefs[8].name), "8|n8");

    test::await(groups.invite("g1", {}));
    const auto before = stub.seen.size();
    test::await(groups.invite("g1", {"3", "u4"}));
    EXPECT_EQ(stub.seen.size(), before + 1);
    EXPECT_EQ(stub.last().method, "POST");
    EXPECT_EQ(sentBody(), R"({"memberIds":[3,"u4"]})");
}

TEST_F(PeopleApiTest, ReportsAreCheckedBeforeAnythingIsSent)
{
    struct Bad {
        const char* id;
        const char* type;
    };
    // The id must not be empty. Type names are matched exactly, so "User" with a capital is
    // refused just like an unknown one.
    for (const Bad& b : {Bad{"", "user"}, Bad{"u1", "message"}, Bad{"u1", "User"}, Bad{"u1", ""}}) {
        try {
            test::await(reports.submitReport("d", b.id, b.type, "spam"));
            ADD_FAILURE() << b.id << "/" << b.type << " accepted";
        } catch (const ArgumentError& e) {
            EXPECT_EQ(s(friendlyError(e)), "举报对象无效");
        }
    }
    EXPECT_TRUE(stub.seen.empty());

    // The detail is trimmed of spaces and the line break alike.
    test::await(reports.submitReport("  骚扰 \n", "g1", "group", "abuse"));
    EXPECT_EQ(s(sentPath()), "/v1/reports");
    EXPECT_EQ(sentBody(), R"({"target_type":"group","target_id":"g1","category":"abuse","detail":"骚扰"})");
}

TEST_F(PeopleApiTest, PrivacyIsAlwaysAMap)
{
    stub.script.push_back(test::ok(j(R"({"searchByPhone":true})")));
    EXPECT_EQ(test::await(settings.getPrivacy()), j(R"({"searchByPhone":true})"));
    EXPECT_EQ(s(sentPath()), "/api/users/privacy-settings");
    // An array is valid JSON but not a map of settings, so it is read as an empty map. Callers can
    // look up keys without checking the type first.
    stub.script.push_back(test::ok(j("[1]")));
    EXPECT_EQ(test::await(settings.updatePrivacy(j(R"({"showOnlineStatus":false})"))), Json::object());
    EXPECT_EQ(stub.last().method, "PUT");
    EXPECT_EQ(sentBody(), R"({"showOnlineStatus":false})");
}
