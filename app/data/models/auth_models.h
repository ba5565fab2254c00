#pragma once

// The values of signing in: tokens and user, the new-device challenge, the scan session by the
// account's signed-in device and its status, and the slide-captcha puzzle. Every parse is
// tolerant: a missing or mistyped field takes its default, and nothing here throws.

#include "core/utils/json.h"
#include "data/models/user.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

namespace nalvo {

// The tokens and user of a successful sign-in.
struct AuthResult {
    QString accessToken;
    std::optional<QString> refreshToken;
    UserPtr user; // null when the answer had no user object

    static AuthResult fromJson(const Json& json);
};

// A new-device verification challenge, found in the payload of a failed login.
struct LoginChallenge {
    QString challengeToken;
    QString loginMethod = QStringLiteral("password");
    QStringList allowedMethods;
    QString phoneMasked;
    QString deviceName;
    QString ipCity;
    std::int64_t expiresIn = 300; // seconds

    // None unless payload is {"code": "NEW_DEVICE_VERIFY_REQUIRED", "data": {...}} whose
    // data holds a non-empty challengeToken.
    static std::optional<LoginChallenge> tryParse(const Json& payload);

    bool allowsPassword() const { return allowedMethods.contains(QStringLiteral("password")); }
    bool allowsSmsCode() const { return allowedMethods.contains(QStringLiteral("sms_code")); }
    bool allowsScan() const { return allowedMethods.contains(QStringLiteral("scan")); }
};

// One scan session of a challenge: the QR images the signed-in device scans.
struct LoginScanSession {
    QString scanId;
    std::optional<QByteArray> qrImage; // PNG
    std::optional<QByteArray> qrImageAndroid; // PNG
    QString status = QStringLiteral("pending");

    static LoginScanSession fromJson(const Json& json);
    // The bytes of a data URL (or of bare base64); none when empty or not base64.
    static std::optional<QByteArray> _decodeDataUrl(const Json& value);
};

// The status of a scan session.
struct LoginScanState {
    QString status = QStringLiteral("pending");
    std::optional<QString> operatorNickname; // never the empty text

    LoginScanState() = default;
    LoginScanState(QString status, std::optional<QString> operatorNickname);

    static LoginScanState fromJson(const Json& json);

    bool isPending() const { return status == QLatin1String("pending"); }
    bool isScanned() const { return status == QLatin1String("scanned"); }
    bool isConfirmed() const { return status == QLatin1String("confirmed"); }
    bool isRejected() const { return status == QLatin1String("rejected"); }
    bool isExpired() const { return status == QLatin1String("expired"); }
};

// One slide-captcha puzzle. The images are raw RGBA, four bytes per pixel, rows from the top.
struct SlidePuzzle {
    // No edge beyond this is accepted: a board is then at most 64 MiB of pixels.
    static constexpr std::int64_t kMaxEdge = 4096;

    QString challengeId;
    std::int64_t width = 280;
    std::int64_t height = 148;
    std::int64_t piece = 48; // edge of the square piece
    std::int64_t pieceY = 0; // top of the piece on the board
    std::int64_t maxOffset = 232;
    QByteArray boardRgba;
    QByteArray chipRgba;

    static SlidePuzzle fromJson(const Json& json);

    // A challenge id, edges between 1 and kMaxEdge, and images of exactly the sizes the
    // edges give. Only a valid puzzle may be turned into images: the edges then fit an int.
    bool isValid() const;
};

// A login the service answered with a new-device challenge.
class NewDeviceVerifyRequired final : public std::exception {
public:
    explicit NewDeviceVerifyRequired(LoginChallenge challenge);
    const char* what() const noexcept override { return what_.c_str(); }

    LoginChallenge challenge;

private:
    std::string what_;
};

} // namespace nalvo
