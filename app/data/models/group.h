#pragma once

#include "core/utils/json.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace nalvo {

// A member's role. The order is the sort order of member lists.
enum class GroupRole { owner, admin, member };

// "GroupRole." and the value's name.
QString toString(GroupRole role);

// A group as listed. Immutable by convention, without value equality.
struct Group {
    QString id;
    QString name = QStringLiteral("未命名群聊");
    std::optional<QString> avatar;
    std::int64_t memberCount = 0;
    GroupRole myRole = GroupRole::member;

    static Group fromJson(const Json& json);
};

// One member of a group.
struct GroupMember {
    QString id;
    QString nickname = QStringLiteral("用户");
    std::optional<QString> avatar;
    GroupRole role = GroupRole::member;

    static GroupMember fromJson(const Json& json);
};

using GroupPtr = std::shared_ptr<const Group>;
using GroupMemberPtr = std::shared_ptr<const GroupMember>;

} // namespace nalvo
