/*
 * Shows the received friend requests as rows and sends the answers given in them. Changes to the
 * requests or the waiting count lead to rebuild(), which recreates the rows from the provider
 * state and from answering_, the ids whose answers are under way. A button press runs _handle(),
 * which marks the id, waits for the controller, clears the mark and reports the outcome in a
 * toast.
 */
#include "features/contacts/new_friends_page.h"

#include "core/network/api_exception.h"
#include "widgets/load_state_stack.h"
#include "features/contacts/friend_requests_controller.h"
#include "features/contacts/people_list.h"
#include "widgets/empty_state.h"
#include "widgets/toast.h"
#include "core/theme/theme.h"
#include "libs/async/detach.h"

#include <QLabel>
#include <QPointer>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace nalvo {

using namespace contacts_detail;

NewFriendsPage::NewFriendsPage(ProviderContainer& providers, QWidget* parent) : QWidget(parent), providers_(providers)
{
    QVBoxLayout* column = pageColumn(this, QStringLiteral("新的朋友"));
    count_ = new QLabel(this);
    count_->setTextFormat(Qt::PlainText);
    count_->setContentsMargins(20, 8, 20, 4);
    count_->setFont(themeFont(Theme::fontSmall));
    count_->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(count_);

    const PersonListBody body = makePersonListBody(providers_, QStringLiteral("暂时没有新朋友"),
                                                   QStringLiteral("新的相遇，会在这里等你。"), this);
    body_ = body.states;
    list_ = body.list;
    column->addWidget(body_, 1);

    connect(body_, &LoadStateStack::retry, this, [this] {
        detach(providers_.notifier(friendRequestsProvider)->refresh(), "new friends: retrying the requests");
    });
    // The button number is the position in the row's button list, so 1 means accept only as long
    // as rebuild() puts the accepting button second.
    connect(list_, &PersonListView::buttonClicked, this, [this](const QString& id, int button) {
        detach(_handle(id, button == 1), "new friends: answering a request");
    });

    // Generic over its argument because the two providers deliver different types; rebuild() reads
    // both values afresh anyway.
    auto again = [this](const auto&) { rebuild(); };
    providers_.watch(this, friendRequestsProvider, again);
    providers_.watch(this, friendPendingCountProvider, again);
}

RetryView* NewFriendsPage::retryView() const
{
    return body_->retryView();
}

QWidget* NewFriendsPage::body() const
{
    return body_->currentWidget();
}

void NewFriendsPage::rebuild()
{
    const int pending = providers_.read(friendPendingCountProvider);
    count_->setVisible(pending > 0);
    count_->setText(QString::number(pending) + QStringLiteral(" 条待处理"));

    const auto state = providers_.read(friendRequestsProvider);
    // Must come before the dereference below: a state without a list, such as a first load, is
    // dealt with here and ends the rebuild.
    if (body_->showUnsettled(state))
        return;
    const FriendRequestList& requests = *state.valuePtr();
    if (requests.empty()) {
        body_->showEmpty();
        return;
    }
    std::vector<PersonRow> rows;
    rows.reserve(requests.size());
    for (const auto& r : requests) {
        PersonRow row;
        row.key = r->id;
        row.avatarUrl = r->user.avatar;
        row.name = r->user.displayName();
        const QString message = r->message.value_or(QString());
        row.subtitle = message.isEmpty() ? QStringLiteral("请求添加你为好友") : message;
        row.avatarRadius = 22;
        // Taken from answering_ rather than from the request, so a rebuild caused by a reload in
        // the middle of an answer keeps the row busy.
        row.busy = answering_.contains(r->id);
        // Any status other than these two gets the buttons, an unfamiliar one included.
        if (r->status == QLatin1String("accepted"))
            row.status = QStringLiteral("已添加");
        else if (r->status == QLatin1String("rejected"))
            row.status = QStringLiteral("已拒绝");
        else
            row.buttons = {{QStringLiteral("拒绝"), false}, {QStringLiteral("同意"), true}};
        rows.push_back(std::move(row));
    }
    list_->personModel()->setRows(std::move(rows));
    body_->showContent();
}

// The id is a copy on purpose. It arrives as a reference to a row's key, and the rebuild() below
// replaces the rows before the id is last used.
QCoro::Task<> NewFriendsPage::_handle(QString requestId, bool accept)
{
    // A second answer to the same request is dropped while the first is under way; answers to
    // different requests may overlap.
    if (answering_.contains(requestId))
        co_return;
    // The page can be destroyed while the answer is awaited, so no member may be touched after the
    // await until this pointer has been tested.
    QPointer<NewFriendsPage> self(this);
    answering_.insert(requestId);
    rebuild();
    QString failure;
    try {
        auto controller = providers_.notifier(friendRequestsProvider);
        co_await controller->handle(requestId, accept);
    } catch (...) {
        failure = friendlyError(std::current_exception());
    }
    if (!self)
        co_return;
    // The controller has already tried to reload the requests by now, so clearing the mark
    // normally reveals the new status instead of the old buttons. It is cleared after a failure
    // too, which makes the row answerable again.
    answering_.remove(requestId);
    rebuild();
    // The string stays null unless the catch block assigned it, so null stands for success.
    if (failure.isNull())
        detach(showAppToast(this, accept ? QStringLiteral("已添加好友") : QStringLiteral("已拒绝申请")),
               "new friends: confirming the answer");
    else
        detach(showAppError(this, QStringLiteral("操作失败：") + failure), "new friends: reporting a failed answer");
}

} // namespace nalvo
