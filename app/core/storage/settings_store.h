#pragma once

// The four user settings: kept in the preference store, published as one immutable value.

#include "libs/prefs/preference_store.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <memory>
#include <optional>

namespace nalvo {

class AppSettings {
public:
    explicit AppSettings(bool notify = true, bool notifyDetail = true, bool notifySound = true,
                         bool sendWithEnter = true)
        : notify_(notify), notifyDetail_(notifyDetail), notifySound_(notifySound), sendWithEnter_(sendWithEnter)
    {
    }

    // Desktop notifications for new messages.
    bool notify() const { return notify_; }
    // Notifications show the message text.
    bool notifyDetail() const { return notifyDetail_; }
    // Notifications play the sound.
    bool notifySound() const { return notifySound_; }
    // Enter sends and Shift+Enter breaks the line; when false Ctrl+Enter sends.
    bool sendWithEnter() const { return sendWithEnter_; }

    AppSettings copyWith(std::optional<bool> notify = std::nullopt, std::optional<bool> notifyDetail = std::nullopt,
                         std::optional<bool> notifySound = std::nullopt,
                         std::optional<bool> sendWithEnter = std::nullopt) const;

    bool operator==(const AppSettings&) const = default;

private:
    bool notify_;
    bool notifyDetail_;
    bool notifySound_;
    bool sendWithEnter_;
};

class SettingsStore {
public:
    static constexpr const char* kNotifyKey = "set_notify";
    static constexpr const char* kNotifyDetailKey = "set_notify_detail";
    static constexpr const char* kNotifySoundKey = "set_notify_sound";
    static constexpr const char* kSendWithEnterKey = "set_send_with_enter";

    explicit SettingsStore(PreferenceStore& prefs);
    ~SettingsStore();
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    // Each key read as a boolean; an absent key (or one of another type) gives true.
    AppSettings load() const;
    // Writes the four keys in order, each awaited; fails when the file cannot be written.
    QCoro::Task<> save(AppSettings settings);
    // Sets the four keys in memory before it returns (a later write of any other key then
    // carries these values, not a change that failed); the task ends when they are written.
    QCoro::Task<> putBack(AppSettings settings);

private:
    PreferenceStore& prefs_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Holds the current settings for the screens. A change is published before it is written.
// Saves run one at a time and the last one always writes the current value, so that two
// quick changes cannot leave an older value on disk. A save that fails (a full or read-only
// disk) puts back the value the file still holds, publishes it (the switches turn back) and
// reports saveFailed with the cause: nothing shows as changed that the next start would not
// find.
class AppSettingsNotifier : public QObject {
    Q_OBJECT
public:
    explicit AppSettingsNotifier(SettingsStore& store, QObject* parent = nullptr);

    const AppSettings& value() const { return value_; }

    void update(AppSettings settings);
    void setNotify(bool value);
    void setNotifyDetail(bool value);
    void setNotifySound(bool value);
    void setSendWithEnter(bool value);

signals:
    void changed(const nalvo::AppSettings& settings);
    // cause: the reason in the user's words (storageFailureCause).
    void saveFailed(const QString& cause);

private:
    QCoro::Task<> saveUntilCurrent();

    SettingsStore& store_;
    AppSettings value_;
    AppSettings saved_; // what the file holds
    bool saving_ = false;
    bool dirty_ = false;
};

} // namespace nalvo
