#pragma once

#include "core/config/app_config.h"

#include <QString>
#include <QUrl>

namespace nalvo {

// Where the realtime link connects and where attachment lookups go: the host of the REST
// service's origin (a build setting), on port 80 unless the build says otherwise.
struct RealtimeEndpoint {
    QString host;
    // The link speaks TLS on port 80 (the build's realtime port).
    quint16 port = AppConfig::realtimePort;
    // The REST origin, for the attachment download lookup (no trailing "/").
    QString origin;

    static RealtimeEndpoint fromBuild()
    {
        const QUrl url = AppConfig::serviceOrigin();
        QString origin = url.toString(QUrl::StripTrailingSlash);
        return {url.host(), AppConfig::realtimePort, origin};
    }
};

} // namespace nalvo
