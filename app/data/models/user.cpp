/*
 * Reads a profile map into a User under alternative keys, writes it back under one fixed name per
 * field for the cached copy, and picks which field stands for the user on screen.
 */
#include "data/models/user.h"

#include "core/utils/json_readers.h"
#include "core/utils/person_keys.h"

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
    // Designated initialisers must follow the order in which User declares its fields, or this
    // does not compile.
    return User{
        .id = firstTextOr(m, person_keys::id),
        .username = firstText(m, {"username"}),
        .nickname = firstText(m, person_keys::nickname),
        .avatar = firstText(m, person_keys::avatar),
        .phone = firstText(m, {"phone", "mobile"}),
        .signature = firstText(m, {"signature"}),
        .tesmarId = firstText(m, person_keys::account),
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
    // The order is the priority, and a blank value is passed over: tesmarId "  " with username "
    // bo " gives "bo".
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
