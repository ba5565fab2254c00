/*
 * Picks a missing Content-Type from the body's shape and always lets the chain continue, leaving
 * undecided bodies without one.
 */
#include "libs/http/content_type.h"

namespace nalvo::http {

QCoro::Task<Action> ContentTypeInterceptor::onRequest(Request& request)
{
    if (!request.headers.contains("content-type")) {
        if (auto* form = formBody(request.body)) {
            request.headers.set("Content-Type", form->contentType());
        } else if (const Json* j = jsonBody(request.body)) {
            bool mapLike = j->is_object();
            // An empty list stays false and [{}, 1] turns false at the 1; with no header set,
            // sendOver falls back to the base content type.
            if (j->is_array() && !j->empty()) {
                mapLike = true;
                for (const auto& item : *j)
                    mapLike = mapLike && item.is_object();
            }
            if (mapLike)
                request.headers.set("Content-Type", QByteArrayLiteral("application/json"));
        }
    }
    co_return Action::next();
}

} // namespace nalvo::http
