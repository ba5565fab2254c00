#pragma once

// The "+" button beside the search fields of the conversation list, the contacts pane and the
// groups pane, and the add-friend dialog it opens: a user search by keyword, each hit with its
// relation to the signed-in user (a friend, a request sent, or a request to send), and the
// friend request dialog that asks for a verification message and a remark.

#include "core/theme/icons.h"
#include "data/models/friend.h"
#include "widgets/dialog_host.h"

#include <QCoro/QCoroTask>

#include <QSet>
#include <QToolButton>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QStackedWidget;

namespace nalvo {

class ProviderContainer;

namespace contacts_detail {
class PersonListView;
}

// Opens the add-friend dialog over context's window (25 % barrier); nothing waits for it.
void openAddFriendDialog(ProviderContainer& providers, QWidget* context);

class AddMenuButton final : public QToolButton {
    Q_OBJECT
public:
    explicit AddMenuButton(ProviderContainer& providers, QWidget* parent = nullptr);
    QMenu* menu() const { return menu_; }
    // What a chosen row does: "add" opens the add-friend dialog, anything else the create-group
    // dialog.
    void choose(const QString& value);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ProviderContainer& providers_;
    QMenu* menu_;
};

namespace add_friend_detail {

// A 32-pixel icon button in the text colour of the theme it ends up under (a dialog is built
// before it is placed in its window).
class IconButton final : public QToolButton {
    Q_OBJECT
public:
    IconButton(IconKind kind, bool mirrored, QWidget* parent = nullptr);

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void retint();
    IconKind kind_;
    bool mirrored_;
};

// A 52-pixel bar: a back arrow at the left, the title centred, a close button at the right and
// a line below. Both buttons ask to close.
class DialogHeader final : public QWidget {
    Q_OBJECT
public:
    explicit DialogHeader(const QString& title, QWidget* parent = nullptr);
    QToolButton* backButton() const { return back_; }
    QToolButton* closeButton() const { return close_; }
    QLabel* titleLabel() const { return title_; }

signals:
    void closeRequested();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QToolButton* back_;
    QLabel* title_;
    QToolButton* close_;
};

// Tab labels in a row; the selected one semi-bold in the accent colour over a short underline.
class TabBar final : public QWidget {
    Q_OBJECT
public:
    TabBar(QStringList labels, QWidget* parent = nullptr);
    void setSelected(int index);
    int selected() const { return selected_; }
    QRect labelRect(int index) const;
    QSize sizeHint() const override;

signals:
    void tapped(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    // Tab reaches the tabs; Left and Right pick the one beside the selected one.
    void keyPressEvent(QKeyEvent* event) override;

private:
    QStringList labels_;
    int selected_ = 0;
};

// A large grey search mark in a light circle, with one text below.
class EmptyResult final : public QWidget {
    Q_OBJECT
public:
    explicit EmptyResult(QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const;

private:
    QLabel* icon_;
    QLabel* text_;
};

struct AddRequestResult {
    QString message; // trimmed; may be empty
    QString remark; // trimmed; may be empty
};

inline constexpr int kRequestMessageLimit = 60;
inline constexpr int kRequestRemarkLimit = 20;

class AddRequestDialog final : public DialogPanel {
    Q_OBJECT
public:
    AddRequestDialog(ProviderContainer& providers, const Friend& user, QWidget* parent = nullptr);

private:
    friend struct AddRequestDialogTestAccess;

    DialogHeader* header_;
    QLineEdit* msgCtrl_;
    QLineEdit* remarkCtrl_;
    QLabel* msgCount_;
    QLabel* remarkCount_;
    QPushButton* cancel_;
    QPushButton* send_;
};

} // namespace add_friend_detail

class AddFriendDialog final : public DialogPanel {
    Q_OBJECT
public:
    explicit AddFriendDialog(ProviderContainer& providers, QWidget* parent = nullptr);

    void _search();
    // The friend request flow for one hit; never fails.
    QCoro::Task<> _add(FriendPtr user);

private:
    friend struct AddFriendDialogTestAccess;

    // The widget the body shows now, and its text when it is the empty result.
    QWidget* body() const;
    QString bodyText() const;

    struct Search {
        quint64 serial = 0;
        bool pending = true;
        std::vector<FriendPtr> hits;
        QString failure; // set when the search failed
        bool failed = false;
    };

    void selectTab(int index);
    void _buildBody();
    bool _isFriend(const Friend& hit) const;
    void _openChat(const Friend& hit);
    void onRowButton(const QString& id);
    QCoro::Task<> runSearch(quint64 serial, QString keyword);
    bool isOpen() const { return !isFinished(); }

    ProviderContainer& providers_;
    add_friend_detail::DialogHeader* header_;
    QLineEdit* field_;
    QPushButton* searchButton_;
    add_friend_detail::TabBar* tabs_;
    QStackedWidget* stack_;
    add_friend_detail::EmptyResult* empty_;
    QWidget* busy_;
    contacts_detail::PersonListView* list_;

    int tab_ = 0;
    std::optional<Search> search_;
    quint64 serials_ = 0;
    QSet<QString> requestedIds_;
    QSet<QString> sendingIds_;
};

} // namespace nalvo
