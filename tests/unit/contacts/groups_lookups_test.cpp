// The groups controller and the per-group lookups over a scripted service: refreshes that
// keep the old list and race each other, blank ids, member order, the nine briefs, disposal,
// and every open lookup fetched again when the signed-in user changes.

#include "features/groups/groups_controller.h"

#include "unit/contacts/social_fixture.h"

#include <QCoreApplication>

namespace nalvo {
namespace {

using namespace socialtest;

// Each id serves as its own group name and the other fields are the same in every row, so tests
// tell one answer from another by the ids alone.
Json groupList(std::initializer_list<const char*> ids)
{
    Json items = Json::array();
    for (const char* id : ids)
        items.push_back(Json{{"id", id}, {"name", id}, {"member_count", 2}, {"actor_role", "member"}});
    return Json{{"items", items}};
}

// A group whose service order of members is member, owner, admin, then eight more members.
Json groupDetail()
{
    // With the eight from the loop this makes 11 members, matching the group's member_count and
    // two more than the nine briefs kept.
    Json members = Json::array();
    members.push_back(Json{{"user_id", "m1"}, {"display_name", "Member"}, {"role", "member"}});
    members.push_back(Json{{"user_id", "o1"}, {"display_name", "Owner"}, {"role", "owner"}});
    members.push_back(Json{{"user_id", "a1"}, {"display_name", "Admin"}, {"role", "admin"}});
    // Runs from m2 to m9. The empty display names are deliberate input: the briefs lookup has to
    // put its fallback name in their place.
    for (int i = 2; i <= 9; ++i)
        members.push_back(Json{{"user_id", "m" + std::to_string(i)}, {"display_name", ""}, {"role", "member"}});
    return Json{{"group", {{"id", "g1"}, {"name", "Team"}, {"member_count", 11}, {"actor_role", "owner"}}},
                {"members", members}};
}

struct GroupsFixture : SocialFixture {
    std::vector<std::string> groupIds()
    {
        // requireValue() needs a value in the provider's state, so calling this in the middle of a
        // refresh also proves that the old list is still there.
        std::vector<std::string> out;
        for (const auto& g : c->read(groupsProvider).requireValue())
            out.push_back(g->id.toStdString());
        return out;
    }
};

TEST_F(GroupsFixture, ARefreshKeepsTheOldListAndOfTwoRacingRefreshesTheLastToCompleteWins)
{
    service.on("GET /v1/groups", groupList({"g1", "g2"}));
    start();
    ASSERT_TRUE(runUntil([&] { return c->read(groupsProvider).isData(); }));
    EXPECT_EQ(groupIds(), (std::vector<std::string>{"g1", "g2"}));

    // The first refresh has to take this 300 ms answer before the route is scripted again below;
    // otherwise both refreshes would return "fast" and there would be no race.
    service.on("GET /v1/groups", groupList({"slow"}), 200, 300ms);
    auto first = test::start(c->notifier(groupsProvider)->refresh());
    service.on("GET /v1/groups", groupList({"fast"}), 200, 100ms);
    // Started second but due after 100 ms, so it completes while the first is still waiting.
    auto second = test::start(c->notifier(groupsProvider)->refresh());
    EXPECT_TRUE(c->read(groupsProvider).isReloading());
    EXPECT_EQ(groupIds(), (std::vector<std::string>{"g1", "g2"}));
    ASSERT_TRUE(runUntil([&] { return second.done(); }));
    EXPECT_EQ(groupIds(), (std::vector<std::string>{"fast"}));
    ASSERT_TRUE(runUntil([&] { return first.done(); }));
    // The refresh that started first ends last and overwrites the newer "fast": completion order
    // decides, not start order.
    EXPECT_EQ(groupIds(), (std::vector<std::string>{"slow"}));
    // The initial load and two refreshes. The second refresh is not merged into the one already
    // running.
    EXPECT_EQ(service.count("GET /v1/groups"), 3);

    service.on("GET /v1/groups", Json{{"message", "维护中"}}, 503);
    // finish() rethrows a task's failure, so refresh() must complete normally here and leave the
    // 503 in the provider's state, where the service's own message can be read.
    finish(c->notifier(groupsProvider)->refresh());
    ASSERT_TRUE(c->read(groupsProvider).isError());
    EXPECT_EQ(friendlyError(c->read(groupsProvider).failure()), QStringLiteral("维护中"));
}

TEST_F(GroupsFixture, LookupsSortMembersByRoleKeepNineBriefsInServiceOrderAndSkipBlankIds)
{
    service.on("GET /v1/groups/g1", groupDetail());
    start();
    const auto detail = finish(c->future(groupDetailProvider(QStringLiteral("g1"))));
    ASSERT_TRUE(detail);
    EXPECT_EQ(detail->name, QStringLiteral("Team"));

    std::vector<std::string> roles;
    for (const auto& m : finish(c->future(groupMembersProvider(QStringLiteral("g1")))))
        roles.push_back(m.id.toStdString());
    // The service sent m1, o1, a1. Sorting by role gives owner, admin, member, and m1 still leads
    // the plain members as it did in the answer.
    EXPECT_EQ(std::vector<std::string>(roles.begin(), roles.begin() + 3), (std::vector<std::string>{"o1", "a1", "m1"}));

    std::vector<std::string> briefs;
    for (const auto& b : finish(c->future(groupMemberAvatarsProvider(QStringLiteral("g1")))))
        briefs.push_back(b.id.toStdString() + ":" + b.name.toStdString());
    // Unlike the members lookup, the briefs are not sorted by role: m1 stays ahead of the owner.
    // The first nine of eleven are kept, so m8 and m9 are missing, and empty names show the
    // fallback.
    EXPECT_EQ(briefs,
              (std::vector<std::string>{"m1:Member", "o1:Owner", "a1:Admin", "m2:澜珀用户", "m3:澜珀用户",
                                        "m4:澜珀用户", "m5:澜珀用户", "m6:澜珀用户", "m7:澜珀用户"}));

    // Forgets the requests made above, so the final check covers the blank ids alone.
    service.calls.clear();
    // Two spaces count as blank just as an empty string does. The result is an empty one rather
    // than a failure, which finish() would rethrow.
    EXPECT_FALSE(finish(c->future(groupDetailProvider(QStringLiteral("  ")))));
    EXPECT_TRUE(finish(c->future(groupMembersProvider(QStringLiteral(" ")))).empty());
    EXPECT_TRUE(finish(c->future(groupMemberAvatarsProvider(QString()))).empty());
    EXPECT_TRUE(service.calls.empty());
}

TEST_F(GroupsFixture, MemberBriefsStayWhileDetailsGoAndAnOpenLookupIsFetchedAgainForTheNextUser)
{
    service.on("GET /v1/groups/g1", groupDetail());
    start();
    const QString g1 = QStringLiteral("g1");
    finish(c->future(groupDetailProvider(g1)));
    finish(c->future(groupMemberAvatarsProvider(g1)));
    // Gives the container time to dispose of what nobody watches; the two lookups differ in
    // whether they survive this.
    runFor(50ms); // nothing watches either any more
    EXPECT_FALSE(c->exists(groupDetailProvider(g1)));
    EXPECT_TRUE(c->exists(groupMemberAvatarsProvider(g1)));
    service.calls.clear();
    // Answered from the kept briefs, so no call reaches the service.
    finish(c->future(groupMemberAvatarsProvider(g1)));
    EXPECT_TRUE(service.calls.empty()) << "one request per group and user";

    std::vector<std::string> seenFor;
    // The open subscription is what makes this lookup load again on a user change. Loading states
    // are skipped, and each result is noted with the user signed in when it arrived.
    auto sub = c->listen(groupMembersProvider(g1),
                         [&](auto*, const AsyncValue<std::vector<GroupMember>>& v) {
                             if (v.isData())
                                 seenFor.push_back(c->read(testUserIdProvider).toStdString());
                         },
                         {.fireImmediately = true});
    ASSERT_TRUE(runUntil([&] { return seenFor.size() == 1; }));
    service.calls.clear();
    // signedInUserIdProvider watches this value in the fixture, so setting it reaches the lookups
    // as a change of account would.
    c->set(testUserIdProvider, QStringLiteral("u2")); // another account signs in
    ASSERT_TRUE(runUntil([&] { return seenFor.size() == 2; }));
    EXPECT_EQ(seenFor.back(), "u2");
    finish(c->future(groupMemberAvatarsProvider(g1)));
    // Counted from just before the switch. The briefs kept for u1 must not serve u2, so they cost
    // a request as well; the details were disposed of earlier and add none.
    EXPECT_EQ(service.count("GET /v1/groups/g1"), 2) << "the open members lookup and the kept briefs, once each";
}

} // namespace
} // namespace nalvo
