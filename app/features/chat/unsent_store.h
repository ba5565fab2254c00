#pragma once

// What the user sent and the service does not hold yet, per account: kept in the instance's
// preference file, sealed as the tokens are, so that it outlives a sign-out (a session that
// expired) and a restart. The next sign-in of the same account puts it back into its chats as
// unsent, to be sent again or deleted; nothing the user typed is dropped without a word.
//
// Stored as one preference entry per account: "unsent_messages_" + user id, holding the sealed
// text of a JSON list in the order the messages were sent.

#include "data/models/chat_key.h"
#include "libs/prefs/preference_store.h"
#include "libs/protect/secret_protector.h"
#include "libs/reactive/providers.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace nalvo {

struct UnsentEntry {
    QString clientMessageId;
    ChatKey chat;
    QString type; // "text", "image", "video" or "file"
    QString content; // the text; an attachment's file name or description
    std::optional<QString> replyToId;
    std::optional<QString> replyContent;
    std::optional<QString> replySenderName;
    qint64 createdMs = 0;
};

class UnsentStore {
public:
    // The protector is asked for only when a value is sealed or opened. An empty user id keeps
    // nothing.
    using Protector = std::function<std::shared_ptr<SecretProtector>()>;
    UnsentStore(std::shared_ptr<PreferenceStore> prefs, Protector protector, QString userId);

    const QString& userId() const { return userId_; }
    QString _key() const;

    // A value that cannot be opened or read holds nothing; never throws.
    const std::vector<UnsentEntry>& all() const;
    std::vector<UnsentEntry> of(const ChatKey& chat) const;
    // Adds an entry, or replaces the one with its client message id. The write is started, not
    // waited for; a value that cannot be sealed is not written at all (never in the clear).
    void put(UnsentEntry entry);
    // Writes only when the entry was there.
    void remove(const QString& clientMessageId);

private:
    void write();

    std::shared_ptr<PreferenceStore> prefs_;
    Protector protector_;
    QString userId_;
    mutable std::optional<std::vector<UnsentEntry>> entries_;
};

// Rebuilt whenever the signed-in user's id changes, so each account reads and writes only its
// own entry.
extern const Provider<std::shared_ptr<UnsentStore>> unsentStoreProvider;

} // namespace nalvo
