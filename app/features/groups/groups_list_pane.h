#pragma once

// The groups tab: at the left the user's groups under three role tabs with a search field and
// the add menu; at the right a fixed empty state. A click on a group opens its chat in the
// messages tab.

#include "features/groups/groups_controller.h"
#include "widgets/accessibility.h"

#include <QAbstractListModel>
#include <QListView>
#include <QWidget>

class QAction;
class QLineEdit;

namespace nalvo {

class ProviderContainer;
class LoadStateStack;
class RetryView;
class NalvoEmptyState;
class AvatarPainter;

namespace groups_detail {

// The role a tab lists (tab 0 owner, 1 admin, any other plain membership), the tab of a role,
// and a role's empty text.
GroupRole roleOfTab(int tab);
int tabOfRole(GroupRole role);
QString emptyTextOf(GroupRole role, const QString& query);
// The groups of that role whose name contains the query, case ignored; in the list's order.
GroupList filterGroups(const GroupList& groups, GroupRole role, const QString& query);

class GroupListModel final : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;
    void setGroups(GroupList groups);
    const GroupList& groups() const { return groups_; }
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(groups_.size()); }
    QVariant data(const QModelIndex& index, int role) const override;

private:
    GroupList groups_;
};

// The three role chips in one row of equal widths.
// The role tabs: one Tab stop, a tab list to assistive tools (the shown tab selected).
class SegmentTabs final : public QWidget, public AccessibleSource {
    Q_OBJECT
public:
    explicit SegmentTabs(QWidget* parent = nullptr);
    QAccessibleInterface* makeAccessible() override;
    void setSelected(int index);
    int selected() const { return selected_; }
    QRect chipRect(int index) const;

signals:
    void clicked(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    // Tab reaches the tabs; Left and Right pick the one beside the selected one.
    void keyPressEvent(QKeyEvent* event) override;

private:
    int selected_ = 0;
};

} // namespace groups_detail

class GroupsListPane final : public QWidget {
    Q_OBJECT
public:
    explicit GroupsListPane(ProviderContainer& providers, QWidget* parent = nullptr);

    // For tests and the screens tool.
    QLineEdit* searchField() const { return search_; }
    QAction* clearAction() const { return clear_; }
    groups_detail::SegmentTabs* tabs() const { return tabs_; }
    QListView* groupList() const { return list_; }
    const groups_detail::GroupListModel* groupModel() const { return model_; }
    RetryView* retryView() const;
    NalvoEmptyState* emptyHint() const { return empty_; }
    QWidget* area() const;
    void clickGroup(int row);

private:
    void rebuild();

    ProviderContainer& providers_;
    QLineEdit* search_;
    QAction* clear_;
    groups_detail::SegmentTabs* tabs_;
    LoadStateStack* area_;
    NalvoEmptyState* empty_;
    QListView* list_;
    groups_detail::GroupListModel* model_;
};

class GroupPlaceholderPane final : public QWidget {
    Q_OBJECT
public:
    explicit GroupPlaceholderPane(QWidget* parent = nullptr);
};

} // namespace nalvo
