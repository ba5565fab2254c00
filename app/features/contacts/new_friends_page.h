#pragma once

// The received friend requests, waiting ones first, each answered with "同意" or "拒绝" in
// its row. Shown by the profile pane while the contacts view is the new-friends page.

#include "data/models/friend.h"

#include <QCoro/QCoroTask>
#include <QSet>
#include <QWidget>

class QLabel;

namespace nalvo {

class LoadStateStack;
class ProviderContainer;
class RetryView;

namespace contacts_detail {
class PersonListView;
}

class NewFriendsPage final : public QWidget {
    Q_OBJECT
public:
    explicit NewFriendsPage(ProviderContainer& providers, QWidget* parent = nullptr);

    // Sends one answer; the row shows the busy mark meanwhile.
    QCoro::Task<> _handle(QString requestId, bool accept);

private:
    friend struct NewFriendsPageTestAccess;

    RetryView* retryView() const;
    QWidget* body() const;
    void rebuild();

    ProviderContainer& providers_;
    QLabel* count_;
    LoadStateStack* body_;
    contacts_detail::PersonListView* list_;
    QSet<QString> answering_;
};

} // namespace nalvo
