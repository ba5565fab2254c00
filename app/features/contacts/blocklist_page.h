#pragma once

// The contacts tab's page of the users the signed-in user blocked, loaded at every visit, each
// with "移出" to unblock them.

#include "features/contacts/blocklist_view.h"

#include <QWidget>

namespace nalvo {

class ProviderContainer;
class RetryView;

class BlocklistPage final : public QWidget {
    Q_OBJECT
public:
    explicit BlocklistPage(ProviderContainer& providers, QWidget* parent = nullptr);

    // Replaces the current load with a new one.
    void _load() { view_->load(); }
    QCoro::Task<> _unblock(Friend user) { return view_->unblock(std::move(user)); }

private:
    friend struct BlocklistPageTestAccess;

    RetryView* retryView() const;
    BlocklistView* view_;
};

} // namespace nalvo
