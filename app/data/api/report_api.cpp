/*
 * Checks the report's target, then posts the four values as one JSON body. Because submitReport is
 * a coroutine, its ArgumentError surfaces when the caller awaits the task.
 */
#include "data/api/report_api.h"

#include "data/api/api_support.h"

namespace nalvo {

QCoro::Task<> ReportApi::submitReport(QString detail, QString targetId, QString targetType, QString category)
{
    if (targetId.isEmpty() || (targetType != QLatin1String("user") && targetType != QLatin1String("group")))
        throw ArgumentError(QString::fromUtf8(kBadTargetText));
    Json body = Json::object();
    body["target_type"] = targetType.toStdString();
    body["target_id"] = targetId.toStdString();
    body["category"] = category.toStdString();
    // The detail is trimmed; the other three values go out as given.
    body["detail"] = detail.trimmed().toStdString();
    const QString path = QStringLiteral("/v1/reports");
    co_await client_.post(path, std::move(body));
}

} // namespace nalvo
