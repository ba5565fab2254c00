/*
 * Decides whether an account is the service's own and turns avatar addresses into absolute ones.
 * The two id checks compare trimmed text first and then fall back on parseWholeInteger, so that
 * other spellings of the same number count too; isOfficialAccount joins these with the name check.
 * The avatar functions stand apart and differ only in where the origin comes from. Missing or
 * blank input gives false or no value.
 */
#include "core/utils/official_accounts.h"

#include "core/config/app_config.h"

#include <limits>

namespace nalvo {

std::optional<qint64> parseWholeInteger(const QString& input)
{
    const QString text = input.trimmed();
    int i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    int base = 10;
    // A lone "0" stays decimal because a second character is required. "0x" without digits passes
    // here and is refused by the size check below.
    if (i + 1 < text.size() && text[i] == QLatin1Char('0')
        && (text[i + 1] == QLatin1Char('x') || text[i + 1] == QLatin1Char('X'))) {
        base = 16;
        i += 2;
    }
    if (i >= text.size())
        return std::nullopt;
    // Magnitudes up to 2^63 (the negative end) fit.
    const quint64 limit =
        negative ? quint64(std::numeric_limits<qint64>::max()) + 1 : quint64(std::numeric_limits<qint64>::max());
    quint64 value = 0;
    for (; i < text.size(); ++i) {
        const QChar c = text[i];
        int digit;
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            digit = c.unicode() - '0';
        else if (base == 16 && c >= QLatin1Char('a') && c <= QLatin1Char('f'))
            digit = c.unicode() - 'a' + 10;
        else if (base == 16 && c >= QLatin1Char('A') && c <= QLatin1Char('F'))
            digit = c.unicode() - 'A' + 10;
        else
            return std::nullopt;
        // Tested before multiplying, so value never passes limit. For a positive number at
        // 922337203685477580, a next digit 8 gives (limit - 8) / 10 = 922337203685477579 and is
        // refused, while 7 still fits.
        if (value > (limit - digit) / base)
            return std::nullopt;
        value = value * base + digit;
    }
    // 2^63 has no positive qint64, so the lowest value is returned directly instead of by
    // negation.
    if (negative)
        return value == quint64(std::numeric_limits<qint64>::max()) + 1 ? std::numeric_limits<qint64>::min()
                                                                        : -qint64(value);
    return qint64(value);
}

bool isOfficialUserId(const std::optional<QString>& id)
{
    if (!id)
        return false;
    const QString t = id->trimmed();
    if (t.isEmpty())
        return false;
    if (t == QLatin1String(kOfficialUserId))
        return true;
    // Accepts "+18" or "0018" as well. The 18 here must change together with kOfficialUserId.
    const auto n = parseWholeInteger(t);
    return n && *n == 18;
}

bool isOfficialUsername(const std::optional<QString>& name)
{
    // Only the input is lowered, so kOfficialUsername has to stay lower-case.
    return name && name->trimmed().toLower() == QLatin1String(kOfficialUsername);
}

bool isOfficialTesmarId(const std::optional<QString>& id)
{
    if (!id)
        return false;
    const QString t = id->trimmed();
    if (t.isEmpty())
        return false;
    // Both sides are lowered, since a build may set the account id with capitals.
    if (t.toLower() == QString::fromLatin1(kOfficialAccountId).toLower())
        return true;
    if (t == QLatin1String("0000001") || t == QLatin1String("1"))
        return true;
    const auto n = parseWholeInteger(t);
    return n && *n == 1;
}

bool isOfficialAccount(const std::optional<QString>& tesmarId, const std::optional<QString>& userId,
                       const std::optional<QString>& username)
{
    return isOfficialTesmarId(tesmarId) || isOfficialUserId(userId) || isOfficialUsername(username);
}

std::optional<QString> resolveAvatarUrl(const std::optional<QString>& url, const QUrl& origin)
{
    if (!url)
        return std::nullopt;
    const QString t = url->trimmed();
    if (t.isEmpty())
        return std::nullopt;
    if (t.startsWith(QLatin1String("http://")) || t.startsWith(QLatin1String("https://"))
        || t.startsWith(QLatin1String("data:")))
        return t;
    // Must come before the single-slash test, which "//host" would pass too.
    if (t.startsWith(QLatin1String("//")))
        return QStringLiteral("https:") + t;
    // The base ends without a slash, so "a.png" and "/a.png" both join with exactly one.
    QString base =
        origin.toString(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::StripTrailingSlash);
    if (t.startsWith(QLatin1Char('/')))
        return base + t;
    return base + QLatin1Char('/') + t;
}

std::optional<QString> resolveAvatarUrl(const std::optional<QString>& url)
{
    return resolveAvatarUrl(url, AppConfig::serviceOrigin());
}

} // namespace nalvo
