// The response side of the bridge: each translated answer reshaped, by its kind, into the
// envelope the client's API classes read.

#include "core/network/bridge_kinds.h"
#include "core/network/nalvo_bridge.h"

namespace nalvo {

QCoro::Task<Json> NalvoBridge::_shape(const http::Response& response, const QString& kind)
{
    Q_UNUSED(kind);
    // A kind without a shaping of its own: the service's body as it came.
    co_return response.data;
}

} // namespace nalvo
