#include "features/auth/auth_controller.h"

#include "core/config/app_config.h"
#include "core/storage/storage_failure.h"
#include "features/chat/chat_controller.h"
#include "features/contacts/contacts_state.h"
#include "features/contacts/friend_requests_controller.h"
#include "features/contacts/friends_controller.h"
#include "features/conversations/conversations_controller.h"
#include "features/groups/groups_controller.h"
#include "features/settings/privacy_controller.h"
#include "libs/fsutil/mark_file.h"
#include "providers.h"
#include "libs/async/detach.h"
#include "libs/async/outcome.h"

#include <QDebug>
#include <QFile>

namespace nalvo {

namespace {

using namespace std::chrono_literals;

QString u8(const char* s)
{
    return QString::fromUtf8(s);
}

const char* const kBusyText = "正在处理登录，请稍候";
const char* const kCancelledText = "登录已取消";
const char* const kNoTokenText = "登录失败：未返回 token";
const char* const kLoginFallbackText = "登录失败，请稍后重试";

constexpr int kProfileAttempts = 6;

// Exclusive, no-follow and synced: a link planted at the mark's path is never written through,
// and a mark that did not reach the disk could not finish the sign-out after a crash.
bool writeMark(const QString& path)
{
    return fs::writeMarkFile(QFile::encodeName(path).toStdString(), "signed out\n");
}

// Only a file this user made counts: anything else at the path must not end a session.
bool markLeft(const QString& path)
{
    return fs::isOwnRegularFile(QFile::encodeName(path).toStdString());
}

void removeMark(const QString& path)
{
    fs::removeFileDurably(QFile::encodeName(path).toStdString());
}

// Removes the stored session. The mark is left first so that, if the removal does not reach
// the disk, the next start removes the tokens again instead of restoring them. Never throws.
QCoro::Task<bool> clearStoredSession(std::shared_ptr<TokenStorage> storage, QString mark)
{
    if (!writeMark(mark))
        qWarning().noquote() << "auth: could not leave the sign-out mark" << mark;
    std::exception_ptr failure = co_await failureOf(storage->clear());
    if (failure) {
        qWarning().noquote() << "auth: the stored session could not be removed; it is removed again at the next start:"
                             << friendlyError(failure);
        co_return false;
    }
    removeMark(mark);
    co_return true;
}

QCoro::Task<bool> saveTokens(std::shared_ptr<TokenStorage> storage, QString access, std::optional<QString> refresh)
{
    co_await storage->save(std::move(access), std::move(refresh));
    co_return true;
}

QCoro::Task<> saveUserQuietly(std::shared_ptr<TokenStorage> storage, Json user)
{
    try {
        co_await storage->saveUser(user);
    } catch (const std::exception& e) {
        qWarning().noquote() << "auth: the signed-in user was not stored:" << e.what();
    }
}

QCoro::Task<std::optional<QString>> refreshThenRead(std::shared_ptr<TokenRefresher> refresher,
                                                    std::shared_ptr<TokenStorage> storage)
{
    co_await refresher->refresh(); // never fails; what counts is the token stored afterwards
    co_return storage->accessToken();
}

QCoro::Task<> reportPresence(std::shared_ptr<DioClient> dio)
{
    Json body = Json::object();
    body["platform"] = DioClient::kPlatform;
    body["app_version"] = AppConfig::version;
    const QString path = QStringLiteral("/v1/me/presence");
    co_await dio->post(path, std::move(body));
}

} // namespace

QString AuthController::signOutMarkPath(const QString& preferenceFile)
{
    return preferenceFile + QStringLiteral(".signed-out");
}

AuthController::AuthController(Ref ref)
    : Notifier<AuthState>(AuthState{}), ref_(ref), storage_(ref.read(tokenStorageProvider)),
      dio_(ref.read(dioClientProvider)), refresher_(ref.read(tokenRefresherProvider)),
      socket_(ref.read(socketServiceProvider)), api_(ref.read(authApiProvider)),
      time_(&ref.read(serviceSettingsProvider).clock()),
      markPath_(signOutMarkPath(ref.read(sharedPreferencesProvider)->filePath()))
{
}

std::shared_ptr<AuthController> AuthController::create(Ref ref)
{
    auto controller = std::shared_ptr<AuthController>(new AuthController(ref));
    controller->_init();
    return controller;
}

std::shared_ptr<AuthController> AuthController::self()
{
    return std::static_pointer_cast<AuthController>(shared_from_this());
}

void AuthController::_init()
{
    lastAccount_ = storage_->lastLoginAccount();
    if (markLeft(markPath_)) {
        // The last sign-out could not remove the stored session: finish it, restore nothing.
        qInfo("auth: finishing an earlier sign-out before anything is restored");
        pendingStartupClear_ = SharedResult<bool>::start(clearStoredSession(storage_, markPath_));
        return;
    }
    const std::optional<QString> token = storage_->accessToken();
    if (!token || token->isEmpty())
        return;
    UserPtr user;
    if (const auto cached = storage_->cachedUser())
        user = std::make_shared<const User>(User::fromJson(*cached));
    // Trusted without asking the service: the main window shows at once.
    if (lastAccount_.isEmpty())
        rememberAccountOf(user);
    // The link first: the signed-in screens are built as the state changes, and the list
    // they ask for waits for a link on its way up (then one fetch covers its connection).
    _connectSocket(*token);
    setState(AuthState{false, user, true});
    detach(_loadProfile(), "session: loading the profile");
}

QCoro::Task<> AuthController::_loadProfile()
{
    auto me = self();
    const int g = generation_;
    auto api = api_;
    for (int attempt = 0; attempt < kProfileAttempts; ++attempt) {
        if (!me->mounted() || me->generation_ != g || !me->state().loggedIn)
            co_return;
        std::optional<User> user;
        try {
            user.emplace(co_await api->profile());
        } catch (...) {
            // A failed attempt is tried again; after the last the stored user stays.
        }
        if (user) {
            if (me->mounted() && me->generation_ == g && me->state().loggedIn) {
                auto shared = std::make_shared<const User>(std::move(*user));
                if (me->lastAccount_.isEmpty())
                    me->rememberAccountOf(shared);
                me->setState(me->state().copyWith(std::nullopt, std::nullopt, shared));
                co_await saveUserQuietly(me->storage_, shared->toJson());
            }
            co_return;
        }
        if (!me->mounted() || me->generation_ != g || attempt == kProfileAttempts - 1)
            co_return;
        co_await sleepFor(*me->time_, std::chrono::seconds((attempt + 1) * 2));
    }
}

void AuthController::_connectSocket(const QString& accessToken)
{
    std::weak_ptr<AuthController> weak = self();
    auto storage = storage_;
    auto refresher = refresher_;
    auto dio = dio_;
    SocketCallbacks callbacks;
    callbacks.requestTokenRefresh = [refresher, storage] { return refreshThenRead(refresher, storage); };
    callbacks.reportPresence = [dio] { return reportPresence(dio); };
    callbacks.currentUserId = [weak]() -> std::optional<QString> {
        const auto me = weak.lock();
        if (!me || !me->state().user || me->state().user->id.isEmpty())
            return std::nullopt;
        return me->state().user->id;
    };
    callbacks.tokenProvider = [storage] { return storage->accessToken(); };
    socket_->configure(std::move(callbacks));
    socket_->connect(accessToken);
}

void AuthController::rememberAccountOf(const UserPtr& user)
{
    if (!user)
        return;
    for (const std::optional<QString>& name : {user->username, user->phone}) {
        if (name && !name->trimmed().isEmpty()) {
            lastAccount_ = name->trimmed();
            return;
        }
    }
}

QCoro::Task<LoginOutcome> AuthController::_run(QString account, std::function<QCoro::Task<AuthResult>()> operation)
{
    if (state().loading || loggingOut_)
        co_return LoginFailed{u8(kBusyText), true};
    auto me = self();
    const int g = generation_;
    attemptedAccount_ = account;
    setState(state().copyWith(true));

    std::optional<AuthResult> result;
    std::optional<LoginChallenge> challenge;
    std::exception_ptr failure;
    try {
        result.emplace(co_await operation());
    } catch (const NewDeviceVerifyRequired& e) {
        challenge = e.challenge;
    } catch (...) {
        failure = std::current_exception();
    }

    if (!me->mounted() || me->generation_ != g)
        co_return LoginFailed{u8(kCancelledText), true}; // whatever changed the generation set the state
    if (challenge) {
        me->setState(me->state().copyWith(false));
        co_return LoginNeedsVerify{std::move(*challenge)};
    }
    if (failure) {
        me->setState(me->state().copyWith(false));
        co_return LoginFailed{friendlyError(failure, u8(kLoginFallbackText))};
    }
    if (result->accessToken.isEmpty()) {
        me->setState(me->state().copyWith(false));
        co_return LoginFailed{u8(kNoTokenText)};
    }
    std::exception_ptr saveFailure = co_await failureOf(me->completeLogin(std::move(*result)));
    if (saveFailure) {
        // completeLogin has already gone back to signed out; the details are in the log. A
        // disk that took no write is named: trying again would fail the same way.
        if (const std::optional<QString> cause = storageFailureCause(saveFailure))
            co_return LoginFailed{u8("登录失败：") + *cause + u8("，无法保存登录状态")};
        co_return LoginFailed{u8(kLoginFallbackText)};
    }
    co_return kLoginOk;
}

QCoro::Task<LoginOutcome> AuthController::loginWithPassword(QString account, QString password)
{
    auto api = api_;
    return _run(account, [api, account, password] { return api->login(account, password); });
}

QCoro::Task<LoginOutcome> AuthController::loginWithCode(QString phone, QString code)
{
    auto api = api_;
    return _run(phone, [api, phone, code] { return api->loginByCode(phone, code); });
}

QCoro::Task<> AuthController::completeLogin(AuthResult result)
{
    if (!mounted() || loggingOut_)
        co_return;
    auto me = self();
    const int g = ++generation_;
    dio_->resetSession();
    refresher_->enable();

    if (pendingStartupClear_.valid()) {
        // Its later removals must not take the tokens about to be stored.
        co_await pendingStartupClear_.wait();
        if (!me->mounted() || me->generation_ != g || me->loggingOut_)
            co_return;
    }

    auto save = SharedResult<bool>::start(saveTokens(storage_, result.accessToken, result.refreshToken));
    pendingTokenSave_ = save;
    std::exception_ptr failure = co_await failureOf(save.wait());

    const bool current = me->mounted() && me->generation_ == g && !me->loggingOut_;
    if (failure) {
        qWarning().noquote() << "auth: the tokens of a login could not be stored:" << friendlyError(failure);
        if (current) {
            // Nothing of this login may stay: a token left in memory would be written out by
            // the next save of any setting and restore a session the user saw fail.
            me->refresher_->disable();
            co_await clearStoredSession(me->storage_, me->markPath_);
            if (me->mounted() && me->generation_ == g && !me->loggingOut_)
                me->setState(AuthState{});
        }
        std::rethrow_exception(failure);
    }
    if (!current)
        co_return; // a logout or a newer login took over while the tokens were stored

    removeMark(me->markPath_); // the file now holds this session, written whole
    me->signOutReason_.clear();
    me->lastAccount_ = me->attemptedAccount_;
    me->attemptedAccount_.clear();
    // Kept for the next start too: the account id of a restored session is not what the user
    // signs in with.
    if (!me->lastAccount_.isEmpty())
        detach(me->storage_->saveLastLoginAccount(me->lastAccount_), "session: saving the login account");
    else
        me->rememberAccountOf(result.user);
    // Whatever was read while nobody was signed in (a list asked for with no session) is not
    // this account's: it starts over with the session.
    me->signedOut_ = false;
    me->_resetAccountScopedState();
    // As at a restored session: the link is on its way before the signed-in screens are
    // built, or the list they ask for at once would be fetched again at its connection.
    me->_connectSocket(result.accessToken);
    me->setState(AuthState{false, result.user, true});
    if (!result.user)
        detach(me->_loadProfile(), "session: loading the profile");
    else
        co_await saveUserQuietly(me->storage_, result.user->toJson());
}

QCoro::Task<> AuthController::sendCode(QString phone, QString captchaTicket)
{
    auto api = api_;
    co_await api->sendCode(std::move(phone), std::move(captchaTicket));
}

QCoro::Task<> AuthController::logout(QString reason)
{
    if (loggingOut_ || !mounted())
        co_return;
    auto me = self();
    loggingOut_ = true;
    ++generation_;
    // Before the state changes: the login page shown then reads both.
    signOutReason_ = reason.trimmed();
    if (const UserPtr& user = state().user; user && lastAccount_.isEmpty())
        rememberAccountOf(user);
    dio_->resetSession();
    refresher_->disable();
    socket_->disconnect();
    setState(AuthState{true, nullptr, false});

    try {
        const std::optional<QString> refreshToken = storage_->refreshToken();
        co_await api_->logout(refreshToken);
    } catch (...) {
        // The local sign-out goes on whatever the service said.
    }
    me->refresher_->disable();
    if (me->pendingTokenSave_.valid()) {
        try {
            co_await me->pendingTokenSave_.wait();
        } catch (...) {
            // A save that failed leaves nothing more to clear than the sign-out clears next.
        }
        me->pendingTokenSave_ = {};
    }
    co_await clearStoredSession(me->storage_, me->markPath_);
    me->socket_->disconnect();
    if (me->mounted()) {
        // What is still watched (the notification centre watches the list) is built again at
        // once, and must find nobody to load for.
        me->signedOut_ = true;
        me->_resetAccountScopedState();
        me->setState(AuthState{});
    }
    me->loggingOut_ = false;
}

void AuthController::_resetAccountScopedState()
{
    ref_.invalidate(friendsProvider);
    ref_.invalidate(friendRequestsProvider);
    ref_.invalidate(conversationsProvider);
    ref_.invalidate(groupsProvider);
    ref_.invalidate(chatControllerProvider);
    ref_.invalidate(privacyProvider);
    ref_.invalidate(selectedConversationProvider);
    ref_.invalidate(pendingJumpProvider);
    ref_.invalidate(railTabProvider);
    ref_.invalidate(selectedFriendProvider);
    ref_.invalidate(contactsViewProvider);
    ref_.invalidate(contactSearchProvider);
    ref_.invalidate(groupsTabProvider);
    ref_.invalidate(groupSearchProvider);
    ref_.invalidate(conversationSearchProvider);
}

const NotifierProvider<AuthController> authControllerProvider{[](Ref ref) { return AuthController::create(ref); }};

const Provider<std::optional<QString>> currentUserIdProvider{[](Ref ref) {
    return ref.watch(authControllerProvider,
                     [](const AuthState& s) { return s.user ? std::optional<QString>(s.user->id) : std::nullopt; });
}};

const Provider<QString> signedInUserIdProvider{
    [](Ref ref) { return ref.watch(currentUserIdProvider).value_or(QString()); }};

} // namespace nalvo
