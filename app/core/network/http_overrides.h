#pragma once

#include "libs/http/http_client.h"

namespace nalvo {

// The process-wide connection settings start-up installs before any HTTP client exists:
// HTTP/1.1 only (HTTP/2 off, ALPN offers only "http/1.1"), idle kept-alive connections
// dropped after 4 s, the system proxy, no network cache, and redirects followed only within
// the same origin so that the bearer token never reaches another host.
struct NalvoHttpOverrides {
    static http::ConnectionSettings createHttpClient();
    static void install();
};

} // namespace nalvo
