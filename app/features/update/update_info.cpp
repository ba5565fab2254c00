/*
 * Turns the service's version answer into an UpdateInfo and splits its notes into lines. parse
 * normalises the body against the running version first, then fromJson reads each field through
 * helpers that give empty text or false for a missing one.
 */
#include "features/update/update_info.h"

#include "core/config/app_config.h"
#include "core/utils/version_payload.h"

#include <QRegularExpression>

namespace nalvo {
namespace {

QString textAt(const Json& map, const char* key)
{
    const auto it = map.find(key);
    if (it == map.end() || it->is_null())
        return {};
    if (it->is_string())
        return QString::fromStdString(it->get<std::string>());
    // Other types keep their JSON text, so the number 3 becomes "3".
    return QString::fromStdString(it->dump());
}

bool isTrue(const Json& map, const char* key)
{
    const auto it = map.find(key);
    return it != map.end() && it->is_boolean() && it->get<bool>();
}

} // namespace

UpdateInfo UpdateInfo::fromJson(const Json& map)
{
    UpdateInfo info;
    // Anything but an object yields the defaults, which mean no update.
    if (!map.is_object())
        return info;
    info.hasUpdate = isTrue(map, "hasUpdate");
    info.force = isTrue(map, "force");
    info.latestVersion = textAt(map, "latestVersion");
    info.downloadUrl = textAt(map, "downloadUrl");
    info.releaseNotes = textAt(map, "releaseNotes");
    const QString title = textAt(map, "title");
    if (!title.isEmpty())
        info.title = title;
    return info;
}

UpdateInfo UpdateInfo::parse(const Json& body)
{
    return fromJson(normalizeVersionPayload(body, QString::fromUtf8(AppConfig::version)));
}

QStringList UpdateInfo::noteLines() const
{
    static const QRegularExpression breaks(QStringLiteral("[\\r\\n]+"));
    QStringList out;
    for (const QString& piece : releaseNotes.split(breaks)) {
        // A trailing line break leaves an empty last piece, and a line of blanks becomes empty
        // here; both are skipped.
        const QString line = piece.trimmed();
        if (!line.isEmpty())
            out << line;
    }
    return out;
}

} // namespace nalvo
