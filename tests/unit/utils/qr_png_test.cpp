/*
 * Judges the QR and PNG writers by tools that share no code with them: zbarimg reads the payload
 * back, pngcheck and Qt's decoder check the image, and zlib confirms the checksum. The helpers
 * write the bytes to a temporary file and run a program on it, so both tools must be installed and
 * on the path. Further tests cover the layout of the picture, the refusal of bad sizes, and the
 * mapping of the login payload to its Android form.
 */
#include "core/utils/qr_png.h"

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <zlib.h>

using namespace nalvo;

namespace {

struct Tool {
    // Stays at -1 when the program timed out or crashed, so a check for 0 fails in those cases
    // too.
    int exitCode = -1;
    QByteArray out;
};

Tool runOnFile(const QString& program, QStringList args, const QByteArray& png)
{
    // Declared before the process, so it is destroyed after it: on a timeout QProcess first kills
    // the program, and then the directory goes.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("qr.png"));
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(png);
    // Closing flushes the buffered bytes; without it the program could read a cut-off file.
    f.close();
    args << path;
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(30'000))
        return {};
    // An exit code means nothing after a crash, hence the test of the exit status first.
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput()};
}

// The payload as an independent decoder reads it back, bytes as they were encoded.
QByteArray zbarDecode(const QByteArray& png)
{
    const Tool t = runOnFile(QStringLiteral("zbarimg"),
                             {QStringLiteral("--raw"), QStringLiteral("-q"), QStringLiteral("-Sbinary")}, png);
    EXPECT_EQ(t.exitCode, 0);
    return t.out;
}

int pngcheckExit(const QByteArray& png)
{
    return runOnFile(QStringLiteral("pngcheck"), {QStringLiteral("-q")}, png).exitCode;
}

// Needs four readable bytes at the offset; chunkTypes ensures this through its loop condition.
std::uint32_t be32(const QByteArray& b, qsizetype at)
{
    return qFromBigEndian<quint32>(b.constData() + at);
}

// The chunk types in file order.
QStringList chunkTypes(const QByteArray& png)
{
    QStringList types;
    // Starts behind the 8-byte signature. A chunk takes 12 bytes besides its data, four each for
    // length, type and checksum: the 13-byte IHDR at 8 puts the next chunk at 8 + 12 + 13 = 33.
    for (qsizetype at = 8; at + 8 <= png.size();) {
        const qsizetype len = be32(png, at);
        types << QString::fromLatin1(png.mid(at + 4, 4));
        at += 12 + len;
    }
    return types;
}

QString repeated(const char* unit, int times)
{
    QString s;
    for (int i = 0; i < times; ++i)
        s += QString::fromUtf8(unit);
    return s;
}

} // namespace

TEST(QrPng, EveryPayloadDecodesBackAndIsAValidPng)
{
    const QString cases[] = {
        QStringLiteral("a"),
        QStringLiteral("nalvo-login://approve?token=abc123&x=%2B"),
        QStringLiteral("扫码登录：澜珀 ✓ 😀"),
        repeated("0123456789abcdef", 64) + QStringLiteral("!"), // 1025 bytes
        repeated("登", 700), // 2100 bytes of UTF-8
        repeated("x", 2331), // the most that version 40-M holds
    };
    for (const QString& text : cases) {
        const QByteArray png = qrPng(text);
        EXPECT_EQ(zbarDecode(png), text.toUtf8()) << text.left(40).toStdString();
        EXPECT_EQ(pngcheckExit(png), 0) << text.left(40).toStdString();
        const QImage image = QImage::fromData(png, "PNG");
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.width(), image.height());
        // A module is 8 pixels wide, and the quiet zone adds 4 modules on either side. A width of
        // 232 is 29 modules, 21 of them the symbol.
        const int modules = image.width() / 8 - 8;
        // The division above drops a remainder, so this line is what proves that the width is a
        // multiple of 8.
        EXPECT_EQ(image.width(), (modules + 8) * 8);
        // The side of a QR symbol is 17 + 4 × version.
        EXPECT_EQ((modules - 17) % 4, 0) << modules;
    }
}

TEST(QrPng, SmallestVersionDecidesTheSide)
{
    // Version 1-M holds 14 bytes, version 2-M holds 26.
    EXPECT_EQ(QImage::fromData(qrPng(repeated("a", 14))).width(), 232);
    // One byte more moves to version 2 with 25 modules, (25 + 8) × 8 = 264 pixels, against (21 +
    // 8) × 8 = 232 before.
    EXPECT_EQ(QImage::fromData(qrPng(repeated("a", 15))).width(), 264);
    EXPECT_EQ(QImage::fromData(qrPng(repeated("a", 26))).width(), 264);
    // Byte mode counts UTF-8 bytes: five three-byte characters are 15 bytes.
    EXPECT_EQ(QImage::fromData(qrPng(repeated("码", 5))).width(), 264);
    EXPECT_EQ(QImage::fromData(qrPng(repeated("x", 2331))).width(), (177 + 8) * 8);
}

TEST(QrPng, TooLongOrEmptyFailsWithAClearError)
{
    for (const QString& text : {repeated("x", 2332), repeated("x", 100'000), QString()}) {
        try {
            qrPng(text);
            // Reached when qrPng returned instead of throwing.
            ADD_FAILURE() << "no failure for " << text.size() << " characters";
        } catch (const QrError& e) {
            EXPECT_FALSE(e.text().isEmpty());
            EXPECT_STREQ(e.what(), e.text().toUtf8().constData());
        }
    }
}

TEST(QrPng, LayoutBorderAndModules)
{
    const QByteArray png = qrPng(QStringLiteral("nalvo-login://approve?token=t"));
    // Signature, a 13-byte greyscale IHDR, one IDAT and the fixed empty IEND.
    EXPECT_EQ(png.left(8), QByteArray("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(be32(png, 8), 13u);
    EXPECT_EQ(png.mid(12, 4), "IHDR");
    // The IHDR data begins at byte 16 and width and height fill eight bytes, so byte 24 is the bit
    // depth and byte 25 the colour type, 0 for greyscale.
    EXPECT_EQ(png[24], 8);
    EXPECT_EQ(png[25], 0);
    EXPECT_EQ(png.right(12), QByteArray("\0\0\0\0IEND\xae\x42\x60\x82", 12));
    EXPECT_EQ(chunkTypes(png), (QStringList{"IHDR", "IDAT", "IEND"}));

    const QImage image = QImage::fromData(png, "PNG");
    // The loops below read one byte per pixel, which holds for this format.
    ASSERT_EQ(image.format(), QImage::Format_Grayscale8);
    const int side = image.width();
    bool darkSeen = false;
    for (int y = 0; y < side; ++y) {
        const uchar* row = image.constScanLine(y);
        for (int x = 0; x < side; ++x) {
            ASSERT_TRUE(row[x] == 0 || row[x] == 255);
            // The quiet zone is 4 modules of 8 pixels, 32 on each side, and must be white.
            if (x < 32 || y < 32 || x >= side - 32 || y >= side - 32) {
                ASSERT_EQ(row[x], 255) << x << "," << y;
            }
            // Every pixel equals the top-left pixel of its 8 × 8 block.
            ASSERT_EQ(row[x], image.constScanLine(y / 8 * 8)[x / 8 * 8]) << x << "," << y;
            darkSeen = darkSeen || row[x] == 0;
        }
    }
    // An entirely white picture would pass the loops above, so at least one dark pixel is
    // demanded.
    EXPECT_TRUE(darkSeen);
    // The finder pattern's corner module sits right inside the quiet zone.
    EXPECT_EQ(image.constScanLine(32)[32], 0);
}

TEST(PngGray, StandardDecoderReadsTheSameMatrix)
{
    struct Size {
        int w, h;
    } sizes[] = {{1, 1}, {3, 7}, {232, 232}, {1000, 3}};
    auto* rng = QRandomGenerator::global();
    for (const auto [w, h] : sizes) {
        QByteArray pixels(static_cast<qsizetype>(w) * h, '\0');
        for (char& p : pixels)
            p = static_cast<char>(rng->bounded(256));
        const QByteArray png = pngGray(w, h, pixels);
        EXPECT_EQ(pngcheckExit(png), 0) << w << "x" << h;
        const QImage image = QImage::fromData(png, "PNG");
        ASSERT_EQ(image.size(), QSize(w, h));
        ASSERT_EQ(image.format(), QImage::Format_Grayscale8);
        // Qt pads its scan lines to a multiple of four bytes, so rows are compared one by one over
        // their real width; at width 3 a comparison of the whole buffer would fail.
        for (int y = 0; y < h; ++y)
            ASSERT_EQ(QByteArray(reinterpret_cast<const char*>(image.constScanLine(y)), w),
                      pixels.mid(static_cast<qsizetype>(y) * w, w))
                << w << "x" << h << " row " << y;
    }
}

TEST(PngGray, SizesAreCheckedBeforeAnyAllocation)
{
    const QByteArray four(4, '\0');
    EXPECT_THROW(pngGray(0, 4, {}), std::invalid_argument);
    // The product of -2 and -2 is 4, the length of the buffer, so the signs need a check of their
    // own.
    EXPECT_THROW(pngGray(-2, -2, four), std::invalid_argument);
    EXPECT_THROW(pngGray(2, 3, four), std::invalid_argument);
    // In 64 bits this product wraps to 0, and the one in the next line overflows as well, so the
    // sides must be bounded before they are multiplied.
    EXPECT_THROW(pngGray(1LL << 32, 1LL << 32, four), std::invalid_argument); // beyond the format
    EXPECT_THROW(pngGray(INT64_MAX, 2, four), std::invalid_argument);
    EXPECT_NO_THROW(pngGray(2, 2, four));
}

TEST(PngCrc32, AgreesWithZlib)
{
    EXPECT_EQ(pngCrc32(QByteArrayView("IEND", 4)), 0xAE426082u);
    EXPECT_EQ(pngCrc32({}), 0u);
    // 4099 is 4096 + 3, so the data does not end on a word boundary.
    QByteArray data(4099, '\0');
    for (char& c : data)
        c = static_cast<char>(QRandomGenerator::global()->bounded(256));
    EXPECT_EQ(pngCrc32(data),
              ::crc32(0, reinterpret_cast<const Bytef*>(data.constData()), static_cast<uInt>(data.size())));
}

// Scheme and host match in either case, other parameters are ignored, and the first of several
// tokens counts. A "+" is read as a blank and written as %20. An encoded "&" stays encoded, so a
// token cannot add a parameter to the result. A missing or empty token gives nullopt.
TEST(AndroidLoginQr, OnlyTheApprovePayloadMapsAndTheTokenStaysOneValue)
{
    struct Case {
        const char* payload;
        std::optional<const char*> expected;
    } cases[] = {
        {"nalvo-login://approve?token=abc", "tesmar://login-verify?id=abc&scanId=abc"},
        {"NALVO-LOGIN://Approve?x=1&token=a1", "tesmar://login-verify?id=a1&scanId=a1"},
        // Decoded once by the parser, then encoded again as one query component.
        {"nalvo-login://approve?token=a%26b%3Dc", "tesmar://login-verify?id=a%26b%3Dc&scanId=a%26b%3Dc"},
        {"nalvo-login://approve?token=a+b", "tesmar://login-verify?id=a%20b&scanId=a%20b"},
        {"nalvo-login://approve?token=%E6%BE%9C", "tesmar://login-verify?id=%E6%BE%9C&scanId=%E6%BE%9C"},
        {"nalvo-login://approve?token=t&token=u", "tesmar://login-verify?id=t&scanId=t"},
        {"nalvo-login://approve?token=", std::nullopt},
        {"nalvo-login://approve?token", std::nullopt},
        {"nalvo-login://approve", std::nullopt},
        {"nalvo-login://approved?token=t", std::nullopt},
        {"nalvo-login://deny?token=t", std::nullopt},
        {"https://approve?token=t", std::nullopt},
        {"nalvo-login:approve?token=t", std::nullopt},
        {"", std::nullopt},
        {"::::", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto out = androidLoginQr(QString::fromUtf8(c.payload));
        if (c.expected) {
            EXPECT_EQ(out, QString::fromUtf8(*c.expected)) << c.payload;
        } else {
            EXPECT_EQ(out, std::nullopt) << c.payload;
        }
    }
}
