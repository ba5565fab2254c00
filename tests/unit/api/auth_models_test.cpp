/*
 * Feeds small JSON values to the sign-in models and checks what they keep, replace by a default or
 * refuse. No client or network is involved: each test parses a value, builds a model from it and
 * reads the fields. Server input is expected to be loose, so missing keys, other spellings and
 * wrong types lead to defaults or empty optionals instead of exceptions. The stricter decisions
 * are whether a payload is a challenge at all and whether a puzzle can be drawn.
 */
#include "data/models/auth_models.h"

#include "support/values.h"

#include <gtest/gtest.h>

using namespace nalvo;

namespace {
using test::j;
using test::s;
} // namespace

TEST(AuthResult, TokensAndUserUnderTheirAlternativeKeys)
{
    const AuthResult onlyToken = AuthResult::fromJson(j(R"({"token":"t1"})"));
    EXPECT_EQ(s(onlyToken.accessToken), "t1");
    EXPECT_FALSE(onlyToken.refreshToken);
    EXPECT_FALSE(onlyToken.user);

    // The first key holding a non-null value wins; numbers are taken as text.
    const AuthResult r = AuthResult::fromJson(
        j(R"({"accessToken":null,"access_token":42,"token":"x","refresh_token":"r","userInfo":{"id":"u9"}})"));
    // The null is passed over and the number 42 is found next, so "x" under the last key is not
    // reached.
    EXPECT_EQ(s(r.accessToken), "42");
    EXPECT_EQ(r.refreshToken, QStringLiteral("r"));
    ASSERT_TRUE(r.user);
    EXPECT_EQ(s(r.user->id), "u9");

    // "user" holding a text hides the object under "userInfo".
    EXPECT_FALSE(AuthResult::fromJson(j(R"({"user":"u1","userInfo":{"id":"u2"}})")).user);
    // A list has no keys to look up, and it reads like an object with none of them.
    EXPECT_EQ(s(AuthResult::fromJson(j("[1]")).accessToken), "");
}

TEST(LoginChallenge, OnlyACodedPayloadWithATokenIsAChallenge)
{
    // Each entry breaks one condition: an empty token, no token, data that is not an object,
    // another code, no code, and two payloads that are not objects at all.
    const char* notChallenges[] = {
        R"({"code":"NEW_DEVICE_VERIFY_REQUIRED","data":{"challengeToken":""}})",
        R"({"code":"NEW_DEVICE_VERIFY_REQUIRED","data":{}})",
        R"({"code":"NEW_DEVICE_VERIFY_REQUIRED","data":"tok"})",
        R"({"code":"OTHER","data":{"challengeToken":"p1"}})",
        R"({"data":{"challengeToken":"p1"}})",
        R"(["NEW_DEVICE_VERIFY_REQUIRED"])",
        "null",
    };
    for (const char* p : notChallenges)
        EXPECT_FALSE(LoginChallenge::tryParse(j(p))) << p;

    const auto c = LoginChallenge::tryParse(j(R"({"code":"NEW_DEVICE_VERIFY_REQUIRED","data":{
        "challengeToken":"p1","allowedMethods":["scan","sms_code"],"phoneMasked":"138****0000",
        "deviceInfo":{"deviceName":"Pixel","ipCity":"杭州"},"expiresIn":"90"}})"));
    ASSERT_TRUE(c);
    EXPECT_EQ(s(c->challengeToken), "p1");
    // The payload names no login method, so this is the default. It does not widen what is
    // allowed: the password check below is false because the list leaves it out.
    EXPECT_EQ(s(c->loginMethod), "password");
    EXPECT_TRUE(c->allowsScan());
    EXPECT_TRUE(c->allowsSmsCode());
    EXPECT_FALSE(c->allowsPassword());
    EXPECT_EQ(s(c->phoneMasked), "138****0000");
    EXPECT_EQ(s(c->deviceName), "Pixel");
    EXPECT_EQ(s(c->ipCity), "杭州");
    // The lifetime arrives as the text "90" and is read as a number.
    EXPECT_EQ(c->expiresIn, 90);
}

TEST(LoginChallenge, FieldDefaults)
{
    struct Case {
        const char* extra; // joined into data after the token
        std::int64_t expiresIn;
        // Counts the entries kept in the list, whether or not they name a known method.
        int methods;
    };
    // Only whole numbers replace the default of 300: 120 is kept, while 120.5 is not cut down to
    // 120. In the last row the 7 still counts as an entry, which gives two.
    const Case cases[] = {
        {"", 300, 0},
        {R"(,"expiresIn":"abc")", 300, 0},
        {R"(,"expiresIn":120)", 120, 0},
        {R"(,"expiresIn":120.5)", 300, 0},
        {R"(,"allowedMethods":"scan")", 300, 0}, // not a list: allows nothing
        {R"(,"allowedMethods":["password",7])", 300, 2},
    };
    for (const auto& c : cases) {
        // The extra text brings its own leading comma, so an empty one still leaves valid JSON.
        const std::string payload =
            std::string(R"({"code":"NEW_DEVICE_VERIFY_REQUIRED","data":{"challengeToken":"p")") + c.extra + "}}";
        const auto ch = LoginChallenge::tryParse(Json::parse(payload));
        ASSERT_TRUE(ch) << payload;
        EXPECT_EQ(ch->expiresIn, c.expiresIn) << payload;
        EXPECT_EQ(ch->allowedMethods.size(), c.methods) << payload;
        EXPECT_EQ(s(ch->deviceName), "") << payload;
    }
}

TEST(LoginScanSession, DataUrlsDecodeAfterTheFirstComma)
{
    // The first byte is not valid UTF-8, so a decoder that passed the bytes through text would
    // change them and fail the comparison.
    const QByteArray png("\x89PNG\r\n\x1a\n", 8);
    const std::string b64 = png.toBase64().toStdString();
    struct Case {
        Json value;
        std::optional<QByteArray> bytes;
    };
    // Without a comma the whole text is taken as base64. Nothing after the comma gives an image of
    // zero bytes, which differs from an empty text, a null or a number, where there is no image.
    // Malformed base64 gives no image either, not a partly decoded one.
    const Case cases[] = {
        {"data:image/png;base64," + b64, png},
        {b64, png},
        {"data:image/png;base64,@@not base64@@", std::nullopt},
        {"data:image/png;base64,", QByteArray()},
        {"", std::nullopt},
        {nullptr, std::nullopt},
        {7, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LoginScanSession::_decodeDataUrl(c.value), c.bytes) << c.value.dump();

    // The prefix may lack a media type, since only the comma matters. The numeric id becomes text,
    // and the status that was not sent starts as pending.
    const auto session = LoginScanSession::fromJson(Json{{"scanId", 12}, {"qrImage", "data:," + b64}});
    EXPECT_EQ(s(session.scanId), "12");
    EXPECT_EQ(session.qrImage, png);
    EXPECT_FALSE(session.qrImageAndroid);
    EXPECT_EQ(s(session.status), "pending");
}

TEST(LoginScanState, StatusAndNickname)
{
    const auto empty = LoginScanState::fromJson(j(R"({"status":"scanned","operatorNickname":""})"));
    EXPECT_TRUE(empty.isScanned());
    EXPECT_FALSE(empty.operatorNickname);
    EXPECT_TRUE(LoginScanState::fromJson(j("{}")).isPending());
    const auto named = LoginScanState(QStringLiteral("confirmed"), QStringLiteral("Bob"));
    EXPECT_TRUE(named.isConfirmed());
    EXPECT_EQ(named.operatorNickname, QStringLiteral("Bob"));
    // The constructor applies the same rule as the JSON reader: an empty name counts as no name,
    // so callers need to test only one thing.
    EXPECT_FALSE(LoginScanState(QStringLiteral("expired"), QString()).operatorNickname);
}

TEST(SlidePuzzle, NumbersAreDecimalIntegersOrTheDefault)
{
    struct Case {
        Json width;
        std::int64_t expected;
    };
    // Text and number forms of 300 are both accepted. 300.5 is neither rounded nor cut but
    // replaced by the default 280, and "0x20" is not read as hexadecimal 32.
    const Case cases[] = {{"300", 300},  {300, 300},     {300.5, 280}, {280.0, 280},
                          {"wide", 280}, {nullptr, 280}, {"0x20", 280}};
    for (const auto& c : cases)
        EXPECT_EQ(SlidePuzzle::fromJson(Json{{"width", c.width}}).width, c.expected) << c.width.dump();

    const auto p = SlidePuzzle::fromJson(j(R"({"challenge_id":5,"piece_y":"31","max_offset":"x","board_rgba":"%%"})"));
    EXPECT_EQ(s(p.challengeId), "5");
    EXPECT_EQ(p.pieceY, 31);
    // The unreadable offset falls back to 232, which equals the default width 280 less the default
    // piece 48.
    EXPECT_EQ(p.maxOffset, 232);
    EXPECT_EQ(p.height, 148);
    EXPECT_EQ(p.piece, 48);
    // Base64 that cannot be decoded leaves the image empty, which the validity check can then
    // refuse.
    EXPECT_TRUE(p.boardRgba.isEmpty());
}

TEST(SlidePuzzle, ValidOnlyWithExactImagesOfSaneEdges)
{
    // The last two arguments are image sizes in bytes, passed separately from the edges so that a
    // test can make them disagree. The content does not matter, only the length.
    auto puzzle = [](std::int64_t w, std::int64_t h, std::int64_t piece, qsizetype board, qsizetype chip) {
        SlidePuzzle p;
        p.challengeId = QStringLiteral("c1");
        p.width = w;
        p.height = h;
        p.piece = piece;
        p.boardRgba = QByteArray(board, '\0');
        p.chipRgba = QByteArray(chip, '\0');
        return p;
    };
    // The board needs 4 x 3 x 4 = 48 bytes and the piece 2 x 2 x 4 = 16. One byte less or more, as
    // in the next two checks, is refused.
    EXPECT_TRUE(puzzle(4, 3, 2, 48, 16).isValid());
    EXPECT_FALSE(puzzle(4, 3, 2, 47, 16).isValid());
    EXPECT_FALSE(puzzle(4, 3, 2, 48, 17).isValid());
    auto noId = puzzle(4, 3, 2, 48, 16);
    noId.challengeId.clear();
    EXPECT_FALSE(noId.isValid());
    // Zero and negative edges make empty (or "negative") sizes match empty images.
    EXPECT_FALSE(puzzle(0, 3, 2, 0, 16).isValid());
    // Here (-4) x (-3) x 4 is 48, exactly the board's size, so comparing sizes alone would accept
    // it.
    EXPECT_FALSE(puzzle(-4, -3, 2, 48, 16).isValid());
    EXPECT_FALSE(puzzle(4, 3, 0, 48, 0).isValid());
    // Edges whose products overflow to a small number, and edges too large for any image.
    const std::int64_t wrap = std::int64_t(1) << 62;
    // 2^62 x 4 is 2^64, which wraps to 0 in 64 bits and would match the empty board. The edges
    // therefore have to be checked before they are multiplied.
    EXPECT_FALSE(puzzle(wrap, 1, 2, 0, 16).isValid());
    // The board has exactly the right size for its edges, so only the edge limit can refuse it.
    // The next line shows that the limit itself is still allowed.
    EXPECT_FALSE(puzzle(SlidePuzzle::kMaxEdge + 1, 1, 2, (SlidePuzzle::kMaxEdge + 1) * 4, 16).isValid());
    EXPECT_TRUE(puzzle(SlidePuzzle::kMaxEdge, 1, 1, SlidePuzzle::kMaxEdge * 4, 4).isValid());
}

TEST(NewDeviceVerifyRequired, CarriesTheChallenge)
{
    LoginChallenge c;
    c.challengeToken = QStringLiteral("p1");
    c.loginMethod = QStringLiteral("sms");
    const NewDeviceVerifyRequired e(c);
    // The text names the login method but not the token, which is reached only through the
    // challenge the exception carries.
    EXPECT_STREQ(e.what(), "NewDeviceVerifyRequired(sms)");
    EXPECT_EQ(s(e.challenge.challengeToken), "p1");
}
