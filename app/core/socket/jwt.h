#pragma once

// Reading the claims of an access token, for local bookkeeping only (sync cursors, refresh
// scheduling). Nothing here checks a signature; nothing may treat the result as identity.

#include <nlohmann/json.hpp>

#include <QString>

#include <optional>

namespace nalvo {

using Json = nlohmann::ordered_json;

// The middle part of a three-part token, decoded as base64url (padding added), strict UTF-8
// and JSON. None on any other shape or any decoding failure.
std::optional<Json> jwtClaims(const QString& token);

} // namespace nalvo
