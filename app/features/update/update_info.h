#pragma once

#include "core/utils/json.h"

#include <QString>
#include <QStringList>

namespace nalvo {

// The service's answer to "is there a newer desktop version?".
struct UpdateInfo {
    bool hasUpdate = false;
    bool force = false; // it must be installed before the client can be used further
    QString latestVersion;
    QString downloadUrl;
    QString releaseNotes;
    QString title = QStringLiteral("发现新版本");

    // hasUpdate and force only for exactly true; texts empty when missing or null; an empty
    // title falls back to "发现新版本".
    static UpdateInfo fromJson(const Json& map);
    // fromJson of normalizeVersionPayload(body, the running version); VersionFormatError.
    static UpdateInfo parse(const Json& body);
    // No version address on the service: no update.
    static UpdateInfo none() { return {}; }

    // The notes split at every run of CR and LF, trimmed, empty pieces dropped.
    QStringList noteLines() const;
};

} // namespace nalvo
