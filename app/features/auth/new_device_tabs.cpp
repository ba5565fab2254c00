/*
 * Offers three ways to confirm a new device, by scan, by SMS code and by password. The tabs share
 * one VerifyHost, which supplies the challenge, the clock, the error line and the verifier; each
 * gathers its input and ends in the verifier's _verify, so one verification runs at a time
 * whichever tab began it. Handlers change their tab's fields and then ask the host to refresh, and
 * the refreshView methods turn those fields into visibility, texts and busy marks. The scan has
 * the longest path: it fetches a session, polls it by timer and queues the finalisation once the
 * phone has confirmed.
 */
#include "features/auth/new_device_tabs.h"

#include "core/config/app_config.h"
#include "core/network/api_exception.h"
#include "core/theme/theme.h"
#include "features/auth/challenge_verifier.h"
#include "features/auth/signin_widgets.h"
#include "features/auth/slide_captcha_dialog.h"
#include "libs/async/time_source.h"
#include "libs/images/picture_decode.h"
#include "providers.h"
#include "widgets/spinner.h"
#include "libs/async/detach.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

namespace nalvo::detail {

namespace {

constexpr auto kPoll = std::chrono::milliseconds(1500);

// The method name with which the scan tab asks the host to switch to the SMS tab.
const QString kSms = QStringLiteral("sms_code");

QString u(const char* text)
{
    return QString::fromUtf8(text);
}

// Missing or empty bytes give a null image, which the scan tab takes as having no code to show. No
// format but PNG is accepted.
QImage decodePng(const std::optional<QByteArray>& bytes)
{
    if (!bytes || bytes->isEmpty())
        return {};
    return images::decodeOutsidePicture(*bytes,
                                        images::PictureFormats(images::PictureFormat::png)); // the service's picture
}

QVBoxLayout* bodyColumn(QWidget* body)
{
    auto* col = new QVBoxLayout(body);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(10);
    return col;
}

} // namespace

QLabel* hintLabel(QWidget* parent, bool centred)
{
    auto* l = new QLabel(parent);
    // Some of these labels show text from the service, such as the nickname in the scan hint, and
    // it must not be read as markup.
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    l->setFont(themeFont(Theme::fontSmall + 1));
    if (centred)
        l->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    return l;
}

// Takes the colour from the theme at the time of the call. The tabs call it on every refresh, so a
// changed theme is picked up then.
void setHintStyle(QLabel* label, bool isError)
{
    const Theme& t = Theme::of(label);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, isError ? t.error : t.mutedText);
    label->setPalette(pal);
}

// ---- small views ----------------------------------------------------------------------------

QrTile::QrTile(QWidget* parent) : QWidget(parent)
{
    setFixedSize(kImageSize + 2 * kPadding, kImageSize + 2 * kPadding);
}

void QrTile::setImage(QImage image)
{
    image_ = std::move(image);
    update();
}

void QrTile::paintEvent(QPaintEvent*)
{
    const Theme& t = Theme::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(t.border, 1));
    // White in every theme: a QR code needs a light margin around its dark modules to be read.
    p.setBrush(Qt::white);
    // The inset of half a pixel puts the 1 px border on pixel centres, so it is not smeared over
    // two rows.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), Theme::radius, Theme::radius);
    // Modules stay sharp: a smoothed QR code blurs into grey and scans badly.
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    p.setRenderHint(QPainter::Antialiasing, false);
    // Scales the picture to the fixed size whatever its own. A null image draws nothing and leaves
    // the tile blank.
    p.drawImage(QRect(kPadding, kPadding, kImageSize, kImageSize), image_);
}

MethodTab::MethodTab(QString method, const QString& label, QWidget* parent)
    : QAbstractButton(parent), method_(std::move(method))
{
    setText(label);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(34);
    setFont(themeFont(Theme::fontSmall + 1, QFont::Medium));
}

void MethodTab::paintEvent(QPaintEvent*)
{
    const Theme& t = Theme::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Only the selected tab paints a background, so whatever lies behind the widget shows through
    // the others.
    if (selected_) {
        p.setPen(Qt::NoPen);
        p.setBrush(t.surface);
        p.drawRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), Theme::radiusSmall, Theme::radiusSmall);
    }
    p.setPen(selected_ ? t.accent : t.mutedText);
    p.setFont(font());
    p.drawText(rect(), Qt::AlignCenter, text());
}

PhoneChip::PhoneChip(const QString& label, QWidget* parent) : QAbstractButton(parent)
{
    setText(label);
    setCursor(Qt::PointingHandCursor);
    setFont(themeFont(Theme::fontSmall));
}

QSize PhoneChip::sizeHint() const
{
    // The text gets 12 px of room on either side. At the height of 28 the corner radius in
    // paintEvent is 28 / 2 = 14, which makes both ends half circles.
    return {QFontMetrics(font()).horizontalAdvance(text()) + 24, 28};
}

void PhoneChip::paintEvent(QPaintEvent*)
{
    const Theme& t = Theme::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(selected_ ? t.accent : t.border, 1));
    p.setBrush(selected_ ? t.accentSoft : t.surface);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), height() / 2.0, height() / 2.0);
    p.setPen(selected_ ? t.accent : t.text);
    p.setFont(font());
    p.drawText(rect(), Qt::AlignCenter, text());
}

// ---- scan -----------------------------------------------------------------------------------

ScanTab::ScanTab(VerifyHost& host, bool smsAllowed, QWidget* parent)
    : QWidget(parent), host_(host), smsAllowed_(smsAllowed)
{
    // The widgets for all states are built at once in one column: spinner, failure hint with
    // reload, code with its hint, retry and the way to SMS. refreshView then shows those that fit
    // the state.
    auto* col = bodyColumn(this);

    scanSpinnerArea_ = new QWidget(this);
    scanSpinnerArea_->setFixedHeight(168);
    auto* spinRow = new QHBoxLayout(scanSpinnerArea_);
    spinRow->addWidget(new Spinner(28, scanSpinnerArea_), 0, Qt::AlignCenter);
    col->addWidget(scanSpinnerArea_);

    qrFailHint_ = hintLabel(this);
    qrFailHint_->setText(u("二维码加载失败，请重试"));
    col->addWidget(qrFailHint_);
    reloadQr_ = new LinkButton(u("重新获取二维码"), this);
    reloadQr_->setOutlined(true);
    reloadQr_->setIcon(SigninIcon::refresh);
    connect(reloadQr_, &QAbstractButton::clicked, this, [this] { _reloadQr(); });
    col->addWidget(reloadQr_, 0, Qt::AlignHCenter);

    chipRow_ = new QWidget(this);
    auto* chips = new QHBoxLayout(chipRow_);
    chips->setContentsMargins(0, 0, 0, 0);
    chips->setSpacing(8);
    iosChip_ = new PhoneChip(u("苹果手机"), chipRow_);
    androidChip_ = new PhoneChip(u("安卓手机"), chipRow_);
    connect(iosChip_, &QAbstractButton::clicked, this, [this] {
        showAndroidQr_ = false;
        host_.refreshView();
    });
    connect(androidChip_, &QAbstractButton::clicked, this, [this] {
        showAndroidQr_ = true;
        host_.refreshView();
    });
    chips->addStretch(1);
    chips->addWidget(iosChip_);
    chips->addWidget(androidChip_);
    chips->addStretch(1);
    col->addWidget(chipRow_);

    qrTile_ = new QrTile(this);
    col->addWidget(qrTile_, 0, Qt::AlignHCenter);
    scanHintLabel_ = hintLabel(this);
    col->addWidget(scanHintLabel_);
    retryFinalize_ = new FilledButton(u("重试登录"), this);
    connect(retryFinalize_, &QAbstractButton::clicked, this, [this] { _finalizeScan(); });
    col->addWidget(retryFinalize_);
    stallLink_ = new LinkButton(u("扫码没反应？改用短信验证码"), this);
    connect(stallLink_, &QAbstractButton::clicked, this, [this] { host_._switchMethod(kSms); });
    col->addWidget(stallLink_, 0, Qt::AlignHCenter);
}

ScanTab::~ScanTab()
{
    // The timer's callback captures this without a guard, so the timer must not outlive the tab.
    pollTimer_.reset();
}

QAbstractButton* ScanTab::retryFinalizeButton() const
{
    return retryFinalize_;
}
QAbstractButton* ScanTab::stallLink() const
{
    return stallLink_;
}
QAbstractButton* ScanTab::reloadQrButton() const
{
    return reloadQr_;
}

// Holds once 20 ticks were counted while the scan was still pending. These are calls of tick, not
// polls. Without permission for SMS it stays false, because the link it shows leads to that
// method.
bool ScanTab::scanStalled() const
{
    return pendingTicks_ >= 20 && scanState_ && scanState_->isPending() && smsAllowed_;
}

// True when the phone has confirmed but no verification runs: after a finalisation that failed or
// timed out, and briefly before the queued one starts.
bool ScanTab::canRetryFinalize() const
{
    const ChallengeVerifier& v = host_.verifier();
    return scanState_ && scanState_->isConfirmed() && !v._verifying() && !v._finished();
}

// The order of the tests matters. A running verification wins over every scan state, and an error
// together with a confirmed scan is tested before the plain confirmed case, which would otherwise
// claim that the login is still going on.
QString ScanTab::scanHint() const
{
    const ChallengeVerifier& v = host_.verifier();
    if (v._verifying() || v._finished())
        return u("原设备已确认，正在登录…");
    if (host_.error() && scanState_ && scanState_->isConfirmed())
        return u("原设备已确认，但登录未完成");
    if (!scanState_ || scanState_->isPending())
        return u("请用已登录的手机打开" NALVO_PRODUCT_NAME "，扫描上方二维码");
    if (scanState_->isScanned()) {
        if (scanState_->operatorNickname && !scanState_->operatorNickname->isEmpty())
            return *scanState_->operatorNickname + u(" 已扫描，请在手机上点击「确认登录」");
        return u("已扫描，请在手机上点击「确认登录」");
    }
    if (scanState_->isConfirmed())
        return u("原设备已确认，正在登录…");
    if (scanState_->isRejected())
        return u("原设备已拒绝本次登录");
    // Reached by every status that is not pending, scanned, confirmed or rejected, so an unknown
    // one also reads as expired.
    return u("二维码已失效，请重新登录");
}

void ScanTab::refreshView()
{
    setHintStyle(qrFailHint_, true);
    setHintStyle(scanHintLabel_, false);
    const bool verifying = host_.verifier()._verifying();
    // The Android picture is used only if there is one. With it missing, the main picture is shown
    // even while showAndroidQr_ is set, and the chips are hidden because there is nothing to
    // choose.
    const QImage& shown = (showAndroidQr_ && !qrAndroid_.isNull()) ? qrAndroid_ : qrMain_;
    const bool hasImage = scanSession_ && !shown.isNull();
    scanSpinnerArea_->setVisible(scanLoading_);
    // Spinner, failure hint and code exclude each other: scanLoading_ selects the first, and
    // hasImage decides between the other two. A session whose picture is null therefore counts as
    // a failed load, and a new code can be requested.
    qrFailHint_->setVisible(!scanLoading_ && !hasImage);
    reloadQr_->setVisible(!scanLoading_ && !hasImage);
    reloadQr_->setEnabled(!verifying && !host_.expired());
    const bool showImage = !scanLoading_ && hasImage;
    chipRow_->setVisible(showImage && !qrAndroid_.isNull());
    iosChip_->setSelected(!showAndroidQr_);
    androidChip_->setSelected(showAndroidQr_);
    qrTile_->setVisible(showImage);
    qrTile_->setImage(showImage ? shown : QImage());
    scanHintLabel_->setVisible(showImage);
    scanHintLabel_->setText(scanHint());
    retryFinalize_->setVisible(showImage && canRetryFinalize());
    retryFinalize_->setBusy(verifying);
    stallLink_->setVisible(showImage && scanStalled());
}

void ScanTab::tick(bool shown)
{
    // Time during which the tab is not shown does not count, so the SMS link is offered only after
    // the user had the code in view for long enough.
    if (shown && scanState_ && scanState_->isPending())
        ++pendingTicks_;
}

void ScanTab::stopPolling()
{
    // No timer exists before the first session has arrived.
    if (pollTimer_)
        pollTimer_->cancel();
}

void ScanTab::_startScan()
{
    const ChallengeVerifier& v = host_.verifier();
    // A session already present makes this do nothing, so starting again keeps the code on show.
    // After a failed load there is none, and the next call tries anew.
    if (scanSession_ || scanLoading_ || v._verifying() || v._finished() || host_.expired())
        return;
    scanLoading_ = true;
    host_.setError(std::nullopt);
    host_.refreshView();
    detach(startScanTask(), "new device: starting a scan");
}

QCoro::Task<> ScanTab::startScanTask()
{
    QPointer<ScanTab> self(this);
    std::optional<LoginScanSession> session;
    std::optional<QString> failure;
    try {
        std::shared_ptr<AuthApi> api = host_.providers().read(authApiProvider);
        const QString token = host_.challenge().challengeToken;
        LoginScanSession s = co_await api->challengeScanNew(token);
        session = std::move(s);
    } catch (const std::exception& e) {
        failure = friendlyError(e, u("二维码获取失败"));
    } catch (...) {
        failure = u("二维码获取失败");
    }
    // The tab lives and dies with its dialog.
    if (!self || host_.gone())
        co_return;
    scanLoading_ = false;
    // A session that answers after the countdown ended has nothing left to confirm: polling
    // it could only lead to a sign-in behind the time-out hint.
    if (failure || host_.expired()) {
        // Once the challenge has expired, a failure to load the code is no longer reported.
        if (failure && !host_.expired())
            host_.setError(failure);
        host_.refreshView();
        co_return;
    }
    // Polls started from here on carry the new number; pollTask drops an answer that carries an
    // older one.
    ++scanEpoch_;
    // Gives the hint and the tick count a status to work from before the first poll has answered.
    scanState_ = LoginScanState(session->status, std::nullopt);
    // Both pictures are decoded before the session is moved into the member below, which leaves
    // the local one unusable.
    qrMain_ = decodePng(session->qrImage);
    qrAndroid_ = decodePng(session->qrImageAndroid);
    scanSession_ = std::move(session);
    pollTimer_ = host_.clock().every(kPoll, [this] { _pollScan(); });
    host_.refreshView();
}

void ScanTab::_pollScan()
{
    // polling_ keeps a single request in flight: ticks that find one running are skipped instead
    // of piling up. With an answer that takes 4 s, the ticks at 1.5 s and 3 s do nothing and the
    // one at 4.5 s polls again.
    if (!scanSession_ || polling_ || host_.verifier()._verifying() || host_.expired())
        return;
    polling_ = true;
    // The scan id and the epoch are passed as copies, so that the answer can be compared with
    // whatever session is current when it arrives.
    detach(pollTask(scanSession_->scanId, scanEpoch_), "new device: polling the scan");
}

QCoro::Task<> ScanTab::pollTask(QString scanId, quint64 epoch)
{
    QPointer<ScanTab> self(this);
    std::optional<LoginScanState> answer;
    try {
        std::shared_ptr<AuthApi> api = host_.providers().read(authApiProvider);
        LoginScanState s = co_await api->challengeScanStatus(scanId);
        answer = std::move(s);
    } catch (...) {
        // A failed poll is ignored: the next period polls again.
    }
    if (!self)
        co_return;
    // Cleared before the checks below can return; otherwise one dropped answer would keep polling_
    // set and end the polling for good.
    polling_ = false;
    // An answer that comes back after expiry (the poll was in flight when the countdown ended)
    // changes nothing: in particular a late "confirmed" must not sign in.
    if (host_.gone() || !answer || host_.expired())
        co_return;
    // The QR code was renewed while this poll ran: its answer speaks of the old session.
    if (epoch != scanEpoch_ || !scanSession_ || scanSession_->scanId != scanId)
        co_return;
    scanState_ = std::move(answer);
    // Confirmed, rejected and expired are final and stop the timer. Pending and scanned only
    // change the hint, and polling goes on.
    if (scanState_->isConfirmed()) {
        stopPolling();
        // Queued so that this coroutine finishes its own refresh before the verification begins.
        // With the tab as the context object, the call is dropped if the tab is destroyed first.
        QMetaObject::invokeMethod(
            this, [this] { _finalizeScan(); }, Qt::QueuedConnection);
    } else if (scanState_->isRejected()) {
        stopPolling();
        host_.setError(u("原设备已拒绝本次登录"));
    } else if (scanState_->isExpired()) {
        stopPolling();
        host_.expireNow();
    }
    host_.refreshView();
}

void ScanTab::_reloadQr()
{
    if (host_.verifier()._verifying() || host_.expired())
        return;
    // Everything of the old session has to go before _startScan, which refuses to run while
    // scanSession_ is set. The raised epoch makes a poll still in flight count as outdated.
    stopPolling();
    scanSession_.reset();
    scanState_.reset();
    qrMain_ = QImage();
    qrAndroid_ = QImage();
    ++scanEpoch_;
    // The new code gets its full 20 ticks before the SMS link is offered again.
    pendingTicks_ = 0;
    _startScan();
    host_.refreshView();
}

void ScanTab::_finalizeScan()
{
    // Queued after a confirmation: the countdown may have ended in between.
    if (host_.expired())
        return;
    // The verifier refuses a second start, so the queued call and a click on the retry button
    // cannot both send a finalisation.
    host_.verifier()._verify(ChallengeVerifier::Kind::finalizeScan, QString(), u("登录失败，请重试"));
}

// ---- SMS code -------------------------------------------------------------------------------

SmsTab::SmsTab(VerifyHost& host, QString phoneMasked, QWidget* parent)
    : QWidget(parent), host_(host), phoneMasked_(std::move(phoneMasked))
{
    auto* col = bodyColumn(this);
    phoneLine_ = hintLabel(this, false);
    col->addWidget(phoneLine_);
    codeField_ = new OutlinedField(u("短信验证码"), SigninIcon::message, this);
    auto* edit = codeField_->edit();
    edit->setMaxLength(6);
    // Zero digits are allowed so that the field can be emptied. A shorter code such as 123 can
    // also be submitted, because _verifySms tests only for an empty one.
    edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,6}")), edit));
    edit->setInputMethodHints(Qt::ImhDigitsOnly);
    connect(edit, &SigninLineEdit::enterPressed, this, [this] { _verifySms(); });
    sendSms_ = new LinkButton(u("获取验证码"), codeField_);
    connect(sendSms_, &QAbstractButton::clicked, this, [this] { _sendSms(); });
    codeField_->setTrailing(sendSms_);
    col->addWidget(codeField_);
    smsSubmit_ = new FilledButton(u("验证并登录"), this);
    connect(smsSubmit_, &QAbstractButton::clicked, this, [this] { _verifySms(); });
    col->addWidget(smsSubmit_);
}

QAbstractButton* SmsTab::sendSmsButton() const
{
    return sendSms_;
}
QAbstractButton* SmsTab::smsSubmit() const
{
    return smsSubmit_;
}

void SmsTab::tick()
{
    // Each call takes one off, so the 60 set after a successful send are seconds only if the host
    // ticks once a second. The count stops at 0, which is the value refreshView needs to enable
    // the button.
    if (smsCooldown_ > 0)
        --smsCooldown_;
}

void SmsTab::refreshView()
{
    setHintStyle(phoneLine_, false);
    const bool verifying = host_.verifier()._verifying();
    phoneLine_->setVisible(!phoneMasked_.isEmpty());
    phoneLine_->setText(u("验证码将发送至 ") + phoneMasked_);
    // A running cooldown is shown before anything else, with the remaining count as the button's
    // text, for example 42s.
    if (smsCooldown_ > 0)
        sendSms_->setText(QString::number(smsCooldown_) + QLatin1Char('s'));
    else if (sendingSms_)
        sendSms_->setText(u("发送中"));
    else
        sendSms_->setText(u("获取验证码"));
    sendSms_->setEnabled(smsCooldown_ == 0 && !sendingSms_ && !verifying);
    sendSms_->updateGeometry();
    smsSubmit_->setBusy(verifying);
}

void SmsTab::_sendSms()
{
    if (smsCooldown_ > 0 || sendingSms_ || host_.verifier()._verifying() || host_.gone())
        return;
    detach(sendSmsTask(), "new device: sending the sms code");
}

QCoro::Task<> SmsTab::sendSmsTask()
{
    QPointer<SmsTab> self(this);
    std::optional<QString> ticket;
    try {
        ticket = co_await SlideCaptchaDialog::show(this, host_.providers());
    } catch (...) {
        ticket.reset();
    }
    // A slide check that was closed or failed ends the attempt without a message.
    if (!self || host_.gone() || !ticket || ticket->isEmpty())
        co_return;
    // Set only once there is a ticket, so an abandoned slide check leaves nothing to undo. From
    // here on every path on which the tab and its host survive has to clear it.
    sendingSms_ = true;
    host_.setError(std::nullopt);
    host_.refreshView();
    std::optional<QString> masked;
    std::optional<QString> failure;
    try {
        std::shared_ptr<AuthApi> api = host_.providers().read(authApiProvider);
        const QString token = host_.challenge().challengeToken;
        QString m = co_await api->challengeSmsSend(token, *ticket);
        masked = std::move(m);
    } catch (const std::exception& e) {
        failure = friendlyError(e, u("验证码发送失败"));
    } catch (...) {
        failure = u("验证码发送失败");
    }
    if (!self || host_.gone())
        co_return;
    sendingSms_ = false;
    if (failure) {
        host_.setError(failure);
    } else {
        // Only a success starts the cooldown; after a failure the code can be requested again at
        // once.
        smsCooldown_ = 60;
        // The number the service reports replaces the one given at construction. An empty answer
        // keeps the old one.
        if (masked && !masked->isEmpty())
            phoneMasked_ = *masked;
    }
    host_.refreshView();
}

void SmsTab::_verifySms()
{
    ChallengeVerifier& v = host_.verifier();
    const QString code = codeField_->edit()->text().trimmed();
    if (code.isEmpty()) {
        // Enter on an empty field must not put a hint over a verification that is running or has
        // succeeded. A filled field needs no such test here, because _verify makes it.
        if (v._finished() || v._verifying())
            return;
        host_.setError(u("请输入验证码"));
        host_.refreshView();
        return;
    }
    v._verify(ChallengeVerifier::Kind::sms, code, u("验证失败，请重试"));
}

// ---- password -------------------------------------------------------------------------------

PasswordTab::PasswordTab(VerifyHost& host, QWidget* parent) : QWidget(parent), host_(host)
{
    auto* col = bodyColumn(this);
    passwordField_ = new OutlinedField(u("登录密码"), SigninIcon::lock, this);
    passwordField_->edit()->setMasked(true);
    connect(passwordField_->edit(), &SigninLineEdit::enterPressed, this, [this] { _verifyPassword(); });
    eye_ = new IconButton(SigninIcon::eyeOff, passwordField_);
    connect(eye_, &QAbstractButton::clicked, this, [this] {
        obscurePassword_ = !obscurePassword_;
        // The refresh goes through the host, as elsewhere in the tabs, and the masking is applied
        // in refreshView.
        host_.refreshView();
    });
    passwordField_->setTrailing(eye_);
    col->addWidget(passwordField_);
    passwordSubmit_ = new FilledButton(u("验证并登录"), this);
    connect(passwordSubmit_, &QAbstractButton::clicked, this, [this] { _verifyPassword(); });
    col->addWidget(passwordSubmit_);
}

QAbstractButton* PasswordTab::passwordSubmit() const
{
    return passwordSubmit_;
}
QAbstractButton* PasswordTab::eyeButton() const
{
    return eye_;
}

void PasswordTab::refreshView()
{
    passwordField_->edit()->setMasked(obscurePassword_);
    // The icon shows the present state while the label names what a click will do: with the
    // password hidden, the eye is closed and the label offers to show it.
    eye_->setIconKind(obscurePassword_ ? SigninIcon::eyeOff : SigninIcon::eye);
    eye_->setLabel(obscurePassword_ ? u("显示密码") : u("隐藏密码"));
    passwordSubmit_->setBusy(host_.verifier()._verifying());
}

void PasswordTab::_verifyPassword()
{
    ChallengeVerifier& v = host_.verifier();
    // Sent exactly as typed: blanks may be part of a password.
    const QString password = passwordField_->edit()->text();
    // Only a truly empty field is refused; a password of blanks alone is passed on.
    if (password.isEmpty()) {
        if (v._finished() || v._verifying())
            return;
        host_.setError(u("请输入密码"));
        host_.refreshView();
        return;
    }
    // The field is not cleared, so after a failure the typed password is still there to be
    // corrected.
    v._verify(ChallengeVerifier::Kind::password, password, u("验证失败，请重试"));
}

} // namespace nalvo::detail
