#pragma once

#include "core/utils/user_facing_error.h"

#include "core/utils/json.h"

#include <QString>

#include <stdexcept>

namespace nalvo {

// The version answer cannot be read, or says it failed. what() is the user's text (UTF-8), so
// friendlyError shows it as it stands.
class VersionFormatError final : public UserFacingError {
public:
    using UserFacingError::UserFacingError;
};

// Reads any of the service's version answer shapes (fields at the top or under "data", camel
// or snake case, older synonyms, flags as booleans, numbers or texts) and decides against
// currentVersion. The result always holds, in this order: hasUpdate, force, latestVersion,
// downloadUrl, releaseNotes, title. Throws VersionFormatError for a payload that is not a map,
// that reports failure, or whose version numbers are too large to compare.
Json normalizeVersionPayload(const Json& payload, const QString& currentVersion);

// -1, 0 or 1 as a is older than, equal to or newer than b, comparing the runs of digits in
// order ("1.5.1-beta" equals "1.5.1", "2" equals "2.0.0", "1.05" equals "1.5"). Throws
// VersionFormatError when a run does not fit in 64 bits.
int compareVersions(const QString& a, const QString& b);

} // namespace nalvo
