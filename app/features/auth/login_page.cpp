/*
 * Builds the login form and drives three flows from it: signing in, confirming a new device and
 * requesting an SMS code. Each flow is a coroutine that keeps a QPointer to the page and checks it
 * after a wait, because the page may be destroyed while an answer is pending. The flags for
 * loading, device verification and code sending, together with the countdown, are the shared
 * state: handlers test them to refuse a second start, and refreshView turns the ones that show
 * into texts and enabled states. The loading flag is not set by the flows but follows the auth
 * controller's state.
 */
#include "features/auth/login_page.h"

#include "core/config/app_config.h"
#include "core/network/api_exception.h"
#include "core/theme/theme.h"
#include "features/auth/auth_controller.h"
#include "features/auth/new_device_verify_dialog.h"
#include "features/auth/signin_widgets.h"
#include "features/auth/slide_captcha_dialog.h"
#include "providers.h"
#include "widgets/app_logo.h"
#include "widgets/buttons.h"
#include "widgets/dialog_host.h"
#include "widgets/focus_ring.h"
#include "libs/async/detach.h"
#include "libs/async/outcome.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace nalvo {

namespace {

QString u(const char* text)
{
    return QString::fromUtf8(text);
}

constexpr auto kCountdownTick = std::chrono::milliseconds(1000);
constexpr int kCountdownStart = 60;
// Both hover colours also serve as marks: HoverButton::paintEvent compares a button's colour with
// them to pick the dark-theme background and the white icon. A button given another colour gets
// neither.
const QColor kMinimizeHover(0xFFE5E7EB);
const QColor kCloseHover(0xFFE81123);

// Unscoped, so that a value passes as the plain int windowCall takes, and the header need not know
// the enum.
enum WindowCall { minimizeWindow, closeWindow, dragWindow };

// Holds the manager by shared pointer and knows nothing of the page, so the call can end after the
// page has gone. A null manager makes it do nothing.
QCoro::Task<> callWindow(std::shared_ptr<WindowManager> manager, int which)
{
    try {
        if (!manager)
            co_return;
        if (which == minimizeWindow)
            co_await manager->minimize();
        else if (which == closeWindow)
            co_await manager->close();
        else
            (void)co_await manager->startDragging();
    } catch (...) {
        // No window plug-in answers (or it refused): nothing to do on this screen.
    }
}

} // namespace

namespace detail {

HoverButton::HoverButton(int icon, QColor hover, QWidget* parent)
    : QAbstractButton(parent), icon_(icon), hover_(std::move(hover))
{
    setFixedSize(44, 40);
    // Tab reaches them after the form; Space and Return press them.
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_Hover);
    pressOnReturn(this);
}

void HoverButton::enterEvent(QEnterEvent*)
{
    hovered_ = true;
    update();
}

void HoverButton::leaveEvent(QEvent*)
{
    hovered_ = false;
    update();
}

void HoverButton::paintEvent(QPaintEvent*)
{
    const Theme& t = Theme::of(this);
    QPainter p(this);
    QColor background = hover_;
    // Only the minimise button changes its hover colour with the theme; the red of the close
    // button is the same in both.
    if (t.isDark && hover_ == kMinimizeHover)
        background = t.surfaceAlt;
    if (hovered_)
        p.fillRect(rect(), background);
    const bool onRed = hovered_ && hover_ == kCloseHover;
    // The 16 px icon is centred: on the fixed 44 × 40 button it starts at (44 - 16) / 2 = 14
    // across and (40 - 16) / 2 = 12 down.
    paintSigninIcon(p, static_cast<SigninIcon>(icon_), QRectF((width() - 16) / 2.0, (height() - 16) / 2.0, 16, 16),
                    onRed ? QColor(Qt::white) : t.text);
    paintFocusRingIfShown(p, this, 4);
}

void DragArea::mousePressEvent(QMouseEvent* event)
{
    // The signal goes out at the press itself, without waiting for a movement. Other buttons take
    // the default path.
    if (event->button() == Qt::LeftButton) {
        event->accept();
        emit dragStarted();
        return;
    }
    QWidget::mousePressEvent(event);
}

} // namespace detail

LoginPage::LoginPage(ProviderContainer& providers, QWidget* parent)
    : QWidget(parent), providers_(providers), time_(&providers.read(serviceSettingsProvider).clock())
{
    const Theme& t = Theme::of(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Title bar.
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(0, 0, 0, 0);
    bar->setSpacing(0);
    drag_ = new detail::DragArea(this);
    drag_->setFixedHeight(40);
    minimize_ = new detail::HoverButton(int(SigninIcon::minimize), kMinimizeHover, this);
    close_ = new detail::HoverButton(int(SigninIcon::close), kCloseHover, this);
    for (auto [button, name] : {std::pair{minimize_, "最小化"}, std::pair{close_, "关闭"}}) {
        button->setAccessibleName(QString::fromUtf8(name));
        button->setToolTip(QString::fromUtf8(name)); // own text
    }
    connect(drag_, &detail::DragArea::dragStarted, this, [this] { windowCall(dragWindow); });
    connect(minimize_, &QAbstractButton::clicked, this, [this] { windowCall(minimizeWindow); });
    connect(close_, &QAbstractButton::clicked, this, [this] { windowCall(closeWindow); });
    bar->addWidget(drag_, 1);
    bar->addWidget(minimize_);
    bar->addWidget(close_);
    column->addLayout(bar);

    auto* body = new QVBoxLayout;
    body->setContentsMargins(36, 8, 36, 24);
    body->setSpacing(0);
    auto* logo = new AppLogo(72, this);
    body->addWidget(logo, 0, Qt::AlignHCenter);
    body->addSpacing(12);
    auto* name = new QLabel(u(AppConfig::productName), this);
    name->setTextFormat(Qt::PlainText);
    name->setAlignment(Qt::AlignCenter);
    name->setFont(themeFont(Theme::fontHeadline, QFont::DemiBold));
    body->addWidget(name);
    body->addSpacing(12);

    // Why the last session ended when the user did not end it; room kept either way, so the
    // fields stand where they always do.
    notice_ = new QLabel(this);
    notice_->setObjectName(QStringLiteral("sessionNotice"));
    notice_->setTextFormat(Qt::PlainText); // own text
    notice_->setAlignment(Qt::AlignCenter);
    notice_->setWordWrap(true);
    notice_->setFont(themeFont(Theme::fontSmall));
    notice_->setMinimumHeight(16);
    {
        QPalette palette = notice_->palette();
        palette.setColor(QPalette::WindowText, t.error);
        notice_->setPalette(palette);
    }
    body->addWidget(notice_);
    body->addSpacing(12);

    account_ = new OutlinedField(u("手机号 / 账号"), SigninIcon::person, this);
    // Enter in the first field moves on instead of submitting. second_ is created further down,
    // which works because the lambda reads the member only when the key is pressed.
    connect(account_->edit(), &SigninLineEdit::enterPressed, this, [this] { second_->setFocus(Qt::TabFocusReason); });
    body->addWidget(account_);
    body->addSpacing(12);

    second_ = new OutlinedField(u("密码"), SigninIcon::lock, this);
    connect(second_->edit(), &SigninLineEdit::enterPressed, this, [this] { _submitFromKeyboard(); });
    eye_ = new IconButton(SigninIcon::eyeOff, second_);
    connect(eye_, &QAbstractButton::clicked, this, [this] {
        hidePassword_ = !hidePassword_;
        refreshView();
    });
    // Exists from the start although only the code mode shows it, so refreshView can update it in
    // either mode and a countdown goes on while the password mode is shown.
    sendCode_ = new LinkButton(u("获取验证码"), second_);
    sendCode_->hide();
    connect(sendCode_, &QAbstractButton::clicked, this, [this] { _sendCode(); });
    second_->setTrailing(eye_);
    body->addWidget(second_);
    body->addSpacing(22);

    login_ = new FilledButton(u("登录"), this);
    connect(login_, &QAbstractButton::clicked, this, [this] { _submit(); });
    body->addWidget(login_);
    body->addSpacing(8);

    modeSwitch_ = new LinkButton(u("使用验证码登录"), this);
    connect(modeSwitch_, &QAbstractButton::clicked, this, [this] { _switchMode(); });
    body->addWidget(modeSwitch_, 0, Qt::AlignHCenter);
    body->addStretch(1);
    column->addLayout(body, 1);

    // After a session ended the page offers the account it used, and says why it ended when
    // that was not the user's doing.
    if (auto controller = providers_.notifier(authControllerProvider)) {
        account_->edit()->setText(controller->lastAccount());
        notice_->setText(controller->signOutReason());
        notice_->setAccessibleName(controller->signOutReason());
    }
    // The keyboard starts in the account field, or in the next one when the account is offered
    // already: typing there would only add to it.
    setPageStartFocus(this, account_->edit()->text().isEmpty() ? account_->edit() : second_->edit());

    // Registered only after the widgets exist, because the callback runs refreshView, which uses
    // the fields and buttons built above.
    providers_.watch(this, authControllerProvider, [this](const AuthState& state) {
        authLoading_ = state.loading;
        refreshView();
    });
    // Brings hints, masking and the trailing button in line with the starting flags, whether or
    // not the watch has already called back.
    refreshView();
}

LoginPage::~LoginPage()
{
    // The countdown's callback captures this without a guard, so the timer must not outlive the
    // page.
    countdownTimer_.reset();
}

ToastOptions LoginPage::_toastOptions(bool failure)
{
    // Decided by what happened, not by the words of the text: a gateway's "服务器繁忙" is as
    // much a failure as "账号或密码错误".
    if (failure)
        return ToastOptions{.duration = std::chrono::milliseconds(5000), .isError = true};
    return ToastOptions{.duration = std::chrono::milliseconds(2000), .isError = false};
}

void LoginPage::_toast(const QString& message, bool failure)
{
    detach(showAppToast(this, message, _toastOptions(failure)), "sign-in page: showing a toast");
}

void LoginPage::windowCall(int which)
{
    detachStarted([&] { return callWindow(providers_.read(windowManagerProvider), which); },
                  "sign-in page: a window button");
}

// Derives the look of the form from the flags and changes none of them, so it can be called after
// any change and as often as needed. Code that changes a flag shown here has to call it
// afterwards.
void LoginPage::refreshView()
{
    login_->setBusy(authLoading_);
    modeSwitch_->setText(codeMode_ ? u("使用密码登录") : u("使用验证码登录"));
    modeSwitch_->updateGeometry();
    second_->setHint(codeMode_ ? u("验证码") : u("密码"));
    second_->setIcon(codeMode_ ? SigninIcon::message : SigninIcon::lock);
    // Only a password is masked; a code is readable as typed. hidePassword_ keeps its value across
    // a mode switch, so the user's choice is still in force on return.
    second_->edit()->setMasked(!codeMode_ && hidePassword_);
    eye_->setIconKind(hidePassword_ ? SigninIcon::eyeOff : SigninIcon::eye);
    eye_->setLabel(hidePassword_ ? u("显示密码") : u("隐藏密码"));
    second_->setTrailing(codeMode_ ? static_cast<QWidget*>(sendCode_) : eye_);
    // To assistive tools the button keeps its name while it counts down (a name that changed
    // every second would be read out every second); that it waits shows as its state.
    const QString waiting = countdown_ >= 1 ? u("稍后可重新获取") : QString();
    if (sendCode_->accessibleName() != u("获取验证码"))
        sendCode_->setAccessibleName(u("获取验证码"));
    if (sendCode_->accessibleDescription() != waiting)
        sendCode_->setAccessibleDescription(waiting);
    // The countdown is tested before sendingCode_ because both hold for a moment after a success:
    // startCountdown refreshes the view before sendCodeTask clears the flag. In the other order
    // the button would still say that it is sending.
    if (countdown_ >= 1) {
        sendCode_->setText(QString::number(countdown_) + QLatin1Char('s'));
        sendCode_->setEnabled(false);
    } else if (sendingCode_) {
        sendCode_->setText(u("发送中…"));
        sendCode_->setEnabled(false);
    } else {
        sendCode_->setText(u("获取验证码"));
        sendCode_->setEnabled(true);
    }
    sendCode_->updateGeometry();
}

void LoginPage::_switchMode()
{
    codeMode_ = !codeMode_;
    // Both modes share this field, so it is emptied before refreshView lifts the mask; otherwise a
    // typed password would become readable in code mode.
    second_->edit()->clear();
    refreshView();
}

void LoginPage::_submitFromKeyboard()
{
    // Enter that only confirms an input method's composition is not a login.
    if (second_->edit()->isComposing())
        return;
    _submit();
}

void LoginPage::_submit()
{
    // verifyingDevice_ is needed beside authLoading_: it covers the whole time the verification
    // dialog is open and its result is being adopted.
    if (authLoading_ || verifyingDevice_)
        return;
    const QString account = account_->edit()->text().trimmed();
    // A password is sent exactly as typed; a code is trimmed like the account.
    const QString secret = codeMode_ ? second_->edit()->text().trimmed() : second_->edit()->text();
    // Because a password is not trimmed, one made of blanks alone counts as filled in and is sent,
    // while a code of blanks alone is refused here.
    if (account.isEmpty() || secret.isEmpty()) {
        _toast(u("请输入完整信息"));
        return;
    }
    // The mode and both texts are handed over as copies, so typing or switching the mode while the
    // login runs does not change what is sent.
    detach(submitTask(codeMode_, account, secret), "sign-in page: signing in");
}

QCoro::Task<> LoginPage::submitTask(bool codeMode, QString account, QString secret)
{
    QPointer<LoginPage> self(this);
    // Preset to the general failure, so that the catch-all below, which only logs, still leaves a
    // text to show.
    LoginOutcome outcome = LoginFailed{u("登录失败，请稍后重试")};
    try {
        auto controller = providers_.notifier(authControllerProvider);
        if (codeMode)
            outcome = co_await controller->loginWithCode(account, secret);
        else
            outcome = co_await controller->loginWithPassword(account, secret);
    } catch (const std::exception& e) {
        outcome = LoginFailed{friendlyError(e, u("登录失败，请稍后重试"))};
    } catch (...) {
        logCaught("sign-in");
    }
    if (!self)
        co_return;
    // LoginOk has no branch: the page has nothing to do then, since the root view follows the auth
    // state.
    if (auto* verify = std::get_if<LoginNeedsVerify>(&outcome)) {
        LoginChallenge challenge = verify->challenge;
        co_await _verifyNewDevice(std::move(challenge));
    } else if (auto* failed = std::get_if<LoginFailed>(&outcome)) {
        // A notice is shown in the information style for 2 s, a real failure in the error style
        // for 5 s.
        _toast(failed->text, !failed->notice);
    }
}

QCoro::Task<> LoginPage::_verifyNewDevice(LoginChallenge challenge)
{
    if (verifyingDevice_)
        co_return;
    // Blocks further submits until it is cleared again. Every path on which the page survives has
    // to clear it, or the login button would do nothing from then on.
    verifyingDevice_ = true;
    QPointer<LoginPage> self(this);
    std::optional<AuthResult> result;
    try {
        result = co_await NewDeviceVerifyDialog::show(this, providers_, std::move(challenge));
    } catch (...) {
        result.reset();
    }
    if (!self)
        co_return;
    // Empty when the dialog gave no login and also when it threw. Either way the page returns to
    // its ordinary state without a message.
    if (!result) {
        verifyingDevice_ = false;
        co_return;
    }
    try {
        auto controller = providers_.notifier(authControllerProvider);
        AuthResult adopted = std::move(*result);
        co_await controller->completeLogin(std::move(adopted));
    } catch (...) {
        // Not shown: the controller has signed out again and the page is usable.
    }
    // Adopting the login changes the auth state, and the page may have been taken down by the time
    // the call returns.
    if (self)
        verifyingDevice_ = false;
}

void LoginPage::_sendCode()
{
    // The field takes an account name as well as a phone number, and only emptiness is tested
    // here.
    const QString phone = account_->edit()->text().trimmed();
    if (phone.isEmpty()) {
        _toast(u("请先输入手机号"));
        return;
    }
    if (sendingCode_ || countdown_ >= 1)
        return;
    // Set before the slide check opens, so a second click cannot open another one. It stays set
    // through the request, after which the countdown takes over as the block.
    sendingCode_ = true;
    refreshView();
    detach(sendCodeTask(phone), "sign-in page: sending a code");
}

QCoro::Task<> LoginPage::sendCodeTask(QString phone)
{
    QPointer<LoginPage> self(this);
    // The handlers only record the text; it is shown after the last check that the page still
    // exists.
    std::optional<QString> failure;
    try {
        std::optional<QString> ticket = co_await SlideCaptchaDialog::show(this, providers_);
        if (!self)
            co_return;
        // The slide check ended without a ticket, which is not treated as an error: nothing is
        // requested, no countdown starts, and the button can be used again at once.
        if (!ticket || ticket->isEmpty()) {
            sendingCode_ = false;
            refreshView();
            co_return;
        }
        auto controller = providers_.notifier(authControllerProvider);
        const QString captchaTicket = *ticket;
        co_await controller->sendCode(phone, captchaTicket);
        if (!self)
            co_return;
        _toast(u("验证码已发送"));
        // Only a success starts the countdown. A failed request leaves the button usable for
        // another try.
        startCountdown();
    } catch (const std::exception& e) {
        failure = friendlyError(e, u("验证码发送失败"));
    } catch (...) {
        failure = u("验证码发送失败");
    }
    if (!self)
        co_return;
    if (failure)
        _toast(*failure, true);
    sendingCode_ = false;
    refreshView();
}

void LoginPage::startCountdown()
{
    countdownTimer_.reset();
    countdown_ = kCountdownStart;
    // The first tick shows 59s; the sixtieth brings the count to 0, cancels the timer and lets the
    // button be used again. The callback cancels the timer instead of resetting the pointer,
    // because that would destroy the timer while its own callback is running.
    countdownTimer_ = time_->every(kCountdownTick, [this] {
        if (countdown_ > 0)
            --countdown_;
        if (countdown_ <= 0 && countdownTimer_)
            countdownTimer_->cancel();
        refreshView();
    });
    refreshView();
}

} // namespace nalvo
