/*
 * Builds the blocklist page around a BlocklistView, which does the loading and unblocking, and
 * gives it the texts for its empty and failure states.
 */
#include "features/contacts/blocklist_page.h"

#include "core/network/api_exception.h"
#include "features/contacts/friends_controller.h"
#include "features/contacts/people_list.h"
#include "widgets/load_state_stack.h"
#include "widgets/retry_view.h"

#include <QVBoxLayout>

namespace nalvo {

using namespace contacts_detail;

BlocklistPage::BlocklistPage(ProviderContainer& providers, QWidget* parent) : QWidget(parent)
{
    QVBoxLayout* column = pageColumn(this, QStringLiteral("黑名单"));
    view_ = new BlocklistView(providers, 24, this);
    view_->states()->addEmpty(QStringLiteral("黑名单是空的"), QStringLiteral("让每一次联系，都自在安心。"), false);
    retryView()->setMessage(QStringLiteral("黑名单加载失败"));
    column->addWidget(view_, 1);
    // The view does not load by itself when it is built, so the first load is started here.
    view_->load();
}

RetryView* BlocklistPage::retryView() const
{
    return view_->states()->retryView();
}

} // namespace nalvo
