/*
 * Each initializer builds its provider's first value: no friend, the profile view and an empty
 * query.
 */
#include "features/contacts/contacts_state.h"

namespace nalvo {

const StateProvider<FriendPtr> selectedFriendProvider{[](Ref) { return FriendPtr(); }};
const StateProvider<ContactsView> contactsViewProvider{[](Ref) { return ContactsView::profile; }};
const StateProvider<QString> contactSearchProvider{[](Ref) { return QString(); }};

} // namespace nalvo
