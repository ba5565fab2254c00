#include "features/contacts/blocklist_page.h"

#include "core/config/app_config.h"
#include "core/network/api_exception.h"
#include "features/contacts/contacts_widgets.h"
#include "features/contacts/friends_controller.h"
#include "features/contacts/people_list.h"
#include "features/contacts/refresh_chain.h"
#include "features/conversations/conversations_controller.h"
#include "providers.h"
#include "widgets/empty_state.h"
#include "widgets/toast.h"

#include <QPointer>
#include <QStackedWidget>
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
        if (!u.tesmarId.value_or(QString()).trimmed().isEmpty())
            row.subtitle = QStringLiteral(NALVO_PRODUCT_NAME "号：") + *u.tesmarId;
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

BlocklistPage::BlocklistPage(ProviderContainer& providers, QWidget* parent) : QWidget(parent), providers_(providers)
{
    QVBoxLayout* column = pageColumn(this, QStringLiteral("黑名单"));
    body_ = new PersonListBody(providers_, QStringLiteral("黑名单是空的"), QStringLiteral("让每一次联系，都自在安心。"), this);
    busy_ = body_->busy();
    retry_ = body_->retry();
    retry_->setMessage(QStringLiteral("黑名单加载失败"));
    empty_ = body_->empty();
    list_ = body_->list();
    column->addWidget(body_, 1);

    connect(retry_, &RetryView::retry, this, [this] { _load(); });
    connect(list_, &PersonListView::buttonClicked, this, [this](const QString& id, int) {
        if (!users_)
            return;
        for (const auto& u : *users_)
            if (u.id == id) {
                (void)_unblock(u);
                return;
            }
    });
    _load();
}

QWidget* BlocklistPage::body() const
{
    return body_->currentWidget();
}

void BlocklistPage::_load()
{
    users_.reset();
    failed_ = false;
    rebuild();
    (void)runLoad(++loads_);
}

QCoro::Task<> BlocklistPage::runLoad(quint64 ticket)
{
    QPointer<BlocklistPage> self(this);
    std::optional<std::vector<Friend>> users;
    try {
        const BlocklistLoader loader = providers_.read(blocklistLoaderProvider);
        users = co_await loader();
    } catch (...) {
    }
    // Only the newest load counts: a retry or an unblock replaced the older ones.
    if (!self || ticket != loads_)
        co_return;
    failed_ = !users;
    users_ = std::move(users);
    rebuild();
}

void BlocklistPage::rebuild()
{
    if (failed_) {
        body_->setCurrentWidget(retry_);
        return;
    }
    if (!users_) {
        body_->setCurrentWidget(busy_);
        return;
    }
    if (users_->empty()) {
        body_->setCurrentWidget(empty_);
        return;
    }
    list_->personModel()->setRows(blocklistRows(*users_, unblocking_));
    body_->setCurrentWidget(list_);
}

QCoro::Task<> BlocklistPage::_unblock(Friend user)
{
    if (unblocking_.contains(user.id))
        co_return;
    QPointer<BlocklistPage> self(this);
    ProviderContainer& providers = providers_;
    unblocking_.insert(user.id);
    rebuild();
    QString failure;
    try {
        auto always = [] { return true; };
        co_await unblockAndRefresh(providers, user.id, always);
    } catch (...) {
        failure = friendlyError(std::current_exception());
    }
    if (!self)
        co_return;
    unblocking_.remove(user.id);
    if (failure.isNull()) {
        _load();
        (void)showAppToast(this, QStringLiteral("已移出黑名单"));
    } else {
        rebuild();
        (void)showAppError(this, QStringLiteral("移出失败：") + failure);
    }
}

} // namespace nalvo
