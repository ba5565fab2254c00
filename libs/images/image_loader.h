#pragma once

// Network images for the views: downloaded once, decoded off the GUI thread at the size the
// view shows them, and kept in a memory cache and a disk cache under a key the caller chooses
// (so an address whose signature changes still finds its picture).
//
// - Loads of one key and size are shared: every view that waits for it gets the same result
//   from one request.
// - The disk cache holds the downloaded bytes, one file per key, named by the SHA-256 of the
//   key; the file also records the key itself, so two keys can never read each other's file.
// - Downloads stop at a size cap, follow redirects only within the same origin and accept only
//   https, http and data addresses. Pictures are turned the way they show (EXIF orientation)
//   and decoded scaled down where a size is asked for, so a 48 Mpx photo is never held whole;
//   decoding refuses images whose pixel count or allocation would pass the limits before any
//   pixel memory is taken.
// - Every failure ends the load with ImageLoadError; views show their fallback.

#include "libs/async/shared_result.h"
#include "libs/async/time_source.h"
#include "libs/images/picture_limits.h"

#include <QCoro/QCoroTask>

#include <QByteArray>
#include <QCache>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>

class QNetworkAccessManager;

namespace nalvo {

class ImageLoadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ImageLoaderOptions {
    QString cacheDir; // the disk cache folder; empty: memory only
    // A 48 Mpx phone photo is some 20 MB, the largest phones write some 60.
    qint64 maxDownloadBytes = 64 * 1024 * 1024;
    qint64 maxPixels = images::kMaxPicturePixels; // width × height of what is decoded at once
    qint64 maxSourcePixels = images::kMaxSourcePixels; // width × height the header may claim
    int allocationLimitMiB = 128; // what one decode may allocate
    qint64 memoryCacheBytes = 64 * 1024 * 1024;
    std::chrono::milliseconds timeout{30'000};
    TimeSource* time = nullptr; // null: the system clock
};

// How a picture meets the size asked for: scaled to cover it with its middle kept (the size
// comes out exactly), or brought down to fit within it with its aspect kept (never up).
enum class ImageFit { cover, within };

// One picture to load: where from, under which key, at which pixel size (empty: as stored,
// within the limits) and fit. keep: the memory cache holds the result (a picture shown once
// and large, as in the viewer, is better decoded again than kept).
struct ImageRequest {
    QUrl url;
    QString cacheKey; // empty: the address itself
    QSize pixelSize;
    ImageFit fit = ImageFit::cover;
    bool keep = true;
};

class ImageLoader final : public QObject {
    Q_OBJECT
public:
    explicit ImageLoader(ImageLoaderOptions options = {}, QObject* parent = nullptr);
    ~ImageLoader() override;

    // The decoded picture if the memory cache holds it, without waiting.
    std::optional<QImage> peek(const ImageRequest& request) const;

    // The decoded picture; fails with ImageLoadError.
    QCoro::Task<QImage> load(ImageRequest request);

    void clearMemory();
    // Removes every file of the disk cache (on a worker); true when none is left. Loads that
    // are running keep their result; a download that ends afterwards may store its file again.
    QCoro::Task<bool> clearDisk();
    const ImageLoaderOptions& options() const { return options_; }

    // Requests that went to the network so far (tests count them).
    int networkRequests() const { return networkRequests_; }

    // The disk cache file of a key.
    QString cacheFileFor(const QString& cacheKey) const;
    // Whether the disk cache has a file for the key (its content is not checked).
    bool hasCachedFile(const QString& cacheKey) const;
    // The undecoded bytes of a picture: the disk cache's file of the key, else downloaded from
    // url and stored under the key, as a load would. Fails with ImageLoadError.
    QCoro::Task<QByteArray> fileBytes(QUrl url, QString cacheKey);
    // Puts bytes into the disk cache under the key, as a download would have.
    void storeFile(const QString& cacheKey, const QByteArray& bytes);

    // Decodes bytes within the limits (any thread), turned as they show. Fails with
    // ImageLoadError.
    static QImage decode(const QByteArray& bytes, QSize pixelSize, const ImageLoaderOptions& limits,
                         ImageFit fit = ImageFit::cover);

private:
    QCoro::Task<QImage> loadShared(ImageRequest request, QString memoryKey);
    QCoro::Task<QByteArray> bytesFor(QUrl url, QString key);
    QCoro::Task<QByteArray> download(QUrl url);
    QCoro::Task<QByteArray> downloadAndStore(QUrl url, QString key);
    static std::optional<QByteArray> readDiskFile(const QString& path, const QString& key, qint64 maxBytes);
    static void writeDiskFile(const QString& path, const QString& key, const QByteArray& bytes);
    TimeSource& time() const;

    ImageLoaderOptions options_;
    std::shared_ptr<QNetworkAccessManager> network_;
    QCache<QString, QImage> memory_;
    QHash<QString, SharedResult<QImage>> decoding_;
    QHash<QString, SharedResult<QByteArray>> fetching_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    int networkRequests_ = 0;
};

} // namespace nalvo
