/*
 * Builds PNG images of QR codes and rewrites a login payload for the mobile app. qrPng lets
 * libqrencode choose the module grid, paints it into a grey buffer and hands that to pngGray,
 * which filters, compresses through deflateWhole and frames the result as chunks with checksums.
 * androidLoginQr only transforms text; its result can be given to qrPng. No state is shared
 * between calls.
 */
#include "core/utils/qr_png.h"

#include <QUrl>

#include <qrencode.h>
#include <zlib.h>

#include <cerrno>
#include <climits>
#include <memory>

namespace nalvo {

namespace {

constexpr int kModulePixels = 8;
constexpr int kQuietModules = 4;

// PNG integers are big-endian: 300 is written as the bytes 0, 0, 1, 44.
void appendU32(QByteArray& out, std::uint32_t v)
{
    const char bytes[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    out.append(bytes, 4);
}

// The length counts the data alone, while the CRC covers type and data, which is why the two are
// joined in typed first. The array of 5 is four letters and the closing NUL, which is not written.
void appendChunk(QByteArray& out, const char (&type)[5], QByteArrayView data)
{
    appendU32(out, static_cast<std::uint32_t>(data.size()));
    QByteArray typed(type, 4);
    typed.append(data);
    out.append(typed);
    appendU32(out, pngCrc32(typed));
}

QByteArray deflateWhole(const QByteArray& raw)
{
    // Window bits of 15 give a stream with zlib header and checksum, the form IDAT requires; a
    // negative value would give raw deflate data.
    z_stream zs{};
    if (deflateInit2(&zs, 6, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("zlib initialisation failed");
    // Set only after a successful init, so deflateEnd runs on every way out, the throw below
    // included.
    std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&zs, deflateEnd);
    QByteArray out;
    out.resize(static_cast<qsizetype>(deflateBound(&zs, static_cast<uLong>(raw.size()))));
    // zlib counts in 32 bits: feed and drain in slices so that any size goes through.
    constexpr qsizetype slice = 1 << 30;
    qsizetype in = 0;
    int rc = Z_OK;
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.constData()));
    while (rc != Z_STREAM_END) {
        // Once all input has been handed over n is 0, and further rounds only drain output.
        if (zs.avail_in == 0) {
            const qsizetype n = std::min(slice, raw.size() - in);
            zs.avail_in = static_cast<uInt>(n);
            in += n;
        }
        if (static_cast<qsizetype>(zs.total_out) == out.size())
            out.resize(out.size() + slice / 16);
        // Worked out afresh each round because resize may have moved the buffer.
        zs.next_out = reinterpret_cast<Bytef*>(out.data()) + zs.total_out;
        zs.avail_out = static_cast<uInt>(std::min<qsizetype>(slice, out.size() - static_cast<qsizetype>(zs.total_out)));
        // Z_FINISH starts with the last slice and must be repeated until Z_STREAM_END, or the
        // stream would lack its end.
        rc = deflate(&zs, in == raw.size() ? Z_FINISH : Z_NO_FLUSH);
        // Z_BUF_ERROR only means that no progress was possible this round; the next one supplies
        // more room or input.
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
            throw std::runtime_error("zlib compression failed");
    }
    out.resize(static_cast<qsizetype>(zs.total_out));
    return out;
}

// One query value, form-decoded ("+" is a blank), of the first parameter named key.
std::optional<QString> queryValue(const QUrl& url, const QString& key)
{
    // Split while still encoded, so that a "%26" or "%3D" inside a value is not taken for a
    // separator.
    const QString query = url.query(QUrl::FullyEncoded);
    if (query.isEmpty())
        return std::nullopt;
    auto decode = [](QString part) {
        // Done before percent-decoding so that an encoded plus survives: "a%2Bb+c" becomes "a+b
        // c".
        part.replace(QLatin1Char('+'), QLatin1Char(' '));
        return QUrl::fromPercentEncoding(part.toUtf8());
    };
    for (const QString& pair : query.split(QLatin1Char('&'))) {
        // A parameter without "=" counts as found, with an empty value.
        const qsizetype eq = pair.indexOf(QLatin1Char('='));
        const QString name = decode(eq < 0 ? pair : pair.left(eq));
        if (name == key)
            return eq < 0 ? QString() : decode(pair.mid(eq + 1));
    }
    return std::nullopt;
}

} // namespace

// Works bit by bit, lowest bit first, without a table. Empty input gives 0, and the text
// "123456789" gives 0xCBF43926.
std::uint32_t pngCrc32(QByteArrayView bytes)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char ch : bytes) {
        // The cast keeps a byte of 0x80 or more from being sign-extended into the upper bits.
        crc ^= static_cast<unsigned char>(ch);
        for (int k = 0; k < 8; ++k)
            crc = (crc & 1u) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return crc ^ 0xFFFFFFFFu;
}

QByteArray pngGray(std::int64_t width, std::int64_t height, QByteArrayView pixels)
{
    // Sizes in 64 bits, checked before anything is allocated.
    constexpr std::int64_t maxSide = INT32_MAX; // the format's own limit
    if (width <= 0 || height <= 0 || width > maxSide || height > maxSide)
        throw std::invalid_argument("PNG size out of range");
    // The product cannot overflow: both sides are below 2^31, so it stays below 2^62.
    if (static_cast<std::int64_t>(pixels.size()) != width * height)
        throw std::invalid_argument("PNG pixels do not match the size");

    QByteArray raw;
    raw.reserve(static_cast<qsizetype>((width + 1) * height));
    for (std::int64_t y = 0; y < height; ++y) {
        // Every PNG row starts with a filter type, here 0 for unfiltered. A 3 × 2 image thus takes
        // (3 + 1) × 2 = 8 bytes.
        raw.append('\0');
        raw.append(pixels.sliced(static_cast<qsizetype>(y * width), static_cast<qsizetype>(width)));
    }

    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    QByteArray header;
    appendU32(header, static_cast<std::uint32_t>(width));
    appendU32(header, static_cast<std::uint32_t>(height));
    // Bit depth 8, colour type 0 (grey), then default compression, default filter method and no
    // interlacing. The explicit length is needed because the text holds NUL bytes.
    header.append("\x08\x00\x00\x00\x00", 5);
    appendChunk(png, "IHDR", header);
    appendChunk(png, "IDAT", deflateWhole(raw));
    appendChunk(png, "IEND", {});
    return png;
}

QByteArray qrPng(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    if (utf8.isEmpty())
        throw QrError(QStringLiteral("二维码内容为空"));
    if (utf8.size() > INT_MAX)
        throw QrError(QStringLiteral("二维码内容过长"));
    // Cleared so that an ERANGE left by an earlier call is not read as "too long" below.
    errno = 0;
    std::unique_ptr<QRcode, void (*)(QRcode*)> code(
        QRcode_encodeData(static_cast<int>(utf8.size()), reinterpret_cast<const unsigned char*>(utf8.constData()), 0,
                          QR_ECLEVEL_M),
        QRcode_free);
    if (!code)
        throw QrError(errno == ERANGE ? QStringLiteral("二维码内容过长") : QStringLiteral("二维码生成失败"));

    const int m = code->width;
    // The smallest code has 21 modules, which gives (21 + 8) × 8 = 232 pixels.
    const int side = (m + 2 * kQuietModules) * kModulePixels;
    // Starts all white, so the quiet zone and light modules need no painting.
    QByteArray pixels(static_cast<qsizetype>(side) * side, char(255));
    for (int r = 0; r < m; ++r) {
        char* row = pixels.data() + static_cast<qsizetype>(r + kQuietModules) * kModulePixels * side;
        for (int c = 0; c < m; ++c) {
            // Only the lowest bit tells dark from light; libqrencode keeps other facts about the
            // module in the rest.
            if (code->data[r * m + c] & 1) {
                for (int k = 0; k < kModulePixels; ++k)
                    row[(c + kQuietModules) * kModulePixels + k] = 0;
            }
        }
        // The module row is kModulePixels pixel rows high.
        for (int k = 1; k < kModulePixels; ++k)
            std::copy(row, row + side, row + static_cast<qsizetype>(k) * side);
    }
    return pngGray(side, side, pixels);
}

std::optional<QString> androidLoginQr(const QString& payload)
{
    const QUrl url(payload, QUrl::TolerantMode);
    if (!url.isValid())
        return std::nullopt;
    // QUrl lowers scheme and host while parsing, so capitals in the payload still match.
    if (url.scheme() != QLatin1String("nalvo-login") || url.host() != QLatin1String("approve"))
        return std::nullopt;
    const auto token = queryValue(url, QStringLiteral("token"));
    if (!token || token->isEmpty())
        return std::nullopt;
    // Encoded as a query component so that a token holding "&" or "#" cannot add parameters
    // or cut the link short.
    const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(*token));
    return QStringLiteral("tesmar://login-verify?id=") + encoded + QStringLiteral("&scanId=") + encoded;
}

} // namespace nalvo
