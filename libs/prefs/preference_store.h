#pragma once

// The key-value preference store: one JSON object in one file. Reads come from memory; every
// change is visible to the next read at once and then reaches the disk through a queue of
// whole-file writes (temporary file in the same folder, synced, renamed over the old one), so
// that a crash at any moment leaves either the old or the new file, never a torn one.

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace nalvo {

using Json = nlohmann::ordered_json;

// A write of the preference file that did not reach the disk. The in-memory value stays.
// errorNumber is the system's reason (ENOSPC for a full disk, EROFS for a read-only one), 0
// when the store refused to write on its own.
class PreferenceWriteError : public std::runtime_error {
public:
    explicit PreferenceWriteError(const std::string& what, int errorNumber = 0)
        : std::runtime_error(what), errorNumber_(errorNumber)
    {
    }
    int errorNumber() const { return errorNumber_; }

private:
    int errorNumber_;
};

// The preference file exists but could not be read (an I/O error, no descriptors left), or a
// damaged one could not be moved aside. Start-up cannot go on with it: nothing of the user's
// may be written over a file that was never read.
class PreferenceLoadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class PreferenceStore {
public:
    explicit PreferenceStore(QString filePath);
    ~PreferenceStore();
    PreferenceStore(const PreferenceStore&) = delete;
    PreferenceStore& operator=(const PreferenceStore&) = delete;

    const QString& filePath() const;

    // Reads the file, replacing the in-memory values. A missing or empty file reads as empty
    // (with one warning). A file that does not hold a JSON object (or holds a NUL byte, which
    // this store never writes) is moved aside under a dated name ("<name>.corrupt-<UTC time>"),
    // kept, reported in one warning, and the store starts empty. A file that cannot be read
    // throws PreferenceLoadError; the store then writes nothing until a later load succeeds
    // (changes stay in memory, their tasks fail with PreferenceWriteError).
    void load();

    bool contains(const QString& key) const;
    QStringList keys() const;
    // None when the key is absent or holds another type.
    std::optional<QString> getString(const QString& key) const;
    std::optional<bool> getBool(const QString& key) const;
    std::optional<qint64> getInt(const QString& key) const;
    std::optional<QStringList> getStringList(const QString& key) const;

    // Each changes memory before it returns, then completes when a write holding that change
    // (or a later state) is on disk; fails with PreferenceWriteError when that write failed.
    QCoro::Task<> setString(QString key, QString value);
    QCoro::Task<> setBool(QString key, bool value);
    QCoro::Task<> setInt(QString key, qint64 value);
    QCoro::Task<> setStringList(QString key, QStringList value);
    QCoro::Task<> remove(QString key);
    // Several texts changed in one step (none removes its key): memory and every write of the
    // file hold all of them or none, so values that belong together (a pair of tokens) are
    // never found apart, not even after a crash between two writes.
    QCoro::Task<> setStrings(std::vector<std::pair<QString, std::optional<QString>>> changes);

    // Destroying the store waits for the running write and writes what is still pending, so
    // that a change made just before shutdown is not lost.

private:
    struct State;
    static QCoro::Task<> persist(std::shared_ptr<State> state, quint64 generation);
    QCoro::Task<> change(QString key, std::optional<Json> value);
    void put(const QString& key, std::optional<Json> value);

    // Shared with the writes in flight, which may outlive the store.
    std::shared_ptr<State> state_;
};

} // namespace nalvo
