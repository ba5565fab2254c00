// The request side of the bridge: which legacy request becomes which service call. Rows are
// tried in order; the first that matches decides. Paths arrive percent-encoded, and the ids
// captured from them are copied into the service path as they stand.

#include "core/network/bridge_kinds.h"
#include "core/network/nalvo_bridge.h"

namespace nalvo {

std::optional<http::Response> NalvoBridge::_translate(http::Request& request, const QString& path,
                                                      const QMap<QString, QString>& query, const Json& body)
{
    Q_UNUSED(path);
    Q_UNUSED(query);
    Q_UNUSED(body);
    // Anything no row names.
    return _failResponse(request, QString::fromUtf8(kUnsupportedText));
}

} // namespace nalvo
