#pragma once

// The blocked users of the signed-in user, loaded by the view itself, each with "移出" to unblock
// them: the body of the contacts tab's blocklist page and of the settings dialog's blocklist.
// The host gives the look of the load states (its empty and failure pages) and its chrome.

#include "data/models/friend.h"

#include "libs/reactive/providers.h"

#include <QCoro/QCoroTask>
#include <QSet>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

namespace nalvo {

class LoadStateStack;
class ProviderContainer;

namespace contacts_detail {
class PersonListView;
struct PersonRow;

// The painted rows of a blocklist: avatar, name, the account id when there is one, and "移出"
// (a busy mark instead for the ids in busy).
std::vector<PersonRow> blocklistRows(const std::vector<Friend>& users, const QSet<QString>& busy);

// Unblocks id, then refreshes the friend list (the user comes back to it) and the conversation
// list in that order. Stops before the next step when proceed() turns false; failures pass on.
QCoro::Task<> unblockAndRefresh(ProviderContainer& providers, QString id, std::function<bool()> proceed);
} // namespace contacts_detail

// Where the blocked users are loaded from: FriendApi.blocklist (the screens tool serves a fixed
// list instead).
using BlocklistLoader = std::function<QCoro::Task<std::vector<Friend>>()>;
extern const Provider<BlocklistLoader> blocklistLoaderProvider;

class BlocklistView final : public QWidget {
    Q_OBJECT
public:
    // spinnerEdge is the busy mark's size; the host adds its empty page to states() and may
    // replace the failure page (the retry view, whose button reloads).
    BlocklistView(ProviderContainer& providers, int spinnerEdge, QWidget* parent = nullptr);

    LoadStateStack* states() const { return states_; }
    contacts_detail::PersonListView* list() const { return list_; }
    QWidget* body() const;

    // While the host shows the view (a dialog until it is closed). Once it turns false, loads
    // that end touch nothing and a removal's refreshes stop; without one, a removal's
    // refreshes run to their end even when the view is gone.
    void setShownCheck(std::function<bool()> shown) { shown_ = std::move(shown); }

    // Replaces the current load with a new one.
    void load();
    // Unblocks user, once however often it is asked while it runs; the row shows the busy mark
    // meanwhile, then the list loads again.
    QCoro::Task<> unblock(Friend user);

private:
    QCoro::Task<> runLoad(quint64 ticket);
    void rebuild();
    bool shown() const { return !shown_ || shown_(); }

    ProviderContainer& providers_;
    LoadStateStack* states_;
    contacts_detail::PersonListView* list_;
    std::function<bool()> shown_;
    // The current load: none while it runs, then its list; failed_ when it failed.
    std::optional<std::vector<Friend>> users_;
    bool failed_ = false;
    quint64 loads_ = 0;
    QSet<QString> unblocking_;
};

} // namespace nalvo
