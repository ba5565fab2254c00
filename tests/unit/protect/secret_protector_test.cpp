#include "libs/protect/secret_protector.h"

#include "support/private_bus.h"
#include "win32/dpapi/sealed_text.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

// GLib and libsecret keep one-time allocations (types, the bus singleton) for the whole
// process; the leak checker should not count them even when run without the shared list.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libglib-2.0\nleak:libgio-2.0\nleak:libgobject-2.0\nleak:libsecret-1\n";
}

namespace nalvo {
namespace {

using Source = LinuxSecretProtector::KeySource;
using Origin = LinuxSecretProtector::KeyOrigin;

mode_t modeOf(const QString& path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 0777;
}

class ProtectorTest : public ::testing::Test {
protected:
    QString folder(const char* name = "NalvoChat") const { return dir.filePath(QString::fromLatin1(name)); }
    QTemporaryDir dir;
};

TEST_F(ProtectorTest, SealedTokenOpensAgainAcrossInstancesAndNeverShowsTheToken)
{
    const QString tokens[] = {
        QStringLiteral("eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjMifQ.sig-_"),
        QStringLiteral("令牌-ünïcode"),
        QString(10'000, QLatin1Char('t')),
        QString(),
    };
    LinuxSecretProtector writer(folder(), Source::FileOnly);
    for (const QString& token : tokens) {
        const QString sealed = writer.seal(token);
        EXPECT_TRUE(SecretProtector::looksSealed(sealed));
        if (!token.isEmpty()) {
            EXPECT_FALSE(sealed.contains(token.left(20)));
        }
        // A second seal of the same token differs: a fresh nonce every time.
        EXPECT_NE(writer.seal(token), sealed);

        LinuxSecretProtector reader(folder(), Source::FileOnly);
        EXPECT_EQ(reader.open(sealed), token);
    }
    EXPECT_EQ(writer.keyOrigin(), Origin::KeyFile);
}

TEST_F(ProtectorTest, KeyFileAndItsFoldersArePrivate)
{
    const QString nested = dir.filePath(QStringLiteral("a/b/NalvoChat"));
    LinuxSecretProtector p(nested, Source::FileOnly);
    ASSERT_TRUE(p.protect("x"));
    EXPECT_EQ(modeOf(nested), 0700u);
    EXPECT_EQ(modeOf(dir.filePath(QStringLiteral("a"))), 0700u);
    EXPECT_EQ(modeOf(p.keyFilePath()), 0600u);
    EXPECT_EQ(QFileInfo(p.keyFilePath()).size(), 32);
    EXPECT_TRUE(QDir(nested).entryList({QStringLiteral("*.tmp-*")}, QDir::Files | QDir::Hidden).isEmpty());
}

TEST_F(ProtectorTest, AlteredOrForeignBlobsOpenToNothing)
{
    LinuxSecretProtector p(folder(), Source::FileOnly);
    const QByteArray plain = "refresh-token-value";
    const QByteArray blob = *p.protect(plain);
    ASSERT_EQ(p.unprotect(blob), plain);

    // version | 12-byte nonce | ciphertext | 16-byte tag: one flipped bit in each part.
    for (const qsizetype at :
         {qsizetype(0), qsizetype(1), qsizetype(12), qsizetype(13), qsizetype(13 + plain.size()), blob.size() - 1}) {
        QByteArray bad = blob;
        bad[at] = char(bad[at] ^ 0x01);
        EXPECT_FALSE(p.unprotect(bad)) << "byte " << at;
    }
    EXPECT_FALSE(p.unprotect(blob.left(blob.size() - 1)));
    EXPECT_FALSE(p.unprotect(blob + '\0'));
    EXPECT_FALSE(p.unprotect(blob.left(29)));
    EXPECT_FALSE(p.unprotect(QByteArray()));

    LinuxSecretProtector other(folder("Other"), Source::FileOnly);
    EXPECT_FALSE(other.unprotect(blob)) << "another key must not open it";
}

TEST_F(ProtectorTest, OpenGivesNothingForTextsThatAreNotWholeSealedValues)
{
    LinuxSecretProtector p(folder(), Source::FileOnly);
    QString sealed = p.seal(QStringLiteral("token"));
    QString flipped = sealed;
    const qsizetype mid = flipped.size() - 6;
    flipped[mid] = flipped[mid] == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
    const QString cases[] = {
        QStringLiteral("token"), // plain
        QString::fromLatin1(win32::kSealedMarker.data(), qsizetype(win32::kSealedMarker.size())),
        sealed.left(sealed.size() - 1), // broken base64
        flipped, // valid base64, failed tag
        QString(sealed).replace(QStringLiteral("v1:"), QStringLiteral("v9:")),
    };
    for (const QString& text : cases)
        EXPECT_FALSE(p.open(text)) << text.toStdString();
}

TEST_F(ProtectorTest, KeyFileThatIsNotOursIsRefusedAndADamagedOneReplaced)
{
    ASSERT_TRUE(QDir().mkpath(folder()));
    const QString keyPath = folder() + QStringLiteral("/token.key");

    // A link could point anywhere: never followed.
    const QString elsewhere = dir.filePath(QStringLiteral("elsewhere.key"));
    QFile e(elsewhere);
    ASSERT_TRUE(e.open(QIODevice::WriteOnly));
    e.write(QByteArray(32, 'k'));
    e.close();
    ASSERT_TRUE(QFile::link(elsewhere, keyPath));
    {
        LinuxSecretProtector p(folder(), Source::FileOnly);
        EXPECT_FALSE(p.protect("x"));
        EXPECT_THROW(p.seal(QStringLiteral("x")), SecretProtectionError);
    }

    // A key file of the wrong size protects nothing any more; a new key lets new values be kept.
    ASSERT_TRUE(QFile::remove(keyPath));
    QFile k(keyPath);
    ASSERT_TRUE(k.open(QIODevice::WriteOnly));
    k.write("short");
    k.close();
    LinuxSecretProtector p(folder(), Source::FileOnly);
    const QString sealed = p.seal(QStringLiteral("after"));
    EXPECT_EQ(QFileInfo(keyPath).size(), 32);
    EXPECT_EQ(LinuxSecretProtector(folder(), Source::FileOnly).open(sealed), QStringLiteral("after"));

    // A readable-by-others key file is still ours, but is made private again.
    ASSERT_EQ(::chmod(QFile::encodeName(keyPath).constData(), 0644), 0);
    LinuxSecretProtector again(folder(), Source::FileOnly);
    EXPECT_EQ(again.open(sealed), QStringLiteral("after"));
    EXPECT_EQ(modeOf(keyPath), 0600u);
}

// Sets an environment variable for one scope.
class EnvGuard {
public:
    EnvGuard(const char* name, const QByteArray& value)
        : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name))
    {
        qputenv(name, value);
    }
    ~EnvGuard()
    {
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }

private:
    const char* name_;
    bool had_;
    QByteArray old_;
};

// A dbus-daemon of our own; `services` may hold activatable service files.
class PrivateBus {
public:
    explicit PrivateBus(const QString& folder) : address_(nalvo::test::startPrivateSessionBus(daemon_, folder)) {}
    ~PrivateBus()
    {
        for (QProcess* p : {&service_, &daemon_}) {
            p->kill();
            p->waitForFinished(5000);
        }
    }
    const QByteArray& address() const { return address_; }

    // Starts the stand-in Secret Service on this bus and waits until it owns its name.
    bool startService(const QStringList& arguments = {})
    {
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromUtf8(address_));
        service_.setProcessEnvironment(env);
        service_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        service_.start(QStringLiteral(NALVO_FAKE_SECRET_SERVICE), arguments);
        return service_.waitForStarted(5000) && service_.waitForReadyRead(5000) && service_.readLine() == "ready\n";
    }
    QByteArray serviceOutput()
    {
        service_.waitForReadyRead(200);
        return service_.readAll();
    }

private:
    QProcess daemon_;
    QProcess service_;
    QByteArray address_;
};

TEST_F(ProtectorTest, AnsweringSecretServiceHoldsTheKeyAndNoKeyFileIsMade)
{
    PrivateBus bus(dir.filePath(QStringLiteral("bus")));
    ASSERT_FALSE(bus.address().isEmpty());
    ASSERT_TRUE(bus.startService());
    EnvGuard env("DBUS_SESSION_BUS_ADDRESS", bus.address());

    LinuxSecretProtector first(folder(), Source::SecretServiceOrFile);
    const QString sealed = first.seal(QStringLiteral("tok"));
    EXPECT_EQ(first.keyOrigin(), Origin::SecretService);
    EXPECT_FALSE(QFile::exists(first.keyFilePath()));
    EXPECT_EQ(bus.serviceOutput(), "stored Nalvo Chat token key\n");

    // Another start finds the same key there.
    LinuxSecretProtector second(folder(), Source::SecretServiceOrFile);
    EXPECT_EQ(second.open(sealed), QStringLiteral("tok"));
    EXPECT_EQ(second.keyOrigin(), Origin::SecretService);
    EXPECT_EQ(bus.serviceOutput(), "") << "nothing stored twice";
}

TEST_F(ProtectorTest, KeyFileMadeWithoutAServiceKeepsServingOnceOneAnswers)
{
    const QString sealed = LinuxSecretProtector(folder(), Source::FileOnly).seal(QStringLiteral("older"));

    PrivateBus bus(dir.filePath(QStringLiteral("bus")));
    ASSERT_TRUE(bus.startService());
    EnvGuard env("DBUS_SESSION_BUS_ADDRESS", bus.address());
    LinuxSecretProtector p(folder(), Source::SecretServiceOrFile);
    EXPECT_EQ(p.open(sealed), QStringLiteral("older"));
    EXPECT_EQ(p.keyOrigin(), Origin::KeyFile);
    EXPECT_EQ(bus.serviceOutput(), "");
}

// The service comes and goes between starts: whichever source sealed a value, it opens
// while that source holds its key.
TEST_F(ProtectorTest, ValuesSealedUnderEitherKeySourceOpenOnceBothHoldAKey)
{
    const QString underFile = LinuxSecretProtector(folder(), Source::FileOnly).seal(QStringLiteral("from-file"));

    PrivateBus bus(dir.filePath(QStringLiteral("bus")));
    ASSERT_TRUE(bus.startService());
    EnvGuard env("DBUS_SESSION_BUS_ADDRESS", bus.address());
    // Another folder without a key file: the service is asked for a key and keeps a new one.
    LinuxSecretProtector elsewhere(folder("Elsewhere"), Source::SecretServiceOrFile);
    const QString underService = elsewhere.seal(QStringLiteral("from-service"));
    ASSERT_EQ(elsewhere.keyOrigin(), Origin::SecretService);

    // Both sources hold a key now; either value opens, in either order.
    LinuxSecretProtector both(folder(), Source::SecretServiceOrFile);
    EXPECT_EQ(both.open(underService), QStringLiteral("from-service"));
    EXPECT_EQ(both.open(underFile), QStringLiteral("from-file"));
    LinuxSecretProtector bothAgain(folder(), Source::SecretServiceOrFile);
    EXPECT_EQ(bothAgain.open(underFile), QStringLiteral("from-file"));
    EXPECT_EQ(bothAgain.open(underService), QStringLiteral("from-service"));
}

// A store the client gave up on that the daemon completed all the same: the key file holds
// the very key the service now holds, so the sources cannot split.
TEST_F(ProtectorTest, KeyWhoseStoreWasGivenUpOnIsTheKeyOfBothSources)
{
    PrivateBus bus(dir.filePath(QStringLiteral("bus")));
    // The lookup must answer within the limit even on a loaded machine; only the store's answer
    // comes after it.
    ASSERT_TRUE(bus.startService({QStringLiteral("--slow-store=6000")}));
    EnvGuard env("DBUS_SESSION_BUS_ADDRESS", bus.address());
    LinuxSecretProtector p(folder(), Source::SecretServiceOrFile, std::chrono::milliseconds(1500));
    const QString sealed = p.seal(QStringLiteral("tok"));
    EXPECT_EQ(p.keyOrigin(), Origin::KeyFile);
    EXPECT_EQ(bus.serviceOutput(), "stored Nalvo Chat token key\n");

    EXPECT_EQ(LinuxSecretProtector(folder(), Source::FileOnly).open(sealed), QStringLiteral("tok"));
    LinuxSecretProtector serviceOnly(folder("NoKeyFile"), Source::SecretServiceOrFile);
    EXPECT_EQ(serviceOnly.open(sealed), QStringLiteral("tok"));
    EXPECT_EQ(serviceOnly.keyOrigin(), Origin::SecretService);
}

// Kept last in this file: a call given up on keeps the process's bus connection busy.
TEST_F(ProtectorTest, WithoutAnAnsweringSecretServiceNoSecondKeyAndNoLongWait)
{
    // A bus address that leads nowhere.
    {
        EnvGuard env("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + QFile::encodeName(dir.filePath("no-bus")));
        LinuxSecretProtector p(folder(), Source::SecretServiceOrFile, std::chrono::milliseconds(300));
        QElapsedTimer t;
        t.start();
        const QString sealed = p.seal(QStringLiteral("tok"));
        EXPECT_LT(t.elapsed(), 3000);
        EXPECT_EQ(p.keyOrigin(), Origin::KeyFile);
        EXPECT_EQ(LinuxSecretProtector(folder(), Source::FileOnly).open(sealed), QStringLiteral("tok"));
    }

    // A private bus on which the Secret Service can be started but never answers.
    const QString busDir = dir.filePath(QStringLiteral("bus"));
    ASSERT_TRUE(QDir().mkpath(busDir + QStringLiteral("/services")));
    QFile service(busDir + QStringLiteral("/services/org.freedesktop.secrets.service"));
    ASSERT_TRUE(service.open(QIODevice::WriteOnly));
    service.write("[D-BUS Service]\nName=org.freedesktop.secrets\nExec=/bin/sleep 20\n");
    service.close();
    PrivateBus bus(busDir);
    ASSERT_FALSE(bus.address().isEmpty());
    EnvGuard env("DBUS_SESSION_BUS_ADDRESS", bus.address());
    // It may hold the key of values sealed before: no second key is made, sealing fails
    // without a long wait, and a key file made earlier still serves at once.
    LinuxSecretProtector p(folder("Hanging"), Source::SecretServiceOrFile, std::chrono::milliseconds(300));
    QElapsedTimer t;
    t.start();
    EXPECT_THROW(p.seal(QStringLiteral("tok2")), SecretProtectionError);
    EXPECT_LT(t.elapsed(), 6000) << "waited on a service that never answers";
    EXPECT_FALSE(QFile::exists(p.keyFilePath())) << "a second key beside the one the service may hold";
    t.restart();
    EXPECT_FALSE(p.open(LinuxSecretProtector(folder(), Source::FileOnly).seal(QStringLiteral("x"))));
    EXPECT_LT(t.elapsed(), 200) << "opening asks a silent service once only";

    const QString sealed = LinuxSecretProtector(folder(), Source::FileOnly).seal(QStringLiteral("tok3"));
    LinuxSecretProtector withFile(folder(), Source::SecretServiceOrFile, std::chrono::milliseconds(300));
    t.restart();
    EXPECT_EQ(withFile.open(sealed), QStringLiteral("tok3"));
    EXPECT_EQ(withFile.seal(QStringLiteral("tok4")).isEmpty(), false);
    EXPECT_LT(t.elapsed(), 200);
}

} // namespace
} // namespace nalvo
