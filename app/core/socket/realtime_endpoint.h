#pragma once

#include <QString>
#include <QUrl>

// The service origin is a build setting shared with the REST API.
#ifndef NALVO_SERVICE_ORIGIN
#define NALVO_SERVICE_ORIGIN "https://chat.nalvo.example"
#endif

namespace nalvo {

// Where the realtime link connects and where attachment lookups go.
struct RealtimeEndpoint {
    QString host;
    // The link speaks TLS on port 80.
    quint16 port = 80;
    // The REST origin, for the attachment download lookup (no trailing "/").
    QString origin;

    static RealtimeEndpoint fromBuild()
    {
        const QString origin = QStringLiteral(NALVO_SERVICE_ORIGIN);
        return {QUrl(origin).host(), 80, origin.endsWith(QLatin1Char('/')) ? origin.chopped(1) : origin};
    }
};

} // namespace nalvo
