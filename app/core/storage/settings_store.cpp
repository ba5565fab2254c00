/*
 * Reads four boolean preferences into one value and writes them back without holding up the
 * caller. A setter builds a changed copy, update publishes it and starts saveUntilCurrent, and
 * that loop awaits SettingsStore::save until no newer value is waiting. saving_ marks a running
 * loop, dirty_ a change that arrived during it, and saved_ the value to return to when a write
 * fails.
 */
#include "core/storage/settings_store.h"
#include "core/storage/storage_failure.h"
#include "libs/async/detach.h"

#include <QDebug>
#include <QPointer>

namespace nalvo {

AppSettings AppSettings::copyWith(std::optional<bool> notify, std::optional<bool> notifyDetail,
                                  std::optional<bool> notifySound, std::optional<bool> sendWithEnter) const
{
    // An argument left out keeps this object's value: on four trues, copyWith(std::nullopt, false)
    // gives true, false, true, true.
    return AppSettings(notify.value_or(notify_), notifyDetail.value_or(notifyDetail_),
                       notifySound.value_or(notifySound_), sendWithEnter.value_or(sendWithEnter_));
}

SettingsStore::SettingsStore(PreferenceStore& prefs) : prefs_(prefs)
{
}

SettingsStore::~SettingsStore()
{
    *alive_ = false;
}

AppSettings SettingsStore::load() const
{
    auto read = [this](const char* key) { return prefs_.getBool(QString::fromLatin1(key)).value_or(true); };
    return AppSettings(read(kNotifyKey), read(kNotifyDetailKey), read(kNotifySoundKey), read(kSendWithEnterKey));
}

QCoro::Task<> SettingsStore::save(AppSettings settings)
{
    // The coroutine's own share of the flag stays readable after the store is destroyed, when this
    // and prefs_ must not be touched.
    auto alive = alive_;
    co_await prefs_.setBool(QString::fromLatin1(kNotifyKey), settings.notify());
    if (!*alive)
        co_return;
    co_await prefs_.setBool(QString::fromLatin1(kNotifyDetailKey), settings.notifyDetail());
    if (!*alive)
        co_return;
    co_await prefs_.setBool(QString::fromLatin1(kNotifySoundKey), settings.notifySound());
    if (!*alive)
        co_return;
    co_await prefs_.setBool(QString::fromLatin1(kSendWithEnterKey), settings.sendWithEnter());
}

QCoro::Task<> SettingsStore::putBack(AppSettings settings)
{
    // Not a coroutine: the four setters change memory before this returns.
    QCoro::Task<> a = prefs_.setBool(QString::fromLatin1(kNotifyKey), settings.notify());
    QCoro::Task<> b = prefs_.setBool(QString::fromLatin1(kNotifyDetailKey), settings.notifyDetail());
    QCoro::Task<> c = prefs_.setBool(QString::fromLatin1(kNotifySoundKey), settings.notifySound());
    QCoro::Task<> d = prefs_.setBool(QString::fromLatin1(kSendWithEnterKey), settings.sendWithEnter());
    // The tasks come in as parameters, which the coroutine frame keeps. Captures would die with
    // the temporary lambda at the first wait.
    return [](QCoro::Task<> a, QCoro::Task<> b, QCoro::Task<> c, QCoro::Task<> d) -> QCoro::Task<> {
        co_await std::move(a);
        co_await std::move(b);
        co_await std::move(c);
        co_await std::move(d);
    }(std::move(a), std::move(b), std::move(c), std::move(d));
}

// saved_ copies value_, so value_ must stay declared before it.
AppSettingsNotifier::AppSettingsNotifier(SettingsStore& store, QObject* parent)
    : QObject(parent), store_(store), value_(store.load()), saved_(value_)
{
}

void AppSettingsNotifier::update(AppSettings settings)
{
    value_ = settings;
    emit changed(value_);
    if (saving_) {
        dirty_ = true; // the running save goes round once more with the newest value
        return;
    }
    detach(saveUntilCurrent(), "storage: saving the settings");
}

QCoro::Task<> AppSettingsNotifier::saveUntilCurrent()
{
    // Overlapping saves each write the four keys one by one; the slower one could finish
    // last with older values.
    QPointer<AppSettingsNotifier> self(this);
    saving_ = true;
    do {
        // Cleared before the copy is taken, so a change during the wait sets it again. Two changes
        // during one write cost one more pass, which writes the second.
        dirty_ = false;
        const AppSettings writing = value_;
        std::exception_ptr failure;
        try {
            co_await store_.save(writing);
        } catch (const std::exception& e) {
            qWarning().noquote() << "storage: settings not saved:" << e.what();
            failure = std::current_exception();
        }
        // The notifier may have been deleted during the wait, so this check comes before any
        // member is used.
        if (!self)
            co_return;
        if (!failure) {
            // Takes writing, as value_ may have moved on during the wait. The continue still tests
            // dirty_.
            saved_ = writing;
            continue;
        }
        // Whatever changed meanwhile goes back too: it would meet the same disk.
        dirty_ = false;
        detach(store_.putBack(saved_), "storage: putting back the saved settings");
        const QString cause = storageFailureCause(failure).value_or(storageFailureCause(0));
        // Equal when a switch was turned off and on again during the failed write; then there is
        // nothing to publish.
        if (value_ != saved_) {
            value_ = saved_;
            emit changed(value_);
        }
        // A slot that calls update here finds saving_ still true, so it sets dirty_ and the loop
        // runs again.
        emit saveFailed(cause);
        if (!self)
            co_return;
    } while (dirty_);
    saving_ = false;
}

void AppSettingsNotifier::setNotify(bool value)
{
    update(value_.copyWith(value));
}

void AppSettingsNotifier::setNotifyDetail(bool value)
{
    update(value_.copyWith(std::nullopt, value));
}

void AppSettingsNotifier::setNotifySound(bool value)
{
    update(value_.copyWith(std::nullopt, std::nullopt, value));
}

void AppSettingsNotifier::setSendWithEnter(bool value)
{
    update(value_.copyWith(std::nullopt, std::nullopt, std::nullopt, value));
}

} // namespace nalvo
