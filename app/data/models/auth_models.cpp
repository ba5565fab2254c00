/*
 * Turns the service's sign-in JSON into plain values. The fromJson functions narrow their input to
 * a map first and then read it key by key, mostly falling back to the defaults the struct already
 * holds. LoginChallenge::tryParse is stricter and gives none unless the payload really is a
 * challenge. SlidePuzzle::fromJson takes numbers as they come, so isValid has to pass before the
 * pixels are used.
 */
#include "data/models/auth_models.h"

#include "core/utils/json_readers.h"

#include <memory>

namespace nalvo {

namespace {

// A JSON text as standard base64 bytes; none when it is not a text or not base64.
std::optional<QByteArray> base64Of(const QByteArray& text)
{
    // Without the abort flag Qt skips characters outside the alphabet and returns wrong bytes
    // instead of an error.
    const auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return decoded.decoded;
}

// A missing, mistyped or undecodable field all end as empty bytes, which SlidePuzzle::isValid
// refuses because edges of at least 1 need at least 4 bytes.
QByteArray base64Field(const Json& object, std::string_view key)
{
    const Json* v = present(object, key);
    if (!v || !v->is_string())
        return {};
    return base64Of(QByteArray::fromStdString(v->get<std::string>())).value_or(QByteArray());
}

// The value's text form read as a decimal integer: a real (even 280.0) is never one.
std::int64_t decimalField(const Json& object, std::string_view key, std::int64_t fallback)
{
    const Json* v = present(object, key);
    if (!v)
        return fallback;
    // Going through the text form lets 300 and "300" read alike.
    return parseInteger(textOf(*v), false).value_or(fallback);
}

} // namespace

AuthResult AuthResult::fromJson(const Json& json)
{
    const Json& m = asJsonMap(json);
    AuthResult r;
    r.accessToken = firstTextOr(m, {"accessToken", "access_token", "token"});
    r.refreshToken = firstText(m, {"refreshToken", "refresh_token"});
    // Only the first key that holds something counts, whatever kind of value it holds.
    if (const Json* user = firstPresent(m, {"user", "userInfo", "profile"}); user && user->is_object())
        r.user = std::make_shared<const User>(User::fromJson(*user));
    return r;
}

std::optional<LoginChallenge> LoginChallenge::tryParse(const Json& payload)
{
    if (!payload.is_object())
        return std::nullopt;
    const Json* code = present(payload, "code");
    if (!code || !code->is_string() || code->get_ref<const std::string&>() != "NEW_DEVICE_VERIFY_REQUIRED")
        return std::nullopt;
    const Json* data = present(payload, "data");
    if (!data || !data->is_object())
        return std::nullopt;
    LoginChallenge c;
    c.challengeToken = firstTextOr(*data, {"challengeToken"});
    if (c.challengeToken.isEmpty())
        return std::nullopt;
    // The member still holds its default here, so passing it as the fallback keeps "password"
    // defined in the header alone.
    c.loginMethod = firstTextOr(*data, {"loginMethod"}, c.loginMethod);
    // A value that is not a list allows nothing; the challenge itself still stands.
    if (const Json* methods = present(*data, "allowedMethods"); methods && methods->is_array()) {
        // Entries that are not strings are turned into text, not dropped; the allows checks then
        // compare exactly, case included.
        for (const Json& m : *methods)
            c.allowedMethods.append(qTextOf(m));
    }
    c.phoneMasked = firstTextOr(*data, {"phoneMasked"});
    const Json& device = asJsonMap(field(*data, "deviceInfo"));
    c.deviceName = firstTextOr(device, {"deviceName"});
    c.ipCity = firstTextOr(device, {"ipCity"});
    c.expiresIn = decimalField(*data, "expiresIn", c.expiresIn);
    return c;
}

std::optional<QByteArray> LoginScanSession::_decodeDataUrl(const Json& value)
{
    if (!value.is_string())
        return std::nullopt;
    const QByteArray text = QByteArray::fromStdString(value.get<std::string>());
    if (text.isEmpty())
        return std::nullopt;
    // In "data:image/png;base64,QUJD" the comma is at index 21, so decoding starts at 22 and gives
    // the three bytes "ABC".
    const auto comma = text.indexOf(',');
    // An empty payload ("data:image/png;base64,") is zero bytes, not none.
    return base64Of(comma >= 0 ? text.mid(comma + 1) : text);
}

LoginScanSession LoginScanSession::fromJson(const Json& json)
{
    const Json& m = asJsonMap(json);
    LoginScanSession s;
    s.scanId = firstTextOr(m, {"scanId"});
    s.qrImage = _decodeDataUrl(field(m, "qrImage"));
    s.qrImageAndroid = _decodeDataUrl(field(m, "qrImageAndroid"));
    s.status = firstTextOr(m, {"status"}, s.status);
    return s;
}

LoginScanState::LoginScanState(QString status, std::optional<QString> operatorNickname)
    : status(std::move(status)), operatorNickname(std::move(operatorNickname))
{
    // The parameters shadow the members and have been moved from by now, so this-> is needed to
    // test the stored nickname.
    if (this->operatorNickname && this->operatorNickname->isEmpty())
        this->operatorNickname.reset();
}

LoginScanState LoginScanState::fromJson(const Json& json)
{
    const Json& m = asJsonMap(json);
    // Building through the constructor is what turns an empty nickname into none.
    return LoginScanState(firstTextOr(m, {"status"}, QStringLiteral("pending")), firstText(m, {"operatorNickname"}));
}

SlidePuzzle SlidePuzzle::fromJson(const Json& json)
{
    const Json& m = asJsonMap(json);
    SlidePuzzle p;
    p.challengeId = firstTextOr(m, {"challenge_id"});
    // Out-of-range edges are kept as read; isValid judges them later.
    p.width = decimalField(m, "width", p.width);
    p.height = decimalField(m, "height", p.height);
    p.piece = decimalField(m, "piece", p.piece);
    p.pieceY = decimalField(m, "piece_y", p.pieceY);
    p.maxOffset = decimalField(m, "max_offset", p.maxOffset);
    p.boardRgba = base64Field(m, "board_rgba");
    p.chipRgba = base64Field(m, "chip_rgba");
    return p;
}

// The edges are checked before they are multiplied. With the default sizes the board must hold 280
// * 148 * 4 = 165760 bytes and the chip 48 * 48 * 4 = 9216.
bool SlidePuzzle::isValid() const
{
    if (challengeId.isEmpty())
        return false;
    for (const std::int64_t edge : {width, height, piece}) {
        if (edge < 1 || edge > kMaxEdge)
            return false;
    }
    // With every edge capped these products cannot overflow 64 bits.
    return static_cast<std::int64_t>(boardRgba.size()) == width * height * 4
        && static_cast<std::int64_t>(chipRgba.size()) == piece * piece * 4;
}

// The text is built from the member because c has already been moved from; this relies on
// challenge being declared before what_.
NewDeviceVerifyRequired::NewDeviceVerifyRequired(LoginChallenge c)
    : challenge(std::move(c)), what_("NewDeviceVerifyRequired(" + challenge.loginMethod.toStdString() + ")")
{
}

} // namespace nalvo
