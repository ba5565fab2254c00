#pragma once

// Which accounts are the service's own official account, and where an avatar address points.

#include <QString>
#include <QUrl>

#include <optional>

// The service's own official account number: 12 lower-case letters and digits, a build
// setting like the service origin.
#ifndef NALVO_OFFICIAL_ACCOUNT_ID
#define NALVO_OFFICIAL_ACCOUNT_ID "nalvoteam001"
#endif

namespace nalvo {

inline constexpr const char* kOfficialUserId = "18";
inline constexpr const char* kOfficialUsername = "tesmar_official";
inline constexpr const char* kOfficialAccountId = NALVO_OFFICIAL_ACCOUNT_ID;

// The whole trimmed text as an optional sign and decimal digits, or "0x" and hex digits,
// within 64 bits ("018" and "0x12" are both 18).
std::optional<qint64> parseWholeInteger(const QString& text);

bool isOfficialUserId(const std::optional<QString>& id);
bool isOfficialUsername(const std::optional<QString>& name);
bool isOfficialTesmarId(const std::optional<QString>& id);
bool isOfficialAccount(const std::optional<QString>& tesmarId, const std::optional<QString>& userId,
                       const std::optional<QString>& username = std::nullopt);

// An avatar address as the server gave it, made absolute: nothing for blanks; http, https and
// data addresses trimmed and otherwise unchanged; "//host/…" gets "https:"; a path or a bare
// file name is joined to the service origin.
std::optional<QString> resolveAvatarUrl(const std::optional<QString>& url, const QUrl& origin);
std::optional<QString> resolveAvatarUrl(const std::optional<QString>& url);

} // namespace nalvo
