/*
 * Runs the identity check of a sign-in challenge in a dialog: it builds the panel, counts the
 * challenge down and shows one of three method bodies at a time. The bodies hold this dialog as
 * their VerifyHost, so their errors, expiry and success come back through its methods. Changes go
 * into remain_, method_ and error_, and refreshView() derives all visible state from them, so a
 * change needs a refreshView() to be seen. The dialog ends either in verified(), which accepts
 * with the result, or in _cancel(), which tells the service and rejects.
 */
#include "features/auth/new_device_verify_dialog.h"

#include "core/config/app_config.h"
#include "core/network/api_exception.h"
#include "core/theme/theme.h"
#include "features/auth/signin_widgets.h"
#include "libs/async/time_source.h"
#include "providers.h"
#include "widgets/spinner.h"
#include "widgets/window_overlay.h"
#include "libs/async/detach.h"
#include "libs/async/outcome.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace nalvo {

using detail::hintLabel;
using detail::setHintStyle;

namespace {

// Both the panel's maximum width and the width for which sizeHint() computes the height of the
// wrapped text, so the two must stay equal.
constexpr int kMaxWidth = 340;
constexpr int kCaptionClearance = 48; // the sign-in window's caption row and a gap
constexpr int kBottomGap = 12; // as the dialog host leaves under such a panel
constexpr auto kTick = std::chrono::milliseconds(1000);

// These strings are the identity of a method: methods_, method_, the tabs and _switchMethod()
// compare them by value.
const QString kScan = QStringLiteral("scan");
const QString kSms = QStringLiteral("sms_code");
const QString kPassword = QStringLiteral("password");

QString u(const char* text)
{
    return QString::fromUtf8(text);
}

// Takes the API pointer and the token by value: the coroutine frame keeps its own copies, so the
// request can outlive the dialog that started it.
QCoro::Task<> sendCancel(std::shared_ptr<AuthApi> api, QString token)
{
    try {
        co_await api->challengeCancel(std::move(token));
    } catch (...) {
        // The dialog is already closed; the challenge expires on the service by itself.
    }
}

} // namespace

NewDeviceVerifyDialog::NewDeviceVerifyDialog(ProviderContainer& providers, LoginChallenge challenge, QWidget* parent)
    : DialogPanel(parent), providers_(providers), time_(&providers.read(serviceSettingsProvider).clock()),
      challenge_(std::move(challenge)),
      verifier_(std::make_unique<detail::ChallengeVerifier>(static_cast<detail::VerifyHost&>(*this), nullptr))
{
    // Start.
    remain_ = challenge_.expiresIn > 0 ? static_cast<int>(std::min<std::int64_t>(challenge_.expiresIn, 1 << 30)) : 300;
    // The order of these checks is the tab order and also picks the starting method. With SMS and
    // password allowed but no scan, methods_ is [sms_code, password] and the dialog opens on SMS.
    if (challenge_.allowsScan())
        methods_ << kScan;
    if (challenge_.allowsSmsCode())
        methods_ << kSms;
    if (challenge_.allowsPassword())
        methods_ << kPassword;
    // With no method at all, method_ still gets a value, but refreshView() then shows the "no
    // method" hint and hides all three bodies.
    method_ = methods_.isEmpty() ? kSms : methods_.first();

    const Theme& t = Theme::of(this);
    setMaximumWidth(kMaxWidth);
    // Below the sign-in window's caption buttons, and down to near the bottom: the code and
    // its tile fit in the small window.
    setProperty(kPanelTopClearanceProperty, kCaptionClearance);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto* content = new QWidget(scroll);
    scroll->setWidget(content);
    // setWidget turns the fill on; the panel's own card is the background.
    content->setAutoFillBackground(false);
    outer->addWidget(scroll);
    scroll_ = scroll;

    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(8, 6, 8, 2);
    column->setSpacing(12);

    // Header.
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    auto* shield = new QLabel(content);
    shield->setPixmap([&] {
        // Allocated in device pixels and painted in logical ones: at a ratio of 1.5 the pixmap is
        // 36 × 36, while the icon is still drawn into a 24 × 24 rectangle and stays sharp.
        QPixmap pm(24 * devicePixelRatioF(), 24 * devicePixelRatioF());
        pm.setDevicePixelRatio(devicePixelRatioF());
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        paintSigninIcon(p, SigninIcon::shield, QRectF(0, 0, 24, 24), t.accent);
        return pm;
    }());
    auto* title = new QLabel(u("安全验证"), content);
    title->setTextFormat(Qt::PlainText);
    title->setFont(themeFont(Theme::fontTitle + 1, QFont::DemiBold));
    header->addWidget(shield);
    header->addWidget(title);
    header->addStretch(1);
    column->addLayout(header);

    // Device card.
    auto* card = new SoftCard(content);
    auto* cardColumn = new QVBoxLayout(card);
    cardColumn->setContentsMargins(12, 10, 12, 10);
    cardColumn->setSpacing(4);
    auto* cardTitle = new QLabel(u("检测到你在新设备上登录，需要验证身份"), card);
    cardTitle->setTextFormat(Qt::PlainText);
    cardTitle->setWordWrap(true);
    cardTitle->setFont(themeFont(Theme::fontBody - 1));
    cardColumn->addWidget(cardTitle);
    QStringList where;
    if (!challenge_.deviceName.isEmpty())
        where << challenge_.deviceName;
    if (!challenge_.ipCity.isEmpty())
        where << challenge_.ipCity;
    // With both device name and city empty, place_ stays null, which is why refreshView() tests
    // it. With only one of them the line has no separator.
    if (!where.isEmpty()) {
        place_ = hintLabel(card, false);
        place_->setText(where.join(u(" · ")));
        cardColumn->addWidget(place_);
    }
    column->addWidget(card);

    // Method tabs.
    if (methods_.size() > 1) {
        // With a single method there is nothing to choose: no row is built and tabs_ stays empty,
        // so the loop over it in refreshView() does nothing.
        tabRow_ = new SoftCard(content);
        auto* row = new QHBoxLayout(tabRow_);
        row->setContentsMargins(2, 2, 2, 2);
        row->setSpacing(2);
        for (const QString& m : std::as_const(methods_)) {
            auto* tab = new detail::MethodTab(m, _methodLabel(m), tabRow_);
            // Captures a copy of the method name, as the click arrives long after the loop's
            // reference has ended.
            connect(tab, &QAbstractButton::clicked, this, [this, m] { _switchMethod(m); });
            row->addWidget(tab, 1);
            tabs_.push_back(tab);
        }
        column->addWidget(tabRow_);
    }

    // Body.
    bodyHint_ = hintLabel(content);
    column->addWidget(bodyHint_);
    // All three bodies are built even when the challenge does not allow their method, so
    // refreshView() and _tick() can use them without null checks. Adding them to the column's
    // layout moves them under content, which then owns them.
    scan_ = new detail::ScanTab(*this, methods_.contains(kSms), this);
    sms_ = new detail::SmsTab(*this, challenge_.phoneMasked, this);
    password_ = new detail::PasswordTab(*this, this);
    column->addWidget(scan_);
    column->addWidget(sms_);
    column->addWidget(password_);

    errorLine_ = hintLabel(content);
    column->addWidget(errorLine_);

    // Footer.
    auto* footer = new QHBoxLayout;
    remainLabel_ = hintLabel(content, false);
    cancel_ = new LinkButton(u("取消登录"), content);
    cancel_->setMuted(true);
    connect(cancel_, &QAbstractButton::clicked, this, [this] { _cancel(); });
    footer->addWidget(remainLabel_);
    footer->addStretch(1);
    footer->addWidget(cancel_);
    column->addLayout(footer);

    // The scan starts last, when every widget that refreshView() touches exists.
    tickTimer_ = time_->every(kTick, [this] { _tick(); });
    refreshView();
    if (method_ == kScan)
        scan_->_startScan();
}

NewDeviceVerifyDialog::~NewDeviceVerifyDialog()
{
    // The timer goes first, so that no tick can reach the verifier or the bodies during teardown.
    // The bodies are child widgets and are deleted only later, by the QWidget destructor.
    tickTimer_.reset();
    // Before the parts go: nothing it started may still report to them.
    verifier_.reset();
}

QCoro::Task<std::optional<AuthResult>> NewDeviceVerifyDialog::show(QWidget* context, ProviderContainer& providers,
                                                                   LoginChallenge challenge)
{
    auto* panel = new NewDeviceVerifyDialog(providers, std::move(challenge));
    DialogOptions options;
    options.dismissOnBarrier = false;
    // Leaving must go through "取消登录", which tells the service.
    options.dismissOnEscape = false;
    std::optional<AuthResult> result = co_await showDialog<AuthResult>(context, panel, options);
    co_return result;
}

QString NewDeviceVerifyDialog::_mmss(int seconds)
{
    // Negative values count as zero. 65 gives "1:05"; minutes are not split into hours, so 3600
    // gives "60:00".
    const int s = std::max(0, seconds);
    return QString::number(s / 60) + QLatin1Char(':') + QStringLiteral("%1").arg(s % 60, 2, 10, QLatin1Char('0'));
}

QString NewDeviceVerifyDialog::_methodLabel(const QString& method)
{
    if (method == kScan)
        return u("原设备扫码");
    if (method == kSms)
        return u("短信验证码");
    return u("密码验证");
}

QAbstractButton* NewDeviceVerifyDialog::cancelButton() const
{
    return cancel_;
}

// Derives every label, visibility and enabled state from the current fields, so it can be called
// at any time and repeatedly. It ends by refitting the height, since showing another body or hint
// changes it.
void NewDeviceVerifyDialog::refreshView()
{
    // Colours come from the theme of the window the dialog is shown in.
    if (place_)
        setHintStyle(place_, false);
    setHintStyle(bodyHint_, true);
    setHintStyle(errorLine_, true);
    setHintStyle(remainLabel_, false);
    const bool isExpired = expired();
    for (auto* tab : tabs_)
        tab->setSelected(tab->method() == method_);

    // Body.
    std::optional<QString> bodyText;
    // Expiry wins over the lack of methods. Either text hides every body, so nothing can be
    // submitted from one any more.
    if (isExpired)
        bodyText = u("验证已超时，请关闭后重新登录");
    else if (methods_.isEmpty())
        bodyText = u("当前账号没有可用的验证方式，请联系客服");
    bodyHint_->setVisible(bodyText.has_value());
    bodyHint_->setText(bodyText.value_or(QString()));
    const bool bodies = !bodyText;
    scan_->setVisible(bodies && method_ == kScan);
    sms_->setVisible(bodies && method_ == kSms);
    // Whatever is neither scan nor SMS counts as password, matching the fallback in
    // _methodLabel().
    password_->setVisible(bodies && method_ != kScan && method_ != kSms);
    scan_->refreshView();
    sms_->refreshView();
    password_->refreshView();

    // Error line and footer.
    errorLine_->setVisible(error_.has_value() && !isExpired);
    errorLine_->setText(error_.value_or(QString()));
    remainLabel_->setText(remain_ > 0 ? u("剩余 ") + _mmss(remain_) : QString());
    cancel_->setText(remain_ > 0 ? u("取消登录") : u("关闭"));
    cancel_->setEnabled(!verifier_->_verifying());
    cancel_->updateGeometry();

    fitHeight();
}

void NewDeviceVerifyDialog::fitHeight()
{
    // As tall as the content; the dialog host keeps it inside the window, and the content
    // scrolls when it does not fit.
    updateGeometry();
    // The parent is the barrier only once the dialog is hosted. For the call made from the
    // constructor the cast gives null and nothing is placed; showEvent() repeats the fit later.
    if (auto* barrier = qobject_cast<detail::DialogBarrier*>(parentWidget()))
        barrier->placePanel();
}

QSize NewDeviceVerifyDialog::sizeHint() const
{
    const QMargins m = contentsMargins();
    const int inner = kMaxWidth - m.left() - m.right();
    QWidget* content = scroll_->widget();
    const int h = content->hasHeightForWidth() ? content->heightForWidth(inner) : content->sizeHint().height();
    int height = h + m.top() + m.bottom() + 2;
    // In the small sign-in window the card keeps clear of the caption buttons above it; the
    // content scrolls inside.
    if (const QWidget* w = window(); w && w != this)
        height = std::min(height, std::max(200, w->height() - kCaptionClearance - kBottomGap));
    return {kMaxWidth, height};
}

void NewDeviceVerifyDialog::showEvent(QShowEvent* event)
{
    DialogPanel::showEvent(event);
    fitHeight();
}

void NewDeviceVerifyDialog::_tick()
{
    if (gone())
        return;
    if (remain_ > 0)
        --remain_;
    // Runs whichever method is shown, so the SMS cooldown keeps counting while another tab is
    // open.
    sms_->tick();
    scan_->tick(method_ == kScan);
    // Reached on the tick that takes remain_ from 1 to 0. The timer is cancelled but not
    // destroyed, since this code runs from its own callback.
    if (remain_ <= 0) {
        scan_->stopPolling();
        if (tickTimer_)
            tickTimer_->cancel();
    }
    refreshView();
}

// Changes state only: the labels and bodies follow with the next refreshView().
void NewDeviceVerifyDialog::expireNow()
{
    remain_ = 0;
    if (tickTimer_)
        tickTimer_->cancel();
}

void NewDeviceVerifyDialog::verified(AuthResult result)
{
    // Polling stops before the dialog closes, and the last refresh runs before accept() hands the
    // result over.
    scan_->stopPolling();
    refreshView();
    accept(std::move(result));
}

void NewDeviceVerifyDialog::_switchMethod(const QString& method)
{
    // A running verification pins its method: its outcome must not land under a different body.
    if (verifier_->_verifying())
        return;
    if (method == method_) {
        // Clicking the tab already shown starts a scan only when no session exists; with one
        // present the click does nothing.
        if (method == kScan && !scan_->scanSession())
            scan_->_startScan();
        return;
    }
    method_ = method;
    // The error belonged to the method just left and would mislead under the new one.
    error_.reset();
    refreshView();
    if (method == kScan)
        scan_->_startScan();
}

void NewDeviceVerifyDialog::_cancel()
{
    // Refuses while a verification runs, as the disabled button does, and once the dialog is
    // closed, so the cancel request is not sent twice.
    if (verifier_->_verifying() || gone())
        return;
    // Not awaited: closing never waits for the service.
    detachStarted([&] { return sendCancel(providers_.read(authApiProvider), challenge_.challengeToken); },
                  "new device: cancelling the challenge");
    reject();
}

} // namespace nalvo
