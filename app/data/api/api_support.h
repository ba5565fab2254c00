#pragma once

// Small pieces every REST class of this folder shares.

#include "core/network/api_exception.h"

#include <QString>

namespace nalvo {

// A call refused before anything was sent because an argument cannot name what it must.
class ArgumentError final : public UserFacingError {
public:
    using UserFacingError::UserFacingError;
};

// A text that should follow a format and does not (a content type, for instance).
class FormatError final : public UserFacingError {
public:
    using UserFacingError::UserFacingError;
};

namespace api {

// "group" or "private", as queries and bodies name a chat's type.
QString chatType(bool isGroup);

// An id that holds an integer (read as asInt reads texts) as a JSON number, any other id as
// its text. The service takes numeric ids as numbers where the old calls did.
Json idAsNumber(const QString& id);

} // namespace api
} // namespace nalvo
