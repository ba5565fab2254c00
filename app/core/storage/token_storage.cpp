#include "core/storage/token_storage.h"
#include "libs/json/bounded_json.h"
#include "libs/async/detach.h"

#include <QDebug>
#include <QRandomGenerator>

#include <array>

namespace nalvo {

namespace {

QString generateDeviceId()
{
    // QRandomGenerator::system() draws on the operating system's secure source.
    std::array<quint32, 4> words{};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    QString id = QStringLiteral("desktop-");
    for (quint32 w : words) {
        for (int shift = 24; shift >= 0; shift -= 8)
            id += QStringLiteral("%1").arg((w >> shift) & 0xFF, 2, 16, QLatin1Char('0'));
    }
    return id;
}

} // namespace

TokenStorage::TokenStorage(PreferenceStore& prefs, SecretProtector& protector) : prefs_(prefs), protector_(protector)
{
}

TokenStorage::~TokenStorage() = default;

std::optional<QString> TokenStorage::readToken(const char* key)
{
    const auto stored = prefs_.getString(QString::fromLatin1(key));
    if (!stored)
        return std::nullopt;
    if (SecretProtector::looksSealed(*stored)) {
        auto token = protector_.open(*stored);
        if (!token)
            qWarning() << "storage: the stored" << key << "cannot be unprotected; reading it as none";
        return token;
    }
    // Written in the clear by an older client: still the token, but it must not stay on
    // disk like that.
    if (!stored->isEmpty()) {
        try {
            detach(prefs_.setString(QString::fromLatin1(key), protector_.seal(*stored)),
                   "storage: saving the protected form of a plain token");
        } catch (const std::exception& e) {
            qWarning().noquote() << "storage: a plain token stays unprotected for now:" << e.what();
        }
    }
    return stored;
}

std::optional<QString> TokenStorage::accessToken()
{
    return readToken(kAccessTokenKey);
}

std::optional<QString> TokenStorage::refreshToken()
{
    return readToken(kRefreshTokenKey);
}

QString TokenStorage::deviceId()
{
    if (const auto stored = prefs_.getString(QString::fromLatin1(kDeviceIdKey)); stored && !stored->isEmpty())
        return *stored;
    const QString id = generateDeviceId();
    // A failed write only means a new id at the next start.
    detach(prefs_.setString(QString::fromLatin1(kDeviceIdKey), id), "storage: saving the device id");
    return id;
}

std::optional<Json> TokenStorage::cachedUser() const
{
    const auto stored = prefs_.getString(QString::fromLatin1(kCachedUserKey));
    if (!stored || stored->isEmpty())
        return std::nullopt;
    Json parsed = json::parseBounded(stored->toStdString());
    if (parsed.is_discarded() || !parsed.is_object())
        return std::nullopt;
    return parsed;
}

QCoro::Task<> TokenStorage::save(QString accessToken, std::optional<QString> refreshToken)
{
    // Both are protected first: a failure to protect stores nothing.
    const QString sealedAccess = protector_.seal(accessToken);
    // An empty refresh token is none: stored, it would be refused at the next expiry and sign
    // the user out.
    std::optional<QString> sealedRefresh;
    if (refreshToken && !refreshToken->isEmpty())
        sealedRefresh = protector_.seal(*refreshToken);

    // One write for the pair: a crash between two writes would leave the new access token
    // beside the old refresh token, which a service that rotates refresh tokens refuses.
    std::vector<std::pair<QString, std::optional<QString>>> pair{{QString::fromLatin1(kAccessTokenKey), sealedAccess}};
    if (sealedRefresh)
        pair.emplace_back(QString::fromLatin1(kRefreshTokenKey), *sealedRefresh);
    co_await prefs_.setStrings(std::move(pair));
}

QCoro::Task<> TokenStorage::saveUser(const Json& user)
{
    // Not a coroutine: the map is turned into text before the caller's reference can go.
    return prefs_.setString(QString::fromLatin1(kCachedUserKey),
                            QString::fromStdString(user.dump(-1, ' ', false, Json::error_handler_t::replace)));
}

QString TokenStorage::lastLoginAccount() const
{
    return prefs_.getString(QString::fromLatin1(kLastLoginAccountKey)).value_or(QString());
}

QCoro::Task<> TokenStorage::saveLastLoginAccount(QString account)
{
    return prefs_.setString(QString::fromLatin1(kLastLoginAccountKey), std::move(account));
}

QCoro::Task<> TokenStorage::clear()
{
    // Before the first wait: a 401 handled while this runs already sees the new epoch.
    ++epoch_;
    // In one write, as save: a refresh token left behind alone would be a session still.
    std::vector<std::pair<QString, std::optional<QString>>> gone;
    for (const char* key : {kAccessTokenKey, kRefreshTokenKey, kCachedUserKey})
        gone.emplace_back(QString::fromLatin1(key), std::nullopt);
    co_await prefs_.setStrings(std::move(gone));
}

} // namespace nalvo
