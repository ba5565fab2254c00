#include "features/auth/new_device_verify_dialog.h"

#include "core/config/app_config.h"
#include "core/network/api_exception.h"
#include "core/theme/theme.h"
#include "features/auth/signin_widgets.h"
#include "features/auth/slide_captcha_dialog.h"
#include "libs/images/picture_decode.h"
#include "providers.h"
#include "widgets/spinner.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QVBoxLayout>

#include <QDebug>

namespace nalvo {

namespace {

constexpr int kMaxWidth = 340;
constexpr int kCaptionClearance = 48;  // the sign-in window's caption row and a gap
constexpr auto kTick = std::chrono::milliseconds(1000);
constexpr auto kPoll = std::chrono::milliseconds(1500);
constexpr auto kVerifyLimit = std::chrono::milliseconds(15000);

const QString kScan = QStringLiteral("scan");
const QString kSms = QStringLiteral("sms_code");
const QString kPassword = QStringLiteral("password");

QString u(const char* text) { return QString::fromUtf8(text); }

QLabel* hintLabel(QWidget* parent, bool centred = true)
{
    auto* l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    l->setFont(themeFont(Theme::fontSmall + 1));
    if (centred)
        l->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    return l;
}

// The hint colours: the error colour for error hints, a muted grey otherwise.
void setHintStyle(QLabel* label, bool isError)
{
    const Theme& t = Theme::of(label);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, isError ? t.error : t.mutedText);
    label->setPalette(pal);
}

QCoro::Task<> runAction(QCoro::Task<AuthResult> task,
                        Completion<std::variant<AuthResult, std::exception_ptr, std::monostate>> done)
{
    try {
        AuthResult r = co_await std::move(task);
        done.complete(std::move(r));
    } catch (...) {
        done.complete(std::current_exception());
    }
}

QCoro::Task<> sendCancel(std::shared_ptr<AuthApi> api, QString token)
{
    try {
        co_await api->challengeCancel(std::move(token));
    } catch (...) {
        // The dialog is already closed; the challenge expires on the service by itself.
    }
}

QImage decodePng(const std::optional<QByteArray>& bytes)
{
    if (!bytes || bytes->isEmpty())
        return {};
    return images::decodeOutsidePicture(*bytes, "PNG");  // the service's picture
}

} // namespace

// ---- small views ----------------------------------------------------------------------------

namespace detail {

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
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), Theme::radius, Theme::radius);
    // Modules stay sharp: a smoothed QR code blurs into grey and scans badly.
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    p.setRenderHint(QPainter::Antialiasing, false);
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

QSize PhoneChip::sizeHint() const { return {QFontMetrics(font()).horizontalAdvance(text()) + 24, 28}; }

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

} // namespace detail

// ---- the dialog -----------------------------------------------------------------------------

NewDeviceVerifyDialog::NewDeviceVerifyDialog(ProviderContainer& providers, LoginChallenge challenge, QWidget* parent)
    : DialogPanel(parent), providers_(providers), time_(&providers.read(serviceSettingsProvider).clock()),
      challenge_(std::move(challenge))
{
    // Start.
    _remain = challenge_.expiresIn > 0 ? static_cast<int>(std::min<std::int64_t>(challenge_.expiresIn, 1 << 30)) : 300;
    _phoneMasked = challenge_.phoneMasked;
    if (challenge_.allowsScan())
        _methods << kScan;
    if (challenge_.allowsSmsCode())
        _methods << kSms;
    if (challenge_.allowsPassword())
        _methods << kPassword;
    _method = _methods.isEmpty() ? kSms : _methods.first();

    const Theme& t = Theme::of(this);
    setMaximumWidth(kMaxWidth);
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
    if (!where.isEmpty()) {
        auto* place = hintLabel(card, false);
        place->setText(where.join(u(" · ")));
        mutedLabels_.push_back(place);
        cardColumn->addWidget(place);
    }
    column->addWidget(card);

    // Method tabs.
    if (_methods.size() > 1) {
        tabRow_ = new SoftCard(content);
        auto* row = new QHBoxLayout(tabRow_);
        row->setContentsMargins(2, 2, 2, 2);
        row->setSpacing(2);
        for (const QString& m : std::as_const(_methods)) {
            auto* tab = new detail::MethodTab(m, _methodLabel(m), tabRow_);
            connect(tab, &QAbstractButton::clicked, this, [this, m] { _switchMethod(m); });
            row->addWidget(tab, 1);
            tabs_.push_back(tab);
        }
        column->addWidget(tabRow_);
    }

    // Body.
    bodyHint_ = hintLabel(content);
    errorLabels_.push_back(bodyHint_);
    column->addWidget(bodyHint_);
    buildScanBody();
    buildSmsBody();
    buildPasswordBody();
    column->addWidget(scanBody_);
    column->addWidget(smsBody_);
    column->addWidget(passwordBody_);

    errorLine_ = hintLabel(content);
    errorLabels_.push_back(errorLine_);
    column->addWidget(errorLine_);

    // Footer.
    auto* footer = new QHBoxLayout;
    remainLabel_ = hintLabel(content, false);
    mutedLabels_.push_back(remainLabel_);
    cancel_ = new LinkButton(u("取消登录"), content);
    cancel_->setMuted(true);
    connect(cancel_, &QAbstractButton::clicked, this, [this] { _cancel(); });
    footer->addWidget(remainLabel_);
    footer->addStretch(1);
    footer->addWidget(cancel_);
    column->addLayout(footer);

    _tickTimer = time_->every(kTick, [this] { _tick(); });
    refreshView();
    if (_method == kScan)
        _startScan();
}

NewDeviceVerifyDialog::~NewDeviceVerifyDialog()
{
    _tickTimer.reset();
    _pollTimer.reset();
    verifyTimer_.reset();
}

void NewDeviceVerifyDialog::buildScanBody()
{
    scanBody_ = new QWidget(this);
    auto* col = new QVBoxLayout(scanBody_);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(10);

    scanSpinnerArea_ = new QWidget(scanBody_);
    scanSpinnerArea_->setFixedHeight(168);
    auto* spinRow = new QHBoxLayout(scanSpinnerArea_);
    spinRow->addWidget(new Spinner(28, scanSpinnerArea_), 0, Qt::AlignCenter);
    col->addWidget(scanSpinnerArea_);

    qrFailHint_ = hintLabel(scanBody_);
    qrFailHint_->setText(u("二维码加载失败，请重试"));
    errorLabels_.push_back(qrFailHint_);
    col->addWidget(qrFailHint_);
    reloadQr_ = new LinkButton(u("重新获取二维码"), scanBody_);
    reloadQr_->setOutlined(true);
    reloadQr_->setIcon(SigninIcon::refresh);
    connect(reloadQr_, &QAbstractButton::clicked, this, [this] { _reloadQr(); });
    col->addWidget(reloadQr_, 0, Qt::AlignHCenter);

    chipRow_ = new QWidget(scanBody_);
    auto* chips = new QHBoxLayout(chipRow_);
    chips->setContentsMargins(0, 0, 0, 0);
    chips->setSpacing(8);
    iosChip_ = new detail::PhoneChip(u("苹果手机"), chipRow_);
    androidChip_ = new detail::PhoneChip(u("安卓手机"), chipRow_);
    connect(iosChip_, &QAbstractButton::clicked, this, [this] {
        _showAndroidQr = false;
        refreshView();
    });
    connect(androidChip_, &QAbstractButton::clicked, this, [this] {
        _showAndroidQr = true;
        refreshView();
    });
    chips->addStretch(1);
    chips->addWidget(iosChip_);
    chips->addWidget(androidChip_);
    chips->addStretch(1);
    col->addWidget(chipRow_);

    qrTile_ = new detail::QrTile(scanBody_);
    col->addWidget(qrTile_, 0, Qt::AlignHCenter);
    scanHintLabel_ = hintLabel(scanBody_);
    mutedLabels_.push_back(scanHintLabel_);
    col->addWidget(scanHintLabel_);
    retryFinalize_ = new FilledButton(u("重试登录"), scanBody_);
    connect(retryFinalize_, &QAbstractButton::clicked, this, [this] { _finalizeScan(); });
    col->addWidget(retryFinalize_);
    stallLink_ = new LinkButton(u("扫码没反应？改用短信验证码"), scanBody_);
    connect(stallLink_, &QAbstractButton::clicked, this, [this] { _switchMethod(kSms); });
    col->addWidget(stallLink_, 0, Qt::AlignHCenter);
}

void NewDeviceVerifyDialog::buildSmsBody()
{
    smsBody_ = new QWidget(this);
    auto* col = new QVBoxLayout(smsBody_);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(10);
    phoneLine_ = hintLabel(smsBody_, false);
    mutedLabels_.push_back(phoneLine_);
    col->addWidget(phoneLine_);
    codeField_ = new OutlinedField(u("短信验证码"), SigninIcon::message, smsBody_);
    auto* edit = codeField_->edit();
    edit->setMaxLength(6);
    edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,6}")), edit));
    edit->setInputMethodHints(Qt::ImhDigitsOnly);
    connect(edit, &SigninLineEdit::enterPressed, this, [this] { _verifySms(); });
    sendSms_ = new LinkButton(u("获取验证码"), codeField_);
    connect(sendSms_, &QAbstractButton::clicked, this, [this] { _sendSms(); });
    codeField_->setTrailing(sendSms_);
    col->addWidget(codeField_);
    smsSubmit_ = new FilledButton(u("验证并登录"), smsBody_);
    connect(smsSubmit_, &QAbstractButton::clicked, this, [this] { _verifySms(); });
    col->addWidget(smsSubmit_);
}

void NewDeviceVerifyDialog::buildPasswordBody()
{
    passwordBody_ = new QWidget(this);
    auto* col = new QVBoxLayout(passwordBody_);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(10);
    passwordField_ = new OutlinedField(u("登录密码"), SigninIcon::lock, passwordBody_);
    passwordField_->edit()->setMasked(true);
    connect(passwordField_->edit(), &SigninLineEdit::enterPressed, this, [this] { _verifyPassword(); });
    eye_ = new IconButton(SigninIcon::eyeOff, passwordField_);
    connect(eye_, &QAbstractButton::clicked, this, [this] {
        _obscurePassword = !_obscurePassword;
        refreshView();
    });
    passwordField_->setTrailing(eye_);
    col->addWidget(passwordField_);
    passwordSubmit_ = new FilledButton(u("验证并登录"), passwordBody_);
    connect(passwordSubmit_, &QAbstractButton::clicked, this, [this] { _verifyPassword(); });
    col->addWidget(passwordSubmit_);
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

QAbstractButton* NewDeviceVerifyDialog::cancelButton() const { return cancel_; }
QAbstractButton* NewDeviceVerifyDialog::retryFinalizeButton() const { return retryFinalize_; }
QAbstractButton* NewDeviceVerifyDialog::stallLink() const { return stallLink_; }
QAbstractButton* NewDeviceVerifyDialog::reloadQrButton() const { return reloadQr_; }
QAbstractButton* NewDeviceVerifyDialog::sendSmsButton() const { return sendSms_; }
QAbstractButton* NewDeviceVerifyDialog::smsSubmit() const { return smsSubmit_; }
QAbstractButton* NewDeviceVerifyDialog::passwordSubmit() const { return passwordSubmit_; }
QAbstractButton* NewDeviceVerifyDialog::eyeButton() const { return eye_; }

bool NewDeviceVerifyDialog::scanStalled() const
{
    return _pendingTicks >= 20 && _scanState && _scanState->isPending() && _methods.contains(kSms);
}

bool NewDeviceVerifyDialog::canRetryFinalize() const
{
    return _scanState && _scanState->isConfirmed() && !_verifying && !_finished;
}

QString NewDeviceVerifyDialog::scanHint() const
{
    if (_verifying || _finished)
        return u("原设备已确认，正在登录…");
    if (_error && _scanState && _scanState->isConfirmed())
        return u("原设备已确认，但登录未完成");
    if (!_scanState || _scanState->isPending())
        return u("请用已登录的手机打开" NALVO_PRODUCT_NAME "，扫描上方二维码");
    if (_scanState->isScanned()) {
        if (_scanState->operatorNickname && !_scanState->operatorNickname->isEmpty())
            return *_scanState->operatorNickname + u(" 已扫描，请在手机上点击「确认登录」");
        return u("已扫描，请在手机上点击「确认登录」");
    }
    if (_scanState->isConfirmed())
        return u("原设备已确认，正在登录…");
    if (_scanState->isRejected())
        return u("原设备已拒绝本次登录");
    return u("二维码已失效，请重新登录");
}

void NewDeviceVerifyDialog::restyle()
{
    // Colours come from the theme of the window the dialog is shown in.
    for (QLabel* l : errorLabels_)
        setHintStyle(l, true);
    for (QLabel* l : mutedLabels_)
        setHintStyle(l, false);
}

void NewDeviceVerifyDialog::refreshView()
{
    restyle();
    const bool isExpired = expired();
    for (auto* tab : tabs_)
        tab->setSelected(tab->method() == _method);

    // Body.
    std::optional<QString> bodyText;
    if (isExpired)
        bodyText = u("验证已超时，请关闭后重新登录");
    else if (_methods.isEmpty())
        bodyText = u("当前账号没有可用的验证方式，请联系客服");
    bodyHint_->setVisible(bodyText.has_value());
    bodyHint_->setText(bodyText.value_or(QString()));
    const bool bodies = !bodyText;
    scanBody_->setVisible(bodies && _method == kScan);
    smsBody_->setVisible(bodies && _method == kSms);
    passwordBody_->setVisible(bodies && _method != kScan && _method != kSms);

    // Scan body.
    const QImage& shown = (_showAndroidQr && !qrAndroid_.isNull()) ? qrAndroid_ : qrMain_;
    const bool hasImage = _scanSession && !shown.isNull();
    scanSpinnerArea_->setVisible(_scanLoading);
    qrFailHint_->setVisible(!_scanLoading && !hasImage);
    reloadQr_->setVisible(!_scanLoading && !hasImage);
    reloadQr_->setEnabled(!_verifying && !isExpired);
    const bool showImage = !_scanLoading && hasImage;
    chipRow_->setVisible(showImage && !qrAndroid_.isNull());
    iosChip_->setSelected(!_showAndroidQr);
    androidChip_->setSelected(_showAndroidQr);
    qrTile_->setVisible(showImage);
    qrTile_->setImage(showImage ? shown : QImage());
    scanHintLabel_->setVisible(showImage);
    scanHintLabel_->setText(scanHint());
    retryFinalize_->setVisible(showImage && canRetryFinalize());
    retryFinalize_->setBusy(_verifying);
    stallLink_->setVisible(showImage && scanStalled());

    // SMS body.
    phoneLine_->setVisible(!_phoneMasked.isEmpty());
    phoneLine_->setText(u("验证码将发送至 ") + _phoneMasked);
    if (_smsCooldown > 0)
        sendSms_->setText(QString::number(_smsCooldown) + QLatin1Char('s'));
    else if (_sendingSms)
        sendSms_->setText(u("发送中"));
    else
        sendSms_->setText(u("获取验证码"));
    sendSms_->setEnabled(_smsCooldown == 0 && !_sendingSms && !_verifying);
    sendSms_->updateGeometry();
    smsSubmit_->setBusy(_verifying);

    // Password body.
    passwordField_->edit()->setMasked(_obscurePassword);
    eye_->setIconKind(_obscurePassword ? SigninIcon::eyeOff : SigninIcon::eye);
    passwordSubmit_->setBusy(_verifying);

    // Error line and footer.
    errorLine_->setVisible(_error.has_value() && !isExpired);
    errorLine_->setText(_error.value_or(QString()));
    remainLabel_->setText(_remain > 0 ? u("剩余 ") + _mmss(_remain) : QString());
    cancel_->setText(_remain > 0 ? u("取消登录") : u("关闭"));
    cancel_->setEnabled(!_verifying);
    cancel_->updateGeometry();

    fitHeight();
}

void NewDeviceVerifyDialog::fitHeight()
{
    // As tall as the content; the dialog host keeps it inside the window, and the content
    // scrolls when it does not fit.
    updateGeometry();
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
    // In the small sign-in window the card keeps clear of the caption buttons above it (and as
    // much room below); the content scrolls inside.
    if (const QWidget* w = window(); w && w != this)
        height = std::min(height, std::max(200, w->height() - 2 * kCaptionClearance));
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
    if (_remain > 0)
        --_remain;
    if (_smsCooldown > 0)
        --_smsCooldown;
    if (_method == kScan && _scanState && _scanState->isPending())
        ++_pendingTicks;
    if (_remain <= 0) {
        if (_pollTimer)
            _pollTimer->cancel();
        if (_tickTimer)
            _tickTimer->cancel();
    }
    refreshView();
}

void NewDeviceVerifyDialog::_startScan()
{
    if (_scanSession || _scanLoading || _verifying || _finished || _remain <= 0)
        return;
    _scanLoading = true;
    _error.reset();
    refreshView();
    (void)startScanTask();
}

QCoro::Task<> NewDeviceVerifyDialog::startScanTask()
{
    QPointer<NewDeviceVerifyDialog> self(this);
    std::optional<LoginScanSession> session;
    std::optional<QString> failure;
    try {
        std::shared_ptr<AuthApi> api = providers_.read(authApiProvider);
        const QString token = challenge_.challengeToken;
        LoginScanSession s = co_await api->challengeScanNew(token);
        session = std::move(s);
    } catch (const std::exception& e) {
        failure = friendlyError(e, u("二维码获取失败"));
    } catch (...) {
        failure = u("二维码获取失败");
    }
    if (!self || self->gone())
        co_return;
    _scanLoading = false;
    // A session that answers after the countdown ended has nothing left to confirm: polling
    // it could only lead to a sign-in behind the time-out hint.
    if (failure || expired()) {
        if (failure && !expired())
            _error = failure;
        refreshView();
        co_return;
    }
    ++scanEpoch_;
    _scanState = LoginScanState(session->status, std::nullopt);
    qrMain_ = decodePng(session->qrImage);
    qrAndroid_ = decodePng(session->qrImageAndroid);
    _scanSession = std::move(session);
    _pollTimer = time_->every(kPoll, [this] { _pollScan(); });
    refreshView();
}

void NewDeviceVerifyDialog::_pollScan()
{
    if (!_scanSession || _polling || _verifying || expired())
        return;
    _polling = true;
    (void)pollTask(_scanSession->scanId, scanEpoch_);
}

QCoro::Task<> NewDeviceVerifyDialog::pollTask(QString scanId, quint64 epoch)
{
    QPointer<NewDeviceVerifyDialog> self(this);
    std::optional<LoginScanState> answer;
    try {
        std::shared_ptr<AuthApi> api = providers_.read(authApiProvider);
        LoginScanState s = co_await api->challengeScanStatus(scanId);
        answer = std::move(s);
    } catch (...) {
        // A failed poll is ignored: the next period polls again.
    }
    if (!self)
        co_return;
    _polling = false;
    // An answer that comes back after expiry (the poll was in flight when the countdown ended)
    // changes nothing: in particular a late "confirmed" must not sign in.
    if (gone() || !answer || expired())
        co_return;
    // The QR code was renewed while this poll ran: its answer speaks of the old session.
    if (epoch != scanEpoch_ || !_scanSession || _scanSession->scanId != scanId)
        co_return;
    _scanState = std::move(answer);
    if (_scanState->isConfirmed()) {
        if (_pollTimer)
            _pollTimer->cancel();
        QMetaObject::invokeMethod(
            this, [this] { _finalizeScan(); }, Qt::QueuedConnection);
    } else if (_scanState->isRejected()) {
        if (_pollTimer)
            _pollTimer->cancel();
        _error = u("原设备已拒绝本次登录");
    } else if (_scanState->isExpired()) {
        if (_pollTimer)
            _pollTimer->cancel();
        _remain = 0;
        if (_tickTimer)
            _tickTimer->cancel();
    }
    refreshView();
}

void NewDeviceVerifyDialog::_reloadQr()
{
    if (_verifying || expired())
        return;
    if (_pollTimer)
        _pollTimer->cancel();
    _scanSession.reset();
    _scanState.reset();
    qrMain_ = QImage();
    qrAndroid_ = QImage();
    ++scanEpoch_;
    _pendingTicks = 0;
    _startScan();
    refreshView();
}

void NewDeviceVerifyDialog::_finalizeScan()
{
    // Queued after a confirmation: the countdown may have ended in between.
    if (expired())
        return;
    _verify(VerifyKind::finalizeScan, QString(), u("登录失败，请重试"));
}

void NewDeviceVerifyDialog::_sendSms()
{
    if (_smsCooldown > 0 || _sendingSms || _verifying || gone())
        return;
    (void)sendSmsTask();
}

QCoro::Task<> NewDeviceVerifyDialog::sendSmsTask()
{
    QPointer<NewDeviceVerifyDialog> self(this);
    std::optional<QString> ticket;
    try {
        ticket = co_await SlideCaptchaDialog::show(this, providers_);
    } catch (...) {
        ticket.reset();
    }
    if (!self || self->gone() || !ticket || ticket->isEmpty())
        co_return;
    _sendingSms = true;
    _error.reset();
    refreshView();
    std::optional<QString> masked;
    std::optional<QString> failure;
    try {
        std::shared_ptr<AuthApi> api = providers_.read(authApiProvider);
        const QString token = challenge_.challengeToken;
        QString m = co_await api->challengeSmsSend(token, *ticket);
        masked = std::move(m);
    } catch (const std::exception& e) {
        failure = friendlyError(e, u("验证码发送失败"));
    } catch (...) {
        failure = u("验证码发送失败");
    }
    if (!self || self->gone())
        co_return;
    _sendingSms = false;
    if (failure) {
        _error = failure;
    } else {
        _smsCooldown = 60;
        if (masked && !masked->isEmpty())
            _phoneMasked = *masked;
    }
    refreshView();
}

void NewDeviceVerifyDialog::_verifySms()
{
    const QString code = codeField_->edit()->text().trimmed();
    if (code.isEmpty()) {
        if (_finished || _verifying)
            return;
        _error = u("请输入验证码");
        refreshView();
        return;
    }
    _verify(VerifyKind::sms, code, u("验证失败，请重试"));
}

void NewDeviceVerifyDialog::_verifyPassword()
{
    // Sent exactly as typed: blanks may be part of a password.
    const QString password = passwordField_->edit()->text();
    if (password.isEmpty()) {
        if (_finished || _verifying)
            return;
        _error = u("请输入密码");
        refreshView();
        return;
    }
    _verify(VerifyKind::password, password, u("验证失败，请重试"));
}

void NewDeviceVerifyDialog::_verify(VerifyKind kind, QString argument, QString fallback)
{
    if (_finished || _verifying || gone())
        return;
    _verifying = true;
    _error.reset();
    refreshView();
    (void)verifyTask(kind, std::move(argument), std::move(fallback));
}

QCoro::Task<> NewDeviceVerifyDialog::verifyTask(VerifyKind kind, QString argument, QString fallback)
{
    QPointer<NewDeviceVerifyDialog> self(this);
    using Race = std::variant<AuthResult, std::exception_ptr, std::monostate>; // monostate: the time-out
    Completion<Race> race;
    try {
        std::shared_ptr<AuthApi> api = providers_.read(authApiProvider);
        const QString token = challenge_.challengeToken;
        QCoro::Task<AuthResult> action = kind == VerifyKind::finalizeScan ? api->challengeScanFinalize(token)
                                         : kind == VerifyKind::sms        ? api->challengeSmsVerify(token, argument)
                                                                          : api->challengePasswordVerify(token, argument);
        // Whichever comes first wins: the answer, or 15 s. A late answer completes nothing.
        // Built in place: moving a fresh variant makes GCC 12 warn of its other alternatives.
        verifyTimer_ = time_->singleShot(kVerifyLimit, [race] { race.emplace(std::in_place_type<std::monostate>); });
        (void)runAction(std::move(action), race);
    } catch (...) {
        race.complete(std::current_exception());
    }
    Race outcome = co_await race.wait();
    if (!self || self->gone() || _finished)
        co_return;
    if (!std::holds_alternative<std::monostate>(outcome))
        verifyTimer_.reset();

    std::exception_ptr failure;
    if (auto* result = std::get_if<AuthResult>(&outcome)) {
        if (!result->accessToken.isEmpty()) {
            _finished = true;
            if (_pollTimer)
                _pollTimer->cancel();
            refreshView();
            accept(AuthResult(*result));
            co_return;
        }
        failure = std::make_exception_ptr(ApiException(u("登录失败：未返回 token")));
    } else if (auto* error = std::get_if<std::exception_ptr>(&outcome)) {
        failure = *error;
    } else {
        _verifying = false;
        _error = u("登录超时，请点下方重试，或关闭后重新输入密码登录");
        refreshView();
        co_return;
    }
    const QString text = friendlyError(failure, fallback);
    _verifying = false;
    if (text.contains(u("已失效")) || text.contains(QStringLiteral("CHALLENGE_INVALID")))
        _error = u("验证已完成，请关闭窗口后重新输入密码登录");
    else
        _error = text;
    refreshView();
}

void NewDeviceVerifyDialog::_switchMethod(const QString& method)
{
    if (_verifying)
        return;
    if (method == _method) {
        if (method == kScan && !_scanSession)
            _startScan();
        return;
    }
    _method = method;
    _error.reset();
    refreshView();
    if (method == kScan)
        _startScan();
}

void NewDeviceVerifyDialog::_cancel()
{
    if (_verifying || gone())
        return;
    try {
        std::shared_ptr<AuthApi> api = providers_.read(authApiProvider);
        // Not awaited: closing never waits for the service.
        (void)sendCancel(std::move(api), challenge_.challengeToken);
    } catch (...) {
    }
    reject();
}

} // namespace nalvo
