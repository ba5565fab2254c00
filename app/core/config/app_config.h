#pragma once

#include <QString>
#include <QUrl>

#include <string_view>

// The service's HTTPS origin is a build setting; builds for a real deployment pass
// -DNALVO_SERVICE_ORIGIN=... (tests point the clients at the fake service instead).
// The configure step checks the setting too (cmake/NalvoServiceOrigin.cmake).
#ifndef NALVO_SERVICE_ORIGIN
#define NALVO_SERVICE_ORIGIN "https://api.nalvo.example"
#endif
static_assert(std::string_view(NALVO_SERVICE_ORIGIN).starts_with("https://"),
              "the service origin must be https: the bearer token is sent to it");

// The largest installer the update downloads, in bytes.
#ifndef NALVO_UPDATE_MAX_BYTES
#define NALVO_UPDATE_MAX_BYTES (512LL * 1024 * 1024)
#endif

// Certificate authorities trusted besides the system's: a PEM file (-DNALVO_EXTRA_CA_FILE=...),
// set only for a local service with a CA of its own; empty for every other build.
#ifndef NALVO_EXTRA_CA_FILE
#define NALVO_EXTRA_CA_FILE ""
#endif
// The realtime link's port on the service's host.
#ifndef NALVO_REALTIME_PORT
#define NALVO_REALTIME_PORT 80
#endif
static_assert(NALVO_REALTIME_PORT > 0 && NALVO_REALTIME_PORT < 65536, "the realtime port must be a TCP port");

// The product's name as the user reads it, in every text that names it (window titles, the
// title bar, the about card, the notifications, "<name>号" for the account number). A macro so
// that fixed texts can be joined to it at compile time; not a build setting.
#define NALVO_PRODUCT_NAME "澜珀聊天"

namespace nalvo {

// Built-in configuration: the client has no configuration file.
struct AppConfig {
    static constexpr const char* version = "1.5.1";
    static constexpr const char* productName = NALVO_PRODUCT_NAME;
    // The word naming the UI toolkit in the User-Agent.
    static constexpr const char* toolkit = "qt";
    static constexpr const char* serviceOriginText = NALVO_SERVICE_ORIGIN;

    static constexpr long long updateMaxBytes = NALVO_UPDATE_MAX_BYTES;
    static constexpr const char* extraCaFile = NALVO_EXTRA_CA_FILE;
    static constexpr unsigned short realtimePort = NALVO_REALTIME_PORT;

    static QUrl serviceOrigin() { return QUrl(QString::fromUtf8(serviceOriginText)); }

    // "NalvoApp/<version> (<platform>; <toolkit>)".
    static QString userAgent(const QString& platform)
    {
        return QStringLiteral("NalvoApp/") + QString::fromUtf8(version) + QStringLiteral(" (") + platform
            + QStringLiteral("; ") + QString::fromUtf8(toolkit) + QStringLiteral(")");
    }
};

} // namespace nalvo
