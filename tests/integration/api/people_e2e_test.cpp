// Friends, groups, privacy and reports through the whole chain against the fake service.

#include "data/api/friend_api.h"
#include "data/api/group_api.h"
#include "data/api/report_api.h"
#include "data/api/settings_api.h"

#include "integration/network/bridge_fake_service.h"

#include "support/values.h"

using namespace nalvo;

namespace {

using test::s;

// The four APIs share one client and so one session and one request log, which is why a user found
// through a search can later be opened by id.
class PeopleE2E : public test::BridgeService {
protected:
    std::unique_ptr<DioClient> client = facade();
    FriendApi friends{*client};
    GroupApi groups{*client};
    ReportApi reports{*client};
    SettingsApi settings{*client};

    static Json sent(const Json& entry) { return entry["json"]; }
    // The one request of that method the service saw at path.
    static Json only(const std::string& method, const std::string& path)
    {
        // A path can serve several methods, such as GET and POST on /v1/groups, so the log is
        // filtered by method before counting.
        std::vector<Json> calls;
        for (const auto& c : logged(path))
            if (c["method"] == method)
                calls.push_back(c);
        // A non-fatal check, since a fatal one cannot be used in a function that returns a value.
        // The result can be ignored where just the count matters.
        EXPECT_EQ(calls.size(), 1u) << method << " " << path;
        // Null when nothing matched, because back() on an empty vector is undefined.
        return calls.empty() ? Json() : calls.back();
    }
};

} // namespace

TEST_F(PeopleE2E, FriendsLookupAndSearch)
{
    const auto list = test::await(friends.friends());
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(s(list[0].id), "u2");
    EXPECT_EQ(s(list[0].displayName()), "老王");
    EXPECT_TRUE(list[0].isFriend);
    EXPECT_EQ(only("GET", "/v1/friends")["args"]["limit"], Json::array({"100"}));

    EXPECT_EQ(s(test::await(friends.detail("u2")).id), "u2");
    // Someone never seen in this session is not found; once a search showed them, they are.
    EXPECT_EQ(s(failureOf(friends.publicProfile("u3")).message()), "没有找到这个用户");
    const auto found = test::await(friends.searchUsers("carol"));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(s(found[0].id), "u3");
    EXPECT_EQ(only("GET", "/v1/users/search")["args"], (Json{{"q", {"carol"}}, {"limit", {"20"}}}));
    EXPECT_EQ(s(test::await(friends.publicProfile("u3")).displayName()), "Carol");
}

TEST_F(PeopleE2E, FriendRequestsRemarksBlockingAndDeletion)
{
    test::await(friends.sendRequest("u4", QStringLiteral(" 我是 Alice ")));
    // The spaces around the greeting are trimmed before it is sent.
    EXPECT_EQ(sent(only("POST", "/v1/friend-requests")), (Json{{"target_user_id", "u4"}, {"message", "我是 Alice"}}));

    const auto received = test::await(friends.requests());
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(s(received[0].id), "fr1");
    EXPECT_EQ(s(received[0].user.id), "u3");
    test::await(friends.handleRequest("fr1", true));
    only("POST", "/v1/friend-requests/fr1/accept");

    test::await(friends.setRemark("u2", "老李"));
    test::await(friends.blockFriend("u2"));
    const auto settingsCalls = logged("/v1/friends/u2/settings");
    // Remark and block go to the same path and differ only in the body, so they are told apart by
    // their order in the log.
    ASSERT_EQ(settingsCalls.size(), 2u);
    EXPECT_EQ(sent(settingsCalls[0]), (Json{{"remark", "老李"}}));
    EXPECT_EQ(sent(settingsCalls[1]), (Json{{"blocked", true}}));

    const auto blocked = test::await(friends.blocklist());
    ASSERT_EQ(blocked.size(), 1u);
    EXPECT_EQ(s(blocked[0].id), "u2");
    // A blocked user is listed here but no longer as a friend, and the loop below checks that the
    // friend list agrees.
    EXPECT_FALSE(blocked[0].isFriend);
    for (const auto& f : test::await(friends.friends()))
        EXPECT_NE(s(f.id), "u2");

    test::await(friends.unblock("u2"));
    only("DELETE", "/v1/friends/blocked/u2");
    test::await(friends.deleteFriend("u3"));
    only("DELETE", "/v1/friends/u3");
}

// The steps build on each other: the counts further down depend on the group created and the
// members invited before.
TEST_F(PeopleE2E, GroupsDetailCreationAndMembers)
{
    const auto mine = test::await(groups.groups());
    ASSERT_EQ(mine.size(), 1u);
    EXPECT_EQ(s(mine[0].name), "Team");

    const auto team = test::await(groups.detail("g1"));
    ASSERT_TRUE(team);
    EXPECT_EQ(team->memberCount, 2);
    EXPECT_EQ(team->myRole, GroupRole::owner);

    const auto created = test::await(groups.createGroup({"u2", "u3"}, "周末"));
    // The member ids are sent as one string joined with commas, not as an array.
    EXPECT_EQ(sent(only("POST", "/v1/groups")), (Json{{"name", "周末"}, {"member_ids", "u2,u3"}}));
    ASSERT_TRUE(created);
    EXPECT_EQ(s(created->name), "周末");
    // The two invited members plus the creator, who is not in the list that was passed.
    EXPECT_EQ(created->memberCount, 3);

    test::await(groups.invite("g1", {"u3", "u4"}));
    EXPECT_EQ(sent(only("POST", "/v1/groups/g1/members")), (Json{{"member_ids", "u3,u4"}}));
    const auto members = test::await(groups.members("g1"));
    // Two members at the start plus the two just invited, u3 and u4.
    ASSERT_EQ(members.size(), 4u);
    EXPECT_EQ(s(members[0].id), "u1");
    EXPECT_EQ(members[0].role, GroupRole::owner);
    const auto briefs = test::await(groups.memberBriefs("g1"));
    ASSERT_EQ(briefs.size(), 4u);
    for (const auto& b : briefs)
        EXPECT_FALSE(b.id.isEmpty());

    test::await(groups.removeMember("g1", "u4"));
    only("DELETE", "/v1/groups/g1/members/u4");
    test::await(groups.quit("g1"));
    only("POST", "/v1/groups/g1/leave");
    EXPECT_EQ(test::await(groups.groups()).size(), 1u); // only the new one is left
}

TEST_F(PeopleE2E, PrivacyReadAndUpdate)
{
    const Json before = test::await(settings.getPrivacy());
    EXPECT_TRUE(before.is_object());
    only("GET", "/v1/auth/me/settings");
    const Json after = test::await(settings.updatePrivacy(Json{{"searchByPhone", false}, {"showOnlineStatus", "no"}}));
    // Only the first setting is sent, renamed from searchByPhone to search_by_phone. The
    // showOnlineStatus entry, given as the text "no" and not as a boolean, must not reach the
    // service.
    EXPECT_EQ(sent(only("PATCH", "/v1/auth/me/settings")), (Json{{"search_by_phone", false}}));
    EXPECT_EQ(after["searchByPhone"], false);
}

TEST_F(PeopleE2E, ReportsAreCheckedBeforeAnyRequest)
{
    // One case has an empty id with an accepted type, the other a usable id with a type that
    // cannot be reported, so each fails for its own reason.
    for (const auto& [id, type] : std::vector<std::pair<const char*, const char*>>{{"", "user"}, {"u2", "message"}}) {
        try {
            test::await(reports.submitReport("spam", id, type, "spam"));
            ADD_FAILURE() << type << " accepted";
        } catch (const UserFacingError& e) {
            // The handler would also catch an ApiException passed as its base, so the cast makes
            // sure this is the plain local error.
            EXPECT_EQ(dynamic_cast<const ApiException*>(&e), nullptr);
            EXPECT_EQ(s(e.text()), "举报对象无效");
        }
    }
    // Must come before the valid report below, which adds the first entry to the log.
    EXPECT_TRUE(logged().empty());

    test::await(reports.submitReport("  一直发广告  ", "u2", "user", "spam"));
    const Json report = only("POST", "/v1/reports");
    // The text arrives trimmed, and the reason goes out as the category.
    EXPECT_EQ(sent(report),
              (Json{{"target_type", "user"}, {"target_id", "u2"}, {"category", "spam"}, {"detail", "一直发广告"}}));
    EXPECT_EQ(report["headers"]["authorization"], "Bearer at-valid");
    EXPECT_EQ(state()["direct"]["reports"].size(), 1u);
}
