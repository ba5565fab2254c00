#pragma once

// The tests' and the screens tool's way to the parts of the contacts tab's panes, pages and
// profile card that they press and read.

#include "features/contacts/add_friend_dialog.h"
#include "features/contacts/blocklist_page.h"
#include "features/contacts/blocklist_view.h"
#include "features/contacts/contact_profile_pane.h"
#include "features/contacts/contacts_list_pane.h"
#include "features/contacts/new_friends_page.h"
#include "features/contacts/people_list.h"

namespace nalvo {

namespace add_friend_detail {

struct AddRequestDialogTestAccess {
    static QLineEdit* messageField(const AddRequestDialog& d) { return d.msgCtrl_; }
    static QLineEdit* remarkField(const AddRequestDialog& d) { return d.remarkCtrl_; }
    static QLabel* messageCounter(const AddRequestDialog& d) { return d.msgCount_; }
    static QLabel* remarkCounter(const AddRequestDialog& d) { return d.remarkCount_; }
    static QPushButton* cancelButton(const AddRequestDialog& d) { return d.cancel_; }
    static QPushButton* sendButton(const AddRequestDialog& d) { return d.send_; }
};

} // namespace add_friend_detail

struct AddFriendDialogTestAccess {
    static add_friend_detail::DialogHeader* header(const AddFriendDialog& d) { return d.header_; }
    static QLineEdit* searchField(const AddFriendDialog& d) { return d.field_; }
    static QPushButton* searchButton(const AddFriendDialog& d) { return d.searchButton_; }
    static add_friend_detail::TabBar* tabBar(const AddFriendDialog& d) { return d.tabs_; }
    static contacts_detail::PersonListView* results(const AddFriendDialog& d) { return d.list_; }
    // The widget the body shows now, and its text when it is the empty result.
    static QWidget* body(const AddFriendDialog& d) { return d.body(); }
    static QString bodyText(const AddFriendDialog& d) { return d.bodyText(); }
    static const QSet<QString>& sendingIds(const AddFriendDialog& d) { return d.sendingIds_; }
    static void openChat(AddFriendDialog& d, const Friend& hit) { d._openChat(hit); }
};

namespace contacts_detail {

struct ProfileCardTestAccess {
    static QToolButton* menuButton(const ProfileCard& c) { return c.menuButton_; }
    static QMenu* menu(const ProfileCard& c) { return c.menu_; }
    static TesmarIdChip* chip(const ProfileCard& c) { return c.chip_; }
    static QPushButton* sendButton(const ProfileCard& c) { return c.send_; }
    static QLabel* nameLabel(const ProfileCard& c) { return c.name_; }
    static QWidget* officialBadge(const ProfileCard& c) { return c.badge_; }
};

struct TesmarIdChipTestAccess {
    // The hover tint as painted now, 0 (grey) to 1 (teal).
    static qreal hoverTint(const TesmarIdChip& c) { return c.hoverTint(); }
};

struct EntryRowTestAccess {
    static bool isActive(const EntryRow& e) { return e.active_; }
    static const QString& badge(const EntryRow& e) { return e.badge_; }
    // The active tint as painted now, 0 (none) to 1 (full).
    static qreal activeTint(const EntryRow& e) { return e.activeTint(); }
};

struct PersonListViewTestAccess {
    // The button the keyboard is on in the current row (-1: the row has none).
    static int currentButton(const PersonListView& v) { return v.currentButton(); }
};

} // namespace contacts_detail

struct ContactsListPaneTestAccess {
    static QLineEdit* searchField(const ContactsListPane& p) { return p.search_; }
    static contacts_detail::EntryRow* newFriendsEntry(const ContactsListPane& p) { return p.newFriends_; }
    static contacts_detail::EntryRow* blocklistEntry(const ContactsListPane& p) { return p.blocklist_; }
    static QListView* friendList(const ContactsListPane& p) { return p.list_; }
    static const contacts_detail::FriendListModel* friendModel(const ContactsListPane& p) { return p.model_; }
    static const contacts_detail::SelectionFade* selectionFade(const ContactsListPane& p) { return p.fade_.get(); }
    static RetryView* retryView(const ContactsListPane& p) { return p.retryView(); }
    // The widget the friend area shows now.
    static QWidget* friendArea(const ContactsListPane& p) { return p.friendArea(); }
};

struct NewFriendsPageTestAccess {
    static QLabel* countLine(const NewFriendsPage& p) { return p.count_; }
    static contacts_detail::PersonListView* list(const NewFriendsPage& p) { return p.list_; }
    static RetryView* retryView(const NewFriendsPage& p) { return p.retryView(); }
    static QWidget* body(const NewFriendsPage& p) { return p.body(); }
};

struct BlocklistPageTestAccess {
    static contacts_detail::PersonListView* list(const BlocklistPage& p) { return p.view_->list(); }
    static RetryView* retryView(const BlocklistPage& p) { return p.retryView(); }
    static QWidget* body(const BlocklistPage& p) { return p.view_->body(); }
};

struct ContactProfilePaneTestAccess {
    // What the pane shows now: a NewFriendsPage, a BlocklistPage, a ProfileCard or the empty
    // state.
    static QWidget* content(const ContactProfilePane& p) { return p.content_; }
};

} // namespace nalvo
