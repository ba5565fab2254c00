/*
 * Reads groups and their members from JSON, with placeholder names where none is given. Both
 * parsers share roleFrom, which turns a missing or unknown role into an ordinary member, so
 * unexpected input never grants owner or admin.
 */
#include "data/models/group.h"

#include "core/utils/json_readers.h"

namespace nalvo {

namespace {

// Exact, case-sensitive: "Owner" is an ordinary member.
GroupRole roleFrom(const Json* value)
{
    if (!value)
        return GroupRole::member;
    const std::string text = textOf(*value);
    if (text == "owner")
        return GroupRole::owner;
    if (text == "admin")
        return GroupRole::admin;
    return GroupRole::member;
}

} // namespace

QString toString(GroupRole role)
{
    switch (role) {
    case GroupRole::owner:
        return QStringLiteral("GroupRole.owner");
    case GroupRole::admin:
        return QStringLiteral("GroupRole.admin");
    case GroupRole::member:
        // Leaves the switch for the shared return below, which also answers a value outside the
        // enum.
        break;
    }
    return QStringLiteral("GroupRole.member");
}

Group Group::fromJson(const Json& json)
{
    const Json& m = asJsonMap(json);
    // The caller's own role wins here: myRole "admin" beside role "owner" gives admin, while
    // GroupMember would read owner from the same map.
    return Group{
        .id = firstTextOr(m, {"id", "groupId", "_id"}),
        .name = firstTextOr(m, {"name", "groupName"}, QStringLiteral("未命名群聊")),
        .avatar = firstText(m, {"avatar"}),
        .memberCount = asInt(field(m, "memberCount")),
        .myRole = roleFrom(firstPresent(m, {"myRole", "role"})),
    };
}

GroupMember GroupMember::fromJson(const Json& json)
{
    const Json& m = asJsonMap(json);
    return GroupMember{
        .id = firstTextOr(m, {"id", "userId", "_id"}),
        .nickname = firstTextOr(m, {"groupNickname", "nickname", "name", "username"}, QStringLiteral("用户")),
        .avatar = firstText(m, {"avatar", "avatarUrl"}),
        // The reverse of Group's order.
        .role = roleFrom(firstPresent(m, {"role", "myRole"})),
    };
}

} // namespace nalvo
