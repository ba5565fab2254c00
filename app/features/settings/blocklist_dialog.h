#pragma once

// The settings dialog's own list of blocked users, each with "移出" to take them off it. It
// loads the list itself; the contacts tab's blocklist page shares its rows but no state.

#include "data/models/friend.h"
#include "widgets/dialog_host.h"

#include <QCoro/QCoroTask>
#include <QSet>

#include <optional>
#include <vector>

class QLabel;
class QStackedWidget;

namespace nalvo {
class ProviderContainer;
namespace contacts_detail {
class PersonListView;
}
}

namespace nalvo::settings_detail {

class TextButton;

class BlocklistDialog final : public DialogPanel {
    Q_OBJECT
public:
    explicit BlocklistDialog(ProviderContainer& providers, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {420, 480}; }

    contacts_detail::PersonListView* list() const { return list_; }
    QWidget* body() const;
    TextButton* retryButton() const { return retry_; }
    QWidget* emptyView() const { return empty_; }
    QWidget* busyView() const { return busy_; }

    void load();
    QCoro::Task<> _unblock(Friend user);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QCoro::Task<> runLoad(quint64 ticket);
    void rebuild();

    ProviderContainer& providers_;
    QStackedWidget* stack_;
    QWidget* busy_;
    TextButton* retry_;
    QWidget* empty_;
    contacts_detail::PersonListView* list_;
    std::optional<std::vector<Friend>> users_;
    bool failed_ = false;
    quint64 loads_ = 0;
    QSet<QString> busyIds_;
};

} // namespace nalvo::settings_detail
