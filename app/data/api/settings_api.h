#pragma once

// The privacy settings, under the client's own keys (the bridge maps them to the service's).

#include "core/network/dio_client.h"

#include <QCoro/QCoroTask>

namespace nalvo {

class SettingsApi {
public:
    explicit SettingsApi(DioClient& client) : client_(client) {}

    // Always a map (empty when the answer is not one).
    QCoro::Task<Json> getPrivacy();
    QCoro::Task<Json> updatePrivacy(Json settings);

private:
    DioClient& client_;
};

} // namespace nalvo
