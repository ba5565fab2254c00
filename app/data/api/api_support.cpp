/*
 * Formats chat types and ids for requests; an id that does not parse as an integer goes as text.
 */
#include "data/api/api_support.h"

#include "core/utils/json_readers.h"

namespace nalvo::api {

QString chatType(bool isGroup)
{
    return isGroup ? QStringLiteral("group") : QStringLiteral("private");
}

Json idAsNumber(const QString& id)
{
    const std::string text = id.toStdString();
    if (const auto n = parseInteger(text, true))
        return *n;
    return text;
}

} // namespace nalvo::api
