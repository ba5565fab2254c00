#pragma once

// What the contacts pane shows; reset to its first values at sign-out.

#include "data/models/friend.h"
#include "libs/reactive/providers.h"

#include <QString>

namespace nalvo {

// The right-hand side of the contacts pane.
enum class ContactsView { profile, newFriends, blocklist };

// The friend selected in the list; null at first.
extern const StateProvider<FriendPtr> selectedFriendProvider;
extern const StateProvider<ContactsView> contactsViewProvider;
// The contacts search query; "" at first.
extern const StateProvider<QString> contactSearchProvider;

} // namespace nalvo
