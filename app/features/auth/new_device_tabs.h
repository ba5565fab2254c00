#pragma once

// The parts of the new-device dialog: the three method bodies (scan, SMS code, password),
// each owning its own state and views, and the small painted views they are made of. The
// dialog around them owns the countdown, the method shown and the error line; the
// verification itself runs in ChallengeVerifier.

#include "data/models/auth_models.h"

#include <QAbstractButton>
#include <QCoro/QCoroTask>
#include <QImage>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

class QLabel;

namespace nalvo {

class ProviderContainer;
class TimeSource;
class Timer;
class FilledButton;
class IconButton;
class LinkButton;
class OutlinedField;

namespace detail {

class ChallengeVerifier;

// What a method body reads of, and reports to, the dialog it sits in.
class VerifyHost {
public:
    virtual ProviderContainer& providers() const = 0;
    virtual TimeSource& clock() const = 0;
    virtual const LoginChallenge& challenge() const = 0;
    virtual ChallengeVerifier& verifier() const = 0;
    // The dialog was closed.
    virtual bool gone() const = 0;
    virtual bool expired() const = 0;
    virtual const std::optional<QString>& error() const = 0;
    // Shown with the next refreshView().
    virtual void setError(std::optional<QString> error) = 0;
    virtual void refreshView() = 0;
    // The scan session ran out: the whole challenge has expired with it.
    virtual void expireNow() = 0;
    virtual void _switchMethod(const QString& method) = 0;
    // A verification succeeded: the dialog closes with its result.
    virtual void verified(AuthResult result) = 0;

protected:
    ~VerifyHost() = default;
};

// A one-paragraph hint, centred unless said otherwise.
QLabel* hintLabel(QWidget* parent, bool centred = true);
// The hint colours: the error colour for error hints, a muted grey otherwise.
void setHintStyle(QLabel* label, bool isError);

// The QR code at 168 × 168 without smoothing, on a white bordered tile.
class QrTile final : public QWidget {
    Q_OBJECT
public:
    explicit QrTile(QWidget* parent = nullptr);
    void setImage(QImage image);
    const QImage& image() const { return image_; }
    static constexpr int kImageSize = 168;
    static constexpr int kPadding = 8;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage image_;
};

class MethodTab final : public QAbstractButton {
    Q_OBJECT
public:
    MethodTab(QString method, const QString& label, QWidget* parent = nullptr);
    const QString& method() const { return method_; }
    void setSelected(bool selected)
    {
        selected_ = selected;
        update();
    }
    bool selected() const { return selected_; }
    QSize sizeHint() const override { return {90, 34}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString method_;
    bool selected_ = false;
};

class PhoneChip final : public QAbstractButton {
    Q_OBJECT
public:
    PhoneChip(const QString& label, QWidget* parent = nullptr);
    void setSelected(bool selected)
    {
        selected_ = selected;
        update();
    }
    bool selected() const { return selected_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool selected_ = false;
};

// The QR code that the account's signed-in phone scans: one scan session at a time, polled
// every 1.5 s until it is confirmed (the sign-in is then finalised), refused or expired.
class ScanTab final : public QWidget {
    Q_OBJECT
public:
    ScanTab(VerifyHost& host, bool smsAllowed, QWidget* parent = nullptr);
    ~ScanTab() override;

    const std::optional<LoginScanSession>& scanSession() const { return scanSession_; }
    const std::optional<LoginScanState>& scanState() const { return scanState_; }
    int pendingTicks() const { return pendingTicks_; }
    bool scanStalled() const;
    bool canRetryFinalize() const;
    QString scanHint() const;

    void _startScan();
    // One second of the countdown; shown: the scan body is the one on screen.
    void tick(bool shown);
    void stopPolling();
    void refreshView();

    QrTile* qrTile() const { return qrTile_; }
    QLabel* scanHintLabel() const { return scanHintLabel_; }
    QAbstractButton* retryFinalizeButton() const;
    QAbstractButton* stallLink() const;
    QAbstractButton* reloadQrButton() const;

private:
    QCoro::Task<> startScanTask();
    void _pollScan();
    QCoro::Task<> pollTask(QString scanId, quint64 epoch);
    void _reloadQr();
    void _finalizeScan();

    VerifyHost& host_;
    const bool smsAllowed_;
    std::optional<LoginScanSession> scanSession_;
    std::optional<LoginScanState> scanState_;
    QImage qrMain_;
    QImage qrAndroid_;
    // Bumped whenever the scan session is installed or discarded: a poll answer that belongs
    // to an earlier session (even one with the same scan id) is dropped.
    quint64 scanEpoch_ = 0;
    bool scanLoading_ = false;
    bool showAndroidQr_ = false;
    bool polling_ = false;
    int pendingTicks_ = 0;
    std::unique_ptr<Timer> pollTimer_;

    QWidget* scanSpinnerArea_ = nullptr;
    QLabel* qrFailHint_ = nullptr;
    LinkButton* reloadQr_ = nullptr;
    QWidget* chipRow_ = nullptr;
    PhoneChip* iosChip_ = nullptr;
    PhoneChip* androidChip_ = nullptr;
    QrTile* qrTile_ = nullptr;
    QLabel* scanHintLabel_ = nullptr;
    FilledButton* retryFinalize_ = nullptr;
    LinkButton* stallLink_ = nullptr;
};

// The SMS code: asked for behind the slide check, then a 60 s cooldown.
class SmsTab final : public QWidget {
    Q_OBJECT
public:
    SmsTab(VerifyHost& host, QString phoneMasked, QWidget* parent = nullptr);

    int smsCooldown() const { return smsCooldown_; }
    // One second of the countdown.
    void tick();
    void refreshView();

    OutlinedField* codeField() const { return codeField_; }
    QAbstractButton* sendSmsButton() const;
    QAbstractButton* smsSubmit() const;

private:
    void _sendSms();
    QCoro::Task<> sendSmsTask();
    void _verifySms();

    VerifyHost& host_;
    int smsCooldown_ = 0;
    bool sendingSms_ = false;
    QString phoneMasked_;

    QLabel* phoneLine_ = nullptr;
    OutlinedField* codeField_ = nullptr;
    LinkButton* sendSms_ = nullptr;
    FilledButton* smsSubmit_ = nullptr;
};

// The account password, sent exactly as typed.
class PasswordTab final : public QWidget {
    Q_OBJECT
public:
    PasswordTab(VerifyHost& host, QWidget* parent = nullptr);

    void refreshView();

    OutlinedField* passwordField() const { return passwordField_; }
    QAbstractButton* passwordSubmit() const;
    QAbstractButton* eyeButton() const;

private:
    void _verifyPassword();

    VerifyHost& host_;
    bool obscurePassword_ = true;

    OutlinedField* passwordField_ = nullptr;
    IconButton* eye_ = nullptr;
    FilledButton* passwordSubmit_ = nullptr;
};

} // namespace detail
} // namespace nalvo
