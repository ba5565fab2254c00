/*
 * Builds the service objects on demand and links them through the container. Reading an API
 * provider pulls in the HTTP client, then the token storage, then the preference store and the
 * secret protector, which needs the data folder. In the other direction, a refused token refresh
 * leaves the client through a callback and raises a counter that listeners can watch. The settings
 * controller republishes its inner notifier's changes, and the visible chat is derived from three
 * pieces of shell state. The preference store must be supplied as an override before anything
 * built on it is read.
 */
#include "providers.h"

#include "core/channels/app_host.h"
#include "libs/fsutil/private_dir.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>

#include <utility>

namespace nalvo {

namespace {

const char* const kMissingStoreText = "请在 main() 中用实际实例覆盖 sharedPreferencesProvider";

// obj, with `keep` (the shared pointers of what it was built over) released only after it.
template <typename T, typename... Keep>
std::shared_ptr<T> holding(std::unique_ptr<T> obj, Keep... keep)
{
    // The deleter owns the tuple, so delete p runs while the kept pointers are still held, and a
    // destructor that uses its dependencies finds them alive.
    return std::shared_ptr<T>(obj.release(), [keep = std::make_tuple(std::move(keep)...)](T* p) { delete p; });
}

// Fits an Api whose constructor takes the client alone. The client goes in as a plain reference,
// so dio is passed to holding() as well.
template <typename Api>
std::shared_ptr<Api> apiOver(Ref ref)
{
    auto dio = ref.watch(dioClientProvider);
    return holding(std::make_unique<Api>(*dio), dio);
}

} // namespace

std::optional<ChatKey> visibleChatOf(bool windowFocused, RailTab railTab, const ConversationPtr& selected)
{
    // One failed condition is enough: a selected group with the contacts tab open gives no key.
    // The null test also guards the dereference below.
    if (!windowFocused || railTab != RailTab::messages || !selected)
        return std::nullopt;
    return ChatKey{selected->isGroup, selected->targetId};
}

// The order matters: the base loads from the parameter before it is moved into store_, and store_
// is declared before inner_, which is built on it and destroyed first.
AppSettingsController::AppSettingsController(std::shared_ptr<SettingsStore> store)
    : Notifier<AppSettings>(store->load()), store_(std::move(store)),
      inner_(std::make_unique<AppSettingsNotifier>(*store_))
{
    // The inner notifier loaded the store once more; both read the same memory.
    QObject::connect(inner_.get(), &AppSettingsNotifier::changed, inner_.get(),
                     [this](const AppSettings& next) { setState(next); });
}

AppSettingsController::~AppSettingsController() = default;

void AppSettingsController::dispose()
{
    // The connected lambda captures this, so it is cut here to keep a late change from calling
    // setState on a disposed controller. The null arguments drop all connections from inner_'s
    // signals, including those that others made through events().
    QObject::disconnect(inner_.get(), nullptr, nullptr, nullptr);
}

// This client and the five after it ask for the messenger inside the closure, so on first read and
// not during static initialisation.
const Provider<std::shared_ptr<WindowManager>> windowManagerProvider{
    [](Ref) { return std::shared_ptr<WindowManager>(makeChannelWindowManager(appMessenger())); }};
const Provider<std::shared_ptr<ScreenInfo>> screenInfoProvider{
    [](Ref) { return std::shared_ptr<ScreenInfo>(makeChannelScreenInfo(appMessenger())); }};
const Provider<std::shared_ptr<Taskbar>> taskbarProvider{
    [](Ref) { return std::shared_ptr<Taskbar>(makeChannelTaskbar(appMessenger())); }};
const Provider<std::shared_ptr<ClipboardReader>> clipboardReaderProvider{
    [](Ref) { return std::shared_ptr<ClipboardReader>(makeChannelClipboardReader(appMessenger())); }};
const Provider<std::shared_ptr<UrlLauncher>> urlLauncherProvider{
    [](Ref) { return std::shared_ptr<UrlLauncher>(makeChannelUrlLauncher(appMessenger())); }};
const Provider<std::shared_ptr<Connectivity>> connectivityProvider{
    [](Ref) { return std::shared_ptr<Connectivity>(makeChannelConnectivity(appMessenger())); }};
const Provider<DesktopNotificationService*> desktopNotificationServiceProvider{
    [](Ref) { return &DesktopNotificationService::instance(); }};

const Provider<ServiceSettings> serviceSettingsProvider{[](Ref) { return ServiceSettings{}; }};

const Provider<std::shared_ptr<PreferenceStore>> sharedPreferencesProvider{
    [](Ref) -> std::shared_ptr<PreferenceStore> { throw MissingOverrideError(kMissingStoreText); }};

const Provider<QString> dataRootProvider{[](Ref) {
    const auto env = QProcessEnvironment::systemEnvironment();
#ifdef Q_OS_WIN
    const QString lastResort = QDir::tempPath(); // per user there
#else
    // A shared temporary folder would let another user create the key's folder first.
    const QString lastResort =
        xdgDataHomeFrom(env.value(QStringLiteral("XDG_DATA_HOME")), env.value(QStringLiteral("HOME")))
            .value_or(QString());
#endif
    const auto root =
        dataRootFrom(env.value(QStringLiteral("LOCALAPPDATA")), env.value(QStringLiteral("USERPROFILE")), lastResort);
    if (!root)
        throw DataRootError("no absolute folder for the user's data: LOCALAPPDATA, USERPROFILE, XDG_DATA_HOME and "
                            "HOME name none");
#ifndef Q_OS_WIN
    // Runs before the path is handed out, so the secret protector is never built over a folder
    // that failed the check.
    const auto checked = fs::ensurePrivateDir(QFile::encodeName(*root).toStdString());
    if (!checked.ok)
        throw DataRootError(checked.error);
#endif
    return *root;
}};

const Provider<std::shared_ptr<SecretProtector>> secretProtectorProvider{
    [](Ref ref) { return std::shared_ptr<SecretProtector>(makeSecretProtector(ref.watch(dataRootProvider))); }};

const Provider<std::shared_ptr<TokenStorage>> tokenStorageProvider{[](Ref ref) {
    auto prefs = ref.watch(sharedPreferencesProvider);
    auto protector = ref.watch(secretProtectorProvider);
    return holding(std::make_unique<TokenStorage>(*prefs, *protector), prefs, protector);
}};

const Provider<std::shared_ptr<DioClient>> dioClientProvider{[](Ref ref) {
    auto storage = ref.watch(tokenStorageProvider);
    const ServiceSettings settings = ref.watch(serviceSettingsProvider);
    // The client receives the adapter by reference and the adapter refers to the storage, hence
    // both are kept below.
    auto adapter = std::make_shared<TokenStoreOver<TokenStorage>>(*storage);
    // Read, not watched: a refused refresh must not make the client depend on its own signal.
    auto onUnauthorized = [ref] {
        // A refusal can arrive after this provider is gone; it is then dropped.
        if (ref.mounted())
            ref.update(unauthorizedSignalProvider, [](int n) { return n + 1; });
    };
    // clock() refers to the configured source or the system one, not to a part of the local
    // settings copy, so its address may outlive this closure.
    auto dio =
        std::make_unique<DioClient>(onUnauthorized, *adapter, DioClientSettings{settings.origin, &settings.clock()});
    return holding(std::move(dio), adapter, storage);
}};

const Provider<std::shared_ptr<TokenRefresher>> tokenRefresherProvider{[](Ref ref) {
    auto dio = ref.watch(dioClientProvider);
    // Aliasing constructor: the pointer addresses the refresher but shares ownership of the
    // client, so holding the refresher keeps the whole client alive.
    return std::shared_ptr<TokenRefresher>(dio, &dio->refresher());
}};

const StateProvider<int> unauthorizedSignalProvider{[](Ref) { return 0; }};

const Provider<std::shared_ptr<SocketService>> socketServiceProvider{[](Ref ref) {
    // Read, not watched, so changed settings do not rebuild the service; the HTTP client above
    // does watch them.
    const ServiceSettings settings = ref.read(serviceSettingsProvider);
    auto service = std::make_shared<SocketService>(settings.clock(), settings.realtime);
    // The dispose callback holds the service weakly so that it does not prolong its life; if no
    // owner is left, lock() gives null and the call is skipped.
    std::weak_ptr<SocketService> weak = service;
    ref.onDispose([weak] {
        if (auto s = weak.lock())
            s->dispose();
    });
    return service;
}};

const Provider<std::shared_ptr<AuthApi>> authApiProvider{[](Ref ref) { return apiOver<AuthApi>(ref); }};
const Provider<std::shared_ptr<MessageApi>> messageApiProvider{[](Ref ref) {
    auto dio = ref.watch(dioClientProvider);
    // Built by hand because this constructor also takes a clock, which apiOver() does not pass.
    return holding(std::make_unique<MessageApi>(*dio, ref.read(serviceSettingsProvider).clock()), dio);
}};
const Provider<std::shared_ptr<FriendApi>> friendApiProvider{[](Ref ref) { return apiOver<FriendApi>(ref); }};
const Provider<std::shared_ptr<GroupApi>> groupApiProvider{[](Ref ref) { return apiOver<GroupApi>(ref); }};
const Provider<std::shared_ptr<ReportApi>> reportApiProvider{[](Ref ref) { return apiOver<ReportApi>(ref); }};
const Provider<std::shared_ptr<SettingsApi>> settingsApiProvider{[](Ref ref) { return apiOver<SettingsApi>(ref); }};

const Provider<std::shared_ptr<SettingsStore>> settingsStoreProvider{[](Ref ref) {
    auto prefs = ref.watch(sharedPreferencesProvider);
    return holding(std::make_unique<SettingsStore>(*prefs), prefs);
}};

const NotifierProvider<AppSettingsController> appSettingsProvider{
    [](Ref ref) { return std::make_shared<AppSettingsController>(ref.watch(settingsStoreProvider)); }};

const StateProvider<bool> windowFocusedProvider{[](Ref) { return true; }};
const StateProvider<RailTab> railTabProvider{[](Ref) { return RailTab::messages; }};
const StateProvider<ConversationPtr> selectedConversationProvider{[](Ref) { return ConversationPtr(); }};

// A change in any of the three inputs recomputes the key. With focus, the messages tab and group
// "g7" selected it is {true, "g7"}; losing focus empties it.
const Provider<std::optional<ChatKey>> visibleChatProvider{[](Ref ref) {
    return visibleChatOf(ref.watch(windowFocusedProvider), ref.watch(railTabProvider),
                         ref.watch(selectedConversationProvider));
}};

// Empty means no jump is waiting, which stays distinct from a jump whose message is null.
const StateProvider<std::optional<PendingJump>> pendingJumpProvider{[](Ref) { return std::optional<PendingJump>(); }};
const StateProvider<QString> conversationSearchProvider{[](Ref) { return QString(); }};

} // namespace nalvo
