#pragma once

// Confirms a sign-in from a device the service has not seen: by a QR code that the account's
// signed-in phone scans, by an SMS code (after the slide check) or by the password, as the
// challenge allows, within the challenge's time. Ends with the sign-in's AuthResult, or with
// nothing when the user cancels.
//
// The dialog owns the countdown, the method shown, the error line and the frame around the
// bodies; each method's body is a part of its own (new_device_tabs.h) and the verification
// that ends the dialog runs in ChallengeVerifier.

#include "data/models/auth_models.h"
#include "features/auth/challenge_verifier.h"
#include "features/auth/new_device_tabs.h"
#include "widgets/dialog_host.h"

#include <QAbstractButton>
#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QScrollArea;

namespace nalvo {

class ProviderContainer;
class TimeSource;
class Timer;
class LinkButton;
class OutlinedField;

class NewDeviceVerifyDialog final : public DialogPanel, private detail::VerifyHost {
    Q_OBJECT
public:
    NewDeviceVerifyDialog(ProviderContainer& providers, LoginChallenge challenge, QWidget* parent = nullptr);
    ~NewDeviceVerifyDialog() override;

    // Opens the dialog over context's window; the completed sign-in, or none when closed.
    static QCoro::Task<std::optional<AuthResult>> show(QWidget* context, ProviderContainer& providers,
                                                       LoginChallenge challenge);

    // "5:00", "1:05", "0:09".
    static QString _mmss(int seconds);
    static QString _methodLabel(const QString& method);

    // The state, for the views and tests.
    const QStringList& methods() const { return methods_; }
    const QString& method() const { return method_; }
    int remain() const { return remain_; }
    int smsCooldown() const { return sms_->smsCooldown(); }
    const std::optional<LoginScanSession>& scanSession() const { return scan_->scanSession(); }
    const std::optional<LoginScanState>& scanState() const { return scan_->scanState(); }
    bool verifying() const { return verifier_->_verifying(); }
    int pendingTicks() const { return scan_->pendingTicks(); }
    const std::optional<QString>& error() const override { return error_; }
    bool expired() const override { return remain_ < 1; }
    bool scanStalled() const { return scan_->scanStalled(); }
    bool canRetryFinalize() const { return scan_->canRetryFinalize(); }
    QString scanHint() const { return scan_->scanHint(); }

    void _switchMethod(const QString& method) override;

    // The views.
    const std::vector<detail::MethodTab*>& tabs() const { return tabs_; }
    QWidget* tabRow() const { return tabRow_; }
    QLabel* bodyHint() const { return bodyHint_; }
    QLabel* errorLine() const { return errorLine_; }
    QLabel* remainLabel() const { return remainLabel_; }
    QAbstractButton* cancelButton() const;
    QWidget* scanBody() const { return scan_; }
    QWidget* smsBody() const { return sms_; }
    QWidget* passwordBody() const { return password_; }
    detail::QrTile* qrTile() const { return scan_->qrTile(); }
    QLabel* scanHintLabel() const { return scan_->scanHintLabel(); }
    QAbstractButton* retryFinalizeButton() const { return scan_->retryFinalizeButton(); }
    QAbstractButton* stallLink() const { return scan_->stallLink(); }
    QAbstractButton* reloadQrButton() const { return scan_->reloadQrButton(); }
    QAbstractButton* sendSmsButton() const { return sms_->sendSmsButton(); }
    OutlinedField* codeField() const { return sms_->codeField(); }
    OutlinedField* passwordField() const { return password_->passwordField(); }
    QAbstractButton* smsSubmit() const { return sms_->smsSubmit(); }
    QAbstractButton* passwordSubmit() const { return password_->passwordSubmit(); }
    QAbstractButton* eyeButton() const { return password_->eyeButton(); }

    QSize sizeHint() const override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    // What the parts ask of the dialog.
    ProviderContainer& providers() const override { return providers_; }
    TimeSource& clock() const override { return *time_; }
    const LoginChallenge& challenge() const override { return challenge_; }
    detail::ChallengeVerifier& verifier() const override { return *verifier_; }
    bool gone() const override { return isFinished(); }
    void setError(std::optional<QString> error) override { error_ = std::move(error); }
    void refreshView() override;
    void expireNow() override;
    void verified(AuthResult result) override;

    void _tick();
    void _cancel();
    void fitHeight();

    ProviderContainer& providers_;
    TimeSource* time_;
    LoginChallenge challenge_;
    // Made before the parts, which ask it whether a verification runs; destroyed first.
    std::unique_ptr<detail::ChallengeVerifier> verifier_;

    QStringList methods_;
    QString method_;
    int remain_ = 300;
    std::optional<QString> error_;
    std::unique_ptr<Timer> tickTimer_;

    QScrollArea* scroll_ = nullptr;
    QLabel* place_ = nullptr;
    QWidget* tabRow_ = nullptr;
    std::vector<detail::MethodTab*> tabs_;
    QLabel* bodyHint_ = nullptr;
    detail::ScanTab* scan_ = nullptr;
    detail::SmsTab* sms_ = nullptr;
    detail::PasswordTab* password_ = nullptr;
    QLabel* errorLine_ = nullptr;
    QLabel* remainLabel_ = nullptr;
    LinkButton* cancel_ = nullptr;
};

} // namespace nalvo
