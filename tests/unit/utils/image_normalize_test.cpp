/*
 * Checks how image bytes are prepared for sending: kept formats pass through unchanged, BMP and
 * TIFF become PNG, and whatever cannot be decoded comes back as it was with a size of 0 by 0. The
 * type is judged from the leading bytes, and the name's extension follows it. A Python script
 * writes the fixtures once for the suite and prints a manifest of expected hashes, sizes and
 * pixels, which the tests compare with the output. The signature and phone photo tests do without
 * those fixtures.
 */
#include "core/utils/image_normalize.h"
#include "support/source_paths.h"
#include "core/utils/json.h"
#include "support/coro.h"
#include "support/hostile_pictures.h"
#include "support/phone_photos.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

using namespace nalvo;

namespace {

// Lowercase hex, so that it compares directly with the hash text in the manifest.
QString sha256(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Fixtures written by PIL (and, for TIFF, by hand in both byte orders) into a fresh folder.
class ImageFixtures : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Runs once before the first test of the suite. The folder and the manifest are then
        // shared by its tests, which only read them.
        dir_ = new QTemporaryDir;
        QProcess python;
        python.start(QStringLiteral("/usr/bin/python3"),
                     {nalvo::test::sourcePath(QStringLiteral("tests/unit/utils/image_fixtures.py")), dir_->path()});
        ASSERT_TRUE(python.waitForFinished(30'000));
        ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
        // The script's standard output is one JSON object keyed by file name, with sha256, width
        // and height, and for some files a grey list.
        manifest_ = new Json(Json::parse(python.readAllStandardOutput().toStdString()));
    }
    static void TearDownTestSuite()
    {
        delete manifest_;
        delete dir_;
    }

    static QByteArray file(const char* name)
    {
        QFile f(dir_->filePath(QString::fromLatin1(name)));
        // ASSERT cannot be used in a function that returns a value, so a missing fixture is
        // recorded as a failure and empty bytes are returned.
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
        return f.readAll();
    }
    static const Json& info(const char* name) { return (*manifest_)[name]; }

    static PreparedImage normalize(const QByteArray& bytes, const char* name)
    {
        return test::await(normalizeImageForSend(bytes, QString::fromUtf8(name)));
    }

    // Status and code are handed back apart: the status tells a crash from an ordinary exit, and
    // the code is the tool's own verdict on the PNG.
    static QProcess::ExitStatus pngcheck(const QByteArray& png, int* code)
    {
        QTemporaryDir tmp;
        QFile out(tmp.filePath(QStringLiteral("x.png")));
        out.open(QIODevice::WriteOnly);
        out.write(png);
        // Closed before the tool starts, so that no bytes are still waiting in the buffer.
        out.close();
        QProcess p;
        p.start(QStringLiteral("pngcheck"), {QStringLiteral("-q"), out.fileName()});
        p.waitForFinished(10'000);
        *code = p.exitCode();
        return p.exitStatus();
    }

    // Raw pointers, because the suite hooks decide their lifetime; deleting the QTemporaryDir also
    // removes the folder from disk.
    static inline QTemporaryDir* dir_ = nullptr;
    static inline Json* manifest_ = nullptr;
};

} // namespace

TEST(SniffImageExt, SignaturesNeedTheirFullLength)
{
    // Lengths are given wherever a literal holds a zero byte, since QByteArray would otherwise
    // stop at the first one and RIFF data would shrink to 4 bytes. A full length is needed even
    // where fewer bytes are compared: PNG asks for 8 but looks at 4. RIFF alone is not enough, as
    // WAVE shows.
    struct Case {
        QByteArray bytes;
        std::optional<QString> ext;
    } cases[] = {
        {QByteArray(), std::nullopt},
        {QByteArray("BM"), QStringLiteral("bmp")},
        {QByteArray("B"), std::nullopt},
        {QByteArray("\x89PNG\r\n\x1a", 7), std::nullopt},
        {QByteArray("\x89PNG\r\n\x1a\n", 8), QStringLiteral("png")},
        {QByteArray("\x89PNGxxxx", 8), QStringLiteral("png")}, // only the first four bytes count
        {QByteArray("\xff\xd8\xff", 3), QStringLiteral("jpg")},
        {QByteArray("\xff\xd8", 2), std::nullopt},
        {QByteArray("GIF89"), std::nullopt},
        {QByteArray("GIF89a"), QStringLiteral("gif")},
        {QByteArray("RIFF\0\0\0\0WEBP", 12), QStringLiteral("webp")},
        {QByteArray("RIFF\0\0\0\0WEB", 11), std::nullopt},
        {QByteArray("RIFF\0\0\0\0WAVE", 12), std::nullopt},
        {QByteArray("II*\0", 4), QStringLiteral("tiff")},
        {QByteArray("II*", 3), std::nullopt},
        {QByteArray("MM\0*", 4), QStringLiteral("tiff")},
        {QByteArray("MM\0+", 4), std::nullopt},
        {QByteArray("BMP later"), QStringLiteral("bmp")},
        {QByteArray("hello"), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sniffImageExt(c.bytes), c.ext) << c.bytes.toHex().toStdString();
}

TEST_F(ImageFixtures, KeptFormatsKeepEveryByteAndTakeTheRightExtension)
{
    // Only the part after the last dot is replaced, so a.b.gif holding WebP becomes a.b.webp. A
    // name without a dot gets the extension added, and an empty name becomes just .png.
    struct Case {
        const char* file;
        const char* name;
        const char* expectedName;
    } cases[] = {
        {"a.jpg", "photo.jpeg", "photo.jpg"}, {"a.png", "image", "image.png"}, {"anim.webp", "a.b.gif", "a.b.webp"},
        {"anim.gif", "动图.PNG", "动图.gif"}, {"a.png", "", ".png"},
    };
    for (const auto& c : cases) {
        const PreparedImage out = normalize(file(c.file), c.name);
        EXPECT_EQ(sha256(out.bytes).toStdString(), info(c.file)["sha256"].get<std::string>()) << c.file;
        EXPECT_EQ(out.name, QString::fromUtf8(c.expectedName)) << c.file;
        EXPECT_EQ(out.width, info(c.file)["width"].get<int>()) << c.file;
        EXPECT_EQ(out.height, info(c.file)["height"].get<int>()) << c.file;
    }
}

TEST_F(ImageFixtures, OtherFormatsBecomePngWithTheSamePixels)
{
    for (const char* f : {"a.bmp", "le.tiff", "be.tif"}) {
        const QByteArray input = file(f);
        const PreparedImage out = normalize(input, f);
        EXPECT_EQ(sniffImageExt(out.bytes), QStringLiteral("png")) << f;
        // Each of these names has a single dot, so the text before the first one is the whole base
        // name.
        const QString base = QString::fromLatin1(f).section(QLatin1Char('.'), 0, 0);
        EXPECT_EQ(out.name, base + QStringLiteral(".png")) << f;
        EXPECT_EQ(out.width, info(f)["width"].get<int>()) << f;
        EXPECT_EQ(out.height, info(f)["height"].get<int>()) << f;
        // Starts at -1, so a code that was never set cannot pass for success.
        int code = -1;
        EXPECT_EQ(pngcheck(out.bytes, &code), QProcess::NormalExit);
        EXPECT_EQ(code, 0) << f;

        const QImage png = QImage::fromData(out.bytes, "PNG");
        ASSERT_FALSE(png.isNull()) << f;
        // Where the manifest lists grey values they are the reference; otherwise Qt's own decoding
        // of the input is.
        if (info(f).contains("grey")) {
            const auto& grey = info(f)["grey"];
            // The list runs row by row, so a pixel's index is y * width + x: with a width of 4, x
            // = 1 and y = 2 give 9.
            for (int y = 0; y < out.height; ++y)
                for (int x = 0; x < out.width; ++x)
                    ASSERT_EQ(qGray(png.pixel(x, y)), grey[static_cast<std::size_t>(y * out.width + x)].get<int>())
                        << f << " at " << x << "," << y;
        } else {
            // Both sides are brought to one pixel format first, so a difference in storage alone
            // does not count.
            EXPECT_EQ(png.convertToFormat(QImage::Format_RGB32),
                      QImage::fromData(input).convertToFormat(QImage::Format_RGB32));
        }
    }
}

TEST_F(ImageFixtures, UndecodableBytesComeBackUntouched)
{
    const QByteArray text = file("notes.txt");
    const PreparedImage out = normalize(text, "notes.txt");
    EXPECT_EQ(out.bytes, text);
    EXPECT_EQ(out.name, "notes.txt");
    // A size of 0 by 0 is how the result says that the picture could not be read.
    EXPECT_EQ(out.width, 0);
    EXPECT_EQ(out.height, 0);

    // A BMP cut short after its signature, and a kept format that does not decode.
    const PreparedImage bm = normalize(QByteArray("BM"), "x.bmp");
    // Two bytes are enough to be recognised as BMP but not to be decoded, so the conversion gives
    // up and the name stays as well.
    EXPECT_EQ(bm.bytes, QByteArray("BM"));
    EXPECT_EQ(bm.name, "x.bmp");
    const QByteArray brokenPng("\x89PNG\r\n\x1a\n garbage", 16);
    const PreparedImage png = normalize(brokenPng, "y.jpg");
    EXPECT_EQ(png.bytes, brokenPng);
    // A kept format takes its extension from the signature alone, so the name changes although
    // decoding fails and the width stays 0.
    EXPECT_EQ(png.name, "y.png");
    EXPECT_EQ(png.width, 0);
}

// What is not a raster picture is never drawn into one: an SVG renamed .png (naming a file of
// the sender's machine, which its renderer would draw into the PNG sent), an icon, a TGA.
TEST_F(ImageFixtures, NonRasterPicturesAreNeverConvertedIntoAPicture)
{
    QTemporaryDir dir;
    const QString path = test::redPngIn(dir, 16);
    ASSERT_FALSE(path.isEmpty());
    const QByteArray svg = test::svgNamingFile(path, 16);
    const QImage secret(path);
    QByteArray ico;
    {
        QBuffer buffer(&ico);
        buffer.open(QIODevice::WriteOnly);
        secret.save(&buffer, "ICO");
    }
    const QByteArray tga = test::tgaPicture();
    // The first element is spelled as a std::pair to fix the list's type; the braced ones after it
    // convert to that. The names claim PNG or BMP, so a choice made by name would be caught.
    for (const auto& [bytes, name] : {std::pair{svg, "shot.png"}, {ico, "icon.png"}, {tga, "pic.bmp"}}) {
        SCOPED_TRACE(name);
        // If Qt could not write an ICO, the array would be empty, and empty bytes would pass the
        // checks below without testing anything.
        ASSERT_FALSE(bytes.isEmpty());
        const PreparedImage out = normalize(bytes, name);
        EXPECT_EQ(out.bytes, bytes);
        EXPECT_EQ(out.name, QString::fromLatin1(name));
        EXPECT_EQ(out.width, 0);
        EXPECT_EQ(out.height, 0);
    }
}

TEST_F(ImageFixtures, AbsurdDimensionsAreRefusedNotAllocated)
{
    // A valid BMP whose header claims 2^30 × 2^30 pixels: the allocation limit refuses it.
    QByteArray bmp = file("a.bmp");
    // In a BMP the width is at offset 18, after the 14-byte file header and a 4-byte size field,
    // and the height follows at 22. Both are little-endian whatever the host.
    qToLittleEndian<qint32>(1 << 30, bmp.data() + 18);
    qToLittleEndian<qint32>(1 << 30, bmp.data() + 22);
    const PreparedImage out = normalize(bmp, "huge.bmp");
    // Refusal ends like a failed decode: the input comes back with its name and no size.
    EXPECT_EQ(out.bytes, bmp);
    EXPECT_EQ(out.name, "huge.bmp");
    EXPECT_EQ(out.width, 0);
    EXPECT_EQ(out.height, 0);
}

// Phone photos go out byte for byte (the orientation stays in the file, for every receiver to
// apply), described at the size they show: a portrait stored sideways as a portrait, a 48 Mpx
// photo at its size, and a picture bomb as nothing.
TEST(ImageNormalize, PhonePhotosAreDescribedAsTheyShow)
{
    const test::PhonePhotos photos;
    // The pictures are made at run time, so a failure to make them stops the test here with its
    // reason.
    ASSERT_TRUE(photos.error().isEmpty()) << photos.error().toStdString();
    // The sizes are width by height after the orientation is applied, so a portrait reported as
    // 2016 by 1512 would fail. 8000 by 6000 is exactly 48 million pixels.
    const struct {
        const char* file;
        QSize described;
    } cases[] = {
        {"portrait6.jpg", QSize(1512, 2016)},
        {"portrait8.jpg", QSize(1512, 2016)},
        {"photo48.jpg", QSize(8000, 6000)},
        {"bomb.jpg", QSize(0, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const QByteArray bytes = photos.bytes(QString::fromLatin1(c.file));
        const PreparedImage out = test::await(normalizeImageForSend(bytes, QStringLiteral("IMG_0001.JPG")));
        // This holds for the bomb too: only its size is withheld, not its bytes.
        EXPECT_EQ(out.bytes, bytes);
        // The extension is rewritten from the content, which turns JPG into jpg even though the
        // format already matched.
        EXPECT_EQ(out.name, QStringLiteral("IMG_0001.jpg"));
        EXPECT_EQ(QSize(out.width, out.height), c.described);
    }
}
