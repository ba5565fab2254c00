/*
 * Compares version texts and boils a loosely shaped version answer down to one map with fixed
 * keys. normalizeVersionPayload picks the map to read, collects texts and flags under their many
 * spellings, and weighs the service's flags against its own comparison of versions. A refused
 * answer, a payload that is not a map or a version number too large for 64 bits ends in
 * VersionFormatError.
 */
#include "core/utils/version_payload.h"

#include "core/utils/json_readers.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace nalvo {

namespace {

// Each run of digits is one part and everything else separates: "v1.2.10-beta3" gives 1, 2, 10, 3.
// A text without digits gives no parts and compares like "0".
std::vector<std::int64_t> parts(const QString& version)
{
    std::vector<std::int64_t> out;
    const QByteArray bytes = version.toUtf8();
    // The view points into bytes, which therefore has to outlive it.
    std::string_view s(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    std::size_t i = 0;
    while (i < s.size()) {
        if (s[i] < '0' || s[i] > '9') {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < s.size() && s[end] >= '0' && s[end] <= '9')
            ++end;
        // A run holds digits only, so this fails just when the number exceeds 64 bits.
        const auto n = parseInteger(s.substr(i, end - i));
        if (!n)
            throw VersionFormatError(QStringLiteral("版本号无法识别：") + version);
        out.push_back(*n);
        i = end;
    }
    return out;
}

QString text(const Json& object, Keys keys)
{
    for (const auto key : keys) {
        // A blank, null or "null" value does not end the search; the next spelling gets its turn.
        if (auto t = cleanText(member(object, key)))
            return *t;
    }
    return {};
}

// Unlike asBool, tells "not said" from false, so that the caller can fall back on its own
// comparison.
std::optional<bool> optionalBool(const Json& object, Keys keys)
{
    for (const auto key : keys) {
        const Json* v = member(object, key);
        if (!v)
            continue;
        if (v->is_boolean())
            return v->get<bool>();
        if (v->is_number()) {
            const double d = v->get<double>();
            if (d == 1)
                return true;
            if (d == 0)
                return false;
        }
        if (v->is_string()) {
            const auto& s = v->get_ref<const std::string&>();
            if (s == "1" || s == "true")
                return true;
            if (s == "0" || s == "false")
                return false;
        }
        // Neither reading (null, "yes", 2): as if the key were absent.
    }
    return std::nullopt;
}

} // namespace

int compareVersions(const QString& a, const QString& b)
{
    // Both texts are parsed in full first, so an oversized part throws even where an earlier part
    // would decide.
    const auto pa = parts(a);
    const auto pb = parts(b);
    const std::size_t n = std::max(pa.size(), pb.size());
    for (std::size_t i = 0; i < n; ++i) {
        // Missing parts count as 0, so "1.2" equals "1.2.0"; parts compare as numbers, so "1.10"
        // is above "1.9".
        const std::int64_t x = i < pa.size() ? pa[i] : 0;
        const std::int64_t y = i < pb.size() ? pb[i] : 0;
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

Json normalizeVersionPayload(const Json& payload, const QString& currentVersion)
{
    if (!payload.is_object())
        throw VersionFormatError(QStringLiteral("版本接口返回异常"));
    const Json* success = member(payload, "success");
    // Only a boolean false refuses the answer; a 0 or the text "false" under this key is ignored.
    if (success && success->is_boolean() && !success->get<bool>()) {
        const Json* message = present(payload, "message");
        throw VersionFormatError(message ? qTextOf(*message) : QStringLiteral("版本检查失败"));
    }
    const Json* data = member(payload, "data");
    // Refers into payload without copying. A "data" that is not a map is passed over, and the
    // fields are read from the top level.
    const Json& source = data && data->is_object() ? *data : payload;

    const QString latest = text(source, {"latestVersion", "latest_version", "version", "latest", "new_version"});
    const QString downloadUrl =
        text(source, {"downloadUrl", "download_url", "url", "download", "package_url", "installer_url", "file_url"});
    const QString notes = text(source, {"releaseNotes", "release_notes", "notes", "changelog", "description"});
    const QString title = text(source, {"title", "name"});
    const QString minimum =
        text(source, {"minVersion", "min_version", "minimum_version", "force_version", "forceVersion"});
    const auto hasUpdateFlag = optionalBool(source, {"hasUpdate", "has_update", "need_update"});
    const auto forceFlag =
        optionalBool(source, {"force", "forceUpdate", "force_update", "mandatory", "required", "forced", "is_force"});

    const bool haveCurrent = !currentVersion.isEmpty();
    // With either version unknown, newer and upToDate are both false, and the service's flags
    // decide alone.
    const bool newer = haveCurrent && !latest.isEmpty() && compareVersions(currentVersion, latest) < 0;
    const bool belowMinimum = haveCurrent && !minimum.isEmpty() && compareVersions(currentVersion, minimum) < 0;
    const bool upToDate = haveCurrent && !latest.isEmpty() && compareVersions(currentVersion, latest) >= 0;

    // Being up to date overrides the service's flags. Otherwise its flag beats the comparison:
    // with 1.2 installed and 1.3 latest, an explicit false means no update unless force applies
    // below.
    bool hasUpdate = upToDate ? false : hasUpdateFlag.value_or(newer);
    const bool force = upToDate ? false : (forceFlag == true || belowMinimum);
    // A forced update has to show as an update, but only with a version, a download or an unmet
    // minimum behind it.
    if (force && (!latest.isEmpty() || !downloadUrl.isEmpty() || belowMinimum))
        hasUpdate = true;

    Json out = Json::object();
    out["hasUpdate"] = hasUpdate;
    // Drops a force flag that came with nothing to offer, so force is never true without
    // hasUpdate.
    out["force"] = force && hasUpdate;
    out["latestVersion"] = latest.toStdString();
    out["downloadUrl"] = downloadUrl.toStdString();
    out["releaseNotes"] = notes.toStdString();
    out["title"] = title.isEmpty() ? std::string("发现新版本") : title.toStdString();
    return out;
}

} // namespace nalvo
