#include "data/models/user.h"

#include "core/utils/json_readers.h"

namespace nalvo {

namespace {

Json orNull(const std::optional<QString>& v)
{
    return v ? Json(v->toStdString()) : Json(nullptr);
}

} // namespace

User User::fromJson(const Json& json)
{
    const Json& m = asJsonMap(json);
    return User{
        .id = firstTextOr(m, {"id", "userId", "_id"}),
        .username = firstText(m, {"username"}),
        .nickname = firstText(m, {"nickname", "nickName", "display_name", "name"}),
        .avatar = firstText(m, {"avatar", "avatarUrl", "avatar_url", "headImg"}),
        .phone = firstText(m, {"phone", "mobile"}),
        .signature = firstText(m, {"signature"}),
        .tesmarId = firstText(m, {"tesmarId", "tesmarID", "nalvo_id", "account"}),
    };
}

Json User::toJson() const
{
    Json out = Json::object();
    out["id"] = id.toStdString();
    out["username"] = orNull(username);
    out["nickname"] = orNull(nickname);
    out["avatar"] = orNull(avatar);
    out["phone"] = orNull(phone);
    out["signature"] = orNull(signature);
    out["tesmarId"] = orNull(tesmarId);
    return out;
}

QString User::displayName() const
{
    if (nickname && !nickname->isEmpty())
        return *nickname;
    if (username)
        return *username;
    return id;
}

QString User::accountId() const
{
    for (const auto* candidate : {&tesmarId, &username}) {
        if (*candidate) {
            const QString t = (*candidate)->trimmed();
            if (!t.isEmpty())
                return t;
        }
    }
    return id;
}

} // namespace nalvo
