#pragma once

// The settings dialog's list of blocked users, each with "移出" to take them off it: the
// contacts tab's blocklist view in a dialog of its own, with a lighter look of its load states.
// It loads the list itself; it shares no state with the contacts tab's page.

#include "features/contacts/blocklist_view.h"
#include "widgets/dialog_host.h"

#include <QCoro/QCoroTask>

namespace nalvo::settings_detail {

class TextButton;

class BlocklistDialog final : public DialogPanel {
    Q_OBJECT
public:
    explicit BlocklistDialog(ProviderContainer& providers, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {420, 480}; }

    contacts_detail::PersonListView* list() const { return view_->list(); }
    QWidget* body() const;
    TextButton* retryButton() const { return retry_; }
    QWidget* emptyView() const { return empty_; }
    QWidget* busyView() const;

    void load() { view_->load(); }
    QCoro::Task<> _unblock(Friend user) { return view_->unblock(std::move(user)); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    BlocklistView* view_;
    TextButton* retry_;
    QWidget* empty_;
};

} // namespace nalvo::settings_detail
