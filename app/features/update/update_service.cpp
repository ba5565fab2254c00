#include "features/update/update_service.h"

#include "core/config/app_config.h"
#include "core/platform/external_url.h"
#include "core/platform/path_provider.h"
#include "core/network/token_store.h"
#include "core/storage/token_storage.h"
#include "libs/http/http_client.h"
#include "libs/http/network_manager.h"
#include "libs/json/bounded_json.h"
#include "providers.h"
#include "libs/async/completion.h"
#include "libs/async/detach.h"
#include "libs/async/outcome.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QHostInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QScopeGuard>
#include <QSslConfiguration>

#include <QCoro/QCoroNetworkReply>

#ifdef _WIN32
#include "win32/update/installer_launch.h"

#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>
#endif

namespace nalvo {
namespace {

constexpr qint64 kMinimumInstallerBytes = 1048576; // a smaller file is an error page, not an installer
constexpr int kMaxRedirects = 5;

QString u8(const char* s)
{
    return QString::fromUtf8(s);
}

std::function<void(int)>& exitHandler()
{
    static std::function<void(int)> handler;
    return handler;
}

// The platform's installer start.
QCoro::Task<> startInstaller(QString path)
{
#ifdef _WIN32
    const std::wstring native = QFileInfo(path).absoluteFilePath().replace('/', '\\').toStdWString();
    auto work = [native] { win32::startNalvoWindowsInstaller(native); };
    QFuture<void> done = QtConcurrent::run(work);
    co_await done; // rethrows the worker's failure
#else
    Q_UNUSED(path);
    throw UpdateError(u8("此系统不支持自动安装，请用「浏览器下载」安装"));
    co_return;
#endif
}

// One manager for every installer download, kept until the application ends. A manager torn
// down right after one of its replies was aborted can stop its network thread before the abort
// reaches it, and the connection of that reply is then never freed.
QNetworkAccessManager* downloadManagerSlot = nullptr;

void dropDownloadManager()
{
    delete std::exchange(downloadManagerSlot, nullptr);
}

QNetworkAccessManager& downloadManager()
{
    if (!downloadManagerSlot) {
        downloadManagerSlot = http::makeNetworkManager(http::ConnectionOverrides::current()).release();
        qAddPostRoutine(dropDownloadManager); // while the application object is still whole
    }
    return *downloadManagerSlot;
}

// One installer download: https without user info only (every redirect checked before it is
// followed), a size cap, the announced length received exactly, a connect and a stall limit.
// The host is not pinned: what is run is trusted by its signer's key, checked at the launch.
struct Download {
    QPointer<QNetworkReply> reply;
    QFile file;
    std::optional<QString> failure;
    qint64 received = 0;
    qint64 announced = -1;
    int redirects = 0;
    std::unique_ptr<Timer> timer;

    void fail(const QString& why)
    {
        if (!failure)
            failure = why;
        if (reply)
            QMetaObject::invokeMethod(reply.data(), &QNetworkReply::abort, Qt::QueuedConnection);
    }
};

// What a host name stands for: only public addresses, some address on this machine or its
// networks, or nothing found. Looked up through Qt's host cache, which the download's own
// connection reads too.
enum class HostKind { publicOnly, local, unknown };

void lookUpHost(const QString& host, QObject* context, std::function<void(HostKind)> done)
{
    QHostInfo::lookupHost(host, context, [done = std::move(done)](const QHostInfo& info) {
        const auto addresses = info.addresses();
        if (info.error() != QHostInfo::NoError || addresses.isEmpty()) {
            done(HostKind::unknown);
            return;
        }
        for (const QHostAddress& a : addresses)
            if (!UpdateService::isPublicAddress(a)) {
                done(HostKind::local);
                return;
            }
        done(HostKind::publicOnly);
    });
}

QCoro::Task<HostKind> kindOfHost(QString host)
{
    if (!QHostAddress(host).isNull())
        co_return HostKind::publicOnly; // a literal is checked as the address it is
    Completion<HostKind> done;
    auto context = std::make_unique<QObject>();
    lookUpHost(host, context.get(), [done](HostKind kind) { done.complete(kind); });
    QCoro::Task<HostKind> waiting = done.wait();
    const HostKind kind = co_await std::move(waiting);
    co_return kind;
}

// The installer's request: one https/1.1 GET, never from a cache, every redirect left to
// checkRedirect.
QNetworkRequest installerRequest(const QUrl& url)
{
    QNetworkRequest q(url);
    q.setRawHeader("User-Agent", AppConfig::userAgent(QStringLiteral("windows")).toUtf8());
    q.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    // Every redirect is checked like the first address before it is followed.
    q.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    q.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    q.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // Counted here as well: a loop ends with its own text, whatever Qt reports at its limit.
    q.setMaximumRedirectsAllowed(kMaxRedirects + 1);
    auto ssl = q.sslConfiguration();
    ssl.setAllowedNextProtocols({QByteArrayLiteral("http/1.1")});
    q.setSslConfiguration(ssl);
    return q;
}

// The host check of a redirect: counted, an allowed address, and (when names are looked up)
// a name that stands for public addresses only; the reply waits until it is let on.
void checkRedirect(const std::weak_ptr<Download>& weak, const QUrl& target, const std::function<bool(QUrl)>& allowed,
                   bool lookUpHosts)
{
    auto self = weak.lock();
    if (!self || !self->reply)
        return;
    if (++self->redirects > kMaxRedirects) {
        self->fail(u8("下载地址重定向次数过多"));
    } else if (!allowed(target)) {
        self->fail(u8("下载地址被重定向到不可信的位置"));
    } else if (!lookUpHosts || !QHostAddress(target.host()).isNull()) {
        emit self->reply->redirectAllowed();
    } else {
        // The reply waits for the answer: a name may stand for an address on this machine.
        lookUpHost(target.host(), self->reply.data(), [weak](HostKind kind) {
            auto s = weak.lock();
            if (!s || !s->reply)
                return;
            if (kind == HostKind::publicOnly)
                emit s->reply->redirectAllowed();
            else if (kind == HostKind::local)
                s->fail(u8("下载地址被重定向到不可信的位置"));
            else
                s->fail(u8("下载失败，请检查网络后重试"));
        });
    }
}

// The size check of the headers: a successful answer that announces more than the cap ends
// the download before its body.
void checkAnnouncedSize(Download& d, qint64 maxBytes)
{
    const QVariant length = d.reply->header(QNetworkRequest::ContentLengthHeader);
    const int status = d.reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status >= 200 && status < 300 && length.isValid()) {
        d.announced = length.toLongLong();
        if (d.announced > maxBytes)
            d.fail(u8("安装包过大"));
    }
}

// The size check of the body: a chunk of a successful answer is written while the total
// stays within the cap and what was announced; an error page is never written.
void takeChunk(Download& d, qint64 maxBytes, const std::function<void(double)>& onProgress)
{
    const int status = d.reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray chunk = d.reply->readAll();
    if (status < 200 || status >= 300)
        return;
    d.received += chunk.size();
    if (d.received > maxBytes || (d.announced >= 0 && d.received > d.announced)) {
        d.fail(u8("安装包过大"));
        return;
    }
    if (d.file.write(chunk) != chunk.size()) {
        d.fail(u8("无法保存安装包"));
        return;
    }
    if (d.announced > 0 && onProgress) {
        try {
            onProgress(double(d.received) / double(d.announced));
        } catch (...) {
            logCaught("update: a download progress callback");
        }
    }
}

// The finished reply's outcome: the first failure recorded, else its status and errors as the
// user's text, else a body shorter than announced or a file not fully written.
void throwUnlessComplete(const Download& d, const QNetworkReply& raw)
{
    if (d.failure)
        throw UpdateError(*d.failure);
    const int status = raw.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A loop of redirects does not always end in Qt's own error: the reply may finish after a
    // few hops with an interim status (100) and no answer. Either way the user gets a text.
    const bool redirectedNowhere = d.redirects > 0 && ((status > 0 && status < 200) || (status >= 300 && status < 400));
    if (raw.error() == QNetworkReply::TooManyRedirectsError || redirectedNowhere)
        throw UpdateError(u8("下载地址重定向次数过多"));
    if (raw.error() != QNetworkReply::NoError || status < 200 || status >= 300) {
        if (status >= 300 && status < 400) // a redirect that was not followed
            throw UpdateError(u8("下载地址被重定向到不可信的位置"));
        if (status >= 400)
            throw UpdateError(u8("下载失败（%1）").arg(status));
        throw UpdateError(u8("下载失败，请检查网络后重试"));
    }
    if (d.announced >= 0 && d.received != d.announced)
        throw UpdateError(u8("安装包下载不完整"));
    if (d.file.error() != QFileDevice::NoError)
        throw UpdateError(u8("无法保存安装包"));
}

QCoro::Task<> downloadTo(QUrl url, QString path, http::CancelToken cancel, std::function<void(double)> onProgress,
                         std::function<bool(QUrl)> allowed, bool lookUpHosts, qint64 maxBytes, TimeSource& time,
                         std::chrono::milliseconds stall)
{
    auto d = std::make_shared<Download>();
    d->file.setFileName(path);
    if (!d->file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw UpdateError(u8("无法保存安装包"));
    d->file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    if (cancel.isCancelled())
        throw http::Error(http::ErrorKind::cancel, nullptr, cancel.reason());
    QNetworkReply* raw = downloadManager().get(installerRequest(url));
    d->reply = raw;
    // The manager outlives this download, so the reply goes with it, also when the download
    // itself is dropped before the reply finished.
    const auto dropReply = qScopeGuard([reply = QPointer<QNetworkReply>(raw)] {
        if (!reply)
            return;
        reply->disconnect();
        reply->abort();
        reply->deleteLater();
    });
    std::weak_ptr<Download> weak = d;
    auto arm = [weak, &time](std::chrono::milliseconds limit, QString why) {
        auto self = weak.lock();
        if (!self)
            return;
        self->timer = time.singleShot(limit, [weak, why] {
            if (auto s = weak.lock())
                s->fail(why);
        });
    };
    const QString connectText = u8("连接下载服务器超时");
    const QString stallText = u8("下载已停滞");
    arm(std::chrono::seconds(15), connectText);

    // The request is out, over a new connection (TLS done) or one kept from an earlier download:
    // from here only a stall ends the download.
    QObject::connect(raw, &QNetworkReply::requestSent, raw, [arm, stall, stallText] { arm(stall, stallText); });
    QObject::connect(raw, &QNetworkReply::redirected, raw, [weak, allowed, lookUpHosts](const QUrl& target) {
        checkRedirect(weak, target, allowed, lookUpHosts);
    });
    QObject::connect(raw, &QNetworkReply::metaDataChanged, raw, [weak, maxBytes, arm, stall, stallText] {
        auto self = weak.lock();
        if (!self || !self->reply)
            return;
        arm(stall, stallText);
        checkAnnouncedSize(*self, maxBytes);
    });
    QObject::connect(raw, &QNetworkReply::readyRead, raw, [weak, maxBytes, arm, stall, stallText, onProgress] {
        auto self = weak.lock();
        if (!self || !self->reply || self->failure)
            return;
        arm(stall, stallText);
        takeChunk(*self, maxBytes, onProgress);
    });
    const auto cancelId = cancel.addListener([weak, cancel] {
        if (auto s = weak.lock())
            s->fail(cancel.reason());
    });

    if (!raw->isFinished())
        co_await qCoro(raw).waitForFinished(std::chrono::milliseconds(-1));
    cancel.removeListener(cancelId);
    d->timer.reset();
    raw->disconnect();
    d->file.close();

    if (cancel.isCancelled())
        throw http::Error(http::ErrorKind::cancel, nullptr, cancel.reason());
    throwUnlessComplete(*d, *raw);
}

} // namespace

const char* const UpdateService::kVersionPaths[3] = {"/v1/app/version", "/v1/desktop/version", "/v1/client/version"};

UpdateSettings UpdateSettings::fromBuild(QUrl origin)
{
    UpdateSettings s;
    s.origin = origin.isEmpty() ? AppConfig::serviceOrigin() : std::move(origin);
    return s;
}

UpdateService::UpdateService(std::shared_ptr<TokenStore> tokens, UpdateSettings settings)
    : tokens_(std::move(tokens)), settings_(std::move(settings)), starter_(startInstaller)
{
    if (settings_.origin.isEmpty())
        settings_.origin = AppConfig::serviceOrigin();
    if (settings_.maxInstallerBytes <= 0)
        settings_.maxInstallerBytes = AppConfig::updateMaxBytes;
}

UpdateService::~UpdateService() = default;

bool UpdateService::isAllowedDownloadUrl(const QUrl& url) const
{
    if (!url.isValid() || url.scheme() != QLatin1String("https") || !url.userInfo().isEmpty() || url.host().isEmpty())
        return false;
    if (settings_.allowLocalHosts)
        return true;
    const QString host = url.host().toLower();
    if (host == QLatin1String("localhost") || host.endsWith(QLatin1String(".localhost"))
        || host == QLatin1String("localhost."))
        return false;
    const QHostAddress literal(host);
    return literal.isNull() || isPublicAddress(literal);
}

namespace {

bool isPublicIPv4(quint32 v4)
{
    static const std::pair<quint32, int> reserved[] = {
        {0x00000000, 8}, // "this network"
        {0x0A000000, 8}, // private
        {0x64400000, 10}, // shared (carrier-grade NAT)
        {0x7F000000, 8}, // loopback
        {0xA9FE0000, 16}, // link-local, cloud metadata among them
        {0xAC100000, 12}, // private
        {0xC0000000, 24}, // protocol assignments
        {0xC0000200, 24}, // documentation
        {0xC0586300, 24}, // the old 6to4 relays' anycast
        {0xC0A80000, 16}, // private
        {0xC6120000, 15}, // benchmarking
        {0xC6336400, 24}, // documentation
        {0xCB007100, 24}, // documentation
        {0xE0000000, 4}, // multicast
        {0xF0000000, 4}, // reserved, broadcast
    };
    for (const auto& [net, bits] : reserved)
        if ((v4 >> (32 - bits)) == (net >> (32 - bits)))
            return false;
    return true;
}

quint32 ipv4At(const Q_IPV6ADDR& a, int at)
{
    return quint32(a[at]) << 24 | quint32(a[at + 1]) << 16 | quint32(a[at + 2]) << 8 | quint32(a[at + 3]);
}

} // namespace

bool UpdateService::isPublicAddress(const QHostAddress& address)
{
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped); // also ::ffff:a.b.c.d
    if (mapped)
        return isPublicIPv4(v4);
    if (address.protocol() != QAbstractSocket::IPv6Protocol)
        return false;
    const Q_IPV6ADDR a = address.toIPv6Address();
    auto zeros = [&a](int from, int to) {
        for (int i = from; i < to; ++i)
            if (a[i] != 0)
                return false;
        return true;
    };
    // Translated to IPv4 by a NAT64 gateway (64:ff9b::/96): the IPv4 address decides.
    if (a[0] == 0x00 && a[1] == 0x64 && a[2] == 0xFF && a[3] == 0x9B && zeros(4, 12))
        return isPublicIPv4(ipv4At(a, 12));
    // Only global unicast (2000::/3) is the public internet. Outside it lie the unspecified
    // address, loopback, the IPv4-compatible ::/96 (which may reach the IPv4 address it holds),
    // NAT64's local-use prefix, discard-only, unique-local, link-local, site-local and multicast.
    if ((a[0] & 0xE0) != 0x20)
        return false;
    // 6to4 (2002::/16) is tunnelled to the IPv4 address after the prefix.
    if (a[0] == 0x20 && a[1] == 0x02)
        return isPublicIPv4(ipv4At(a, 2));
    // The protocol assignments of 2001::/23: Teredo (its server's IPv4 address in the clear,
    // its client's hidden), benchmarking, ORCHID and the like, none a host to download from.
    if (a[0] == 0x20 && a[1] == 0x01 && a[2] < 0x02)
        return false;
    if (a[0] == 0x20 && a[1] == 0x01 && a[2] == 0x0D && a[3] == 0xB8) // documentation 2001:db8::/32
        return false;
    if (a[0] == 0x3F && a[1] == 0xFF && (a[2] & 0xF0) == 0) // documentation 3fff::/20
        return false;
    return true;
}

QString UpdateService::installerPath(const QString& temporaryFolder, const QString& version)
{
    QString safe = version;
    for (QChar& c : safe) {
        const char16_t u = c.unicode();
        const bool ok = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '.'
            || u == '_' || u == '-';
        if (!ok)
            c = QLatin1Char('_');
    }
    return temporaryFolder + QStringLiteral("/NalvoChat-Setup-") + safe + QStringLiteral(".exe");
}

bool UpdateService::canInstallHere() const
{
#ifdef _WIN32
    return true;
#else
    return false;
#endif
}

QCoro::Task<UpdateInfo> UpdateService::fetch()
{
    const QString version = QString::fromUtf8(AppConfig::version);
    const QString platform = QStringLiteral("windows");
    http::BaseOptions o;
    o.baseUrl = settings_.origin;
    o.connectTimeout = std::chrono::seconds(15);
    o.receiveTimeout = std::chrono::seconds(20);
    o.responseType = http::ResponseType::json;
    o.validateStatus = [](int status) { return status > 0 && status < 500; };
    o.headers.set("User-Agent", AppConfig::userAgent(platform));
    o.headers.set("x-platform", platform);
    o.headers.set("x-device-id", tokens_ ? tokens_->deviceId() : QString());
    o.headers.set("x-app-version", version);
    o.headers.set("Cache-Control", QByteArray("no-cache"));
    o.headers.set("Pragma", QByteArray("no-cache"));
    const std::optional<QString> token = tokens_ ? tokens_->accessToken() : std::nullopt;
    if (token && !token->isEmpty())
        o.headers.set("Authorization", QStringLiteral("Bearer ") + *token);
    TimeSource& time = settings_.time ? *settings_.time : TimeSource::system();
    auto client = std::make_unique<http::Client>(o, time);

    const qint64 nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(time.now().time_since_epoch()).count();
    const QString query = QStringLiteral("?platform=windows&version=")
        + QString::fromLatin1(QUrl::toPercentEncoding(version)) + QStringLiteral("&_t=") + QString::number(nowMs);
    std::optional<http::Response> answer;
    for (const char* path : kVersionPaths) {
        const QString address = QString::fromLatin1(path) + query;
        http::Response r = co_await client->get(address);
        if (r.statusCode == 404)
            continue;
        answer = std::move(r);
        break;
    }
    client.reset();
    if (!answer)
        co_return UpdateInfo::none();
    if (answer->statusCode < 200 || answer->statusCode > 299)
        throw UpdateError(u8("版本检查失败（") + QString::number(answer->statusCode) + u8("）"));
    Json body = answer->data;
    if (body.is_string()) // JSON sent under another content type (the client bounded its size)
        body = json::parseBounded(std::string_view(answer->raw.constData(), std::size_t(answer->raw.size())));
    co_return UpdateInfo::parse(body);
}

QCoro::Task<> UpdateService::openInBrowser(QString url)
{
    try {
        const QUrl parsed(url, QUrl::StrictMode);
        if (parsed.isValid())
            co_await openExternalUrl(parsed);
    } catch (...) {
        logCaught("update: opening the download page");
    }
}

// lifetime: every caller holds the service's shared pointer until the download ends
QCoro::Task<QString> UpdateService::download(UpdateInfo info, http::CancelToken cancel,
                                             std::function<void(double)> onProgress)
{
    const auto paths = installedPathProvider();
    if (!paths)
        throw UpdateError(u8("无法保存安装包"));
    const QString path = installerPath(paths->getTemporaryPath(), info.latestVersion);
    QFile::remove(path);
    const QUrl url(info.downloadUrl, QUrl::StrictMode);
    if (!isAllowedDownloadUrl(url))
        throw UpdateError(u8("下载地址不可信"));
    const bool lookUpHosts = !settings_.allowLocalHosts;
    if (lookUpHosts) {
        QCoro::Task<HostKind> lookup = kindOfHost(url.host());
        const HostKind kind = co_await std::move(lookup);
        if (kind == HostKind::local)
            throw UpdateError(u8("下载地址不可信"));
        if (kind == HostKind::unknown)
            throw UpdateError(u8("下载失败，请检查网络后重试"));
    }
    TimeSource& time = settings_.time ? *settings_.time : TimeSource::system();
    auto allowed = [this](QUrl target) { return isAllowedDownloadUrl(target); };
    std::exception_ptr failure =
        co_await failureOf(downloadTo(url, path, cancel, onProgress, allowed, lookUpHosts, settings_.maxInstallerBytes,
                                      time, settings_.downloadStall));
    if (!failure && QFileInfo(path).size() < kMinimumInstallerBytes)
        failure = std::make_exception_ptr(UpdateError(u8("安装包下载不完整")));
    if (failure) {
        QFile::remove(path);
        std::rethrow_exception(failure);
    }
    co_return QString(path);
}

QCoro::Task<> UpdateService::runInstaller(QString path)
{
    InstallerStarter starter = starter_;
    co_await starter(path);
    exitProcess(0);
}

void UpdateService::setExitHandler(std::function<void(int)> handler)
{
    exitHandler() = std::move(handler);
}

void UpdateService::exitProcess(int code)
{
    if (exitHandler())
        exitHandler()(code);
    else
        QCoreApplication::exit(code);
}

const Provider<std::shared_ptr<UpdateService>> updateServiceProvider{[](Ref ref) {
    auto storage = ref.watch(tokenStorageProvider);
    const ServiceSettings service = ref.watch(serviceSettingsProvider);
    UpdateSettings settings = UpdateSettings::fromBuild(service.origin);
    settings.time = &service.clock();
    // The adapter keeps the storage alive as long as the service holds it.
    auto adapter =
        std::shared_ptr<TokenStore>(new TokenStoreOver<TokenStorage>(*storage), [storage](TokenStore* p) { delete p; });
    return std::make_shared<UpdateService>(std::move(adapter), std::move(settings));
}};

} // namespace nalvo
