#pragma once

// A group's members with their roles: the owner and admins remove the members their role
// allows, and every member invites friends through a second dialog. After a successful removal
// or invitation the group's three lookups (members, avatar collage, details) are read again
// from the service, whether or not the dialog is still open.

#include "data/models/group.h"
#include "features/groups/friend_picker.h"
#include "widgets/dialog_host.h"

#include <QCoro/QCoroTask>

#include <QAbstractListModel>
#include <QListView>
#include <QSet>
#include <QString>

#include <optional>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace nalvo {
class LoadStateStack;

class ProviderContainer;
class AvatarPainter;

namespace groups_detail {
class PickListView;

// What the signed-in user may do in a group, from the member list: manage (the first member
// with my id is the owner or an admin) and whether I am the owner.
struct ManageRights {
    bool canManage = false;
    bool iAmOwner = false;
};
ManageRights rightsOf(const std::vector<GroupMember>& members, const QString& myId);
// Whether a member's cell shows the removal badge. A display rule only: the service decides.
bool isRemovable(bool managing, const ManageRights& rights, const QString& myId, const GroupMember& member);

// Invalidates, in this order, the group's members, member avatars and details.
void refreshGroupLookups(ProviderContainer& providers, const QString& groupId);

struct MemberCell {
    std::optional<GroupMember> member; // none for the invite tile
    bool removable = false;
};

class MemberGridModel final : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;
    void setCells(std::vector<MemberCell> cells);
    const std::vector<MemberCell>& cells() const { return cells_; }
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(cells_.size()); }
    QVariant data(const QModelIndex& index, int role) const override;

private:
    std::vector<MemberCell> cells_;
};

// Five cells a row; a member cell's removal badge and the invite tile are the click targets.
// One Tab stop: the arrows move between the cells, Space or Enter presses the current one (the
// invite tile, or a removable member's badge), Delete removes a removable member.
class MemberGridView final : public QListView {
    Q_OBJECT
public:
    MemberGridView(ProviderContainer& providers, QWidget* parent = nullptr);
    MemberGridModel* gridModel() const { return model_; }
    // The badge of a removable cell, in viewport coordinates (empty otherwise).
    QRect badgeRect(int row) const;

signals:
    void removeClicked(QString memberId);
    void inviteClicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    // What a click on the cell's target does; false for a cell without one.
    bool pressCell(int row);

    MemberGridModel* model_;
    AvatarPainter* avatars_;
};

} // namespace groups_detail

// Opens the members dialog over context's window (35 % barrier); completes when it closes.
QCoro::Task<> showGroupMembersDialog(ProviderContainer& providers, QWidget* context, QString groupId);

class GroupMembersDialog final : public DialogPanel {
    Q_OBJECT
public:
    GroupMembersDialog(ProviderContainer& providers, QString groupId, QWidget* parent = nullptr);

    // For tests and the screens tool.
    QLabel* titleLabel() const { return title_; }
    QPushButton* manageButton() const { return manage_; }
    QToolButton* closeButton() const { return close_; }
    groups_detail::MemberGridView* grid() const { return grid_; }
    QWidget* body() const;
    QWidget* busyView() const;
    QWidget* errorView() const { return error_; }
    QPushButton* retryButton() const { return retry_; }
    bool managing() const { return managing_; }

    QCoro::Task<> _removeMember(GroupMember member);
    QCoro::Task<> _openInvite(std::vector<GroupMember> members);

private:
    void rebuild();
    void _refreshAll();

    ProviderContainer& providers_;
    QString groupId_;
    QLabel* title_;
    QPushButton* manage_;
    QToolButton* close_;
    LoadStateStack* stack_;
    QWidget* error_;
    QPushButton* retry_;
    groups_detail::MemberGridView* grid_;
    bool managing_ = false;
    // The last list loaded: it stays on screen while the lookups reload after a change.
    std::optional<std::vector<GroupMember>> shown_;
};

class InviteMembersDialog final : public DialogPanel {
    Q_OBJECT
public:
    InviteMembersDialog(ProviderContainer& providers, QString groupId, QSet<QString> memberIds,
                        QWidget* parent = nullptr);

    QLineEdit* searchField() const { return search_; }
    groups_detail::PickListView* candidates() const { return list_; }
    QLabel* emptyLabel() const { return empty_; }
    QLabel* countLabel() const { return count_; }
    QPushButton* inviteButton() const { return invite_; }
    QToolButton* closeButton() const { return close_; }
    // The candidates' list, or the empty text.
    QWidget* body() const;
    const std::vector<QString>& selection() const { return pickedIds_.order; }

    QCoro::Task<> _submit();

private:
    void rebuild();
    void toggle(const QString& id);

    ProviderContainer& providers_;
    QString groupId_;
    QSet<QString> memberIds_;
    QToolButton* close_;
    QLineEdit* search_;
    QStackedWidget* stack_;
    groups_detail::PickListView* list_;
    QLabel* empty_;
    QLabel* count_;
    QPushButton* invite_;
    groups_detail::PickedIds pickedIds_;
    QString keyword_;
    bool submitting_ = false;
};

} // namespace nalvo
