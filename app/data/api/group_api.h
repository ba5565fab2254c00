#pragma once

// Groups: the list, detail and creation, members, invitations, removal and quitting.

#include "core/network/dio_client.h"
#include "data/models/group.h"

#include <QCoro/QCoroTask>

#include <optional>
#include <vector>

namespace nalvo {

// The little a group's avatar mosaic needs of one member.
struct MemberBrief {
    std::optional<QString> avatar;
    QString id;
    QString name;

    static MemberBrief fromJson(const Json& json);
};

class GroupApi {
public:
    static constexpr int kMaxMemberBriefs = 9;

    explicit GroupApi(DioClient& client) : client_(client) {}

    QCoro::Task<std::vector<Group>> groups();
    // None when the answer holds no usable group.
    QCoro::Task<std::optional<Group>> detail(QString groupId);
    QCoro::Task<std::optional<Group>> createGroup(std::vector<QString> memberIds, QString name);
    // Owner first, then admins, then members.
    QCoro::Task<std::vector<GroupMember>> members(QString groupId);
    // At most the first kMaxMemberBriefs.
    QCoro::Task<std::vector<MemberBrief>> memberBriefs(QString groupId);
    QCoro::Task<> invite(QString groupId, std::vector<QString> memberIds);
    QCoro::Task<> removeMember(QString groupId, QString userId);
    QCoro::Task<> quit(QString groupId);

    // The group of a detail or creation answer: its "group", else the answer itself, when that
    // is a map with at least one entry.
    static std::optional<Group> groupOf(const Json& answer);

private:
    DioClient& client_;
};

} // namespace nalvo
