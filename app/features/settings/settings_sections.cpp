/*
 * Fills the cards of the settings dialog and carries out what their rows do. Sections that show
 * stored state watch a provider and copy it into their widgets in refresh(); the cache and version
 * sections keep their own state and call refresh() after changing it. Slow actions are coroutines
 * of one pattern: turn away a second run or note the call, await the service, then check through a
 * QPointer and isFinished() that section and dialog are still there before touching a widget or
 * showing a toast. Failures are caught inside the action and turned into a message or a row's
 * text.
 */
#include "features/settings/settings_sections.h"

#include "core/channels/desktop_notification_service.h"
#include "core/config/app_config.h"
#include "core/platform/external_url.h"
#include "core/platform/notification_diagnostics.h"
#include "core/theme/theme.h"
#include "features/auth/auth_controller.h"
#include "widgets/buttons.h"
#include "features/settings/privacy_controller.h"
#include "features/settings/settings_dialog.h"
#include "features/update/update_dialog.h"
#include "features/update/update_service.h"
#include "providers.h"
#include "widgets/app_logo.h"
#include "widgets/avatar.h"
#include "widgets/dialog_host.h"
#include "widgets/image_cache.h"
#include "core/theme/input_modality.h"
#include "widgets/popup_menu.h"
#include "widgets/spinner.h"
#include "widgets/toast.h"

#include "engine/channel/method_channel.h"
#include "libs/async/detach.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPixmapCache>
#include <QPointer>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>
#include <utility>

namespace nalvo::settings_detail {

namespace {

const QString kVersion = QString::fromLatin1(AppConfig::version);

// Where a submitted test toast shows: Windows puts it in the desktop's lower right corner;
// other desktops place their notifications themselves.
#ifdef Q_OS_WIN
constexpr char kTestSubmittedText[] = "已提交测试通知，请查看 Windows 桌面右下角";
#else
constexpr char kTestSubmittedText[] = "已提交测试通知，请查看桌面弹出的通知";
constexpr char kNoSystemSettingsText[] = "此系统无法从这里打开通知设置，请在桌面环境的设置中检查通知和勿扰模式";
#endif

// A drop-down whose list is the client's pop-up menu (rounded card, roomy rows, the current
// option ticked) rather than the style's plain square list; keys change the value in place as
// in any combo box.
class PopupComboBox final : public QComboBox {
public:
    using QComboBox::QComboBox;

    void showPopup() override
    {
        // A menu left from an earlier call is closed first, so that popup_ stands for the one list
        // on screen.
        if (popup_)
            popup_->close();
        QMenu* menu = makePopupMenu(this, 36);
        menu->setMinimumWidth(width());
        QAction* current = nullptr;
        for (int i = 0; i < count(); ++i) {
            QAction* a = i == currentIndex()
                ? addPopupMenuItem(menu, QString::number(i), IconKind::checkCircle, itemText(i))
                : menu->addAction(itemText(i));
            // The option's index travels with the action as text, for ticked and plain entries
            // alike: the second option carries "1", which the handler below turns back into index
            // 1.
            a->setData(QString::number(i));
            // The options are a choice of one: assistive tools read which one is on.
            a->setCheckable(true);
            a->setChecked(i == currentIndex());
            if (i == currentIndex())
                current = a;
        }
        // The keyboard starts on the option that is on, as in a combo box's own list.
        if (current && keyboardInUse())
            menu->setActiveAction(current);
        // setCurrentIndex() alone does not emit activated, which a combo box reserves for a choice
        // made by the user. The menu replaces the built-in list, so the signal is sent by hand;
        // ShortcutsSection saves the setting on it.
        connect(menu, &QMenu::triggered, this, [this](QAction* a) {
            const int index = a->data().toInt();
            setCurrentIndex(index);
            emit activated(index);
        });
        popup_ = menu;
        menu->popup(mapToGlobal(QPoint(0, height() + 4)));
    }
    void hidePopup() override
    {
        if (popup_)
            popup_->close();
    }

private:
    // Becomes null by itself when the menu is deleted, so neither showPopup() nor hidePopup() can
    // call close() on a menu that is gone.
    QPointer<QMenu> popup_;
};

QString u8(const char* text)
{
    return QString::fromUtf8(text);
}

// The name of a failure's own type, without its namespaces ("PlatformError").
QString errorTypeName(std::exception_ptr error)
{
    // Rethrowing is the way to reach the object inside an exception_ptr. A null pointer throws
    // nothing and falls through to "unknown" at the end.
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const std::exception& e) {
        int status = 0;
        // Caught by reference, so typeid gives the type that was really thrown and not
        // std::exception.
        const char* mangled = typeid(e).name();
        // The demangled name is allocated with malloc and belongs to the caller, hence the free()
        // after it has been copied into the QString. On failure the pointer is null, which free()
        // accepts, and the mangled name is used.
        char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
        QString name = QString::fromUtf8(status == 0 && demangled ? demangled : mangled);
        std::free(demangled);
        // Cuts after the last "::". For "std::logic_error" that is position 3, so mid(5) leaves
        // "logic_error"; a name without namespaces is returned whole.
        const int cut = name.lastIndexOf(QStringLiteral("::"));
        return cut >= 0 ? name.mid(cut + 2) : name;
    } catch (...) {
        // Not a std::exception: it has no type name to show.
    }
    return QStringLiteral("unknown");
}

// The phone number as shown and copied: trimmed, without a leading +86.
QString shownPhone(const std::optional<QString>& phone)
{
    // " +86 123 " becomes "123": the outer blanks go first, or the prefix would not be found at
    // the start, then the blank behind the prefix. Numbers with another country code stay as they
    // are, and a missing number gives an empty string, which hides the phone line.
    QString p = phone.value_or(QString()).trimmed();
    if (p.startsWith(QStringLiteral("+86")))
        p = p.mid(3).trimmed();
    return p;
}

// Takes the pointer by value so that the coroutine itself keeps the notification alive until
// destroy() has finished, even though the section has already dropped it.
QCoro::Task<> destroyQuietly(std::shared_ptr<LocalNotification> notification)
{
    try {
        co_await notification->destroy();
    } catch (...) {
        // The toast may already be gone on the native side.
    }
}

// Holds the controller by value for the same reason: sign-out goes on after the dialog that
// started it has closed.
QCoro::Task<> signOut(std::shared_ptr<AuthController> auth)
{
    try {
        co_await auth->logout();
    } catch (...) {
        // The controller reports its own failures.
    }
}

QLabel* plainLabel(QWidget* parent, int px, QFont::Weight weight = QFont::Normal, bool muted = false)
{
    auto* l = new QLabel(parent);
    // Display names and service texts go into these labels. As plain text, a name such as
    // "<b>x</b>" shows its characters instead of being rendered as markup.
    l->setTextFormat(Qt::PlainText);
    l->setFont(themeFont(px, weight));
    if (muted)
        l->setForegroundRole(QPalette::PlaceholderText);
    return l;
}

QWidget* busyMark(QWidget* parent)
{
    // The spinner sits centred in a host of its own, so a stacked page can stretch the host
    // without moving the spinner off centre.
    auto* host = new QWidget(parent);
    auto* l = new QHBoxLayout(host);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(new Spinner(18, host), 0, Qt::AlignCenter);
    return host;
}

} // namespace

QString appVersion()
{
    return kVersion;
}

QToolButton* iconButton(IconKind icon, const QString& tooltip, int size, QWidget* parent)
{
    auto* b = new QToolButton(parent);
    b->setAutoRaise(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setIcon(themeIcon(icon, Theme::of(parent).mutedText, size));
    b->setIconSize(QSize(size, size));
    b->setToolTip(tooltip); // own text
    // The button shows an icon and no text, so assistive tools need the tooltip's words as its
    // name.
    b->setAccessibleName(tooltip);
    return b;
}

// --- Account ---------------------------------------------------------------------------------

AccountSection::AccountSection(ProviderContainer& providers, DialogPanel& dialog)
    : Section(QString(), &dialog), providers_(providers), dialog_(dialog)
{
    auto* body = new QWidget(card());
    auto* line = new QHBoxLayout(body);
    line->setContentsMargins(20, 18, 20, 18);
    line->setSpacing(16);
    avatarHost_ = new QWidget(body);
    avatarHost_->setFixedSize(56, 56);
    // Stays empty here; refresh() puts the avatar in when it runs for the first time.
    new QVBoxLayout(avatarHost_);
    avatarHost_->layout()->setContentsMargins(0, 0, 0, 0);
    line->addWidget(avatarHost_, 0, Qt::AlignTop);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    name_ = plainLabel(body, Theme::fontTitle + 1, QFont::DemiBold);
    name_->setObjectName(QStringLiteral("accountName"));
    texts->addWidget(name_);
    // Builds one line of label and copy button. It captures by reference and is only used inside
    // this constructor; the click handler outlives it and therefore takes its own copy of value.
    // label is a reference to the member pointer, so the call also fills account_ or phone_.
    auto copyLine = [&](QLabel*& label, const QString& objectName, std::function<QString()> value) {
        auto* row = new QWidget(body);
        auto* l = new QHBoxLayout(row);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(4);
        label = plainLabel(row, Theme::fontSmall + 1, QFont::Normal, true);
        label->setObjectName(objectName);
        l->addWidget(label);
        auto* copy = iconButton(IconKind::copy, QStringLiteral("复制"), 14, row);
        copy->setObjectName(objectName + QStringLiteral("Copy"));
        connect(copy, &QToolButton::clicked, this, [this, value] { copyText(value()); });
        l->addWidget(copy);
        l->addStretch(1);
        texts->addWidget(row);
        return row;
    };
    // Read again on each click, so the button copies the data of the user signed in at that
    // moment, not of the one present when the dialog was built.
    auto user = [this]() { return providers_.read(accountUserProvider); };
    // Copies the bare id, without the caption that refresh() puts in front of it on screen.
    copyLine(account_, QStringLiteral("accountId"), [user] {
        const UserPtr u = user();
        return u ? u->accountId() : QString();
    });
    // The whole row is kept, not just the label, so that hiding it takes the copy button along.
    phoneLine_ = copyLine(phone_, QStringLiteral("phone"), [user] {
        const UserPtr u = user();
        return u ? shownPhone(u->phone) : QString();
    });
    line->addLayout(texts, 1);

    auto* logout = makeOutlinedButton(QStringLiteral("退出登录"), ButtonTone::error, body);
    logout->setObjectName(QStringLiteral("logout"));
    connect(logout, &QPushButton::clicked, this, [this] { _logout(); });
    line->addWidget(logout, 0, Qt::AlignVCenter);
    addRow(body);

    // Comes last because refresh() writes to the labels and the avatar host created above.
    providers_.watch(this, accountUserProvider, [this](const auto&) { refresh(); });
}

void AccountSection::refresh()
{
    // The user may be null while nobody is signed in. Each field then has a substitute: a
    // signed-out caption for the name, an empty id, a hidden phone line and an avatar without
    // address, name or user id.
    const UserPtr user = providers_.read(accountUserProvider);
    name_->setText(user ? user->displayName() : QStringLiteral("未登录"));
    account_->setText(QStringLiteral(NALVO_PRODUCT_NAME "号：")
                      + (user ? user->accountId() : QString())); // plain label (copyLine)
    const QString phone = user ? shownPhone(user->phone) : QString();
    phoneLine_->setVisible(!phone.isEmpty());
    phone_->setText(QStringLiteral("手机号：") + phone); // plain label (copyLine)
    AvatarSpec spec{.url = user ? user->avatar : std::nullopt,
                    .name = user ? user->displayName() : QString(),
                    .radius = 28,
                    .userId = user ? std::optional<QString>(user->id) : std::nullopt};
    // Tells whether the picture has to be set again. When only the phone number changes, the key
    // stays the same and the avatar is left alone. The line break separates the parts, so "ab"
    // with "c" does not equal "a" with "bc".
    const QString key = spec.url.value_or(QString()) + QLatin1Char('\n') + spec.name;
    if (!avatar_) {
        avatar_ = new Avatar(providers_, spec, avatarHost_);
        avatarHost_->layout()->addWidget(avatar_);
    } else if (key != avatarKey_) {
        static_cast<Avatar*>(avatar_)->setSpec(spec);
    }
    avatarKey_ = key;
}

void AccountSection::copyText(const QString& text)
{
    QApplication::clipboard()->setText(text);
    detach(showAppToast(&dialog_, QStringLiteral("已复制")), "settings: confirming the copy");
}

void AccountSection::_logout()
{
    // Taken into a local first: closing the dialog may take this section with it, and the member
    // reference would go too.
    ProviderContainer& providers = providers_;
    providers.set(selectedConversationProvider, ConversationPtr());
    dialog_.reject();
    // Nothing of the dialog is touched from here on.
    detach(signOut(providers.notifier(authControllerProvider)), "settings: signing out");
}

// --- Notifications ---------------------------------------------------------------------------

NotificationSection::NotificationSection(ProviderContainer& providers, DialogPanel& dialog)
    : Section(QStringLiteral("新消息通知"), &dialog), providers_(providers), dialog_(dialog)
{
    notify_ = new SwitchRow(QStringLiteral("新消息通知"), QStringLiteral("关闭后，将不再接受新消息通知"));
    notify_->setObjectName(QStringLiteral("switch:notify"));
    notifyDetail_ =
        new SwitchRow(QStringLiteral("通知显示消息详情"), QStringLiteral("关闭后，消息通知将不显示消息详情"));
    notifyDetail_->setObjectName(QStringLiteral("switch:notifyDetail"));
    notifySound_ = new SwitchRow(QStringLiteral("新消息通知声音"), QString());
    notifySound_->setObjectName(QStringLiteral("switch:notifySound"));
    testButton_ = new TextButton(QStringLiteral("测试通知"));
    testButton_->setObjectName(QStringLiteral("testNotification"));
    connect(testButton_, &TextButton::clicked, this,
            [this] { detach(_testDesktopNotification(), "settings: testing the desktop notification"); });
    testRow_ = new Row(QStringLiteral("桌面通知"), QString(), testButton_, false);
    testRow_->setObjectName(QStringLiteral("desktopNotificationRow"));
#ifdef Q_OS_WIN
    auto* open = new TextButton(QStringLiteral("打开设置"));
    open->setObjectName(QStringLiteral("openSystemSettings"));
    connect(open, &TextButton::clicked, this, [this] {
        detach(_openSystemNotificationSettings(), "settings: opening the system notification settings");
    });
    auto* system = new Row(QStringLiteral("系统通知设置"), QStringLiteral("检查 Windows 横幅、通知中心和请勿打扰设置"),
                           open, true);
#else
    // No desktop here has an address for its notification settings that every desktop opens:
    // the row says so instead of offering a button that could only fail.
    auto* system = new Row(QStringLiteral("系统通知设置"), QString::fromUtf8(kNoSystemSettingsText), nullptr, true);
#endif
    system->setObjectName(QStringLiteral("systemNotificationRow"));
    // The order of this list is the order of the rows on the card.
    for (QWidget* r :
         {static_cast<QWidget*>(notify_), static_cast<QWidget*>(notifyDetail_), static_cast<QWidget*>(notifySound_),
          static_cast<QWidget*>(testRow_), static_cast<QWidget*>(system)})
        addRow(r);

    providers_.watch(this, appSettingsProvider, [this](const auto&) { refresh(); });
    // Closing the dialog releases the test toasts right away; the destructor does the same for a
    // section that goes without finished having been emitted. When both run, the second finds an
    // empty list.
    connect(&dialog_, &DialogPanel::finished, this, [this] { releaseAllTests(); });
}

NotificationSection::~NotificationSection()
{
    releaseAllTests();
}

void NotificationSection::refresh()
{
    const AppSettings s = providers_.read(appSettingsProvider);
    // Fetches the notifier at the time of a change. The lambda is copied into each row's callback,
    // so nothing refers to this function's locals later.
    auto settings = [this] { return providers_.notifier(appSettingsProvider); };
    notify_->bind(s.notify(), [settings](bool v) { settings()->setNotify(v); });
    // While notifications are off, the detail and sound rows are bound without a callback: they
    // still show their stored values, but flipping them stores nothing.
    notifyDetail_->bind(s.notifyDetail(),
                        s.notify() ? std::function<void(bool)>([settings](bool v) { settings()->setNotifyDetail(v); })
                                   : nullptr);
    notifySound_->bind(s.notifySound(),
                       s.notify() ? std::function<void(bool)>([settings](bool v) { settings()->setNotifySound(v); })
                                  : nullptr);
    // The outcome of the last test takes the place of the description until the next test resets
    // it.
    testRow_->setSubtitle(testResult_.value_or(QStringLiteral("发送一条测试通知，检查桌面弹窗和提示音")));
    testButton_->setText(testing_ ? QStringLiteral("正在测试…") : QStringLiteral("测试通知"));
    testButton_->setEnabled(!testing_);
    // The caption may have changed its width, so the layout is asked to measure the button again.
    testButton_->updateGeometry();
}

QCoro::Task<> NotificationSection::_openSystemNotificationSettings()
{
    // Becomes null if the section is deleted during the wait, which makes the check after it
    // possible without touching this.
    QPointer<NotificationSection> self(this);
    bool opened = false;
    try {
        const QUrl address(QString::fromLatin1(kNotificationSettingsUrl));
        // An address that does not parse leaves opened at false and ends in the same message as a
        // refused or failed opening.
        if (address.isValid())
            opened = co_await openExternalUrl(address);
    } catch (...) {
        opened = false;
    }
    if (!opened && self && !self->dialog_.isFinished())
        detach(showAppError(&self->dialog_, QStringLiteral("无法打开系统设置，请到 Windows 设置 → 系统 → 通知中检查")),
               "settings: reporting unopened system settings");
}

QCoro::Task<> NotificationSection::_testDesktopNotification()
{
    // One test at a time. The button is disabled meanwhile, but the dialog can also call this
    // method directly.
    if (testing_)
        co_return;
    QPointer<NotificationSection> self(this);
    testing_ = true;
    // Drops the previous outcome, so the row does not show an old result next to the running test.
    testResult_.reset();
    refresh();

    // The service and the sound setting are read before the first wait, because afterwards the
    // section and its providers_ may be gone.
    DesktopNotificationService* service = providers_.read(desktopNotificationServiceProvider);
    const bool wantSound = providers_.read(appSettingsProvider).notifySound();
    auto notification = std::make_shared<LocalNotification>(
        QStringLiteral(NALVO_PRODUCT_NAME), QStringLiteral("桌面通知测试：收到新消息时会在这里提醒你。"));
    // The list keeps the toast alive after this coroutine ends, so that it can still be clicked or
    // closed. _releaseTestNotification() takes it out again.
    liveTests_.push_back(notification);
    // Shared between this coroutine and the error callback. The callback may run while show() or
    // playSound() is still awaited, and the success text must not overwrite its message then. It
    // lives on the heap because the callback can outlast the coroutine.
    auto failed = std::make_shared<bool>(false);
    // The callbacks are stored in the notification itself. A strong pointer in them would make it
    // own itself, and it would never be freed.
    std::weak_ptr<LocalNotification> weak = notification;
    // The section lives exactly as long as its dialog.
    auto open = [self] { return self && !self->dialog_.isFinished(); };

    // One path for both kinds of failure, the native callback and an exception thrown below. The
    // diagnostic record is written even when the dialog has closed; the row is updated only while
    // it is open, and the toast is released as long as the section exists.
    auto reportError = [self, open, failed, weak](std::exception_ptr error) {
        *failed = true;
        NotificationDiagnostics::record(QStringLiteral("test_toast_failed type=") + errorTypeName(error));
        if (open()) {
            self->testResult_ = DesktopNotificationService::errorMessage(error);
            self->refresh();
        }
        if (auto n = weak.lock(); n && self)
            self->_releaseTestNotification(n);
    };
    notification->onErrorCallback = [reportError](const channel::PlatformError& error) {
        reportError(std::make_exception_ptr(error));
    };
    // Each reason is recorded, but a toast that merely timed out stays in liveTests_ with its
    // callbacks, so a later click still arrives.
    notification->onCloseCallback = [self, weak](LocalNotificationCloseReason reason) {
        NotificationDiagnostics::record(QStringLiteral("test_toast_dismissed reason=") + closeReasonName(reason));
        // A timed-out toast stays in the system's notification centre and can still be clicked.
        if (reason == LocalNotificationCloseReason::timedOut)
            return;
        if (auto n = weak.lock(); n && self)
            self->_releaseTestNotification(n);
    };
    notification->onClickCallback = [self, weak] {
        if (auto n = weak.lock(); n && self)
            self->_releaseTestNotification(n);
    };

    std::exception_ptr showFailure;
    try {
        // The local shared_ptr keeps the object valid through this wait, even if a callback
        // releases it from the list meanwhile.
        co_await service->show(*notification);
        bool played = true;
        // Without the sound setting played stays true, so a silent test counts as a success. A
        // false answer changes only the text, whereas an exception from playSound() is handled
        // like a failed toast and releases it.
        if (wantSound)
            played = co_await service->playSound();
        if (open() && !*failed)
            self->testResult_ = played ? QString::fromUtf8(kTestSubmittedText)
                                       : QStringLiteral("通知已提交，提示音播放失败，请检查应用音量和输出设备");
    } catch (...) {
        showFailure = std::current_exception();
    }
    // The error callback may have reported the same failure already. That does no harm: the second
    // release finds no entry in the list and returns.
    if (showFailure)
        reportError(showFailure);
    // An open dialog gets its button and text back. In one that is closed but not yet deleted only
    // the flag is cleared, and a deleted section is left alone.
    if (open()) {
        self->testing_ = false;
        self->refresh();
    } else if (self) {
        self->testing_ = false;
    }
}

void NotificationSection::_releaseTestNotification(const std::shared_ptr<LocalNotification>& notification)
{
    // Error, close, click and the closing dialog can each ask for the same toast. The one that
    // finds it in the list does the work, later calls return here.
    const auto it = std::find(liveTests_.begin(), liveTests_.end(), notification);
    if (it == liveTests_.end())
        return;
    // The parameter is a reference, but callers pass a pointer of their own and not the list's
    // element, so the object survives this erase.
    liveTests_.erase(it);
    // The release may run inside one of these callbacks: they are let go of on a later turn.
    struct Detached {
        std::function<void()> click;
        std::function<void(LocalNotificationCloseReason)> close;
        std::function<void(const channel::PlatformError&)> error;
    };
    // Exchanging leaves the three callbacks empty, so a close event caused by destroy() has
    // nothing to call.
    auto detached = std::make_shared<Detached>(Detached{std::exchange(notification->onClickCallback, nullptr),
                                                        std::exchange(notification->onCloseCallback, nullptr),
                                                        std::exchange(notification->onErrorCallback, nullptr)});
    // The empty lambda's only task is to hold the callbacks until the event loop turns. It is tied
    // to the application and not to the section, so it works from the section's destructor as
    // well.
    QTimer::singleShot(0, qApp, [detached] {});
    detach(destroyQuietly(notification), "settings: destroying the test notification");
}

void NotificationSection::releaseAllTests()
{
    // Works on a copy, because each release erases its entry from liveTests_ and would upset a
    // loop over the list itself.
    const auto live = liveTests_;
    for (const auto& n : live)
        _releaseTestNotification(n);
}

// --- Shortcuts -------------------------------------------------------------------------------

ShortcutsSection::ShortcutsSection(ProviderContainer& providers, QWidget* parent)
    : Section(QStringLiteral("快捷键"), parent), providers_(providers)
{
    sendKey_ = new PopupComboBox;
    sendKey_->setObjectName(QStringLiteral("sendKey"));
    // Named by what it sets (its row's label); its value is the key.
    sendKey_->setAccessibleName(QStringLiteral("发送消息"));
    // refresh() selects by position, 0 for Enter and 1 for Ctrl+Enter, so the two have to change
    // together.
    sendKey_->addItems({QStringLiteral("Enter"), QStringLiteral("Ctrl+Enter")});
    sendKey_->setFixedSize(150, 34);
    sendKey_->setFont(themeFont(Theme::fontSmall + 1));
    // Listens to activated, which stands for a choice by the user. refresh() calls
    // setCurrentIndex(), which does not emit it, so showing the stored value never writes it back.
    connect(sendKey_, &QComboBox::activated, this, [this](int index) {
        if (index < 0)
            return;
        // Compares the whole text: "Ctrl+Enter" is not equal to "Enter" and stores false.
        providers_.notifier(appSettingsProvider)
            ->setSendWithEnter(sendKey_->itemText(index) == QStringLiteral("Enter"));
    });
    sendRow_ = new Row(QStringLiteral("发送消息"), QString(), sendKey_, false);
    sendRow_->setObjectName(QStringLiteral("sendKeyRow"));
    auto* hotkey = new Row(QStringLiteral("显示/隐藏" NALVO_PRODUCT_NAME "窗口"),
                           QStringLiteral("通过任务栏图标切换窗口，全局热键暂未启用"),
                           makeBorderedText(QStringLiteral("暂未启用"), QSize(150, 34), nullptr), true);
    addRow(sendRow_);
    addRow(hotkey);

    // Runs once the rows exist, since refresh() sets the subtitle and the selected key on them.
    providers_.watch(this, appSettingsProvider, [this](const auto&) { refresh(); });
}

void ShortcutsSection::refresh()
{
    const AppSettings s = providers_.read(appSettingsProvider);
    sendRow_->setSubtitle(s.sendWithEnter() ? QStringLiteral("Enter 发送，Shift+Enter 换行")
                                            : QStringLiteral("Ctrl+Enter 发送，Enter 换行"));
    sendKey_->setCurrentIndex(s.sendWithEnter() ? 0 : 1);
}

// --- Privacy ---------------------------------------------------------------------------------

PrivacySection::PrivacySection(ProviderContainer& providers, DialogPanel& dialog)
    : Section(QStringLiteral("隐私"), &dialog), providers_(providers), dialog_(dialog)
{
    privacyBody_ = new QStackedWidget(card());
    privacyBody_->setObjectName(QStringLiteral("privacyBody"));

    auto* loading = new QWidget(privacyBody_);
    loading->setMinimumHeight(64);
    (new QVBoxLayout(loading))->addWidget(new Spinner(20, loading), 0, Qt::AlignCenter);

    auto* retry = new TextButton(QStringLiteral("重试"));
    retry->setObjectName(QStringLiteral("privacyRetry"));
    // Makes the provider load again through PrivacyController::build(); the answer comes back
    // through the watch at the end of this constructor.
    connect(retry, &TextButton::clicked, this, [this] { providers_.invalidate(privacyProvider); });
    auto* failed = new Row(QStringLiteral("隐私设置加载失败"), QString(), retry, false, privacyBody_);
    failed->titleLabel()->setForegroundRole(QPalette::PlaceholderText);

    auto* switches = new QWidget(privacyBody_);
    auto* col = new QVBoxLayout(switches);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    // The rows are made once, in the table's order, and get their values and callbacks later in
    // refresh(). privacy_[i] always belongs to kPrivacySwitches[i].
    for (std::size_t i = 0; i < kPrivacySwitches.size(); ++i) {
        auto* row = new SwitchRow(u8(kPrivacySwitches[i].label), QString(), switches);
        row->setObjectName(QStringLiteral("switch:") + QString::fromLatin1(kPrivacySwitches[i].key));
        privacy_[i] = row;
        col->addWidget(row);
    }
    // The order gives the page numbers that refresh() uses: 0 for loading, 1 for failed, 2 for the
    // switches.
    privacyBody_->addWidget(loading);
    privacyBody_->addWidget(failed);
    privacyBody_->addWidget(switches);
    // Only the page shown counts for the height.
    connect(privacyBody_, &QStackedWidget::currentChanged, privacyBody_, [this](int shown) {
        // A stacked widget asks for the height of its tallest page. Setting the vertical policy of
        // the others to Ignored takes them out of that, so a one-line failure row does not leave
        // the space of five switches.
        for (int i = 0; i < privacyBody_->count(); ++i)
            privacyBody_->widget(i)->setSizePolicy(QSizePolicy::Preferred,
                                                   i == shown ? QSizePolicy::Preferred : QSizePolicy::Ignored);
        privacyBody_->adjustSize();
    });
    addRow(privacyBody_);

    // The error is tested first, so it decides the view even if the state holds a value as well.
    providers_.watch(this, privacyProvider, [this](const AsyncValue<Json>& v) {
        // A reload after an invalidation starts from plain loading: keep what the last load
        // gave until its answer arrives.
        if (v.isError())
            privacyView_ = PrivacyView::failed;
        else if (v.hasValue())
            privacyView_ = PrivacyView::loaded;
        refresh();
    });
}

void PrivacySection::refresh()
{
    const AsyncValue<Json> state = providers_.read(privacyProvider);
    // During a reload the view can still be loaded while the state has no value. The switches then
    // keep their last binding instead of dropping to their defaults.
    if (privacyView_ == PrivacyView::loaded && state.hasValue()) {
        const Json& map = *state.valuePtr();
        for (std::size_t i = 0; i < kPrivacySwitches.size(); ++i) {
            // A string of its own, because the callback keeps it beyond this loop.
            const std::string key = kPrivacySwitches[i].key;
            privacy_[i]->bind(privacySwitchValue(map, kPrivacySwitches[i]),
                              [this, key](bool v) { detach(toggle(key, v), "settings: saving a privacy switch"); });
        }
    }
    privacyBody_->setCurrentIndex(privacyView_ == PrivacyView::loaded       ? 2
                                      : privacyView_ == PrivacyView::failed ? 1
                                                                            : 0);
}

QCoro::Task<> PrivacySection::toggle(std::string key, bool value)
{
    QPointer<PrivacySection> self(this);
    bool failed = false;
    try {
        // The controller is held in a local, so it outlives the wait even if the dialog closes.
        // Showing the new value and taking it back after a failure are the controller's work and
        // arrive through the watch; what is left here is the message.
        auto privacy = providers_.notifier(privacyProvider);
        co_await privacy->set(std::move(key), value);
    } catch (...) {
        failed = true;
    }
    if (failed && self && !self->dialog_.isFinished())
        detach(showAppError(&self->dialog_, QStringLiteral("设置保存失败，请检查网络")),
               "settings: reporting a failed privacy save");
}

// --- General ---------------------------------------------------------------------------------

GeneralSection::GeneralSection(ProviderContainer& providers, DialogPanel& dialog)
    : Section(QStringLiteral("通用"), &dialog), providers_(providers), dialog_(dialog)
{
    auto* language = plainLabel(nullptr, Theme::fontSmall + 1, QFont::Normal, true);
    language->setText(QStringLiteral("简体中文"));
    addRow(new Row(QStringLiteral("多语言"), QString(), language, false));
    cacheTrailing_ = new QStackedWidget;
    // A fixed size for both pages, chevron and spinner, keeps the row still when one replaces the
    // other.
    cacheTrailing_->setFixedSize(18, 18);
    cacheTrailing_->addWidget(makeChevron(cacheTrailing_));
    cacheTrailing_->addWidget(new Spinner(18, cacheTrailing_));
    cacheRow_ =
        new Row(QStringLiteral("清除缓存"), QStringLiteral("清理头像、图片等临时缓存文件"), cacheTrailing_, true);
    cacheRow_->setObjectName(QStringLiteral("clearCacheRow"));
    addRow(cacheRow_);
    // No provider drives this section, so its first state is set by hand.
    refresh();
}

void GeneralSection::refresh()
{
    cacheTrailing_->setCurrentIndex(clearing_ ? 1 : 0);
    // Without a tap action the row starts nothing while a run is going on. The guard in
    // _clearCache() covers callers that do not come through the row.
    if (clearing_)
        cacheRow_->setTapAction(nullptr);
    else
        cacheRow_->setTapAction([this] { detach(_clearCache(), "settings: clearing the cache"); });
}

QCoro::Task<> GeneralSection::_clearCache()
{
    if (clearing_)
        co_return;
    QPointer<GeneralSection> self(this);
    clearing_ = true;
    refresh();
    bool ok = true;
    try {
        // The two memory caches are emptied at once, then the files are awaited. The loader is
        // held by shared_ptr, so it stays alive for that wait.
        QPixmapCache::clear();
        const std::shared_ptr<ImageLoader> loader = providers_.read(imageLoaderProvider);
        loader->clearMemory();
        // A false answer and an exception lead to the same message, that part of the cache is
        // still there.
        ok = co_await loader->clearDisk();
    } catch (...) {
        ok = false;
    }

    // Once the dialog has closed, neither the row nor a toast is touched; the clearing itself has
    // run to its end by then.
    if (!self || self->dialog_.isFinished())
        co_return;
    self->clearing_ = false;
    self->refresh();
    if (ok)
        detach(showAppToast(&self->dialog_, QStringLiteral("缓存已清理")), "settings: confirming the cleared cache");
    else
        detach(showAppError(&self->dialog_, QStringLiteral("部分缓存暂未清理，请稍后重试")),
               "settings: reporting a partly cleared cache");
}

// --- Version update --------------------------------------------------------------------------

UpdateSection::UpdateSection(ProviderContainer& providers, DialogPanel& dialog)
    : Section(QStringLiteral("版本更新"), &dialog), providers_(providers), dialog_(dialog)
{
    auto* trailing = new QWidget;
    auto* l = new QHBoxLayout(trailing);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(10);
    versionStatus_ = plainLabel(trailing, Theme::fontSmall + 1);
    versionStatus_->setObjectName(QStringLiteral("versionStatus"));
    l->addWidget(versionStatus_);
    // Page 0 is the button and page 1 the spinner; refresh() switches by these numbers.
    versionControl_ = new QStackedWidget(trailing);
    auto* check = new TextButton(QStringLiteral("检查更新"), versionControl_);
    check->setObjectName(QStringLiteral("checkUpdate"));
    connect(check, &TextButton::clicked, this, [this] { detach(_checkVersion(), "settings: checking for an update"); });
    versionControl_->addWidget(check);
    versionControl_->addWidget(busyMark(versionControl_));
    // Fixed to the button's size, so the status text beside it does not shift when the spinner
    // takes its place.
    versionControl_->setFixedSize(check->sizeHint());
    l->addWidget(versionControl_);
    versionRow_ = new Row(QStringLiteral("当前版本"), QString(), trailing, true);
    addRow(versionRow_);

    updateNow_ = new TextButton(QStringLiteral("立即更新"));
    updateNow_->setObjectName(QStringLiteral("updateNow"));
    connect(updateNow_, &TextButton::clicked, this, [this] {
        // Reads the answer at the time of the click, so the update dialog gets the newest one.
        // Without an answer the click does nothing.
        if (lastInfo_)
            detach(UpdateDialog::show(&dialog_, providers_, *lastInfo_), "settings: showing the update");
    });
    notesRow_ = new Row(QStringLiteral("更新说明"), QString(), updateNow_, true);
    notesRow_->setObjectName(QStringLiteral("releaseNotesRow"));
    notesRow_->subtitleLabel()->setObjectName(QStringLiteral("releaseNotes"));
    addRow(notesRow_);
    refresh();
}

bool UpdateSection::hasUpdate() const
{
    // A failed check hides the update although lastInfo_ still holds it. Say one check finds a new
    // version and the next one fails: the row then reports the failure and the notes disappear,
    // while badge() keeps its mark.
    return check_ != Check::failed && lastInfo_ && lastInfo_->hasUpdate;
}

QString UpdateSection::badge() const
{
    // The badge follows the last answer obtained, even after a later check failed.
    return lastInfo_ && lastInfo_->hasUpdate ? QStringLiteral("有新版本") : QString();
}

void UpdateSection::refresh()
{
    const bool update = hasUpdate();
    QString status;
    // The order matters: a failure goes before any older answer, and the bare version is shown
    // until a first answer exists. During a check the text still follows the last answer, because
    // only the control changes to the spinner.
    if (check_ == Check::failed)
        status = QStringLiteral("检查失败，请重试");
    else if (!lastInfo_)
        status = QStringLiteral("v") + kVersion;
    else if (update)
        status = QStringLiteral("发现新版本 v") + lastInfo_->latestVersion;
    else
        status = QStringLiteral("v") + kVersion + QStringLiteral("（已是最新）");
    versionStatus_->setText(status);
    versionStatus_->setForegroundRole(update ? QPalette::Highlight : QPalette::PlaceholderText);
    versionControl_->setCurrentIndex(check_ == Check::checking ? 1 : 0);
    // The notes row follows only when there is an update; otherwise the version row closes the
    // card.
    versionRow_->setLast(!update);
    notesRow_->setVisible(update);
    if (update) {
        const QString notes = lastInfo_->releaseNotes.trimmed();
        notesRow_->setSubtitle(notes.isEmpty() ? QStringLiteral("暂无更新说明") : notes);
        // An update without a download address still shows its notes, but offers no button.
        updateNow_->setVisible(!lastInfo_->downloadUrl.isEmpty());
    }
    // Sent on each refresh, changed or not; an empty string means no badge.
    emit badgeChanged(badge());
}

QCoro::Task<> UpdateSection::_checkVersion()
{
    if (check_ == Check::checking)
        co_return;
    QPointer<UpdateSection> self(this);
    check_ = Check::checking;
    refresh();
    // Stays empty when fetch() throws. That keeps "no answer" apart from an answer that says there
    // is no update.
    std::optional<UpdateInfo> info;
    try {
        const std::shared_ptr<UpdateService> service = providers_.read(updateServiceProvider);
        info.emplace(co_await service->fetch());
    } catch (...) {
        // No answer: the section shows that the check failed.
    }
    // The answer is dropped if the dialog closed during the wait; the badge it would feed belongs
    // to the same dialog.
    if (!self || self->dialog_.isFinished())
        co_return;
    if (info) {
        // Replaced only by a real answer. The failure branch leaves it as it is, which is what
        // lets the badge survive a failed check.
        self->lastInfo_ = info;
        self->check_ = Check::idle;
        self->refresh();
        detach(showAppToast(&self->dialog_,
                            info->hasUpdate ? QStringLiteral("发现新版本 v") + info->latestVersion
                                            : QStringLiteral("当前已是最新版本")),
               "settings: reporting the version check");
    } else {
        self->check_ = Check::failed;
        self->refresh();
        detach(showAppError(&self->dialog_, QStringLiteral("检查更新失败，请稍后再试")),
               "settings: reporting a failed version check");
    }
}

// --- About -----------------------------------------------------------------------------------

AboutSection::AboutSection(QWidget* parent) : Section(QString(), parent)
{
    // The content is fixed when it is built, so this section watches no provider.
    auto* body = new QWidget(card());
    auto* col = new QVBoxLayout(body);
    col->setContentsMargins(20, 24, 20, 24);
    col->setSpacing(8);
    col->addWidget(new AppLogo(56, body), 0, Qt::AlignHCenter);
    auto* name = plainLabel(body, 15, QFont::DemiBold);
    name->setText(QStringLiteral(NALVO_PRODUCT_NAME " v") + kVersion);
    col->addWidget(name, 0, Qt::AlignHCenter);
    auto* legal = plainLabel(body, Theme::fontSmall - 1, QFont::Normal, true);
    legal->setText(QStringLiteral("© " NALVO_PRODUCT_NAME " 保留所有权利"));
    col->addWidget(legal, 0, Qt::AlignHCenter);
    addRow(body);
}

} // namespace nalvo::settings_detail
