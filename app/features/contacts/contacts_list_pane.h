#pragma once

// The contacts tab's left pane: the search bar, the new-friends and blocklist entries, and the
// friends in sections (VIP, then A–Z, then "#"). It writes the tab's shared state (query,
// selected friend, right-pane view) and reads the friends list and the pending count.

#include "data/models/friend.h"
#include "features/contacts/friends_controller.h"
#include "widgets/tappable.h"
#include "widgets/transition.h"

#include <QAbstractListModel>
#include <QStyledItemDelegate>
#include <QWidget>

#include <memory>
#include <vector>

class QLineEdit;
class QListView;
class QAction;

namespace nalvo {

class ProviderContainer;
class LoadStateStack;
class RetryView;
class RowAvatarImages;

namespace contacts_detail {

// The section letter of a display name: its first grapheme upper-cased when that is one of
// A–Z, else "#" (also for a blank name).
QString _initial(const QString& displayName);
// The friends whose display name contains the query, case ignored; all for an empty query.
FriendList filterFriends(const FriendList& friends, const QString& query);
// The pending count as the badge shows it: none for 0, "99+" above 99.
QString badgeText(int count);

struct FriendRow {
    QString header; // a section header when friend is null
    FriendPtr friend_;
    bool highlighted = false;
};
// VIP friends under "VIP好友", then every friend under their letter; names compared by their
// UTF-16 code units.
std::vector<FriendRow> friendRows(const FriendList& friends, const QString& highlightedId);

class FriendListModel final : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;
    void setRows(std::vector<FriendRow> rows);
    const FriendRow& row(int i) const { return rows_[std::size_t(i)]; }
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(rows_.size()); }
    QVariant data(const QModelIndex& index, int role) const override;

private:
    std::vector<FriendRow> rows_;
};

// The selected friend's light teal fades in over 200 ms, the one before fades out.
class SelectionFade final {
public:
    static constexpr int kFadeMs = 200;
    explicit SelectionFade(QWidget* viewport) : fade_(new Transition(viewport, kFadeMs, 1)) {}
    void select(const QString& id);
    // The tint of a friend's row, 0 to 1.
    qreal tintOf(const QString& id) const;

private:
    Transition* fade_;
    QString current_;
    QString previous_;
};

class FriendRowDelegate final : public QStyledItemDelegate {
public:
    FriendRowDelegate(const FriendListModel* model, RowAvatarImages* images, const SelectionFade* fade,
                      QObject* parent = nullptr)
        : QStyledItemDelegate(parent), model_(model), images_(images), fade_(fade)
    {
    }
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    const FriendListModel* model_;
    RowAvatarImages* images_;
    const SelectionFade* fade_;
};

// An entry row of the pane: an icon square, a text, an optional badge; the whole row clicks.
// The light teal behind an active row fades in and out over 200 ms.
class EntryRow final : public Tappable {
    Q_OBJECT
public:
    static constexpr int kActiveFadeMs = 200;

    EntryRow(int icon, QString text, bool brandIcon, QWidget* parent = nullptr);
    void setActive(bool active);
    void setBadge(QString badge);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    friend struct EntryRowTestAccess;

    // The active tint as painted now, 0 (none) to 1 (full).
    qreal activeTint() const;

    Transition* tint_;
    int icon_;
    QString text_;
    bool brandIcon_;
    bool active_ = false;
    QString badge_;
};

} // namespace contacts_detail

class ContactsListPane final : public QWidget {
    Q_OBJECT
public:
    explicit ContactsListPane(ProviderContainer& providers, QWidget* parent = nullptr);

protected:
    void changeEvent(QEvent* event) override;

private:
    friend struct ContactsListPaneTestAccess;

    RetryView* retryView() const;
    // The widget the friend area shows now.
    QWidget* friendArea() const;
    void rebuild();
    void restyle();

    ProviderContainer& providers_;
    QLineEdit* search_ = nullptr;
    QAction* searchIcon_ = nullptr;
    QAction* clear_ = nullptr;
    contacts_detail::EntryRow* newFriends_;
    contacts_detail::EntryRow* blocklist_;
    LoadStateStack* area_;
    QWidget* noMatch_;
    QWidget* noFriends_;
    QListView* list_;
    contacts_detail::FriendListModel* model_ = nullptr;
    std::unique_ptr<contacts_detail::SelectionFade> fade_;
};

} // namespace nalvo
