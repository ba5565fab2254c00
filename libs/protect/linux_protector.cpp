#include "libs/protect/secret_protector.h"

#include "libs/fsutil/private_dir.h"
#include "libs/protect/secret_service_key.h"

#include <QDebug>
#include <QDir>
#include <QFile>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/opensslv.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstring>
#include <dlfcn.h>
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

// libcrypto is opened when a value is first sealed or opened: linked, it was loaded and
// relocated at every start, before the first frame, though a signed-out start seals nothing.
// The headers give the prototypes only.
struct CryptoLibrary {
    decltype(&::RAND_bytes) RAND_bytes = nullptr;
    decltype(&::EVP_CIPHER_CTX_new) EVP_CIPHER_CTX_new = nullptr;
    decltype(&::EVP_CIPHER_CTX_free) EVP_CIPHER_CTX_free = nullptr;
    decltype(&::EVP_CIPHER_CTX_ctrl) EVP_CIPHER_CTX_ctrl = nullptr;
    decltype(&::EVP_aes_256_gcm) EVP_aes_256_gcm = nullptr;
    decltype(&::EVP_EncryptInit_ex) EVP_EncryptInit_ex = nullptr;
    decltype(&::EVP_EncryptUpdate) EVP_EncryptUpdate = nullptr;
    decltype(&::EVP_EncryptFinal_ex) EVP_EncryptFinal_ex = nullptr;
    decltype(&::EVP_DecryptInit_ex) EVP_DecryptInit_ex = nullptr;
    decltype(&::EVP_DecryptUpdate) EVP_DecryptUpdate = nullptr;
    decltype(&::EVP_DecryptFinal_ex) EVP_DecryptFinal_ex = nullptr;
    decltype(&::OPENSSL_cleanse) OPENSSL_cleanse = nullptr;
};

template <typename F>
bool bind(void* handle, const char* name, F& out)
{
    out = reinterpret_cast<F>(dlsym(handle, name));
    return out != nullptr;
}

// None when the library cannot be had: nothing is then sealed or opened.
const CryptoLibrary* crypto()
{
    static const CryptoLibrary* const lib = []() -> const CryptoLibrary* {
        // Never closed: OpenSSL keeps its state for the life of the process.
        void* h = nullptr;
#define NALVO_TEXT_OF(x) #x
#define NALVO_SONAME(v) "libcrypto.so." NALVO_TEXT_OF(v)
        // The version of the headers built against, then whatever the development link names.
        for (const char* name : {NALVO_SONAME(OPENSSL_SHLIB_VERSION), "libcrypto.so"})
            if ((h = dlopen(name, RTLD_NOW | RTLD_LOCAL)))
                break;
#undef NALVO_SONAME
#undef NALVO_TEXT_OF
        static CryptoLibrary l;
        const bool ok = h && bind(h, "RAND_bytes", l.RAND_bytes) && bind(h, "EVP_CIPHER_CTX_new", l.EVP_CIPHER_CTX_new)
            && bind(h, "EVP_CIPHER_CTX_free", l.EVP_CIPHER_CTX_free)
            && bind(h, "EVP_CIPHER_CTX_ctrl", l.EVP_CIPHER_CTX_ctrl) && bind(h, "EVP_aes_256_gcm", l.EVP_aes_256_gcm)
            && bind(h, "EVP_EncryptInit_ex", l.EVP_EncryptInit_ex) && bind(h, "EVP_EncryptUpdate", l.EVP_EncryptUpdate)
            && bind(h, "EVP_EncryptFinal_ex", l.EVP_EncryptFinal_ex)
            && bind(h, "EVP_DecryptInit_ex", l.EVP_DecryptInit_ex) && bind(h, "EVP_DecryptUpdate", l.EVP_DecryptUpdate)
            && bind(h, "EVP_DecryptFinal_ex", l.EVP_DecryptFinal_ex) && bind(h, "OPENSSL_cleanse", l.OPENSSL_cleanse);
        if (!ok)
            qWarning().noquote() << "token protection: libcrypto cannot be loaded:" << dlerror();
        return ok ? &l : nullptr;
    }();
    return lib;
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&::EVP_CIPHER_CTX_free)>;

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
    const CryptoLibrary* c = crypto();
    if (!c)
        return std::nullopt;
    QByteArray out(1 + kNonceSize + plain.size() + kTagSize, '\0');
    out[0] = kBlobVersion;
    auto* nonce = bytes(out) + 1;
    if (c->RAND_bytes(nonce, kNonceSize) != 1)
        return std::nullopt;
    CipherContext ctx(c->EVP_CIPHER_CTX_new(), c->EVP_CIPHER_CTX_free);
    int len = 0;
    if (!ctx || c->EVP_EncryptInit_ex(ctx.get(), c->EVP_aes_256_gcm(), nullptr, bytes(key), nonce) != 1
        || c->EVP_EncryptUpdate(ctx.get(), nullptr, &len, bytes(out), 1) != 1)
        return std::nullopt;
    auto* cipher = nonce + kNonceSize;
    int written = 0;
    if (!plain.isEmpty()) {
        if (c->EVP_EncryptUpdate(ctx.get(), cipher, &len, bytes(plain), int(plain.size())) != 1)
            return std::nullopt;
        written = len;
    }
    if (c->EVP_EncryptFinal_ex(ctx.get(), cipher + written, &len) != 1)
        return std::nullopt;
    written += len;
    if (written != plain.size()
        || c->EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, cipher + written) != 1)
        return std::nullopt;
    return out;
}

std::optional<QByteArray> gcmOpen(const QByteArray& key, const QByteArray& blob)
{
    const CryptoLibrary* c = crypto();
    if (!c)
        return std::nullopt;
    if (blob.size() < 1 + kNonceSize + kTagSize || blob[0] != kBlobVersion)
        return std::nullopt;
    const auto* nonce = bytes(blob) + 1;
    const auto* cipher = nonce + kNonceSize;
    const int cipherSize = int(blob.size()) - 1 - kNonceSize - kTagSize;
    QByteArray tag = blob.right(kTagSize);
    QByteArray plain(cipherSize, '\0');
    CipherContext ctx(c->EVP_CIPHER_CTX_new(), c->EVP_CIPHER_CTX_free);
    int len = 0;
    if (!ctx || c->EVP_DecryptInit_ex(ctx.get(), c->EVP_aes_256_gcm(), nullptr, bytes(key), nonce) != 1
        || c->EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytes(blob), 1) != 1)
        return std::nullopt;
    int written = 0;
    if (cipherSize > 0) {
        if (c->EVP_DecryptUpdate(ctx.get(), bytes(plain), &len, cipher, cipherSize) != 1)
            return std::nullopt;
        written = len;
    }
    if (c->EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, bytes(tag)) != 1)
        return std::nullopt;
    // The tag check happens here; nothing decrypted is handed out before it passed.
    if (c->EVP_DecryptFinal_ex(ctx.get(), bytes(plain) + written, &len) != 1) {
        c->OPENSSL_cleanse(plain.data(), size_t(plain.size()));
        return std::nullopt;
    }
    return plain;
}

std::optional<QByteArray> newKey()
{
    const CryptoLibrary* c = crypto();
    if (!c)
        return std::nullopt;
    QByteArray key(kKeySize, '\0');
    if (c->RAND_bytes(bytes(key), kKeySize) != 1)
        return std::nullopt;
    return key;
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
        const int rc =
            replace ? ::rename(temp.constData(), path.constData()) : ::link(temp.constData(), path.constData());
        if (rc != 0)
            err = errno;
    }
    ::unlink(temp.constData());
    return err;
}

} // namespace

LinuxSecretProtector::LinuxSecretProtector(QString folder, KeySource source, std::chrono::milliseconds serviceLimit)
    : folder_(std::move(folder)), source_(source), serviceLimit_(serviceLimit)
{
}

QString LinuxSecretProtector::keyFilePath() const
{
    return folder_ + QLatin1Char('/') + kKeyFileName;
}

std::optional<QByteArray> LinuxSecretProtector::protect(const QByteArray& plain)
{
    const auto k = sealingKey();
    if (!k)
        return std::nullopt;
    return gcmSeal(*k, plain);
}

std::optional<QByteArray> LinuxSecretProtector::unprotect(const QByteArray& blob)
{
    // The key file first: it never waits, and a value sealed under it while the service was
    // away must open whether or not the service answers now.
    if (loadFileKey(nullptr)) {
        if (auto plain = gcmOpen(*fileKey_, blob)) {
            origin_ = KeyOrigin::KeyFile;
            return plain;
        }
    }
    askService(false);
    if (serviceKey_) {
        if (auto plain = gcmOpen(*serviceKey_, blob)) {
            origin_ = KeyOrigin::SecretService;
            return plain;
        }
    }
    return std::nullopt;
}

void LinuxSecretProtector::askService(bool againAfterNoAnswer)
{
    if (service_ != Service::Unasked && !(service_ == Service::NoAnswer && againAfterNoAnswer))
        return;
    if (source_ != KeySource::SecretServiceOrFile || !protect_detail::sessionBusConfigured()) {
        service_ = Service::Absent;
        return;
    }
    const auto found = protect_detail::lookupServiceKey(serviceLimit_);
    switch (found.answer) {
    case protect_detail::ServiceAnswer::Unavailable:
        service_ = Service::Absent;
        return;
    case protect_detail::ServiceAnswer::NoAnswer:
        service_ = Service::NoAnswer;
        return;
    case protect_detail::ServiceAnswer::NotFound:
        service_ = Service::NoKey;
        return;
    case protect_detail::ServiceAnswer::Found:
        break;
    }
    QByteArray key =
        QByteArray::fromBase64(QByteArray::fromStdString(found.secret), QByteArray::AbortOnBase64DecodingErrors);
    if (key.size() != kKeySize) {
        // It cannot have sealed anything: as good as none.
        qWarning() << "protect: the key held by the Secret Service is not usable";
        service_ = Service::NoKey;
        return;
    }
    serviceKey_ = std::move(key);
    service_ = Service::HasKey;
}

bool LinuxSecretProtector::loadFileKey(const QByteArray* fresh)
{
    if (fileKey_)
        return true;
    const auto folder =
        fs::ensurePrivateDir(QFile::encodeName(QDir::cleanPath(QDir(folder_).absolutePath())).toStdString());
    if (!folder.ok) {
        qWarning().noquote() << "protect: not keeping a key in" << folder_ << "-"
                             << QString::fromStdString(folder.error);
        return false;
    }
    const QByteArray path = QFile::encodeName(keyFilePath());
    for (int attempt = 0; attempt < 2; ++attempt) {
        QByteArray key;
        switch (readKeyFile(path, key)) {
        case FileKey::Ok:
            fileKey_ = std::move(key);
            return true;
        case FileKey::Refused:
            qWarning().noquote() << "protect:" << keyFilePath() << "is not a private file of this user; not using it";
            return false;
        case FileKey::Broken:
            if (!fresh)
                return false;
            // What it protected is lost either way; a fresh key lets new sign-ins be kept.
            qWarning().noquote() << "protect:" << keyFilePath() << "is damaged; replacing it";
            if (writeKeyFile(path, *fresh, true) != 0)
                return false;
            break; // read back what is there now
        case FileKey::Missing: {
            if (!fresh)
                return false;
            const int err = writeKeyFile(path, *fresh, false);
            if (err != 0 && err != EEXIST) {
                qWarning().noquote() << "protect: cannot write" << keyFilePath() << "-" << std::strerror(err);
                return false;
            }
            break; // ours, or another instance wrote it just now: read what is there
        }
        }
        // The new name must survive a crash as surely as the values sealed under it.
        fs::syncDirectory(QFile::encodeName(folder_).toStdString());
    }
    return false;
}

std::optional<QByteArray> LinuxSecretProtector::sealingKey()
{
    // An existing key file seals: it never waits, and what it seals opens whether or not the
    // service is there next time.
    if (loadFileKey(nullptr)) {
        origin_ = KeyOrigin::KeyFile;
        return fileKey_;
    }
    // Asked again after no answer: the keyring may have been unlocked since.
    askService(true);
    if (serviceKey_) {
        origin_ = KeyOrigin::SecretService;
        return serviceKey_;
    }
    if (service_ == Service::NoAnswer) {
        qWarning() << "protect: the Secret Service did not answer in time; it may hold the key, so no new key is made";
        return std::nullopt;
    }
    auto fresh = newKey();
    if (!fresh)
        return std::nullopt;
    if (service_ == Service::NoKey) {
        const auto stored = protect_detail::storeServiceKey(fresh->toBase64().toStdString(), serviceLimit_);
        if (stored == protect_detail::ServiceAnswer::Found) {
            serviceKey_ = std::move(fresh);
            service_ = Service::HasKey;
            origin_ = KeyOrigin::SecretService;
            return serviceKey_;
        }
        // Not confirmed, yet the service may complete it later: the same key goes to the key
        // file, so whichever source ends up holding it, there is one key and nothing splits.
        qWarning() << "protect: the Secret Service did not keep the key; keeping it in the key file";
    }
    if (!loadFileKey(&*fresh))
        return std::nullopt;
    origin_ = KeyOrigin::KeyFile;
    return fileKey_;
}

#ifndef _WIN32
std::unique_ptr<SecretProtector> makeSecretProtector(const QString& folder)
{
    return std::make_unique<LinuxSecretProtector>(folder);
}
#endif

} // namespace nalvo
