#pragma once

// Filing an abuse report against a user or a group.

#include "core/network/dio_client.h"

#include <QCoro/QCoroTask>

namespace nalvo {

class ReportApi {
public:
    static constexpr const char* kBadTargetText = "举报对象无效";

    explicit ReportApi(DioClient& client) : client_(client) {}

    // targetType is "user" or "group"; anything else, or an empty target id, fails with an
    // ArgumentError before a request is made.
    QCoro::Task<> submitReport(QString detail, QString targetId, QString targetType, QString category);

private:
    DioClient& client_;
};

} // namespace nalvo
