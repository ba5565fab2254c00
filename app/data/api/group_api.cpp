/*
 * Runs the group calls and reads their answers into groups, members and the smaller MemberBrief.
 * Ids inside bodies pass through idList, while ids in paths are left to ApiEndpoints. detail and
 * createGroup share groupOf, so both give none when the call succeeded but its answer held no
 * usable group. members and memberBriefs request the same path and differ in what they keep: the
 * first sorts the full list, the second takes the leading entries in the service's order.
 */
#include "data/api/group_api.h"

#include "core/network/api_endpoints.h"
#include "core/utils/json_readers.h"
#include "data/api/api_support.h"

#include <algorithm>

namespace nalvo {

namespace {

// Keeps order and duplicates, and decides number or text for each id separately: "7" and "x1" give
// [7, "x1"].
Json idList(const std::vector<QString>& ids)
{
    Json out = Json::array();
    for (const QString& id : ids)
        out.push_back(api::idAsNumber(id));
    return out;
}

} // namespace

MemberBrief MemberBrief::fromJson(const Json& json)
{
    const Json& m = asJsonMap(json);
    // The keys are tried in the order given. A missing avatar stays an empty optional, whereas a
    // missing name gets a generic placeholder.
    return MemberBrief{
        .avatar = firstText(m, {"avatar"}),
        .id = firstTextOr(m, {"id", "userId"}),
        .name = firstTextOr(m, {"nickname", "name"}, QStringLiteral("用户")),
    };
}

std::optional<Group> GroupApi::groupOf(const Json& answer)
{
    const Json& map = asJsonMap(answer);
    const Json* group = member(map, "group");
    // A "group" that is found wins even if it is unusable: {"group": {}, "id": 5} gives none and
    // does not fall back to the outer map.
    const Json& candidate = group ? *group : map;
    if (!candidate.is_object() || candidate.empty())
        return std::nullopt;
    return Group::fromJson(candidate);
}

QCoro::Task<std::vector<Group>> GroupApi::groups()
{
    const QString path = QStringLiteral("/api/groups");
    const Json answer = co_await client_.get(path);
    std::vector<Group> out;
    for (const Json& element : asJsonList(answer))
        out.push_back(Group::fromJson(asJsonMap(element)));
    co_return out;
}

QCoro::Task<std::optional<Group>> GroupApi::detail(QString groupId)
{
    const QString path = ApiEndpoints::groupById(groupId);
    const Json answer = co_await client_.get(path);
    co_return groupOf(answer);
}

QCoro::Task<std::optional<Group>> GroupApi::createGroup(std::vector<QString> memberIds, QString name)
{
    Json body = Json::object();
    body["name"] = name.toStdString();
    body["memberIds"] = idList(memberIds);
    const QString path = QStringLiteral("/api/groups");
    const Json answer = co_await client_.post(path, std::move(body));
    co_return groupOf(answer);
}

QCoro::Task<std::vector<GroupMember>> GroupApi::members(QString groupId)
{
    const QString path = ApiEndpoints::groupMembers(groupId);
    const Json answer = co_await client_.get(path);
    std::vector<GroupMember> out;
    for (const Json& element : asJsonList(answer))
        out.push_back(GroupMember::fromJson(asJsonMap(element)));
    // Orders by the enum's numeric values, so rearranging the role enumerators would change the
    // list. The sort is stable: members of equal role keep the service's order, so roles 2, 0, 1,
    // 0 for a, b, c, d give b, d, c, a.
    std::stable_sort(out.begin(), out.end(), [](const GroupMember& a, const GroupMember& b) {
        return static_cast<int>(a.role) < static_cast<int>(b.role);
    });
    co_return out;
}

QCoro::Task<std::vector<MemberBrief>> GroupApi::memberBriefs(QString groupId)
{
    const QString path = ApiEndpoints::groupMembers(groupId);
    const Json answer = co_await client_.get(path);
    std::vector<MemberBrief> out;
    for (const Json& element : asJsonList(answer)) {
        // Checked before adding, so a list of 12 stops with 9 read. The limit applies to reading
        // only; the request does not ask for fewer members.
        if (out.size() >= static_cast<std::size_t>(kMaxMemberBriefs))
            break;
        out.push_back(MemberBrief::fromJson(element));
    }
    co_return out;
}

QCoro::Task<> GroupApi::invite(QString groupId, std::vector<QString> memberIds)
{
    // Inviting nobody succeeds without sending a request.
    if (memberIds.empty())
        co_return;
    const QString path = ApiEndpoints::groupMembers(groupId);
    Json body = Json::object();
    body["memberIds"] = idList(memberIds);
    co_await client_.post(path, std::move(body));
}

QCoro::Task<> GroupApi::removeMember(QString groupId, QString userId)
{
    const QString path = ApiEndpoints::groupMember(groupId, userId);
    co_await client_.del(path);
}

// The path names only the group, whereas removeMember also needs the id of the member to remove.
QCoro::Task<> GroupApi::quit(QString groupId)
{
    const QString path = ApiEndpoints::groupQuit(groupId);
    co_await client_.post(path);
}

} // namespace nalvo
