#include "core/storage/settings_store.h"
#include "core/storage/storage_failure.h"

#include "support/coro.h"
#include "support/file_size_limit.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace nalvo {
namespace {

using test::await;

std::array<bool, 4> fields(const AppSettings& s)
{
    return {s.notify(), s.notifyDetail(), s.notifySound(), s.sendWithEnter()};
}

class SettingsTest : public ::testing::Test {
protected:
    SettingsTest() { prefs.load(); }
    QString path() const { return dir.filePath(QStringLiteral("prefs.json")); }
    // The four keys as the file holds them, once it holds all four.
    Json fileSettings()
    {
        Json out;
        test::spinUntil([&] {
            QFile f(path());
            if (!f.open(QIODevice::ReadOnly))
                return false;
            const QByteArray b = f.readAll();
            out = Json::parse(b.constBegin(), b.constEnd(), nullptr, false);
            return out.is_object() && out.size() == 4;
        });
        return out;
    }
    QTemporaryDir dir;
    PreferenceStore prefs{path()};
    SettingsStore store{prefs};
};

TEST_F(SettingsTest, LoadReadsEachKeyAsABooleanWithTrueForAbsentOrForeignValues)
{
    EXPECT_EQ(fields(store.load()), (std::array{true, true, true, true}));

    QFile f(path());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(R"({"set_notify": false, "set_notify_detail": "false", "set_notify_sound": 0,
                "set_send_with_enter": false})");
    f.close();
    prefs.load();
    EXPECT_EQ(fields(store.load()), (std::array{false, true, true, false}));
}

TEST_F(SettingsTest, CopyWithReplacesOnlyTheGivenFields)
{
    const AppSettings base(true, false, true, false);
    EXPECT_EQ(fields(base.copyWith()), fields(base));
    EXPECT_EQ(fields(base.copyWith(false)), (std::array{false, false, true, false}));
    EXPECT_EQ(fields(base.copyWith(std::nullopt, true)), (std::array{true, true, true, false}));
    EXPECT_EQ(fields(base.copyWith(std::nullopt, std::nullopt, false)), (std::array{true, false, false, false}));
    EXPECT_EQ(fields(base.copyWith(std::nullopt, std::nullopt, std::nullopt, true)),
              (std::array{true, false, true, true}));
}

TEST_F(SettingsTest, SaveWritesTheFourKeysInOrder)
{
    await(store.save(AppSettings(false, true, false, true)));
    EXPECT_EQ(fileSettings().dump(),
              R"({"set_notify":false,"set_notify_detail":true,"set_notify_sound":false,"set_send_with_enter":true})");
}

TEST_F(SettingsTest, SetterPublishesAtOnceWithOneFieldChangedThenWritesAllFour)
{
    AppSettingsNotifier notifier(store);
    std::vector<AppSettings> published;
    QObject::connect(&notifier, &AppSettingsNotifier::changed, [&](const AppSettings& s) {
        published.push_back(s);
        // Listeners already see the new value as current.
        EXPECT_EQ(fields(notifier.value()), fields(s));
    });

    notifier.setNotifySound(false);
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(fields(published[0]), (std::array{true, true, false, true}));
    EXPECT_EQ(fileSettings(), Json::parse(R"({"set_notify": true, "set_notify_detail": true, "set_notify_sound": false,
                              "set_send_with_enter": true})"));

    // Each setter starts from the current value; quick changes whose saves overlap still end
    // with the current value on disk.
    notifier.setNotify(false);
    notifier.setSendWithEnter(false);
    notifier.setNotifyDetail(false);
    EXPECT_EQ(fields(notifier.value()), (std::array{false, false, false, false}));
    EXPECT_EQ(published.size(), 4u);
    const Json expected = Json::parse(R"({"set_notify": false, "set_notify_detail": false, "set_notify_sound": false,
                                          "set_send_with_enter": false})");
    EXPECT_TRUE(test::spinUntil([&] { return fileSettings() == expected; }));
    test::spinFor(std::chrono::milliseconds(200));
    EXPECT_EQ(fileSettings(), expected);
}

TEST_F(SettingsTest, ChangeMadeByAListenerIsTheOneThatEndsOnDisk)
{
    AppSettingsNotifier notifier(store);
    QObject::connect(&notifier, &AppSettingsNotifier::changed, [&](const AppSettings& s) {
        if (!s.notify() && s.notifyDetail())
            notifier.setNotifyDetail(false); // no details without notifications
    });
    notifier.setNotify(false);
    EXPECT_EQ(fields(notifier.value()), (std::array{false, false, true, true}));
    EXPECT_TRUE(test::spinUntil([&] { return fileSettings()["set_notify_detail"] == false; }));
    test::spinFor(std::chrono::milliseconds(100));
    EXPECT_EQ(fileSettings(), Json::parse(R"({"set_notify": false, "set_notify_detail": false, "set_notify_sound": true,
                              "set_send_with_enter": true})"));
}

TEST(SettingsFailures, FailedWriteIsPassedToTheCaller)
{
    QTemporaryDir dir;
    PreferenceStore prefs(dir.filePath(QStringLiteral("missing-folder/prefs.json")));
    prefs.load();
    SettingsStore store(prefs);
    EXPECT_THROW(await(store.save(AppSettings(false))), PreferenceWriteError);
}

// The send-key setting as the file holds it (read without a store: loading one would clear
// the temporary file of a write in flight).
std::optional<bool> sendWithEnterOnDisk(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray b = f.readAll();
    const Json j = Json::parse(b.constBegin(), b.constEnd(), nullptr, false);
    const auto it = j.is_object() ? j.find(SettingsStore::kSendWithEnterKey) : j.end();
    if (it == j.end() || !it->is_boolean())
        return std::nullopt;
    return it->get<bool>();
}

// A change the disk does not take turns back on screen, says why, and is not carried to the
// disk by the next write of anything else.
TEST(SettingsFailures, AChangeTheDiskRefusesTurnsBackAndSaysWhy)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("prefs.json"));
    PreferenceStore prefs(path);
    prefs.load();
    SettingsStore store(prefs);
    await(store.save(AppSettings()));
    AppSettingsNotifier notifier(store);
    std::vector<bool> shown;
    QStringList causes;
    QObject::connect(&notifier, &AppSettingsNotifier::changed,
                     [&](const AppSettings& s) { shown.push_back(s.sendWithEnter()); });
    QObject::connect(&notifier, &AppSettingsNotifier::saveFailed, [&](const QString& cause) { causes << cause; });
    {
        test::FileSizeLimit full(16);
        ASSERT_TRUE(full.active());
        notifier.setSendWithEnter(false);
        // Published before the write starts. The write runs on a worker and may already have
        // failed and turned the value back here, when this thread was pre-empted meanwhile.
        ASSERT_FALSE(shown.empty());
        EXPECT_FALSE(shown.front()) << "published at once";
        EXPECT_TRUE(test::spinUntil([&] { return !causes.isEmpty(); }));
    }
    EXPECT_EQ(causes, QStringList{QStringLiteral("磁盘空间不足")});
    EXPECT_TRUE(notifier.value().sendWithEnter());
    EXPECT_EQ(shown, (std::vector<bool>{false, true}));
    EXPECT_EQ(prefs.getBool(QString::fromLatin1(SettingsStore::kSendWithEnterKey)), true);

    // Room again: another key's write holds the setting as the screen shows it.
    await(prefs.setString(QStringLiteral("deviceId"), QStringLiteral("d")));
    EXPECT_EQ(sendWithEnterOnDisk(path), true);
    // And the same change, made again, now sticks.
    notifier.setSendWithEnter(false);
    EXPECT_TRUE(test::spinUntil([&] { return sendWithEnterOnDisk(path) == false; }));
    EXPECT_EQ(causes.size(), 1);
}

TEST(StorageFailure, TheCauseInTheUsersWords)
{
    const std::pair<int, const char*> cases[] = {
        {ENOSPC, "磁盘空间不足"},      {EDQUOT, "磁盘空间不足"},       {EFBIG, "磁盘空间不足"},
        {EROFS, "数据文件夹不可写入"}, {EACCES, "数据文件夹不可写入"}, {EIO, "数据文件无法写入"},
        {0, "数据文件无法写入"},
    };
    for (const auto& [number, text] : cases)
        EXPECT_EQ(storageFailureCause(number).toStdString(), text) << number;
    EXPECT_EQ(storageFailureCause(std::make_exception_ptr(PreferenceWriteError("x", EROFS))),
              QStringLiteral("数据文件夹不可写入"));
    EXPECT_FALSE(storageFailureCause(std::make_exception_ptr(std::runtime_error("network"))));
}

} // namespace
} // namespace nalvo
