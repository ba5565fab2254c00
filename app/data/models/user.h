#pragma once

#include "core/utils/json.h"

#include <QString>

#include <memory>
#include <optional>

namespace nalvo {

// The signed-in user's own profile: from sign-in, the profile call and the cached copy.
// Immutable by convention and without value equality; share it as UserPtr where identity
// matters.
struct User {
    QString id;
    std::optional<QString> username;
    std::optional<QString> nickname;
    std::optional<QString> avatar;
    std::optional<QString> phone;
    std::optional<QString> signature;
    std::optional<QString> tesmarId;

    // Tolerant of every shape the service and the bridge produce; never fails.
    static User fromJson(const Json& json);
    // The seven fields under their own names, none as null; fromJson reads it back unchanged.
    Json toJson() const;

    // The nickname when not empty, else the username when there is one (even an empty one),
    // else the id.
    QString displayName() const;
    // The account id shown in settings: tesmarId, else username (each trimmed, when not
    // empty), else the id.
    QString accountId() const;
};

using UserPtr = std::shared_ptr<const User>;

} // namespace nalvo
