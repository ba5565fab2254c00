#pragma once

// Remarks typed while sending a friend request. The service takes a remark only for a friend,
// so each waits here, per signed-in account, until the friends list shows that friend; the
// friends controller then pushes it and removes the entry.
//
// Stored as one preference entry per account: "pending_friend_remarks_" + user id, holding a
// JSON object of friend id -> remark in the order the entries were first stored.

#include "libs/prefs/preference_store.h"
#include "libs/reactive/providers.h"

#include <QString>

#include <memory>
#include <utility>
#include <vector>

namespace nalvo {

// Friend id -> remark, in stored order.
using PendingRemarks = std::vector<std::pair<QString, QString>>;

class PendingRemarkStore {
public:
    PendingRemarkStore(std::shared_ptr<PreferenceStore> prefs, QString userId);

    const QString& userId() const { return userId_; }
    QString _key() const;

    // A stored value that is not a JSON object reads as none; never throws.
    PendingRemarks all() const;
    // Stores or replaces one entry (a replaced entry keeps its place). The write to disk is
    // started, not waited for.
    void put(const QString& friendId, const QString& remark);
    // Takes one entry out; writes only when it was there.
    void remove(const QString& friendId);

private:
    void write(const PendingRemarks& remarks);

    std::shared_ptr<PreferenceStore> prefs_;
    QString userId_;
};

// Rebuilt whenever the signed-in user's id changes, so each account reads and writes only its
// own entry.
extern const Provider<std::shared_ptr<PendingRemarkStore>> pendingRemarkStoreProvider;

} // namespace nalvo
