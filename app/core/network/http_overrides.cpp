/*
 * Sets the process-wide connection settings and extends the default TLS trust. install puts the
 * settings in place first, then adds the extra certificate authorities if a file is configured,
 * and only logs a warning when none could be read. The trust is kept in Qt's default
 * QSslConfiguration, so it has to be extended before the connections that rely on it are made.
 */
#include "core/network/http_overrides.h"

#include "core/config/app_config.h"

#include <QDebug>
#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>

namespace nalvo {

http::ConnectionSettings NalvoHttpOverrides::createHttpClient()
{
    http::ConnectionSettings s;
    s.http2 = false;
    s.alpn = {QByteArrayLiteral("http/1.1")};
    s.idleTimeout = std::chrono::seconds(4);
    s.systemProxy = true;
    s.redirectPolicy = QNetworkRequest::SameOriginRedirectPolicy;
    return s;
}

void NalvoHttpOverrides::install()
{
    http::ConnectionOverrides::install(createHttpClient());
    const QString extra = QString::fromUtf8(AppConfig::extraCaFile);
    if (!extra.isEmpty() && trustCertificateAuthorities(extra) == 0)
        qWarning().noquote() << "no certificate authority could be read from" << extra;
}

int NalvoHttpOverrides::trustCertificateAuthorities(const QString& pemFile)
{
    QFile file(pemFile);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QList<QSslCertificate> certificates = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    QList<QSslCertificate> trusted = conf.caCertificates();
    int found = 0;
    for (const QSslCertificate& c : certificates) {
        if (c.isNull())
            continue;
        // Counted before the duplicate check: a file whose single certificate is already trusted
        // returns 1, and install does not warn.
        ++found;
        if (!trusted.contains(c))
            trusted.append(c);
    }
    conf.setCaCertificates(trusted);
    QSslConfiguration::setDefaultConfiguration(conf);
    return found;
}

} // namespace nalvo
