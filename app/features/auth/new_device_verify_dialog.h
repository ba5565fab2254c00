#pragma once

// Confirms a sign-in from a device the service has not seen: by a QR code that the account's
// signed-in phone scans, by an SMS code (after the slide check) or by the password, as the
// challenge allows, within the challenge's time. Ends with the sign-in's AuthResult, or with
// nothing when the user cancels.

#include "data/models/auth_models.h"
#include "libs/async/completion.h"
#include "libs/async/time_source.h"
#include "widgets/dialog_host.h"

#include <QAbstractButton>
#include <QCoro/QCoroTask>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

class QLabel;
class QScrollArea;

namespace nalvo {

class ProviderContainer;

class TimeSource;
class Timer;
class FilledButton;
class IconButton;
class LinkButton;
class OutlinedField;

namespace detail {
class QrTile;
class MethodTab;
class PhoneChip;
} // namespace detail

class NewDeviceVerifyDialog final : public DialogPanel {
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
    const QStringList& methods() const { return _methods; }
    const QString& method() const { return _method; }
    int remain() const { return _remain; }
    int smsCooldown() const { return _smsCooldown; }
    const std::optional<LoginScanSession>& scanSession() const { return _scanSession; }
    const std::optional<LoginScanState>& scanState() const { return _scanState; }
    bool verifying() const { return _verifying; }
    bool finished() const { return _finished; }
    int pendingTicks() const { return _pendingTicks; }
    const std::optional<QString>& error() const { return _error; }
    bool expired() const { return _remain < 1; }
    bool scanStalled() const;
    bool canRetryFinalize() const;
    QString scanHint() const;

    void _switchMethod(const QString& method);

    // The views.
    const std::vector<detail::MethodTab*>& tabs() const { return tabs_; }
    QWidget* tabRow() const { return tabRow_; }
    QLabel* bodyHint() const { return bodyHint_; }
    QLabel* errorLine() const { return errorLine_; }
    QLabel* remainLabel() const { return remainLabel_; }
    QAbstractButton* cancelButton() const;
    QWidget* scanBody() const { return scanBody_; }
    QWidget* smsBody() const { return smsBody_; }
    QWidget* passwordBody() const { return passwordBody_; }
    detail::QrTile* qrTile() const { return qrTile_; }
    QLabel* scanHintLabel() const { return scanHintLabel_; }
    QAbstractButton* retryFinalizeButton() const;
    QAbstractButton* stallLink() const;
    QAbstractButton* reloadQrButton() const;
    QAbstractButton* sendSmsButton() const;
    OutlinedField* codeField() const { return codeField_; }
    OutlinedField* passwordField() const { return passwordField_; }
    QAbstractButton* smsSubmit() const;
    QAbstractButton* passwordSubmit() const;
    QAbstractButton* eyeButton() const;

    QSize sizeHint() const override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    struct Timeout {};
    using VerifyOutcome = std::variant<AuthResult, std::exception_ptr, Timeout>;
    enum class VerifyKind { finalizeScan, sms, password };

    void _tick();
    void _startScan();
    QCoro::Task<> startScanTask();
    void _pollScan();
    QCoro::Task<> pollTask(QString scanId, quint64 epoch);
    void _finalizeScan();
    void _sendSms();
    QCoro::Task<> sendSmsTask();
    void _verifySms();
    void _verifyPassword();
    void _verify(VerifyKind kind, QString argument, QString fallback);
    QCoro::Task<> verifyTask(VerifyKind kind, QString argument, QString fallback);
    void _cancel();
    void _reloadQr();
    bool gone() const { return isFinished(); }
    void refreshView();
    void fitHeight();
    void restyle();
    void buildScanBody();
    void buildSmsBody();
    void buildPasswordBody();

    ProviderContainer& providers_;
    TimeSource* time_;
    LoginChallenge challenge_;

    QStringList _methods;
    QString _method;
    int _remain = 300;
    int _smsCooldown = 0;
    std::optional<LoginScanSession> _scanSession;
    std::optional<LoginScanState> _scanState;
    QImage qrMain_;
    QImage qrAndroid_;
    // Bumped whenever the scan session is installed or discarded: a poll answer that belongs
    // to an earlier session (even one with the same scan id) is dropped.
    quint64 scanEpoch_ = 0;
    bool _scanLoading = false;
    bool _showAndroidQr = false;
    bool _polling = false;
    int _pendingTicks = 0;
    bool _sendingSms = false;
    bool _verifying = false;
    bool _obscurePassword = true;
    bool _finished = false;
    QString _phoneMasked;
    std::optional<QString> _error;
    std::unique_ptr<Timer> _tickTimer;
    std::unique_ptr<Timer> _pollTimer;
    std::unique_ptr<Timer> verifyTimer_;

    QScrollArea* scroll_ = nullptr;
    std::vector<QLabel*> errorLabels_;
    std::vector<QLabel*> mutedLabels_;
    QWidget* tabRow_ = nullptr;
    std::vector<detail::MethodTab*> tabs_;
    QLabel* bodyHint_ = nullptr;
    QLabel* errorLine_ = nullptr;
    QLabel* remainLabel_ = nullptr;
    LinkButton* cancel_ = nullptr;
    QWidget* scanBody_ = nullptr;
    QWidget* smsBody_ = nullptr;
    QWidget* passwordBody_ = nullptr;
    // scan
    QWidget* scanSpinnerArea_ = nullptr;
    QLabel* qrFailHint_ = nullptr;
    LinkButton* reloadQr_ = nullptr;
    QWidget* chipRow_ = nullptr;
    detail::PhoneChip* iosChip_ = nullptr;
    detail::PhoneChip* androidChip_ = nullptr;
    detail::QrTile* qrTile_ = nullptr;
    QLabel* scanHintLabel_ = nullptr;
    FilledButton* retryFinalize_ = nullptr;
    LinkButton* stallLink_ = nullptr;
    // sms
    QLabel* phoneLine_ = nullptr;
    OutlinedField* codeField_ = nullptr;
    LinkButton* sendSms_ = nullptr;
    FilledButton* smsSubmit_ = nullptr;
    // password
    OutlinedField* passwordField_ = nullptr;
    IconButton* eye_ = nullptr;
    FilledButton* passwordSubmit_ = nullptr;
};

namespace detail {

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
    void setSelected(bool selected) { selected_ = selected; update(); }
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
    void setSelected(bool selected) { selected_ = selected; update(); }
    bool selected() const { return selected_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool selected_ = false;
};

} // namespace detail

} // namespace nalvo
