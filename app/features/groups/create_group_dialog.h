#pragma once

// The create-group dialog: pick friends (a filtered list at the left, the picked ones at the
// right), optionally name the group, and create it; the new group's chat then opens in the
// messages tab.

#include "features/contacts/friends_controller.h"
#include "features/groups/friend_picker.h"
#include "widgets/dialog_host.h"

#include <QCoro/QCoroTask>

#include <QSet>
#include <QString>

#include <vector>

class QIcon;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;

namespace nalvo {
class LoadStateStack;

class ProviderContainer;

namespace groups_detail {
class PickListView;

inline constexpr int kDefaultNameLimit = 20; // UTF-16 code units before the ellipsis

// The name of a group left unnamed: the display names of the first three picked friends in the
// friend list's order, joined by "、". Longer than the limit, it is cut at the last character
// boundary within it (never inside a surrogate pair or a grapheme) and "…" is appended.
QString defaultGroupName(const FriendList& friends, const QSet<QString>& selection);
// text cut to at most limit code units at a grapheme boundary, with "…" when it was cut.
QString cutAtGrapheme(const QString& text, int limit);
} // namespace groups_detail

// Opens the dialog over context's window (25 % barrier); nothing waits for it.
void openCreateGroupDialog(ProviderContainer& providers, QWidget* context);

class CreateGroupDialog final : public DialogPanel {
    Q_OBJECT
public:
    explicit CreateGroupDialog(ProviderContainer& providers, QWidget* parent = nullptr);

    // For tests and the screens tool.
    QLineEdit* searchField() const { return search_; }
    QLineEdit* nameField() const { return name_; }
    groups_detail::PickListView* picker() const { return picker_; }
    groups_detail::PickListView* picked() const { return picked_; }
    QLabel* countLabel() const { return count_; }
    QLabel* failureLabel() const { return failure_; }
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* confirmButton() const { return confirm_; }
    // What the dialog shows: its busy ring, the failure text or the panes; and the picker's and
    // the right pane's current widgets.
    QWidget* content() const;
    QWidget* pickerArea() const;
    QWidget* pickedArea() const;
    const std::vector<QString>& selection() const { return pickedIds_.order; }
    bool creating() const { return creating_; }

    QCoro::Task<> _confirm();

private:
    void rebuild();
    void toggle(const QString& id);

    ProviderContainer& providers_;
    LoadStateStack* stack_;
    QLabel* failure_;
    QWidget* panes_;
    QLineEdit* search_;
    QStackedWidget* pickerStack_;
    groups_detail::PickListView* picker_;
    QWidget* noFriends_;
    QLabel* count_;
    QLineEdit* name_;
    QStackedWidget* pickedStack_;
    groups_detail::PickListView* picked_;
    QWidget* nonePicked_;
    QPushButton* cancel_;
    QPushButton* confirm_;

    groups_detail::PickedIds pickedIds_;
    QString keyword_;
    bool creating_ = false;
};

} // namespace nalvo
