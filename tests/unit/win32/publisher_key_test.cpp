// The installer publisher's key pin, with openssl as the referee for the hash and for which
// bytes of a certificate are its key.

#include "win32/update/publisher_key.h"

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nalvo::win32 {
namespace {

// Gives lower-case digits, the same form as Qt's toHex, so the two can be compared as text.
std::string hexOf(const PublisherKeyPin& pin)
{
    return QByteArray(reinterpret_cast<const char*>(pin.data()), int(pin.size())).toHex().toStdString();
}

// The span only points into b, which must outlive it. A temporary such as der.left(n) lasts until
// the end of the full expression, long enough for a direct call.
std::span<const std::uint8_t> bytesOf(const QByteArray& b)
{
    return {reinterpret_cast<const std::uint8_t*>(b.constData()), static_cast<std::size_t>(b.size())};
}

// Closing the write channel gives the program its end of input; without it, one that reads
// standard input would wait until the timeout. A failure is recorded but does not stop the test,
// and whatever was printed is still returned.
QByteArray run(const QString& program, const QStringList& args, const QByteArray& input = {})
{
    QProcess p;
    p.start(program, args);
    p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        ADD_FAILURE() << program.toStdString() << " " << args.join(' ').toStdString() << ": "
                      << p.readAllStandardError().toStdString();
    return p.readAllStandardOutput();
}

TEST(PublisherKey, Sha256MatchesAnIndependentHashAtEveryPaddingBoundary)
{
    // SHA-256 adds one marker byte and an 8-byte length, then fills up to a multiple of 64. 55
    // bytes are the most that fit one block (55 + 1 + 8 = 64) and 56 need a second; 119 and 120
    // are the same edge one block later.
    for (const int n : {0, 1, 3, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 1000, 100000}) {
        QByteArray data(n, '\0');
        for (int i = 0; i < n; ++i)
            data[i] = char(i * 131 + 7);
        EXPECT_EQ(hexOf(sha256(bytesOf(data))),
                  QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex().toStdString())
            << n;
    }
}

// The pin of a certificate is exactly what openssl gives for its public key, for RSA and EC
// keys, with and without a version field.
TEST(PublisherKey, ThePinOfACertificateIsTheHashOfItsPublicKeyAsOpensslSeesIt)
{
    QTemporaryDir dir;
    // Both cases write to the same two paths, so the second key and certificate replace the first.
    const QString key = dir.filePath("k.pem"), crt = dir.filePath("c.pem");
    const struct {
        const char* what;
        QStringList newkey;
    } cases[] = {
        {"rsa", {"-newkey", "rsa:2048"}},
        {"ec", {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1"}},
    };
    for (const auto& c : cases) {
        // -nodes leaves the private key unencrypted, so openssl does not stop to ask for a
        // passphrase.
        run("openssl",
            QStringList{"req", "-x509", "-nodes", "-keyout", key, "-out", crt, "-days", "2", "-subj", "/CN=Nalvo Chat"}
                + c.newkey);
        const QByteArray der = run("openssl", {"x509", "-in", crt, "-outform", "DER"});
        const QByteArray pub = run("openssl", {"x509", "-in", crt, "-pubkey", "-noout"});
        // The reference bytes are made by openssl alone: it extracts the public key as PEM, which
        // is piped back in and turned into DER.
        const QByteArray spki = run("openssl", {"pkey", "-pubin", "-outform", "DER"}, pub);
        const auto pin = publisherKeyPinOf(bytesOf(der));
        // Must stop the test here, since the pin is dereferenced next.
        ASSERT_TRUE(pin) << c.what;
        EXPECT_EQ(hexOf(*pin), QCryptographicHash::hash(spki, QCryptographicHash::Sha256).toHex().toStdString())
            << c.what;
        // Comparing the key bytes as well tells a wrong range within the certificate from a wrong
        // hash.
        const auto found = subjectPublicKeyInfoOf(bytesOf(der));
        ASSERT_TRUE(found);
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(found->data()), int(found->size())), spki) << c.what;

        // Cut anywhere, it is no certificate: nothing is read past the end.
        for (int n = 0; n < der.size(); n += 7)
            EXPECT_FALSE(publisherKeyPinOf(bytesOf(der.left(n)))) << c.what << " cut at " << n;
    }
    // Not a certificate at all.
    for (const QByteArray& junk :
         {QByteArray("MZ\x90\x00", 4), QByteArray::fromHex("3080"), QByteArray::fromHex("3084ffffffff"),
          QByteArray::fromHex("30033001ff"), QByteArray::fromHex("1f81")})
        EXPECT_FALSE(publisherKeyPinOf(bytesOf(junk))) << junk.toHex().toStdString();
}

TEST(PublisherKey, PinsAreSixtyFourHexDigitsEach)
{
    const std::string a(64, 'a'), b = "8BDCAD4895164C878645C13A15F44C87B80B6612648B0BB3E69F348624B2373B";
    // An empty text is a valid list of 0 pins, while no count means the text was refused. Commas
    // and semicolons separate, spaces around a pin are ignored, and a trailing separator adds no
    // pin. One bad entry refuses the whole list, as a + ",x" shows; 63 or 65 digits are as wrong
    // as a prefix.
    const struct {
        std::string text;
        std::optional<std::size_t> count;
    } cases[] = {
        {"", 0},
        {a, 1},
        {a + "," + b, 2},
        {" " + a + " , " + b + "; ", 2},
        {a.substr(1), std::nullopt},
        {a + "a", std::nullopt},
        {a + ",x", std::nullopt},
        {a + "g", std::nullopt},
        {"sha256/" + a, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto pins = parsePublisherKeyPins(c.text);
        EXPECT_EQ(pins ? std::optional<std::size_t>(pins->size()) : std::nullopt, c.count) << c.text;
    }
    // Upper-case digits give the same bytes, so the expected text is lowered to match hexOf.
    EXPECT_EQ(hexOf(parsePublisherKeyPins(b)->front()), QByteArray::fromStdString(b).toLower().toStdString());
}

} // namespace
} // namespace nalvo::win32
