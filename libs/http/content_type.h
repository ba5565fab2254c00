#pragma once

#include "libs/http/interceptor.h"

namespace nalvo::http {

// The standard first step of a chain: a request without a content type gets one from its
// body (the form's multipart type with its boundary, "application/json" for a map or a list
// of maps).
class ContentTypeInterceptor final : public Interceptor {
public:
    QCoro::Task<Action> onRequest(Request& request) override;
};

} // namespace nalvo::http
