/*
 * Makes network managers that keep no cookies or cache, take their redirect policy from the
 * settings and leave finished replies for the caller to delete.
 */
#include "libs/http/network_manager.h"

#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkProxyFactory>

namespace nalvo::http {

namespace {

// Refuses every cookie and offers none.
class NoCookieJar final : public QNetworkCookieJar {
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    QList<QNetworkCookie> cookiesForUrl(const QUrl&) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie>&, const QUrl&) override { return false; }
    bool insertCookie(const QNetworkCookie&) override { return false; }
    bool updateCookie(const QNetworkCookie&) override { return false; }
};

} // namespace

std::unique_ptr<QNetworkAccessManager> makeNetworkManager(const ConnectionSettings& settings)
{
    // This switch is process-wide: it also affects managers made elsewhere, and a later call with
    // systemProxy off does not turn it back.
    if (settings.systemProxy && !QNetworkProxyFactory::usesSystemConfiguration())
        QNetworkProxyFactory::setUseSystemConfiguration(true);
    auto manager = std::make_unique<QNetworkAccessManager>();
    manager->setCookieJar(new NoCookieJar(manager.get())); // the manager owns it
    manager->setCache(nullptr);
    manager->setRedirectPolicy(settings.redirectPolicy);
    manager->setAutoDeleteReplies(false);
    return manager;
}

} // namespace nalvo::http
