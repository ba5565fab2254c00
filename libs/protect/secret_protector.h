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
// in a key file of mode 0600 inside `folder` (created with mode 0700 when missing).
class LinuxSecretProtector final : public SecretProtector {
public:
    enum class KeySource {
        SecretServiceOrFile, // ask the Secret Service first (when a session bus exists)
        FileOnly,            // never touch D-Bus (tests, headless runs)
    };
    enum class KeyOrigin { None, SecretService, KeyFile };

    explicit LinuxSecretProtector(QString folder, KeySource source = KeySource::SecretServiceOrFile,
                                  std::chrono::milliseconds serviceLimit = std::chrono::milliseconds(2000));

    std::optional<QByteArray> protect(const QByteArray& plain) override;
    std::optional<QByteArray> unprotect(const QByteArray& blob) override;

    // Where the key in use came from; None until the first protect/unprotect (or when no
    // key could be had).
    KeyOrigin keyOrigin() const { return origin_; }
    QString keyFilePath() const;

private:
    std::optional<QByteArray> key();
    std::optional<QByteArray> keyFromService(bool& serviceAnswered);
    std::optional<QByteArray> keyFromFile(bool create);

    QString folder_;
    KeySource source_;
    std::chrono::milliseconds serviceLimit_;
    std::optional<QByteArray> key_;
    KeyOrigin origin_ = KeyOrigin::None;
    bool serviceGone_ = false; // asked once without an answer: do not wait again
};

// The protector of this platform, keeping any key material in `folder`.
std::unique_ptr<SecretProtector> makeSecretProtector(const QString& folder);

} // namespace nalvo
