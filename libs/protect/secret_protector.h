#pragma once

// Per-user protection of secrets kept on disk (the access and refresh tokens). A protector
// turns bytes into a blob only this user on this machine can turn back; seal/open give the
// text form kept in the preference file.

#include <QByteArray>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>

namespace nalvo {

// A secret could not be protected. Nothing is stored in its place: a token is never written
// in the clear.
class SecretProtectionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class SecretProtector {
public:
    virtual ~SecretProtector() = default;

    // None when the secret cannot be protected (no key, the system refused).
    virtual std::optional<QByteArray> protect(const QByteArray& plain) = 0;
    // None for a blob that was altered, made with another key or user, or is not one.
    virtual std::optional<QByteArray> unprotect(const QByteArray& blob) = 0;

    // The marker followed by base64 of the protected UTF-8 text. Throws SecretProtectionError
    // when protect fails.
    QString seal(const QString& token);
    // The token inside a sealed text; none when the text is not sealed or cannot be opened.
    std::optional<QString> open(const QString& stored);
    // True for any text in the sealed form (any version), so that it is never taken for a
    // plain token.
    static bool looksSealed(const QString& stored);
};

// Linux: AES-256-GCM under a 256-bit key held by the Secret Service, or, when none answers,
// in a key file of mode 0600 inside `folder` (a private folder, made 0700 when missing).
//
// Both sources may hold a key (the service came and went between starts). Opening tries every
// key that exists, the key file first (it never waits); the GCM tag tells which one fits, so a
// value stays readable while the source that sealed it holds its key. An existing key file
// seals; otherwise the service's key does. New keys are made only
// on a clear answer: a service that answered "none", or no service at all. A service that did
// not answer in time may hold a key, so no second key is made then: sealing fails instead.
// A key whose store in the service was given up on is also written to the key file, so the
// two sources never split over it.
class LinuxSecretProtector final : public SecretProtector {
public:
    enum class KeySource {
        SecretServiceOrFile, // ask the Secret Service first (when a session bus exists)
        FileOnly, // never touch D-Bus (tests, headless runs)
    };
    enum class KeyOrigin { None, SecretService, KeyFile };

    explicit LinuxSecretProtector(QString folder, KeySource source = KeySource::SecretServiceOrFile,
                                  std::chrono::milliseconds serviceLimit = std::chrono::milliseconds(2000));

    std::optional<QByteArray> protect(const QByteArray& plain) override;
    std::optional<QByteArray> unprotect(const QByteArray& blob) override;

    // Where the key of the last protect/unprotect came from; None before (or when no key
    // served).
    KeyOrigin keyOrigin() const { return origin_; }
    QString keyFilePath() const;

private:
    enum class Service { Unasked, HasKey, NoKey, Absent, NoAnswer };

    void askService(bool againAfterNoAnswer);
    std::optional<QByteArray> sealingKey();
    // Reads the key file into fileKey_. With `fresh`, a missing or damaged file is written
    // with that key first (or another instance's, when it won the race, is taken).
    bool loadFileKey(const QByteArray* fresh);

    QString folder_;
    KeySource source_;
    std::chrono::milliseconds serviceLimit_;
    std::optional<QByteArray> serviceKey_;
    std::optional<QByteArray> fileKey_;
    Service service_ = Service::Unasked;
    KeyOrigin origin_ = KeyOrigin::None;
};

// The protector of this platform, keeping any key material in `folder`.
std::unique_ptr<SecretProtector> makeSecretProtector(const QString& folder);

} // namespace nalvo
