#include "features/home/shell_slots.h"

#include "features/chat/view/chat_view.h"
#include "features/contacts/add_friend_dialog.h"
#include "features/contacts/contact_profile_pane.h"
#include "features/contacts/contacts_list_pane.h"
#include "features/groups/groups_list_pane.h"
#include "features/settings/settings_dialog.h"

namespace nalvo {

const Provider<ShellPanes> shellPanesProvider{[](Ref) {
    return ShellPanes{
        .contactsList = [](ProviderContainer& p, QWidget* parent) -> QWidget* {
            return new ContactsListPane(p, parent);
        },
        .contactProfile = [](ProviderContainer& p, QWidget* parent) -> QWidget* {
            return new ContactProfilePane(p, parent);
        },
        .groupsList = [](ProviderContainer& p, QWidget* parent) -> QWidget* { return new GroupsListPane(p, parent); },
        .groupPlaceholder = [](ProviderContainer&, QWidget* parent) -> QWidget* {
            return new GroupPlaceholderPane(parent);
        },
    };
}};

const Provider<ChatViewFactory> chatViewFactoryProvider{[](Ref) {
    return ChatViewFactory([](ProviderContainer& providers, const ChatViewArgs& args, QWidget* parent) -> QWidget* {
        return new ChatView(providers, args, parent);
    });
}};

const Provider<DialogOpener> settingsDialogOpenerProvider{[](Ref) {
    return DialogOpener(
        [](ProviderContainer& providers, QWidget* context) { SettingsDialog::open(providers, context); });
}};

const Provider<PaneFactory> addMenuButtonFactoryProvider{[](Ref) {
    return PaneFactory([](ProviderContainer& p, QWidget* parent) -> QWidget* { return new AddMenuButton(p, parent); });
}};

// shellNoticesProvider and openShellNoticeProvider are defined with the notification centre.

} // namespace nalvo
