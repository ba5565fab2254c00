#include "core/network/http_overrides.h"

namespace nalvo {

http::ConnectionSettings NalvoHttpOverrides::createHttpClient()
{
    http::ConnectionSettings s;
    s.http2 = false;
    s.alpn = {QByteArrayLiteral("http/1.1")};
    s.idleTimeout = std::chrono::seconds(4);
    s.systemProxy = true;
    s.redirectPolicy = QNetworkRequest::SameOriginRedirectPolicy;
    return s;
}

void NalvoHttpOverrides::install() { http::ConnectionOverrides::install(createHttpClient()); }

} // namespace nalvo
