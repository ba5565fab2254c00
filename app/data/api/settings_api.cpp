/*
 * Reads and replaces the privacy settings at one path, with GET and PUT, and narrows both answers
 * through asJsonMap so that callers can look up keys directly.
 */
#include "data/api/settings_api.h"

#include "core/utils/json_readers.h"

namespace nalvo {

QCoro::Task<Json> SettingsApi::getPrivacy()
{
    const QString path = QStringLiteral("/api/users/privacy-settings");
    const Json answer = co_await client_.get(path);
    co_return asJsonMap(answer);
}

QCoro::Task<Json> SettingsApi::updatePrivacy(Json settings)
{
    const QString path = QStringLiteral("/api/users/privacy-settings");
    const Json answer = co_await client_.put(path, std::move(settings));
    co_return asJsonMap(answer);
}

} // namespace nalvo
