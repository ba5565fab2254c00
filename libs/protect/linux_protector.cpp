#include "libs/protect/secret_protector.h"

#include "libs/protect/secret_service_key.h"

#include <QDebug>
#include <QDir>
#include <QFile>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace nalvo {

namespace {

constexpr int kKeySize = 32;
constexpr int kNonceSize = 12;
constexpr int kTagSize = 16;
constexpr char kBlobVersion = 0x01;
const QString kKeyFileName = QStringLiteral("token.key");

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

const unsigned char* bytes(const QByteArray& a)
{
    return reinterpret_cast<const unsigned char*>(a.constData());
}

unsigned char* bytes(QByteArray& a)
{
    return reinterpret_cast<unsigned char*>(a.data());
}

// version | nonce | ciphertext | tag; the version byte is authenticated as well.
std::optional<QByteArray> gcmSeal(const QByteArray& key, const QByteArray& plain)
{
    QByteArray out(1 + kNonceSize + plain.size() + kTagSize, '\0');
    out[0] = kBlobVersion;
    auto* nonce = bytes(out) + 1;
    if (RAND_bytes(nonce, kNonceSize) != 1)
        return std::nullopt;
    CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int len = 0;
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes(key), nonce) != 1
        || EVP_EncryptUpdate(ctx.get(), nullptr, &len, bytes(out), 1) != 1)
        return std::nullopt;
    auto* cipher = nonce + kNonceSize;
    int written = 0;
    if (!plain.isEmpty()) {
        if (EVP_EncryptUpdate(ctx.get(), cipher, &len, bytes(plain), int(plain.size())) != 1)
            return std::nullopt;
        written = len;
    }
    if (EVP_EncryptFinal_ex(ctx.get(), cipher + written, &len) != 1)
        return std::nullopt;
    written += len;
    if (written != plain.size()
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, cipher + written) != 1)
        return std::nullopt;
    return out;
}

std::optional<QByteArray> gcmOpen(const QByteArray& key, const QByteArray& blob)
{
    if (blob.size() < 1 + kNonceSize + kTagSize || blob[0] != kBlobVersion)
        return std::nullopt;
    const auto* nonce = bytes(blob) + 1;
    const auto* cipher = nonce + kNonceSize;
    const int cipherSize = int(blob.size()) - 1 - kNonceSize - kTagSize;
    QByteArray tag = blob.right(kTagSize);
    QByteArray plain(cipherSize, '\0');
    CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int len = 0;
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes(key), nonce) != 1
        || EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytes(blob), 1) != 1)
        return std::nullopt;
    int written = 0;
    if (cipherSize > 0) {
        if (EVP_DecryptUpdate(ctx.get(), bytes(plain), &len, cipher, cipherSize) != 1)
            return std::nullopt;
        written = len;
    }
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, bytes(tag)) != 1)
        return std::nullopt;
    // The tag check happens here; nothing decrypted is handed out before it passed.
    if (EVP_DecryptFinal_ex(ctx.get(), bytes(plain) + written, &len) != 1) {
        OPENSSL_cleanse(plain.data(), size_t(plain.size()));
        return std::nullopt;
    }
    return plain;
}

std::optional<QByteArray> newKey()
{
    QByteArray key(kKeySize, '\0');
    if (RAND_bytes(bytes(key), kKeySize) != 1)
        return std::nullopt;
    return key;
}

// Creates the missing folders of `path` with mode 0700.
bool makePrivateFolder(const QString& path)
{
    const QString clean = QDir::cleanPath(QDir(path).absolutePath());
    struct stat existing {};
    if (::stat(QFile::encodeName(clean).constData(), &existing) == 0)
        return S_ISDIR(existing.st_mode);
    const QStringList parts = clean.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString at;
    for (const QString& part : parts) {
        at += QLatin1Char('/') + part;
        const QByteArray native = QFile::encodeName(at);
        if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    struct stat st {};
    return ::stat(QFile::encodeName(clean).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

enum class FileKey { Ok, Missing, Broken, Refused };

// Only a regular file of our own, not a link, of exactly the key's size is taken.
FileKey readKeyFile(const QByteArray& path, QByteArray& key)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? FileKey::Missing : FileKey::Refused;
    struct stat st {};
    FileKey result = FileKey::Ok;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        result = FileKey::Refused;
    } else if (st.st_size != kKeySize) {
        result = FileKey::Broken;
    } else {
        if ((st.st_mode & 077) != 0)
            ::fchmod(fd, 0600);
        key = QByteArray(kKeySize, '\0');
        std::size_t done = 0;
        while (done < std::size_t(kKeySize)) {
            const ssize_t n = ::read(fd, key.data() + done, kKeySize - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                result = FileKey::Broken;
                break;
            }
            done += std::size_t(n);
        }
    }
    ::close(fd);
    return result;
}

// Writes a complete key file under a temporary name first, so that no reader ever sees a
// partial key. With `replace` false an existing file wins (another instance made it first).
// Returns 0 or the errno of the failed step.
int writeKeyFile(const QByteArray& path, const QByteArray& key, bool replace)
{
    QByteArray temp = path + ".tmp-XXXXXX";
    const int fd = ::mkstemp(temp.data()); // mode 0600
    if (fd < 0)
        return errno;
    int err = 0;
    if (::write(fd, key.constData(), std::size_t(key.size())) != key.size() || ::fsync(fd) != 0)
        err = errno ? errno : EIO;
    if (::close(fd) != 0 && !err)
        err = errno;
    if (!err) {
        const int rc = replace ? ::rename(temp.constData(), path.constData())
                               : ::link(temp.constData(), path.constData());
        if (rc != 0)
            err = errno;
    }
    ::unlink(temp.constData());
    return err;
}

} // namespace

LinuxSecretProtector::LinuxSecretProtector(QString folder, KeySource source, std::chrono::milliseconds serviceLimit)
    : folder_(std::move(folder))
    , source_(source)
    , serviceLimit_(serviceLimit)
{
}

QString LinuxSecretProtector::keyFilePath() const
{
    return folder_ + QLatin1Char('/') + kKeyFileName;
}

std::optional<QByteArray> LinuxSecretProtector::protect(const QByteArray& plain)
{
    const auto k = key();
    if (!k)
        return std::nullopt;
    return gcmSeal(*k, plain);
}

std::optional<QByteArray> LinuxSecretProtector::unprotect(const QByteArray& blob)
{
    const auto k = key();
    if (!k)
        return std::nullopt;
    return gcmOpen(*k, blob);
}

std::optional<QByteArray> LinuxSecretProtector::keyFromService(bool& serviceAnswered)
{
    serviceAnswered = false;
    if (source_ != KeySource::SecretServiceOrFile || serviceGone_ || !protect_detail::sessionBusConfigured())
        return std::nullopt;
    const auto found = protect_detail::lookupServiceKey(serviceLimit_);
    switch (found.answer) {
    case protect_detail::ServiceAnswer::Unavailable:
        serviceGone_ = true;
        return std::nullopt;
    case protect_detail::ServiceAnswer::NotFound:
        serviceAnswered = true;
        return std::nullopt;
    case protect_detail::ServiceAnswer::Found:
        break;
    }
    serviceAnswered = true;
    QByteArray key = QByteArray::fromBase64(QByteArray::fromStdString(found.secret),
                                            QByteArray::AbortOnBase64DecodingErrors);
    if (key.size() != kKeySize) {
        qWarning() << "protect: the key held by the Secret Service is not usable; using the key file";
        return std::nullopt;
    }
    return key;
}

std::optional<QByteArray> LinuxSecretProtector::keyFromFile(bool create)
{
    if (!makePrivateFolder(folder_)) {
        qWarning().noquote() << "protect: cannot create the folder" << folder_;
        return std::nullopt;
    }
    const QByteArray path = QFile::encodeName(keyFilePath());
    for (int attempt = 0; attempt < 2; ++attempt) {
        QByteArray key;
        switch (readKeyFile(path, key)) {
        case FileKey::Ok:
            return key;
        case FileKey::Refused:
            qWarning().noquote() << "protect:" << keyFilePath() << "is not a private file of this user; not using it";
            return std::nullopt;
        case FileKey::Broken: {
            if (!create)
                return std::nullopt;
            // What it protected is lost either way; a fresh key lets new sign-ins be kept.
            qWarning().noquote() << "protect:" << keyFilePath() << "is damaged; replacing it";
            const auto fresh = newKey();
            if (fresh && writeKeyFile(path, *fresh, true) == 0)
                return fresh;
            return std::nullopt;
        }
        case FileKey::Missing: {
            if (!create)
                return std::nullopt;
            const auto fresh = newKey();
            if (!fresh)
                return std::nullopt;
            const int err = writeKeyFile(path, *fresh, false);
            if (err == 0)
                return fresh;
            if (err != EEXIST)
                return std::nullopt;
            break; // another instance wrote it just now: read theirs
        }
        }
    }
    return std::nullopt;
}

std::optional<QByteArray> LinuxSecretProtector::key()
{
    if (key_)
        return key_;
    bool serviceAnswered = false;
    if (auto k = keyFromService(serviceAnswered)) {
        key_ = std::move(k);
        origin_ = KeyOrigin::SecretService;
        return key_;
    }
    // A key file made while no service answered keeps serving, so that tokens sealed then
    // still open once a service appears.
    if (auto k = keyFromFile(!serviceAnswered)) {
        key_ = std::move(k);
        origin_ = KeyOrigin::KeyFile;
        return key_;
    }
    if (serviceAnswered) {
        if (auto fresh = newKey()) {
            if (protect_detail::storeServiceKey(fresh->toBase64().toStdString(), serviceLimit_)) {
                key_ = std::move(fresh);
                origin_ = KeyOrigin::SecretService;
                return key_;
            }
        }
        serviceGone_ = true;
        if (auto k = keyFromFile(true)) {
            key_ = std::move(k);
            origin_ = KeyOrigin::KeyFile;
            return key_;
        }
    }
    return std::nullopt;
}

#ifndef _WIN32
std::unique_ptr<SecretProtector> makeSecretProtector(const QString& folder)
{
    return std::make_unique<LinuxSecretProtector>(folder);
}
#endif

} // namespace nalvo
