#pragma once

// The one road by which the new-device dialog completes: a scan finalisation, an SMS code or
// a password, sent with the challenge's token and raced against 15 s. Success hands the
// AuthResult to the dialog; a failure or the time-out becomes the dialog's error line.

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <memory>

namespace nalvo {

class Timer;

namespace detail {

class VerifyHost;

class ChallengeVerifier final : public QObject {
    Q_OBJECT
public:
    enum class Kind { finalizeScan, sms, password };
    // idle → verifying → idle again on a failure or the time-out, or → finished on success
    // (the dialog is closing then, and stays "verifying" to every control).
    enum class Phase { idle, verifying, finished };

    ChallengeVerifier(VerifyHost& host, QObject* parent);
    ~ChallengeVerifier() override;

    Phase phase() const { return phase_; }
    // A verification is in flight, or one succeeded and the dialog is closing.
    bool _verifying() const { return phase_ != Phase::idle; }
    // A verification succeeded and the dialog is closing: later answers are ignored.
    bool _finished() const { return phase_ == Phase::finished; }

    void _verify(Kind kind, QString argument, QString fallback);

private:
    QCoro::Task<> verifyTask(Kind kind, QString argument, QString fallback);

    VerifyHost& host_;
    Phase phase_ = Phase::idle;
    std::unique_ptr<Timer> verifyTimer_;
};

} // namespace detail
} // namespace nalvo
