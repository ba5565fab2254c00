#include "libs/images/image_loader.h"

#include "libs/images/picture_decode.h"

#include "libs/fsutil/private_dir.h"
#include "libs/http/http_client.h"
#include "libs/http/network_manager.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSaveFile>
#include <QSslConfiguration>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroNetworkReply>

#include <cmath>

namespace nalvo {

namespace {

// Disk file: this line, the key's UTF-8 length and the key, then the downloaded bytes.
const QByteArray kDiskMagic = QByteArrayLiteral("nalvo-image-cache 1\n");

QString memoryKeyOf(const QString& key, QSize size, ImageFit fit)
{
    return key + QChar(0x1F) + QString::number(size.width())
        + (fit == ImageFit::cover ? QLatin1Char('x') : QLatin1Char('w')) + QString::number(size.height());
}

bool allowedScheme(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("https") || scheme == QLatin1String("http") || scheme == QLatin1String("data");
}

} // namespace

ImageLoader::ImageLoader(ImageLoaderOptions options, QObject* parent)
    : QObject(parent), options_(std::move(options)), network_(http::makeNetworkManager())
{
    memory_.setMaxCost(static_cast<qsizetype>(qMax<qint64>(1, options_.memoryCacheBytes / 1024)));
    if (!options_.cacheDir.isEmpty()) {
        // Pictures of the user's chats are as private as the rest of the instance's folder. A
        // folder that cannot be made so (a link, someone else's) is not written to: memory only.
        const fs::PrivateDirResult made = fs::ensurePrivateDir(QFile::encodeName(options_.cacheDir).toStdString());
        if (!made.ok) {
            qWarning("images: no disk cache: %s", made.error.c_str());
            options_.cacheDir.clear();
        }
    }
}

ImageLoader::~ImageLoader()
{
    *alive_ = false;
}

TimeSource& ImageLoader::time() const
{
    return options_.time ? *options_.time : TimeSource::system();
}

std::optional<QImage> ImageLoader::peek(const ImageRequest& request) const
{
    const QString key = request.cacheKey.isEmpty() ? request.url.toString() : request.cacheKey;
    if (const QImage* hit = memory_.object(memoryKeyOf(key, request.pixelSize, request.fit)))
        return *hit;
    return std::nullopt;
}

void ImageLoader::clearMemory()
{
    memory_.clear();
}

QCoro::Task<bool> ImageLoader::clearDisk()
{
    const QString folder = options_.cacheDir;
    if (folder.isEmpty())
        co_return true;
    auto work = [folder]() -> bool {
        QDir dir(folder);
        if (!dir.exists())
            return true;
        bool all = true;
        const QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::System);
        for (const QString& name : names)
            if (!dir.remove(name))
                all = false;
        return all;
    };
    QFuture<bool> clearing = QtConcurrent::run(work);
    const bool removed = co_await clearing;
    co_return removed;
}

QString ImageLoader::cacheFileFor(const QString& cacheKey) const
{
    if (options_.cacheDir.isEmpty())
        return {};
    const QByteArray digest = QCryptographicHash::hash(cacheKey.toUtf8(), QCryptographicHash::Sha256).toHex();
    return QDir(options_.cacheDir).filePath(QString::fromLatin1(digest) + QStringLiteral(".img"));
}

bool ImageLoader::hasCachedFile(const QString& cacheKey) const
{
    const QString path = cacheFileFor(cacheKey);
    return !path.isEmpty() && QFile::exists(path);
}

QCoro::Task<QByteArray> ImageLoader::fileBytes(QUrl url, QString cacheKey)
{
    if (cacheKey.isEmpty())
        cacheKey = url.toString();
    QByteArray bytes = co_await bytesFor(url, cacheKey);
    co_return bytes;
}

void ImageLoader::storeFile(const QString& cacheKey, const QByteArray& bytes)
{
    const QString path = cacheFileFor(cacheKey);
    if (!path.isEmpty() && !bytes.isEmpty())
        writeDiskFile(path, cacheKey, bytes);
}

QCoro::Task<QImage> ImageLoader::load(ImageRequest request)
{
    if (request.cacheKey.isEmpty())
        request.cacheKey = request.url.toString();
    const QString memoryKey = memoryKeyOf(request.cacheKey, request.pixelSize, request.fit);
    if (const QImage* hit = memory_.object(memoryKey))
        co_return QImage(*hit);
    auto it = decoding_.find(memoryKey);
    SharedResult<QImage> flight;
    if (it != decoding_.end()) {
        flight = *it;
    } else {
        flight = SharedResult<QImage>::start(loadShared(request, memoryKey));
        if (!flight.done()) {
            decoding_.insert(memoryKey, flight);
            std::weak_ptr<bool> alive = alive_;
            flight.whenDone([this, alive, memoryKey, flight] {
                if (alive.lock() && decoding_.value(memoryKey) == flight)
                    decoding_.remove(memoryKey);
            });
        }
    }
    QImage image = co_await flight.wait();
    co_return image;
}

QCoro::Task<QImage> ImageLoader::loadShared(ImageRequest request, QString memoryKey)
{
    std::weak_ptr<bool> alive = alive_;
    QByteArray bytes = co_await bytesFor(request.url, request.cacheKey);
    if (!alive.lock())
        throw ImageLoadError("image loader ended");
    const ImageLoaderOptions limits = options_;
    const QSize size = request.pixelSize;
    const ImageFit fit = request.fit;
    using Outcome = std::pair<QImage, std::string>;
    auto work = [bytes, size, limits, fit]() -> Outcome {
        try {
            return {decode(bytes, size, limits, fit), {}};
        } catch (const std::exception& e) {
            return {QImage(), e.what()};
        }
    };
    // (The future is its own statement: temporaries inside an awaited expression are
    // mis-destroyed by GCC 12.)
    QFuture<Outcome> decoding = QtConcurrent::run(work);
    Outcome outcome = co_await decoding;
    if (!alive.lock())
        throw ImageLoadError("image loader ended");
    if (outcome.first.isNull())
        throw ImageLoadError(outcome.second.empty() ? std::string("image could not be decoded") : outcome.second);
    QImage image = std::move(outcome.first);
    const qint64 cost = qMax<qint64>(1, image.sizeInBytes() / 1024);
    if (request.keep && cost <= memory_.maxCost())
        memory_.insert(memoryKey, new QImage(image), static_cast<qsizetype>(cost));
    co_return image;
}

QCoro::Task<QByteArray> ImageLoader::bytesFor(QUrl url, QString key)
{
    {
        // The cache file is read on a worker: a list full of avatars must not stall the screen.
        std::weak_ptr<bool> alive = alive_;
        const QString path = cacheFileFor(key);
        const qint64 limit = options_.maxDownloadBytes;
        auto read = [path, key, limit] { return readDiskFile(path, key, limit); };
        QFuture<std::optional<QByteArray>> reading = QtConcurrent::run(read);
        std::optional<QByteArray> disk = co_await reading;
        if (!alive.lock())
            throw ImageLoadError("image loader ended");
        if (disk)
            co_return *disk;
    }
    auto it = fetching_.find(key);
    SharedResult<QByteArray> flight;
    if (it != fetching_.end()) {
        flight = *it;
    } else {
        flight = SharedResult<QByteArray>::start(downloadAndStore(url, key));
        if (!flight.done()) {
            fetching_.insert(key, flight);
            std::weak_ptr<bool> alive = alive_;
            flight.whenDone([this, alive, key, flight] {
                if (!alive.lock())
                    return;
                if (fetching_.value(key) == flight)
                    fetching_.remove(key);
            });
        }
    }
    QByteArray bytes = co_await flight.wait();
    co_return bytes;
}

QCoro::Task<QByteArray> ImageLoader::downloadAndStore(QUrl url, QString key)
{
    QByteArray bytes = co_await download(url);
    const QString path = cacheFileFor(key);
    if (!path.isEmpty() && !url.scheme().startsWith(QLatin1String("data"), Qt::CaseInsensitive)) {
        // Written on a worker; the load ends once the file is in place.
        auto write = [path, key, bytes] { writeDiskFile(path, key, bytes); };
        QFuture<void> writing = QtConcurrent::run(write);
        co_await writing;
    }
    co_return bytes;
}

QCoro::Task<QByteArray> ImageLoader::download(QUrl url)
{
    if (!url.isValid() || !allowedScheme(url))
        throw ImageLoadError("unsupported image address");
    ++networkRequests_;
    // The coroutine keeps the manager (and so its reply) alive even if the loader ends first.
    std::shared_ptr<QNetworkAccessManager> network = network_;
    const auto& settings = http::ConnectionOverrides::current();
    QNetworkRequest q(url);
    // Within one origin only, whatever the process otherwise allows: an image host must not
    // bounce the request somewhere else.
    q.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    q.setAttribute(QNetworkRequest::Http2AllowedAttribute, settings.http2);
    q.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    q.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    if (url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 && !settings.alpn.isEmpty()) {
        auto ssl = q.sslConfiguration();
        ssl.setAllowedNextProtocols(settings.alpn);
        q.setSslConfiguration(ssl);
    }
    QNetworkReply* reply = network->get(q);
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owned(reply, [](QNetworkReply* r) { r->deleteLater(); });
    const qint64 cap = options_.maxDownloadBytes;
    bool tooLarge = false;
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                     [reply, cap, &tooLarge](qint64 received, qint64 total) {
                         if (received > cap || total > cap) {
                             tooLarge = true;
                             reply->abort();
                         }
                     });
    bool timedOut = false;
    auto timer = time().singleShot(options_.timeout, [reply, &timedOut] {
        timedOut = true;
        reply->abort();
    });
    QNetworkReply* awaited = reply;
    co_await awaited;
    timer.reset();
    if (tooLarge || reply->bytesAvailable() > cap)
        throw ImageLoadError("image download too large");
    if (timedOut)
        throw ImageLoadError("image download timed out");
    if (reply->error() != QNetworkReply::NoError)
        throw ImageLoadError("image download failed: " + reply->errorString().toStdString());
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status != 0 && (status < 200 || status > 299))
        throw ImageLoadError("image download failed with status " + std::to_string(status));
    QByteArray bytes = reply->readAll();
    if (bytes.size() > cap)
        throw ImageLoadError("image download too large");
    if (bytes.isEmpty())
        throw ImageLoadError("empty image");
    co_return bytes;
}

std::optional<QByteArray> ImageLoader::readDiskFile(const QString& path, const QString& key, qint64 maxBytes)
{
    if (path.isEmpty())
        return std::nullopt;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || f.size() > maxBytes + 65536)
        return std::nullopt;
    const QByteArray all = f.readAll();
    const QByteArray keyBytes = key.toUtf8();
    const QByteArray header = kDiskMagic + QByteArray::number(keyBytes.size()) + '\n' + keyBytes;
    // A file of another key (a hash collision, or a file put there by hand) is a miss.
    if (!all.startsWith(header) || all.size() == header.size())
        return std::nullopt;
    return all.mid(header.size());
}

void ImageLoader::writeDiskFile(const QString& path, const QString& key, const QByteArray& bytes)
{
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return;
    // The new file is the owner's alone from its first byte (the rename keeps the mode).
    if (!f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        f.cancelWriting();
        return;
    }
    const QByteArray keyBytes = key.toUtf8();
    f.write(kDiskMagic + QByteArray::number(keyBytes.size()) + '\n' + keyBytes);
    f.write(bytes);
    f.commit(); // a failed write leaves no file: the next load downloads again
}

QImage ImageLoader::decode(const QByteArray& bytes, QSize pixelSize, const ImageLoaderOptions& limits, ImageFit fit)
{
    // Only the raster formats every receiver shows, named by their signature.
    QBuffer buffer;
    QImageReader reader;
    if (!images::openPictureReader(reader, buffer, bytes, images::kShownFormats))
        throw ImageLoadError("not a readable image");
    reader.setAllocationLimit(limits.allocationLimitMiB);
    // Turned the way the picture shows (a phone's EXIF orientation): every size below is of the
    // shown picture, and the reader, which scales before it turns, is given the stored one.
    reader.setAutoTransform(true);
    const QSize stored = reader.size();
    if (!stored.isValid() || stored.isEmpty())
        throw ImageLoadError("not a readable image");
    // Checked on the header alone, before any pixel memory is taken.
    if (!images::picturePixelsWithin(stored.width(), stored.height(), limits.maxSourcePixels))
        throw ImageLoadError("image too large");
    const bool turned = reader.transformation() & QImageIOHandler::TransformationRotate90;
    const QSize natural = turned ? stored.transposed() : stored;
    const auto asStored = [turned](QSize s) { return turned ? s.transposed() : s; };
    const auto asStoredRect = [turned](QRect r) {
        return turned ? QRect(r.top(), r.left(), r.height(), r.width()) : r;
    };
    const bool wanted = pixelSize.isValid() && !pixelSize.isEmpty();
    QSize decoded = natural; // shown
    if (wanted && fit == ImageFit::within) {
        decoded = images::sizeWithin(natural, pixelSize);
        if (decoded != natural)
            reader.setScaledSize(asStored(decoded));
    } else if (wanted) {
        // Scaled to cover the wanted size. A very narrow picture covers it only at a huge
        // scaled size (1 × 36 million at 720 × 720 is 720 × 2.6e10): computed in doubles and
        // 64 bits, checked before anything becomes an int.
        const double f =
            std::max(double(pixelSize.width()) / natural.width(), double(pixelSize.height()) / natural.height());
        const double w = std::ceil(natural.width() * f);
        const double h = std::ceil(natural.height() * f);
        if (!(w <= double(limits.maxPixels) && h <= double(limits.maxPixels))) // also refuses NaN
            throw ImageLoadError("image too large");
        const std::int64_t scaledWidth = std::max<std::int64_t>(pixelSize.width(), std::int64_t(w));
        const std::int64_t scaledHeight = std::max<std::int64_t>(pixelSize.height(), std::int64_t(h));
        if (!images::picturePixelsWithin(scaledWidth, scaledHeight, limits.maxPixels))
            throw ImageLoadError("image too large");
        const QSize scaled(static_cast<int>(scaledWidth), static_cast<int>(scaledHeight));
        decoded = scaled;
        reader.setScaledSize(asStored(scaled));
        // The middle is kept; a centred rectangle stays centred whichever way the picture turns.
        reader.setScaledClipRect(asStoredRect(QRect(
            QPoint((scaled.width() - pixelSize.width()) / 2, (scaled.height() - pixelSize.height()) / 2), pixelSize)));
    }
    // What is decoded stays within the pixel bound, and what the decode holds meanwhile (the
    // reader's own memory: a progressive JPEG keeps every coefficient of the whole picture
    // whatever the scale) within the allocation bound, both told by the header.
    const auto format = images::sniffPictureFormat(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    const images::PictureHeader header{*format, stored, natural, turned};
    if (!images::mayDecode(bytes, header, asStored(decoded), limits.maxPixels, limits.allocationLimitMiB))
        throw ImageLoadError("image too large");
    QImage image = reader.read();
    if (image.isNull())
        throw ImageLoadError("image could not be decoded: " + reader.errorString().toStdString());
    // Some readers state one size in the header and decode another (a GIF's first frame
    // against its logical screen): the bound holds for what was decoded as well.
    if (!images::picturePixelsWithin(image.width(), image.height(), limits.maxPixels))
        throw ImageLoadError("image too large");
    if (wanted && fit == ImageFit::cover && image.size() != pixelSize)
        image = image.scaled(pixelSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

} // namespace nalvo
