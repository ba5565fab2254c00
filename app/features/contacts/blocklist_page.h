#pragma once

// The users the signed-in user blocked, loaded by the page itself at every visit, each with
// "移出" to unblock them.

#include "data/models/friend.h"

#include "libs/reactive/providers.h"

#include <QCoro/QCoroTask>
#include <QSet>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QStackedWidget;

namespace nalvo {

class ProviderContainer;
class RetryView;

namespace contacts_detail {
class PersonListBody;
class PersonListView;
struct PersonRow;

// The painted rows of a blocklist: avatar, name, the account id when there is one, and "移出"
// (a busy mark instead for the ids in busy).
std::vector<PersonRow> blocklistRows(const std::vector<Friend>& users, const QSet<QString>& busy);

// Unblocks id, then refreshes the friend list (the user comes back to it) and the conversation
// list in that order. Stops before the next step when proceed() turns false; failures pass on.
QCoro::Task<> unblockAndRefresh(ProviderContainer& providers, QString id, std::function<bool()> proceed);
}

// Where the page loads the blocked users from: FriendApi.blocklist (the screens tool serves a
// fixed list instead).
using BlocklistLoader = std::function<QCoro::Task<std::vector<Friend>>()>;
extern const Provider<BlocklistLoader> blocklistLoaderProvider;

class BlocklistPage final : public QWidget {
    Q_OBJECT
public:
    explicit BlocklistPage(ProviderContainer& providers, QWidget* parent = nullptr);

    contacts_detail::PersonListView* list() const { return list_; }
    RetryView* retryView() const { return retry_; }
    QWidget* body() const;

    // Replaces the current load with a new one.
    void _load();
    QCoro::Task<> _unblock(Friend user);

private:
    QCoro::Task<> runLoad(quint64 ticket);
    void rebuild();

    ProviderContainer& providers_;
    contacts_detail::PersonListBody* body_;
    QWidget* busy_;
    RetryView* retry_;
    QWidget* empty_;
    contacts_detail::PersonListView* list_;
    // The current load: none while it runs, then its list; failed_ when it failed.
    std::optional<std::vector<Friend>> users_;
    bool failed_ = false;
    quint64 loads_ = 0;
    QSet<QString> unblocking_;
};

} // namespace nalvo
