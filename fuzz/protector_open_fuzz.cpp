// Stored values given to the Linux protector's open: whatever the preference file holds in a
// token's place. Byte 0 picks the form: 0 the text as it is stored, 1 the rest as a blob in
// the sealed form (so that the AES-GCM opening of any blob is reached), 2 the rest as a token
// that is sealed and must open to itself. The key is fixed, in a private folder of the run.

#include "libs/protect/secret_protector.h"
#include "win32/dpapi/sealed_text.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>

using namespace nalvo;

namespace {

LinuxSecretProtector& protector()
{
    static QTemporaryDir dir;
    static std::unique_ptr<LinuxSecretProtector> p = [] {
        ::chmod(QFile::encodeName(dir.path()).constData(), 0700);
        auto made = std::make_unique<LinuxSecretProtector>(dir.path(), LinuxSecretProtector::KeySource::FileOnly);
        const QByteArray path = QFile::encodeName(made->keyFilePath());
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        const char key[33] = "fuzz-key-0123456789abcdef-fuzz!!";
        if (fd < 0 || ::write(fd, key, 32) != 32)
            __builtin_trap();
        ::close(fd);
        return made;
    }();
    return *p;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    (void)protector();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const char* rest = reinterpret_cast<const char*>(data + 1);
    const auto n = static_cast<qsizetype>(size - 1);
    LinuxSecretProtector& p = protector();
    switch (data[0] % 3) {
    case 0:
        (void)p.open(QString::fromUtf8(rest, n));
        (void)SecretProtector::looksSealed(QString::fromUtf8(rest, n));
        break;
    case 1: {
        if (n == 0)
            break;
        const std::string sealed = win32::sealText({data + 1, size - 1});
        (void)p.open(QString::fromStdString(sealed));
        break;
    }
    default: {
        const QString token = QString::fromUtf8(rest, n);
        try {
            const QString stored = p.seal(token);
            const auto opened = p.open(stored);
            if (!opened || *opened != token)
                __builtin_trap();
        } catch (const SecretProtectionError&) {
        }
        break;
    }
    }
    return 0;
}
