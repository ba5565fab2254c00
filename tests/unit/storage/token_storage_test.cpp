/*
 * Runs TokenStorage against a real preferences file in a temporary folder, with tokens sealed
 * under a key kept in that folder, and checks results both through the storage and in the raw
 * file. Values go from the storage through the protector into PreferenceStore, which changes in
 * memory at once and reaches the file later, so a test either awaits a write or tears the store
 * down before it reads the file. The atomicity test instead watches the folder with inotify to
 * catch the first replacement of the file. The failure tests build their own objects, with an
 * unwritable path or a protector that refuses.
 */
#include "core/storage/token_storage.h"

#include "support/coro.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace nalvo {
namespace {

using test::await;

// Protection that always fails: nothing may then be stored at all.
class RefusingProtector final : public SecretProtector {
public:
    // An empty optional is how a protector reports failure; the storage answers it with
    // SecretProtectionError and writes nothing.
    std::optional<QByteArray> protect(const QByteArray&) override { return std::nullopt; }
    std::optional<QByteArray> unprotect(const QByteArray&) override { return std::nullopt; }
};

class TokenStorageTest : public ::testing::Test {
protected:
    // The members are built before this body runs. No file exists yet, so the store starts empty.
    TokenStorageTest() { prefs->load(); }

    QString prefsPath() const { return dir.filePath(QStringLiteral("prefs.json")); }
    // The file as another process would see it, after every pending write.
    QByteArray fileBytes()
    {
        // Destroying the store is what lets pending writes finish. Both pointers are null
        // afterwards, so a test calls this last or goes on with a new store and storage over the
        // same path.
        storage.reset();
        prefs.reset();
        QFile f(prefsPath());
        // An unopened file reads as empty, which would satisfy a check that some text is absent.
        // Tests with such checks also require text that must be present.
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return f.readAll();
    }
    void writeFile(const QByteArray& json)
    {
        QFile f(prefsPath());
        // A failed assertion here returns from this helper only, not from the test that called it.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(json);
        f.close();
        // The same store object takes in the new content, so the existing storage sees it without
        // being rebuilt.
        prefs->load();
    }

    // The order of these members matters: the protector and the store need the folder's path, and
    // the storage needs both of them. Destruction runs in reverse, so the storage goes first and
    // the folder is removed last.
    QTemporaryDir dir;
    LinuxSecretProtector protector{dir.filePath(QStringLiteral("NalvoChat")),
                                   LinuxSecretProtector::KeySource::FileOnly};
    std::unique_ptr<PreferenceStore> prefs = std::make_unique<PreferenceStore>(prefsPath());
    std::unique_ptr<TokenStorage> storage = std::make_unique<TokenStorage>(*prefs, protector);
};

TEST_F(TokenStorageTest, EmptyPreferencesGiveNoSessionAndAFreshStableDeviceId)
{
    EXPECT_FALSE(storage->accessToken());
    EXPECT_FALSE(storage->refreshToken());
    EXPECT_FALSE(storage->cachedUser());
    EXPECT_EQ(storage->tokenEpoch(), 0);

    const QString id = storage->deviceId();
    // The prefix may be any lowercase word, but exactly 32 lowercase hex digits must follow the
    // hyphen.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[a-z]+-[0-9a-f]{32}$")).match(id).hasMatch()) << id.toStdString();
    // In memory at once, without waiting for the file.
    EXPECT_EQ(prefs->getString(QString::fromLatin1(TokenStorage::kDeviceIdKey)), id);
    EXPECT_EQ(storage->deviceId(), id);
    EXPECT_NE(TokenStorage(*prefs, protector).deviceId(), QString()) << "a second storage reads the same store";
    EXPECT_EQ(TokenStorage(*prefs, protector).deviceId(), id);
    EXPECT_TRUE(fileBytes().contains(id.toUtf8()));
}

TEST_F(TokenStorageTest, DeviceIdIsMadeAgainOnlyWhenNoneIsStored)
{
    // Any non-empty text is kept, even one not shaped like a generated id. An empty text or a
    // value of another type counts as none.
    const std::pair<const char*, bool> cases[] = {
        {R"({"deviceId": "desktop-00000000000000000000000000000000"})", false},
        {R"({"deviceId": "legacy-id"})", false},
        {R"({"deviceId": ""})", true},
        {R"({"deviceId": 42})", true},
    };
    for (const auto& [json, fresh] : cases) {
        writeFile(json);
        // Read before deviceId(), which may replace the stored value. It is dereferenced only in
        // the kept cases, where a string is known to be there.
        const auto before = prefs->getString(QString::fromLatin1(TokenStorage::kDeviceIdKey));
        const QString id = storage->deviceId();
        // A fresh id has unpredictable digits, so only its length is checked: 8 for the prefix and
        // 32 digits make 40.
        if (fresh)
            EXPECT_EQ(id.size(), int(QStringLiteral("desktop-").size() + 32)) << json;
        else
            EXPECT_EQ(id, *before) << json;
    }
}

TEST_F(TokenStorageTest, CachedUserIsOnlyAJsonObject)
{
    // The stored value must be a string whose text parses to an object. The cases go through an
    // absent key, unparsable text, other JSON types and an object cut short.
    const char* none[] = {
        R"({})",
        R"({"cachedUser": ""})",
        R"({"cachedUser": "x"})",
        R"({"cachedUser": "[1, 2]"})",
        R"({"cachedUser": "\"text\""})",
        R"({"cachedUser": "null"})",
        R"({"cachedUser": "{\"id\": 1"})",
        R"({"cachedUser": {"id": 1}})", // a map, not its text
    };
    for (const char* json : none) {
        writeFile(json);
        EXPECT_FALSE(storage->cachedUser()) << json;
    }

    // The id is 2^53 + 1, which a double cannot hold, so it must stay text. Having z before a
    // shows that keys are not sorted, and 3.0 must not come back as 3.
    const Json user = Json::parse(R"({"id": "9007199254740993", "z": 1, "a": 3.0, "name": "小明"})");
    await(storage->saveUser(user));
    const auto back = storage->cachedUser();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->dump(), user.dump()) << "key order and 3.0 kept";
}

TEST_F(TokenStorageTest, TokensAreNeverInTheFileInTheClear)
{
    const QString access = QStringLiteral("eyJhbGciOiJIUzI1NiJ9.access-payload.sig");
    const QString refresh = QStringLiteral("refresh-0123456789abcdef");
    await(storage->save(access, refresh));
    EXPECT_EQ(storage->accessToken(), access);
    EXPECT_EQ(storage->refreshToken(), refresh);
    // The store's copy in memory must be sealed too, not just the one on disk.
    for (const char* key : {TokenStorage::kAccessTokenKey, TokenStorage::kRefreshTokenKey})
        EXPECT_TRUE(SecretProtector::looksSealed(*prefs->getString(QString::fromLatin1(key)))) << key;

    const QByteArray file = fileBytes();
    EXPECT_EQ(file.count("\\u0001nalvo-sealed:v1:"), 2) << file.toStdString();
    // Each token is looked for whole, in base64 and by its first 12 characters, so a partial or
    // merely encoded copy is found as well.
    for (const QString& secret : {access, refresh}) {
        EXPECT_FALSE(file.contains(secret.toUtf8()));
        EXPECT_FALSE(file.contains(secret.toUtf8().toBase64()));
        EXPECT_FALSE(file.contains(secret.left(12).toUtf8()));
    }
    // And they still read back in a new process.
    PreferenceStore reread(prefsPath());
    reread.load();
    // fileBytes() has destroyed the fixture's storage, so a second one is built on the reread
    // file. It shares the protector and therefore the key.
    TokenStorage again(reread, protector);
    EXPECT_EQ(again.accessToken(), access);
    EXPECT_EQ(again.refreshToken(), refresh);
}

TEST_F(TokenStorageTest, SaveWithoutRefreshTokenKeepsTheStoredOne)
{
    await(storage->save(QStringLiteral("a1"), QStringLiteral("r1")));
    await(storage->save(QStringLiteral("a2"), std::nullopt));
    EXPECT_EQ(storage->accessToken(), QStringLiteral("a2"));
    EXPECT_EQ(storage->refreshToken(), QStringLiteral("r1"));
    // An empty text is no refresh token either: stored, it would end the session at the next
    // expiry.
    await(storage->save(QStringLiteral("a3"), QString()));
    EXPECT_EQ(storage->accessToken(), QStringLiteral("a3"));
    EXPECT_EQ(storage->refreshToken(), QStringLiteral("r1"));
}

TEST_F(TokenStorageTest, PlainLegacyTokensAreReturnedAndStoredBackProtected)
{
    writeFile(R"({"accessToken": "legacy-access-token", "refreshToken": "legacy-refresh-token"})");
    EXPECT_EQ(storage->accessToken(), QStringLiteral("legacy-access-token"));
    EXPECT_EQ(storage->refreshToken(), QStringLiteral("legacy-refresh-token"));
    // Protected at the first read already, not only at the next save.
    EXPECT_TRUE(SecretProtector::looksSealed(*prefs->getString(QStringLiteral("accessToken"))));
    // The stored text is sealed by now, so this second read has to unseal it and still give the
    // same token.
    EXPECT_EQ(storage->accessToken(), QStringLiteral("legacy-access-token"));

    // The getters give the caller nothing to await for the write-back, so the file is read only
    // after the store has been torn down.
    const QByteArray file = fileBytes();
    EXPECT_EQ(file.count("\\u0001nalvo-sealed:v1:"), 2) << file.toStdString();
    EXPECT_FALSE(file.contains("legacy-access-token"));
    EXPECT_FALSE(file.contains("legacy-refresh-token"));
}

TEST_F(TokenStorageTest, ProtectedValueThatCannotBeOpenedReadsAsNoToken)
{
    await(storage->save(QStringLiteral("good-token"), QStringLiteral("good-refresh")));
    QString sealed = *prefs->getString(QStringLiteral("accessToken"));
    QString flipped = sealed;
    // Swaps one character near the end for a different one: an A becomes B, and anything else
    // becomes A, so the text is certain to change.
    flipped[flipped.size() - 8] = flipped[flipped.size() - 8] == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
    LinuxSecretProtector foreign(dir.filePath(QStringLiteral("Other")), LinuxSecretProtector::KeySource::FileOnly);

    // In order: one altered character, a cut end, another version in the mark, and a value sealed
    // by a protector with its own folder.
    const QString cases[] = {
        flipped,
        sealed.left(sealed.size() - 3),
        sealed.left(sealed.indexOf(QLatin1Char(':'), 3) + 1) + QStringLiteral("v2:") + sealed.mid(20),
        foreign.seal(QStringLiteral("someone else's")),
    };
    for (const QString& bad : cases) {
        await(prefs->setString(QStringLiteral("accessToken"), bad));
        EXPECT_FALSE(storage->accessToken()) << bad.toStdString();
        // A value mistaken for a plain token would have been sealed again, and the stored text
        // would differ.
        EXPECT_EQ(prefs->getString(QStringLiteral("accessToken")), bad) << "not taken for a plain token";
    }
    // One unreadable token does not take the other with it.
    EXPECT_EQ(storage->refreshToken(), QStringLiteral("good-refresh"));
}

TEST_F(TokenStorageTest, ClearRaisesTheEpochFirstAndKeepsDeviceIdAndSettings)
{
    const QString id = storage->deviceId();
    await(prefs->setBool(QStringLiteral("set_notify"), false));
    await(storage->save(QStringLiteral("a"), QStringLiteral("r")));
    await(storage->saveUser(Json::parse(R"({"id": "1"})")));

    // start() returns while clear() is still under way, so the epoch can be checked before get()
    // waits for the end.
    auto clearing = test::start(storage->clear());
    EXPECT_EQ(storage->tokenEpoch(), 1) << "raised before the first wait";
    clearing.get();
    EXPECT_FALSE(storage->accessToken());
    EXPECT_FALSE(storage->refreshToken());
    EXPECT_FALSE(storage->cachedUser());
    EXPECT_EQ(storage->deviceId(), id);
    EXPECT_EQ(prefs->getBool(QStringLiteral("set_notify")), false);
    // Clearing when no session is left still raises the epoch, from 1 to 2.
    await(storage->clear());
    EXPECT_EQ(storage->tokenEpoch(), 2);
}

// What another process (or the next start after a kill) finds in the file at the moment the
// store's next write of it lands. The event loop does not run meanwhile, so a storage that
// wrote its keys one after another, each awaited, has written only the first of them here.
class LandedWrites {
public:
    // Non-blocking, so the read loops below end once the queue is empty. The folder is watched
    // rather than the file, because a replacement arrives as a rename into the folder, while a
    // watch on the file would stay with the old inode.
    explicit LandedWrites(const QString& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        ::inotify_add_watch(fd_, QFile::encodeName(folder).constData(), IN_MOVED_TO | IN_CLOSE_WRITE);
    }
    ~LandedWrites() { ::close(fd_); }
    // Drops what happened so far (writes of earlier steps).
    void forget()
    {
        char buffer[4096];
        while (::read(fd_, buffer, sizeof buffer) > 0) {}
    }
    // Blocks until the file is replaced, then reads it.
    Json next(const QString& path)
    {
        char buffer[4096];
        for (;;) {
            pollfd p{fd_, POLLIN, 0};
            // A wait of ten seconds without events, or a poll error, gives a null Json, which is
            // not an object.
            if (::poll(&p, 1, 10'000) <= 0)
                return Json();
            bool landed = false;
            // One read can return several events of different sizes. Each is a header followed by
            // len bytes of name, so the step to the next one must add both.
            for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;)
                for (char* at = buffer; at < buffer + n;) {
                    const auto* e = reinterpret_cast<const inotify_event*>(at);
                    // Only a rename onto the watched name counts. Closing a written file also
                    // wakes the poll but does not mean that the new content is in place.
                    landed = landed || ((e->mask & IN_MOVED_TO) && e->len && QFileInfo(path).fileName() == e->name);
                    at += sizeof(inotify_event) + e->len;
                }
            if (!landed)
                continue;
            QFile f(path);
            if (!f.open(QIODevice::ReadOnly))
                return Json();
            // Unparsable content gives a discarded value instead of an exception, and that is not
            // an object either.
            return Json::parse(f.readAll().toStdString(), nullptr, false);
        }
    }

private:
    int fd_;
};

TEST_F(TokenStorageTest, EveryWriteHoldsBothTokensOfASaveOrNeither)
{
    // Old values go in first, so tokens written one by one would show up as access-2 beside
    // refresh-1.
    await(storage->save(QStringLiteral("access-1"), QStringLiteral("refresh-1")));
    await(storage->saveUser(Json::parse(R"({"id": "1"})")));
    auto tokenIn = [this](const Json& file, const char* key) -> std::optional<QString> {
        // Looking up an absent key in a const object is undefined, so its presence is checked
        // first.
        if (!file.is_object() || !file.contains(key))
            return std::nullopt;
        return protector.open(QString::fromStdString(file[key].get<std::string>()));
    };

    LandedWrites writes(dir.path());
    // The watch has to exist before the save starts, or the rename could be missed.
    writes.forget();
    auto saving = test::start(storage->save(QStringLiteral("access-2"), QStringLiteral("refresh-2")));
    const Json saved = writes.next(prefsPath());
    EXPECT_EQ(tokenIn(saved, TokenStorage::kAccessTokenKey), QStringLiteral("access-2"));
    EXPECT_EQ(tokenIn(saved, TokenStorage::kRefreshTokenKey), QStringLiteral("refresh-2"));
    // The save must be finished before the queue is emptied again, so that the next landed write
    // belongs to clear().
    saving.get();

    writes.forget();
    auto clearing = test::start(storage->clear());
    const Json cleared = writes.next(prefsPath());
    // A null result from a timeout contains no keys and would pass the checks below, so an object
    // is required first.
    ASSERT_TRUE(cleared.is_object());
    for (const char* key :
         {TokenStorage::kAccessTokenKey, TokenStorage::kRefreshTokenKey, TokenStorage::kCachedUserKey})
        EXPECT_FALSE(cleared.contains(key)) << key;
    clearing.get();
}

TEST(TokenStorageFailures, UnwritableFileFailsEveryWriteButKeepsTheValuesInMemory)
{
    QTemporaryDir dir;
    LinuxSecretProtector protector(dir.filePath(QStringLiteral("NalvoChat")),
                                   LinuxSecretProtector::KeySource::FileOnly);
    // The parent folder does not exist and the store does not create it, so each write fails.
    PreferenceStore prefs(dir.filePath(QStringLiteral("missing-folder/prefs.json")));
    prefs.load();
    TokenStorage storage(prefs, protector);

    EXPECT_THROW(await(storage.save(QStringLiteral("a"), QStringLiteral("r"))), PreferenceWriteError);
    EXPECT_EQ(storage.accessToken(), QStringLiteral("a"));
    EXPECT_THROW(await(storage.saveUser(Json::parse(R"({"id": "1"})"))), PreferenceWriteError);
    EXPECT_TRUE(storage.cachedUser());
    // The device id never fails, whatever the file does.
    EXPECT_FALSE(storage.deviceId().isEmpty());
    EXPECT_THROW(await(storage.clear()), PreferenceWriteError);
    // The epoch goes up even though the clear could not be written.
    EXPECT_EQ(storage.tokenEpoch(), 1);
}

TEST(TokenStorageFailures, TokenThatCannotBeProtectedIsNotStoredAtAll)
{
    QTemporaryDir dir;
    RefusingProtector protector;
    PreferenceStore prefs(dir.filePath(QStringLiteral("prefs.json")));
    prefs.load();
    TokenStorage storage(prefs, protector);

    EXPECT_THROW(await(storage.save(QStringLiteral("a"), QStringLiteral("r"))), SecretProtectionError);
    // The failure comes before the store is touched, so the keys are absent from memory too,
    // unlike after a failed file write.
    EXPECT_FALSE(prefs.contains(QStringLiteral("accessToken")));
    EXPECT_FALSE(prefs.contains(QStringLiteral("refreshToken")));
}

} // namespace
} // namespace nalvo
