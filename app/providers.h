#pragma once

// The providers that wire the service access layer together, and the small pieces of shell
// state that several features share. Every one lives in the process's single provider
// container; none is disposed automatically, so each service is built once, on first use.
//
// Service objects are handed out as shared pointers that also keep alive what they were
// built over (the HTTP client keeps its token storage, which keeps the preference store), so
// a holder can never outlive a dependency whatever order the container ends in.

#include "core/channels/desktop_notification_service.h"
#include "core/channels/platform_clients.h"
#include "core/network/dio_client.h"
#include "core/network/token_refresher.h"
#include "core/platform/instance_slots.h"
#include "core/socket/realtime_endpoint.h"
#include "core/socket/socket_service.h"
#include "core/storage/settings_store.h"
#include "core/storage/token_storage.h"
#include "data/api/auth_api.h"
#include "data/api/friend_api.h"
#include "data/api/group_api.h"
#include "data/api/message_api.h"
#include "data/api/report_api.h"
#include "data/api/settings_api.h"
#include "data/models/conversation.h"
#include "data/models/message.h"
#include "data/models/chat_key.h"
#include "libs/async/time_source.h"
#include "libs/prefs/preference_store.h"
#include "libs/protect/secret_protector.h"
#include "libs/reactive/providers.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>
#include <stdexcept>

namespace nalvo {

// Every reader of a service provider fails with this when start-up did not hand the loaded
// preference store to the container.
class MissingOverrideError final : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// Where the service is and which clock times the services. The defaults are the built-in
// origin, the built-in realtime endpoint and the system clock; tests override the provider.
struct ServiceSettings {
    QUrl origin; // empty: the built-in REST origin
    RealtimeEndpoint realtime = RealtimeEndpoint::fromBuild();
    TimeSource* time = nullptr; // null: the system clock

    TimeSource& clock() const { return time ? *time : TimeSource::system(); }
};

extern const Provider<ServiceSettings> serviceSettingsProvider;

// The preference store loaded at start-up; the container must be created with it as an
// override.
extern const Provider<std::shared_ptr<PreferenceStore>> sharedPreferencesProvider;
// The per-user data folder ("<base>/NalvoChat"), where the token key is kept on this platform.
// Made private (0700) when missing, checked and tightened when it exists; throws
// DataRootError when there is none to be had.
extern const Provider<QString> dataRootProvider;
extern const Provider<std::shared_ptr<SecretProtector>> secretProtectorProvider;
extern const Provider<std::shared_ptr<TokenStorage>> tokenStorageProvider;
extern const Provider<std::shared_ptr<DioClient>> dioClientProvider;
// The refresher the HTTP client created and owns: the same object, never a second one.
extern const Provider<std::shared_ptr<TokenRefresher>> tokenRefresherProvider;
// Raised by one each time a token refresh that the HTTP layer started was refused. Only ever
// grows: listeners react to the change, not to the value.
extern const StateProvider<int> unauthorizedSignalProvider;
// Disposed (and its service's dispose() run) when the container ends.
extern const Provider<std::shared_ptr<SocketService>> socketServiceProvider;

extern const Provider<std::shared_ptr<AuthApi>> authApiProvider;
extern const Provider<std::shared_ptr<MessageApi>> messageApiProvider;
extern const Provider<std::shared_ptr<FriendApi>> friendApiProvider;
extern const Provider<std::shared_ptr<GroupApi>> groupApiProvider;
extern const Provider<std::shared_ptr<ReportApi>> reportApiProvider;
extern const Provider<std::shared_ptr<SettingsApi>> settingsApiProvider;

extern const Provider<std::shared_ptr<SettingsStore>> settingsStoreProvider;

// The four user settings as a provider value. Wraps the storage's AppSettingsNotifier, which
// publishes a change at once and writes it behind the screen's back; a write that fails puts
// the saved value back and is reported on events().saveFailed.
class AppSettingsController final : public Notifier<AppSettings> {
public:
    explicit AppSettingsController(std::shared_ptr<SettingsStore> store);
    ~AppSettingsController() override;

    void update(AppSettings settings) { inner_->update(settings); }
    void setNotify(bool value) { inner_->setNotify(value); }
    void setNotifyDetail(bool value) { inner_->setNotifyDetail(value); }
    void setNotifySound(bool value) { inner_->setNotifySound(value); }
    void setSendWithEnter(bool value) { inner_->setSendWithEnter(value); }
    const AppSettingsNotifier& events() const { return *inner_; }

private:
    void dispose() override;

    std::shared_ptr<SettingsStore> store_;
    std::unique_ptr<AppSettingsNotifier> inner_;
};

extern const NotifierProvider<AppSettingsController> appSettingsProvider;

// --- Native plug-ins ----------------------------------------------------------------------

// The typed clients of the plug-ins, over the messenger that the engine handed to the entry
// point. Screens reach windowing, screens, the taskbar, the clipboard, URLs and connectivity
// only through these; tests override them with the fakes of core/channels.
extern const Provider<std::shared_ptr<WindowManager>> windowManagerProvider;
extern const Provider<std::shared_ptr<ScreenInfo>> screenInfoProvider;
extern const Provider<std::shared_ptr<Taskbar>> taskbarProvider;
extern const Provider<std::shared_ptr<ClipboardReader>> clipboardReaderProvider;
extern const Provider<std::shared_ptr<UrlLauncher>> urlLauncherProvider;
extern const Provider<std::shared_ptr<Connectivity>> connectivityProvider;
// The process's desktop-notification service. The container only hands the instance out: it
// is never owned, so disposing the container leaves it (and its set-up) alone.
extern const Provider<DesktopNotificationService*> desktopNotificationServiceProvider;

// --- Shell state --------------------------------------------------------------------------

// The main window is focused and not minimised; written only by the root view. True until the
// first sample, so a chat selected before then already counts as seen.
extern const StateProvider<bool> windowFocusedProvider;
// The side rail's tabs, in its order from the top; a tab's value is also its page in the main
// area.
enum class RailTab { messages, contacts, groups };
inline constexpr int kRailTabCount = 3;
// The open rail tab.
extern const StateProvider<RailTab> railTabProvider;
// The conversation selected in the list; null when none is.
extern const StateProvider<ConversationPtr> selectedConversationProvider;
// The chat the user can see right now: only while the window is focused, the messages tab is
// open and a conversation is selected. Tells nobody when recomputed to an equal key.
extern const Provider<std::optional<ChatKey>> visibleChatProvider;

// A message to scroll to, handed from the conversation search to the chat view.
struct PendingJump {
    bool isGroup = false;
    MessagePtr message; // the message as the search found it; may be null
    QString messageId;
    QString targetId;
};

extern const StateProvider<std::optional<PendingJump>> pendingJumpProvider;
// The trimmed query of the conversation search field.
extern const StateProvider<QString> conversationSearchProvider;

// The visible chat for these inputs (the rule of visibleChatProvider).
std::optional<ChatKey> visibleChatOf(bool windowFocused, RailTab railTab, const ConversationPtr& selected);

// No usable per-user data folder: none of the environment's bases is absolute, or the folder
// is not this user's private folder (a link, another owner, writable by others).
class DataRootError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace nalvo
