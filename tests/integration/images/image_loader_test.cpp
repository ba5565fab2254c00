// The image loader against the fake service over real TLS on loopback.

#include "libs/images/image_loader.h"

#include "support/coro.h"
#include "support/fake_process.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>

#include <QCoro/QCoroNetworkReply>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace nalvo {
namespace {

// The fill is one flat colour and PNG is lossless, so a single pixel from the middle of a decoded
// result tells which picture was served. The default 64x64 differs from the sizes the tests ask
// for, so a result of the requested size shows that scaling took place.
QByteArray pngOf(QColor color, QSize size = QSize(64, 64))
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out;
}

// A valid PNG of well over 100 KiB (noise does not compress).
QByteArray noisyPng()
{
    // 256 * 256 pixels at three colour bytes each make 196608 bytes before compression, which
    // leaves room above the 102400-byte cap used in FailuresReachTheCaller. The seed is fixed, so
    // each run gets the same picture.
    QImage image(256, 256, QImage::Format_RGB32);
    quint32 x = 12345;
    for (int y = 0; y < image.height(); ++y)
        for (int i = 0; i < image.width(); ++i) {
            // Unsigned arithmetic wraps modulo 2^32. The shift drops the low 8 bits, the least
            // random ones in such a generator, and the upper 24 become the RGB value.
            x = x * 1664525u + 1013904223u;
            image.setPixel(i, y, 0xFF000000u | (x >> 8));
        }
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out;
}

class ImageLoaderService : public ::testing::Test {
protected:
    // One service process is shared by the tests of this suite, so what a test uploads or scripts
    // lives outside the fixture object.
    static inline std::unique_ptr<test::FakeProcess> service;

    static void SetUpTestSuite()
    {
        // The process must be up first, because the CA to trust is read from it.
        service = std::make_unique<test::FakeProcess>("server.py", QStringList{"--workdir", test::testCertDir()});
        test::trustTestCa(service->text("ca"));
    }
    static void TearDownTestSuite() { service.reset(); }

    void SetUp() override { call("POST", "/_control/reset"); }

    static QUrl url(const QString& path, const char* portKey = "https_port", const char* host = "127.0.0.1")
    {
        return QUrl(
            QStringLiteral("https://%1:%2%3").arg(QString::fromLatin1(host)).arg(service->port(portKey)).arg(path));
    }

    // Parameters are taken by value because the coroutine is suspended while the reply is pending;
    // its frame then holds its own copies.
    static QCoro::Task<QByteArray> send(QByteArray method, QUrl target, QByteArray body, QByteArray type)
    {
        QNetworkAccessManager net;
        QNetworkRequest q(target);
        if (!type.isEmpty())
            q.setHeader(QNetworkRequest::ContentTypeHeader, type);
        QNetworkReply* reply = net.sendCustomRequest(q, method, body);
        co_await reply;
        // The body is copied out while the manager, which owns the reply, is still alive. The
        // status is not examined, so a caller sees only the bytes.
        QByteArray out = reply->readAll();
        reply->deleteLater();
        co_return out;
    }
    // Blocks until the reply is in, so an upload or a script has been answered before the loader
    // under test starts.
    static QByteArray call(QByteArray method, const QString& path, QByteArray body = {},
                           QByteArray type = "application/json")
    {
        return test::await(send(std::move(method), url(path), std::move(body), std::move(type)));
    }
    static void put(const QString& name, const QByteArray& bytes)
    {
        call("PUT", QStringLiteral("/_images/") + name, bytes, "image/png");
    }
    static void script(const QJsonArray& rules)
    {
        call("POST", QStringLiteral("/_control/script"), QJsonDocument(QJsonObject{{"rules", rules}}).toJson());
    }
    // How many GETs of this path reached the service.
    static int gets(const QString& path)
    {
        // Paths are compared without their query: a load of "/_images/a?delay_ms=150" counts for
        // "/_images/a".
        const auto log = QJsonDocument::fromJson(call("GET", QStringLiteral("/_control/log"))).object();
        int n = 0;
        for (const auto& e : log.value("requests").toArray())
            if (e.toObject().value("path").toString() == path && e.toObject().value("method").toString() == "GET")
                ++n;
        return n;
    }

    // Loaders built from these options within one test share a cache folder; the next test gets a
    // new fixture and so a new folder.
    ImageLoaderOptions options()
    {
        ImageLoaderOptions o;
        o.cacheDir = dir.path();
        return o;
    }

    QTemporaryDir dir;
};

TEST_F(ImageLoaderService, ManyWaitersShareOneRequest)
{
    put("a", pngOf(Qt::blue));
    ImageLoader loader(options());
    // The delay keeps the first download open while the other loads are started, so they have to
    // join it.
    const ImageRequest req{url("/_images/a?delay_ms=150"), QStringLiteral("avatar:a"), QSize(32, 32)};
    std::vector<test::Running<QImage>> waiters;
    for (int i = 0; i < 5; ++i)
        waiters.push_back(test::start(loader.load(req)));
    // Another size of the same key decodes anew but downloads nothing more.
    auto big = test::start(loader.load(ImageRequest{req.url, req.cacheKey, QSize(48, 48)}));
    for (auto& w : waiters) {
        const QImage img = w.get();
        EXPECT_EQ(img.size(), QSize(32, 32));
        EXPECT_EQ(QColor(img.pixel(16, 16)), QColor(Qt::blue));
    }
    EXPECT_EQ(big.get().size(), QSize(48, 48));
    EXPECT_EQ(gets("/_images/a"), 1);
    // The loader's own count must agree with what the service logged.
    EXPECT_EQ(loader.networkRequests(), 1);
    ASSERT_TRUE(loader.peek(req).has_value()); // the memory cache answers without waiting
}

TEST_F(ImageLoaderService, DiskCacheServesAfterARestartUnderTheCallersKey)
{
    put("b", pngOf(Qt::red));
    {
        ImageLoader first(options());
        EXPECT_EQ(test::await(first.load({url("/_images/b?sig=1"), QStringLiteral("avatar:b"), QSize(16, 16)})).size(),
                  QSize(16, 16));
    }
    // The first loader is gone with its scope, so its memory cache cannot help; only the folder is
    // common to both.
    ImageLoader second(options());
    // A changed signature in the address, the same key: no request.
    const QImage again = test::await(second.load({url("/_images/b?sig=2"), QStringLiteral("avatar:b"), QSize(16, 16)}));
    EXPECT_EQ(QColor(again.pixel(8, 8)), QColor(Qt::red));
    EXPECT_EQ(second.networkRequests(), 0);
    EXPECT_EQ(gets("/_images/b"), 1);
}

TEST_F(ImageLoaderService, KeysNeverReadEachOthersFiles)
{
    put("red", pngOf(Qt::red));
    put("green", pngOf(Qt::green));
    ImageLoader loader(options());
    test::await(loader.load({url("/_images/red"), QStringLiteral("k1"), QSize(8, 8)}));
    // Plant k1's file where k2's would be (what a hash collision would amount to).
    ASSERT_TRUE(QFile::copy(loader.cacheFileFor(QStringLiteral("k1")), loader.cacheFileFor(QStringLiteral("k2"))));
    // Without this the lookup could be answered from memory and the planted file might go unread.
    loader.clearMemory();
    const QImage k2 = test::await(loader.load({url("/_images/green"), QStringLiteral("k2"), QSize(8, 8)}));
    // Red here would mean the planted file had been accepted for k2. The expected two requests are
    // one for red and one for green.
    EXPECT_EQ(QColor(k2.pixel(4, 4)), QColor(Qt::green));
    EXPECT_EQ(loader.networkRequests(), 2);
    // Keys count exactly as given: a trailing space makes a different file.
    EXPECT_NE(loader.cacheFileFor(QStringLiteral("k1")), loader.cacheFileFor(QStringLiteral("k1 ")));
}

TEST_F(ImageLoaderService, FailuresReachTheCaller)
{
    put("ok", pngOf(Qt::blue));
    put("big", noisyPng());
    put("junk", QByteArray("<html>not an image</html>"));
    // The first target differs from the requested address in both host and port, the second only
    // in path.
    script(QJsonArray{
        QJsonObject{{"path", "/_images/away"},
                    {"times", 0},
                    {"redirect", url("/_images/ok", "alt_https_port", "localhost").toString()}},
        QJsonObject{{"path", "/_images/near"}, {"times", 0}, {"redirect", url("/_images/ok").toString()}},
    });
    ImageLoaderOptions o = options();
    o.maxDownloadBytes = 100 * 1024;
    ImageLoader loader(o);
    ImageLoader uncapped(options());
    struct Case {
        const char* name;
        QUrl url;
        bool ok;
    };
    const Case cases[] = {
        {"missing", url("/_images/none"), false},
        {"over the download cap", url("/_images/big"), false},
        {"the same without a cap", url("/_images/big"), true},
        {"not an image", url("/_images/junk"), false},
        {"redirect to another origin", url("/_images/away"), false},
        {"redirect within the origin", url("/_images/near"), true},
        {"local file", QUrl::fromLocalFile(QDir::current().absoluteFilePath("x.png")), false},
        {"no address", QUrl(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The loader is picked by the case's name, so renaming that case would send it to the
        // capped loader, where it fails.
        ImageLoader& which = QByteArray(c.name).contains("without a cap") ? uncapped : loader;
        // The name doubles as cache key, so no case can be answered from another's cached picture,
        // even where two share an address.
        auto run = test::start(which.load({c.url, QString::fromLatin1(c.name), QSize(8, 8)}));
        if (c.ok)
            EXPECT_EQ(run.get(15s).size(), QSize(8, 8));
        else
            EXPECT_THROW(run.get(15s), ImageLoadError);
    }
    // No case loads this path directly, so the single GET comes from the "near" redirect.
    EXPECT_EQ(gets("/_images/ok"), 1); // only the same-origin redirect was followed
}

} // namespace
} // namespace nalvo
