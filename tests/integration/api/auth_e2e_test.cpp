// The sign-in API through the whole chain against the fake service: logins, the new-device
// challenge with its scan and SMS roads, and the slide captcha.

#include "data/api/auth_api.h"

#include "integration/network/bridge_fake_service.h"

#include "support/values.h"

#include <QProcess>
#include <QTemporaryDir>

using namespace nalvo;
using namespace std::chrono_literals;

namespace {

using test::s;

// What zbarimg reads from a PNG: an independent check of the QR images.
std::string zbarDecode(const QByteArray& png)
{
    // zbarimg reads from a file, so the bytes take a detour through a directory that QTemporaryDir
    // deletes, with its content, when the function returns.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("qr.png"));
    QFile f(path);
    // A short write counts as a failure too. The words returned on failure cannot equal a payload,
    // so the comparison in the test fails and shows the reason.
    if (!f.open(QIODevice::WriteOnly) || f.write(png) != png.size())
        return "(not written)";
    // Closing flushes what QFile still buffers; without it the other process could read a
    // truncated image.
    f.close();
    QProcess p;
    // With --raw the output is the payload alone, without the symbology name in front, and -q
    // leaves out the statistics. The newline at the end goes with trimmed().
    p.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), path});
    // waitForFinished is false after 20 seconds, and also when the program could not be started.
    if (!p.waitForFinished(20000))
        return "(zbarimg hung)";
    return p.readAllStandardOutput().trimmed().toStdString();
}

class AuthE2E : public test::BridgeService {
protected:
    // Must stay above api: members are initialised in the order of declaration, and api is built
    // from *client.
    std::unique_ptr<DioClient> client = facade();
    AuthApi api{*client};

    static Json sent(const Json& entry) { return entry["json"]; }

    // Gets the challenge out of the exception that the login throws. A login that succeeds ends in
    // the runtime_error, so no test goes on with an empty challenge.
    LoginChallenge challengeOfLogin()
    {
        // Has to be set before the login, since it is what turns the correct password into a
        // challenge instead of a session.
        setState(Json{{"verify_new_devices", true}});
        try {
            test::await(api.login(" alice ", "secret-1"));
        } catch (const NewDeviceVerifyRequired& e) {
            return e.challenge;
        }
        throw std::runtime_error("no challenge");
    }
};

} // namespace

// Follows one session from login to logout, with a refused password in between to show that the
// service's 401 and its text reach the caller.
TEST_F(AuthE2E, PasswordLoginProfileAndLogout)
{
    const AuthResult r = test::await(api.login("alice", "secret-1"));
    const auto logins = logged("/v1/auth/login/password");
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(sent(logins[0])["identifier"], "alice");
    EXPECT_EQ(sent(logins[0])["device_id"], s(store.device));
    EXPECT_FALSE(r.accessToken.isEmpty());
    ASSERT_TRUE(r.refreshToken);
    // contains looks up an object key, so the tokens are the keys here. Finding the returned one
    // proves that the service issued it.
    EXPECT_TRUE(state()["refresh_tokens"].contains(s(*r.refreshToken)));
    ASSERT_TRUE(r.user);
    EXPECT_EQ(s(r.user->id), "u1");

    EXPECT_EQ(s(test::await(api.profile()).displayName()), "Alice");
    EXPECT_EQ(logged("/v1/auth/me").size(), 1u);

    const ApiException wrong = failureOf(api.login("alice", "nope"));
    EXPECT_EQ(s(wrong.message()), "账号或密码错误");
    EXPECT_EQ(wrong.statusCode(), 401);

    test::await(api.logout(r.refreshToken));
    ASSERT_EQ(logged("/v1/auth/logout").size(), 1u);
    EXPECT_FALSE(state()["access_tokens"].contains("at-valid"));
}

// The order matters: the first half needs a session in which no code was requested, so it has to
// run before sendCode.
TEST_F(AuthE2E, SmsCodeLoginAfterTheCodeRequest)
{
    // Without a code requested in this session nothing reaches the service.
    EXPECT_EQ(s(failureOf(api.loginByCode("13800000001", "246810")).message()), "请先获取验证码");
    EXPECT_TRUE(logged("/v1/auth/login/sms").empty());

    test::await(api.sendCode("138-0000-0001", "ticket-x"));
    const auto requests = logged("/v1/auth/sms/request");
    ASSERT_EQ(requests.size(), 1u);
    // The number is normalised before it is sent: 138-0000-0001 loses its dashes and gains the
    // country prefix, giving +8613800000001. Comparing the whole object also catches a surplus
    // field.
    EXPECT_EQ(sent(requests[0]), (Json{{"phone", "+8613800000001"}, {"captcha_ticket", "ticket-x"}}));

    // Written without dashes, unlike in the request, yet it has to count as the same number.
    const AuthResult r = test::await(api.loginByCode("13800000001", "246810"));
    EXPECT_FALSE(r.accessToken.isEmpty());
    ASSERT_TRUE(r.user);
    EXPECT_EQ(s(r.user->id), "u1");
    EXPECT_EQ(sent(logged("/v1/auth/login/sms").at(0))["code"], "246810");
}

TEST_F(AuthE2E, ANewDeviceLoginRaisesTheChallenge)
{
    const LoginChallenge c = challengeOfLogin();
    EXPECT_EQ(s(c.challengeToken), "poll-1");
    EXPECT_EQ(s(c.loginMethod), "password");
    EXPECT_TRUE(c.allowsScan());
    EXPECT_TRUE(c.allowsSmsCode());
    EXPECT_FALSE(c.allowsPassword());
    EXPECT_EQ(c.expiresIn, 300);
    // The fixture logs in as " alice " with spaces around the name, so this also checks that the
    // identifier is trimmed.
    EXPECT_EQ(sent(logged("/v1/auth/login/password").at(0))["identifier"], "alice");
}

// The challenge token, the scan id and the token in the QR code are one value here, poll-1, which
// is how the approval from the other device finds this login.
TEST_F(AuthE2E, ScanByTheSignedInDeviceFromSessionToFinalize)
{
    const LoginChallenge c = challengeOfLogin();
    const LoginScanSession session = test::await(api.challengeScanNew(c.challengeToken));
    EXPECT_EQ(s(session.scanId), "poll-1");
    EXPECT_EQ(s(session.status), "pending");
    // Fatal on failure, because the next line dereferences the optional image.
    ASSERT_TRUE(session.qrImage);
    EXPECT_EQ(zbarDecode(*session.qrImage), "nalvo-login://approve?token=poll-1");
    const auto before = logged().size();
    EXPECT_EQ(before, 1u); // the session is answered by the client itself

    // Not approved yet: pending, and finalizing is refused.
    EXPECT_TRUE(test::await(api.challengeScanStatus(session.scanId)).isPending());
    const auto polls = logged("/v1/auth/login/challenge/poll");
    ASSERT_EQ(polls.size(), 1u);
    EXPECT_EQ(sent(polls[0]), (Json{{"poll_token", "poll-1"}}));
    // Asked before the approval on purpose; the same call succeeds further down once the signed-in
    // device has agreed.
    EXPECT_EQ(s(failureOf(api.challengeScanFinalize(c.challengeToken)).message()), "原设备还没有确认");

    // The account's signed-in device approves the scan.
    const auto approved = raw("POST", "/v1/auth/login/challenge/approve", Json{{"poll_token", "poll-1"}},
                              QStringLiteral("Bearer at-valid"));
    ASSERT_EQ(approved.statusCode, 200);
    EXPECT_TRUE(test::await(api.challengeScanStatus(session.scanId)).isConfirmed());

    const AuthResult r = test::await(api.challengeScanFinalize(c.challengeToken));
    EXPECT_FALSE(r.accessToken.isEmpty());
    // The token must be known to the service, not merely non-empty on the client.
    EXPECT_TRUE(state()["access_tokens"].contains(s(r.accessToken)));
    ASSERT_TRUE(r.user);
    EXPECT_EQ(s(r.user->id), "u1");

    // A cancelled challenge has no session any more.
    test::await(api.challengeCancel(c.challengeToken));
    EXPECT_EQ(s(failureOf(api.challengeScanNew(c.challengeToken)).message()), "二维码已失效，请重新登录");
    EXPECT_EQ(s(failureOf(api.challengeScanStatus("")).message()), "请求参数无效");
}

// Walks the states of the SMS road in order: verifying before a code was sent, a wrong code, then
// the right one.
TEST_F(AuthE2E, SmsConfirmationOfTheNewDevice)
{
    const LoginChallenge c = challengeOfLogin();
    EXPECT_EQ(s(failureOf(api.challengeSmsVerify(c.challengeToken, "246810")).message()), "请先获取短信验证码");
    EXPECT_EQ(s(test::await(api.challengeSmsSend(c.challengeToken, "ticket-1"))), "");
    EXPECT_EQ(sent(logged("/v1/auth/login/challenge/sms/request").at(0)),
              (Json{{"poll_token", "poll-1"}, {"captcha_ticket", "ticket-1"}}));

    const ApiException wrong = failureOf(api.challengeSmsVerify(c.challengeToken, "000000"));
    EXPECT_EQ(s(wrong.message()), "验证码错误");
    // The wrong code before must not use up the challenge, as the same token is accepted here.
    const AuthResult r = test::await(api.challengeSmsVerify(c.challengeToken, "246810"));
    EXPECT_FALSE(r.accessToken.isEmpty());
    ASSERT_TRUE(r.user);

    // The password road has no counterpart on this service.
    const auto before = logged().size();
    EXPECT_EQ(s(failureOf(api.challengePasswordVerify(c.challengeToken, "secret-1")).message()),
              "当前电脑端暂不支持此操作");
    // An unchanged count shows that the refusal came from the client without a request.
    EXPECT_EQ(logged().size(), before);
}

TEST_F(AuthE2E, SlidePuzzleAndCheck)
{
    const SlidePuzzle p = test::await(api.slidePuzzle());
    const auto asked = logged("/v1/auth/captcha/slide");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(sent(asked[0]), Json::object());
    EXPECT_TRUE(p.isValid());
    EXPECT_EQ(p.width, 280);
    EXPECT_EQ(p.height, 148);
    EXPECT_EQ(p.piece, 48);
    EXPECT_EQ(p.pieceY, 50);
    // The room the piece has to move: board width minus piece width, 280 - 48 = 232.
    EXPECT_EQ(p.maxOffset, 232);
    // The first board pixel is (seed, 0, 0, 255) with the id's length as seed.
    EXPECT_EQ(p.boardRgba.left(4), QByteArray::fromHex("070000ff"));

    const QString ticket = test::await(api.slideCheck(p.challengeId, 121, {0, 30, 75, 121}));
    EXPECT_FALSE(ticket.isEmpty());
    const auto checks = logged("/v1/auth/captcha/slide/check");
    ASSERT_EQ(checks.size(), 1u);
    // Offset and trail travel as text: 121 becomes "121", and the list is joined with commas.
    EXPECT_EQ(sent(checks[0]), (Json{{"challenge_id", s(p.challengeId)}, {"offset", "121"}, {"trail", "0,30,75,121"}}));
    EXPECT_EQ(state()["direct"]["tickets"], Json::array({s(ticket)}));

    const SlidePuzzle second = test::await(api.slidePuzzle());
    // The trail ends at the offset, 10, as it did with 121 above, so the two agree with each other
    // and it is the position that gets refused.
    const ApiException off = failureOf(api.slideCheck(second.challengeId, 10, {0, 5, 10}));
    EXPECT_EQ(s(off.message()), "验证失败，请重试");
    EXPECT_EQ(off.statusCode(), 400);
}
