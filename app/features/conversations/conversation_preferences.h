#pragma once

// The user's local marks over the server's conversation list: conversations removed from the
// list (until a newer message), the update time read on this device, and the pin, mute and
// manual-unread marks. One JSON object per signed-in user in the preference store; the
// service knows nothing of them. A value of this class keeps no copy: every read decodes the
// stored text again and every write stores the whole object.

#include "data/models/conversation.h"
#include "libs/prefs/preference_store.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>

#include <optional>
#include <vector>

namespace nalvo {

class ConversationPreferences {
public:
    static constexpr const char* kKeyPrefix = "nalvo_conversation_preferences_";
    // Read only while the key above is absent, as the "hidden" section; never written.
    static constexpr const char* kOlderHiddenKeyPrefix = "nalvo_hidden_conversations_";

    // Sections of the stored object.
    static constexpr const char* kHidden = "hidden"; // id -> epoch ms of the update time it was removed at
    static constexpr const char* kRead = "read"; // id -> epoch ms of the latest update time read
    // id -> the server sequence of the latest message read here, where it was known
    static constexpr const char* kReadSequence = "read_sequence";
    static constexpr const char* kPinned = "pinned"; // id -> bool
    static constexpr const char* kMuted = "muted"; // id -> bool
    static constexpr const char* kUnread = "unread"; // id -> true (the manual mark)

    // userId: the signed-in user's id, or the empty text.
    ConversationPreferences(PreferenceStore& store, QString userId);

    QString key() const;

    // The stored object (a fresh copy); empty when absent or unusable.
    Json _read() const;
    // A time section: numbers only, reals truncated.
    QHash<QString, qint64> times(const QString& section) const;
    // The entry of a flag section when it is a bool.
    std::optional<bool> flag(const QString& section, const QString& id) const;
    // Every bool entry of a flag section, read once (for a whole list: flag() reads the
    // stored value again on each call).
    QHash<QString, bool> flags(const QString& section) const;

    // Set (a value given) or remove (none) one entry, then store the whole object. The change
    // is visible to the next read before the first wait; the task ends when the store has it
    // on disk.
    QCoro::Task<> setTime(QString section, QString id, std::optional<qint64> millis) const;
    QCoro::Task<> setFlag(QString section, QString id, std::optional<bool> value) const;

    // The list with hidden conversations left out (unless includeHidden), pins and mutes taken
    // from the marks, and a manual unread mark showing at least 1. The order is kept.
    std::vector<ConversationPtr> apply(const std::vector<ConversationPtr>& conversations,
                                       bool includeHidden = false) const;

    // The same over a stored object read before (_read()): they touch no store, so a long list
    // can be marked on a worker thread.
    static QHash<QString, qint64> timesIn(const Json& object, const QString& section);
    static QHash<QString, bool> flagsIn(const Json& object, const QString& section);
    static std::vector<ConversationPtr>
    applyMarks(const Json& object, const std::vector<ConversationPtr>& conversations, bool includeHidden = false);

private:
    QCoro::Task<> store(Json object) const;

    PreferenceStore& store_;
    QString userId_;
};

// Epoch milliseconds of an update time; 0 without one.
qint64 updateMillis(const Conversation& conversation);

} // namespace nalvo
