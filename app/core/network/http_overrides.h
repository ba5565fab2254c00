#pragma once

#include "libs/http/http_client.h"

namespace nalvo {

// The process-wide connection settings start-up installs before any HTTP client exists:
// HTTP/1.1 only (HTTP/2 off, ALPN offers only "http/1.1"), idle kept-alive connections
// dropped after 4 s, the system proxy, no network cache, and redirects followed only within
// the same origin so that the bearer token never reaches another host.
struct NalvoHttpOverrides {
    static http::ConnectionSettings createHttpClient();
    // The settings above, and the build's extra certificate authorities (if any) added to
    // the trust of every TLS connection.
    static void install();
    // Adds the certificates of a PEM file to the process's default TLS trust, beside the
    // system's; certificates are still verified. Returns how many the file held (0 for a
    // file that cannot be read or holds none).
    static int trustCertificateAuthorities(const QString& pemFile);
};

} // namespace nalvo
