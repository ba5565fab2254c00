/*
 * Checks how users, friends, friend requests, groups and group members are read from JSON, and
 * which name or account text is shown for them. The cases follow the same path: a literal goes
 * through j() into the type's fromJson, and the fields, or the text worked out from them, are
 * compared. Much of the detail concerns keys with several spellings, where the order of lookup and
 * the difference between a missing, a null and a false value change the result. Some values are
 * built directly to show that the defaults and copies agree. No state is shared between tests.
 */
#include "data/models/friend.h"
#include "data/models/group.h"
#include "data/models/user.h"

#include "support/values.h"

#include <gtest/gtest.h>

using namespace nalvo;

namespace {

using test::j;

} // namespace

TEST(UserModel, AlternativeKeysFirstNonNullWinsAndNumbersBecomeText)
{
    // The phone number is larger than 32 bits can hold, so it has to be turned into text from a
    // wider integer. "tesmarID" is present, so "account" is not used.
    const User u = User::fromJson(j(R"({"id": null, "userId": 42, "nickname": null, "nickName": "阿澜",
                                        "avatar_url": "https://a/x.png", "mobile": 13800000000,
                                        "tesmarID": "t1", "account": "ignored"})"));
    EXPECT_EQ(u.id, "42");
    EXPECT_EQ(u.nickname, QStringLiteral("阿澜"));
    EXPECT_EQ(u.avatar, "https://a/x.png");
    EXPECT_EQ(u.phone, "13800000000");
    EXPECT_EQ(u.tesmarId, "t1");
    EXPECT_EQ(u.username, std::nullopt);
    EXPECT_EQ(u.signature, std::nullopt);

    // An array is not a map and gives an empty user, not an exception.
    const User empty = User::fromJson(j("[1, 2]"));
    EXPECT_EQ(empty.id, "");
    EXPECT_EQ(empty.nickname, std::nullopt);
}

TEST(UserModel, ToJsonReadsBackUnchanged)
{
    // The user name is empty and the avatar is unset. The stored form must keep them apart, as ""
    // and null, or reading it back would change the user.
    const User u{.id = "7", .username = "", .nickname = QStringLiteral("昵称"), .tesmarId = "acc"};
    const Json stored = u.toJson();
    EXPECT_EQ(stored.dump(),
              R"({"id":"7","username":"","nickname":"昵称","avatar":null,"phone":null,)"
              R"("signature":null,"tesmarId":"acc"})");
    EXPECT_EQ(User::fromJson(stored).toJson(), stored);
}

// displayName does not trim. A non-empty nickname wins, even a single space. After that a user
// name that is set wins, even when empty, and only then the id. accountId does trim and skips
// blanks, going from tesmarId to username to id.
TEST(UserModel, DisplayNameAndAccountId)
{
    EXPECT_EQ((User{.id = "i", .username = "", .nickname = ""}).displayName(), "");
    EXPECT_EQ((User{.id = "i", .nickname = ""}).displayName(), "i");
    EXPECT_EQ((User{.id = "i", .username = "u", .nickname = " "}).displayName(), " ");
    EXPECT_EQ((User{.id = "i", .username = " u ", .tesmarId = "  "}).accountId(), "u");
    EXPECT_EQ((User{.id = "i", .username = " ", .tesmarId = " t "}).accountId(), "t");
    EXPECT_EQ((User{.id = "i", .username = " "}).accountId(), "i");
}

TEST(FriendModel, FriendshipFlagsTestKeyPresence)
{
    // A missing "isMutualFriend" means true, but a null one is present and reads false. "isFriend"
    // goes by its own key if that is present, even as null, and otherwise follows a present
    // "isMutualFriend". An empty map therefore gives mutual but not friend.
    struct Case {
        const char* json;
        bool mutual;
        bool isFriend;
    } cases[] = {
        {"{}", true, false},
        {R"({"isMutualFriend": false})", false, false},
        {R"({"isMutualFriend": 1})", true, true},
        {R"({"isFriend": "1", "isMutualFriend": false})", false, true},
        {R"({"isMutualFriend": null})", false, false}, // present, reads false
        {R"({"isFriend": null, "isMutualFriend": true})", true, false},
    };
    for (const auto& c : cases) {
        const Friend f = Friend::fromJson(j(c.json));
        EXPECT_EQ(f.isMutualFriend, c.mutual) << c.json;
        EXPECT_EQ(f.isFriend, c.isFriend) << c.json;
    }
    const Friend none = Friend::fromJson(j("{}"));
    EXPECT_EQ(none.id, "");
    EXPECT_FALSE(none.isOnline);
    EXPECT_FALSE(none.isVip);
    // Built directly, the defaults match an empty map.
    const Friend built{.id = "x"};
    EXPECT_TRUE(built.isMutualFriend);
    EXPECT_FALSE(built.isFriend);
    EXPECT_FALSE(built.isVip);
}

TEST(FriendModel, PresenceFields)
{
    // A non-zero number such as 2, "1" and "online" in any case count as online, but "yes" does
    // not. A false "isOnline" settles it, while a null one lets "online" decide.
    struct OnlineCase {
        const char* json;
        bool online;
    } online[] = {
        {R"({"online": "ONLINE"})", true},
        {R"({"online": "yes"})", false},
        {R"({"is_online": 2})", true},
        {R"({"isOnline": "1"})", true},
        {R"({"isOnline": false, "online": true})", false},
        {R"({"isOnline": null, "online": true})", true},
    };
    for (const auto& c : online)
        EXPECT_EQ(Friend::fromJson(j(c.json)).isOnline, c.online) << c.json;

    const auto secs = Friend::fromJson(j(R"({"last_seen": 1700000000})")).lastActiveAt;
    const auto ms = Friend::fromJson(j(R"({"last_seen": 1700000000000})")).lastActiveAt;
    // The fraction of a second is cut off, not rounded: 1700000000.9 gives the same instant as
    // 1700000000.
    const auto real = Friend::fromJson(j(R"({"lastSeenAt": 1700000000.9})")).lastActiveAt;
    ASSERT_TRUE(secs && ms && real);
    EXPECT_EQ(secs->toMSecsSinceEpoch(), 1'700'000'000'000);
    EXPECT_EQ(ms->toMSecsSinceEpoch(), 1'700'000'000'000);
    EXPECT_EQ(real->toMSecsSinceEpoch(), 1'700'000'000'000);
    const auto text = Friend::fromJson(j(R"({"lastActiveAt": " 2023-11-14T22:13:20Z "})")).lastActiveAt;
    ASSERT_TRUE(text);
    EXPECT_EQ(text->toMSecsSinceEpoch(), 1'700'000'000'000);
    // Zero, negative and unreadable values mean "not known", not a date near 1970. The two huge
    // numbers test the limits: 9000000000000000000 still fits in 64 bits, 1e300 does not, and
    // neither may become a date.
    for (const char* none :
         {R"({"last_seen": "null"})", R"({"last_seen": 0})", R"({"last_seen": -5})", R"({"last_seen": "soon"})",
          R"({"last_seen": 9000000000000000000})", R"({"last_seen": 1e300})", R"({"last_seen": {"t": 1}})"})
        EXPECT_FALSE(Friend::fromJson(j(none)).lastActiveAt) << none;

    EXPECT_EQ(Friend::fromJson(j(R"({"ip": {"city": "x"}})")).ipCity, std::nullopt);
    EXPECT_EQ(Friend::fromJson(j(R"({"ip": "  杭州 "})")).ipCity, QStringLiteral("杭州"));
    // The text "null" ends the search here: "ip_city" was present, so "city" is not tried after
    // it.
    EXPECT_EQ(Friend::fromJson(j(R"({"ip_city": "null", "city": "x"})")).ipCity, std::nullopt);
    EXPECT_TRUE(Friend::fromJson(j(R"({"hideIp": "true"})")).hideIp);
    EXPECT_FALSE(Friend::fromJson(j(R"({"hideIP": false, "hide_ip": true})")).hideIp);
}

TEST(FriendModel, DisplayNameAndCopy)
{
    // Unlike a user's, a friend's display name is trimmed and blanks are skipped. The remark comes
    // first but is only spaces, so the nickname is shown without its spaces.
    const Friend f{.id = "9", .username = "user", .nickname = " 昵称 ", .remark = "   "};
    EXPECT_EQ(f.displayName(), QStringLiteral("昵称"));
    EXPECT_EQ((Friend{.id = "9", .username = " "}).displayName(), "9");

    const Friend renamed = f.copyWith({.remark = QStringLiteral("老王")});
    EXPECT_EQ(renamed.displayName(), QStringLiteral("老王"));
    EXPECT_EQ(renamed.nickname, f.nickname);
    EXPECT_FALSE(renamed.isFriend);
    // This copies a copy, so the remark set one step earlier has to survive a change to another
    // field.
    const Friend befriended = renamed.copyWith({.isFriend = true});
    EXPECT_TRUE(befriended.isFriend);
    EXPECT_EQ(befriended.remark, QStringLiteral("老王"));
}

TEST(FriendRequestModel, StatusUserAndTime)
{
    // The status is lowered before it is stored, so "ACCEPTED" is not taken for pending. The
    // "sender" map fills the user when there is no "user" key.
    const FriendRequest accepted =
        FriendRequest::fromJson(j(R"({"requestId": 3, "status": "ACCEPTED", "sender": {"id": 5, "nickname": "n"},
              "requestMessage": "hi", "createTime": "2023-11-14T22:13:20Z"})"));
    EXPECT_EQ(accepted.id, "3");
    EXPECT_EQ(accepted.status, "accepted");
    EXPECT_FALSE(accepted.isPending());
    EXPECT_EQ(accepted.user.id, "5");
    EXPECT_EQ(accepted.message, "hi");
    ASSERT_TRUE(accepted.createdAt);
    EXPECT_EQ(accepted.createdAt->toMSecsSinceEpoch(), 1'700'000'000'000);
    EXPECT_EQ(accepted.createdAt->timeSpec(), Qt::LocalTime);

    // The first present of the user keys decides, even when it is not a map.
    const FriendRequest odd =
        FriendRequest::fromJson(j(R"({"user": "5", "sender": {"id": 6}, "status": null, "createdAt": "never"})"));
    EXPECT_EQ(odd.user.id, "");
    // A null status counts as pending.
    EXPECT_TRUE(odd.isPending());
    EXPECT_FALSE(odd.createdAt);
}

TEST(GroupModels, DefaultsRolesAndKeyOrder)
{
    // Without a name the group gets a fixed placeholder. The count may be text, and unreadable
    // text gives 0.
    const Group g = Group::fromJson(j(R"({"groupId": 7, "memberCount": "12"})"));
    EXPECT_EQ(g.id, "7");
    EXPECT_EQ(g.name, QStringLiteral("未命名群聊"));
    EXPECT_EQ(g.memberCount, 12);
    EXPECT_EQ(g.myRole, GroupRole::member);
    EXPECT_EQ(Group::fromJson(j(R"({"memberCount": "x"})")).memberCount, 0);
    // Group prefers myRole, a member prefers role.
    const Json both = j(R"({"myRole": "owner", "role": "admin"})");
    EXPECT_EQ(Group::fromJson(both).myRole, GroupRole::owner);
    EXPECT_EQ(GroupMember::fromJson(both).role, GroupRole::admin);

    // Role names must match exactly, so "Owner" and the number 1 fall back to member, the lowest
    // role. A null "role" still lets "myRole" decide.
    struct Case {
        const char* json;
        GroupRole role;
    } roles[] = {
        {R"({"role": "Owner"})", GroupRole::member},
        {R"({"myRole": "admin"})", GroupRole::admin},
        {R"({"role": null, "myRole": "owner"})", GroupRole::owner},
        {R"({"role": 1})", GroupRole::member},
    };
    for (const auto& c : roles)
        EXPECT_EQ(GroupMember::fromJson(j(c.json)).role, c.role) << c.json;

    const GroupMember m =
        GroupMember::fromJson(j(R"({"userId": 4, "nickname": null, "username": "u", "avatarUrl": "a"})"));
    EXPECT_EQ(m.id, "4");
    EXPECT_EQ(m.nickname, "u");
    EXPECT_EQ(m.avatar, "a");
    EXPECT_EQ(GroupMember::fromJson(j("{}")).nickname, QStringLiteral("用户"));
    EXPECT_EQ(toString(GroupRole::admin), "GroupRole.admin");
    // The order of the enumerators is relied on: a smaller value is a higher role, so an ascending
    // sort puts the owner first.
    EXPECT_LT(GroupRole::owner, GroupRole::admin);
    EXPECT_LT(GroupRole::admin, GroupRole::member);
}
