/*
 * Loads the blocked users, turns them into painted rows and unblocks them on request. load()
 * clears the state and starts runLoad() with a new ticket, and rebuild() picks the page to show
 * from failed_, users_ and unblocking_. unblock() marks the id as busy, runs the server call and
 * the refreshes, then loads the list again. Both coroutines may resume after the widget is gone,
 * so they check a QPointer before they touch members again.
 */
#include "features/contacts/blocklist_view.h"

#include "core/config/app_config.h"
#include "core/network/api_exception.h"
#include "features/contacts/friends_controller.h"
#include "features/contacts/people_list.h"
#include "features/contacts/refresh_chain.h"
#include "features/conversations/conversations_controller.h"
#include "providers.h"
#include "widgets/load_state_stack.h"
#include "widgets/row_avatars.h"
#include "widgets/toast.h"
#include "libs/async/detach.h"

#include <QPointer>
#include <QVBoxLayout>

namespace nalvo {

using namespace contacts_detail;

const Provider<BlocklistLoader> blocklistLoaderProvider{[](Ref ref) -> BlocklistLoader {
    const auto api = ref.read(friendApiProvider);
    return [api]() { return api->blocklist(); };
}};

namespace contacts_detail {

std::vector<PersonRow> blocklistRows(const std::vector<Friend>& users, const QSet<QString>& busy)
{
    std::vector<PersonRow> rows;
    for (const auto& u : users) {
        PersonRow row;
        row.key = u.id;
        row.avatarUrl = u.avatar;
        row.name = u.displayName();
        // An id that is missing or only spaces adds no subtitle. The trimming is for this test;
        // the subtitle shows the id as stored.
        if (!u.tesmarId.value_or(QString()).trimmed().isEmpty())
            row.subtitle = QStringLiteral(NALVO_PRODUCT_NAME) + QStringLiteral("号：") + *u.tesmarId;
        row.avatarRadius = 20;
        row.busy = busy.contains(u.id);
        row.busySize = 18;
        row.buttons = {{QStringLiteral("移出"), false}};
        rows.push_back(std::move(row));
    }
    return rows;
}

QCoro::Task<> unblockAndRefresh(ProviderContainer& providers, QString id, std::function<bool()> proceed)
{
    const auto api = providers.read(friendApiProvider);
    co_await api->unblock(id);
    // The server call is already done here, so stopping skips the refreshes and does not undo the
    // unblock.
    if (!proceed())
        co_return;
    auto friends = providers.notifier(friendsProvider);
    co_await awaitSilentRefresh(std::move(friends));
    if (!proceed())
        co_return;
    auto conversations = providers.notifier(conversationsProvider);
    co_await awaitSilentRefresh(std::move(conversations));
}

} // namespace contacts_detail

BlocklistView::BlocklistView(ProviderContainer& providers, int spinnerEdge, QWidget* parent)
    : QWidget(parent), providers_(providers)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    states_ = new LoadStateStack(spinnerEdge, this);
    list_ = new PersonListView(states_);
    list_->setAvatarImages(new RowAvatarImages(providers_, list_->viewport()));
    states_->setContent(list_);
    column->addWidget(states_);

    connect(states_, &LoadStateStack::retry, this, [this] { load(); });
    connect(list_, &PersonListView::buttonClicked, this, [this](const QString& id, int) {
        if (!users_)
            return;
        for (const auto& u : *users_)
            if (u.id == id) {
                // unblock() takes its own copy of the user, because the load() at its end empties
                // the list that u points into.
                detach(unblock(u), "blocklist: unblocking a user");
                return;
            }
    });
}

QWidget* BlocklistView::body() const
{
    return states_->currentWidget();
}

void BlocklistView::load()
{
    // With both fields cleared rebuild() shows the busy page. Raising loads_ makes an older
    // runLoad() drop its result when it ends.
    users_.reset();
    failed_ = false;
    rebuild();
    detach(runLoad(++loads_), "blocklist: loading the list");
}

QCoro::Task<> BlocklistView::runLoad(quint64 ticket)
{
    QPointer<BlocklistView> self(this);
    std::optional<std::vector<Friend>> users;
    try {
        // Read inside the try, so an error while getting the loader leads to the retry page too.
        const BlocklistLoader loader = providers_.read(blocklistLoaderProvider);
        users = co_await loader();
    } catch (...) {
        // No list: the view shows its retry page.
    }
    // Only the newest load counts: a retry or an unblock replaced the older ones.
    if (!self || !self->shown() || ticket != self->loads_)
        co_return;
    // No value means the loader threw; an empty list is a success and gets the empty page.
    self->failed_ = !users;
    self->users_ = std::move(users);
    self->rebuild();
}

void BlocklistView::rebuild()
{
    // Tested first because a failed load leaves users_ without a value too, which would otherwise
    // look like a running one.
    if (failed_) {
        states_->showFailure();
        return;
    }
    if (!users_) {
        states_->showBusy();
        return;
    }
    if (users_->empty()) {
        states_->showEmpty();
        return;
    }
    list_->personModel()->setRows(blocklistRows(*users_, unblocking_));
    states_->showContent();
}

QCoro::Task<> BlocklistView::unblock(Friend user)
{
    // Ids are tracked one by one, so different users can be unblocked side by side.
    if (unblocking_.contains(user.id))
        co_return;
    QPointer<BlocklistView> self(this);
    // Taken out of the members before the first wait, since the view may be destroyed while this
    // is suspended.
    ProviderContainer& providers = providers_;
    const bool stopsWhenHidden = bool(shown_);
    auto gone = [self] { return !self || !self->shown(); };
    unblocking_.insert(user.id);
    rebuild();
    QString failure;
    try {
        auto proceed = [gone, stopsWhenHidden] { return !stopsWhenHidden || !gone(); };
        co_await unblockAndRefresh(providers, user.id, proceed);
    } catch (...) {
        failure = friendlyError(std::current_exception());
    }
    if (gone())
        co_return;
    // Removed before either branch: after a failure rebuild() must bring the button back, and
    // after a success a new row for this id must not start out busy.
    self->unblocking_.remove(user.id);
    if (failure.isNull()) {
        self->load();
        detach(showAppToast(self, QStringLiteral("已移出黑名单")), "blocklist: confirming the unblock");
    } else {
        self->rebuild();
        detach(showAppError(self, QStringLiteral("移出失败：") + failure), "blocklist: reporting a failed unblock");
    }
}

} // namespace nalvo
