// The bridge's upload job for POST /api/upload.

#include "core/network/nalvo_bridge.h"

namespace nalvo {

QCoro::Task<http::Response> NalvoBridge::_upload(http::Request& request)
{
    co_return _failResponse(request, QString::fromUtf8(kUnsupportedText));
}

} // namespace nalvo
