/*
 * Drives the sign-in API through a real client whose requests are caught by a stub, then checks
 * both what was sent and what was made of the answer. A test queues an answer, awaits the call and
 * reads the result or the recorded request. Answers are used up in order, so each has to be queued
 * before its call; with none queued, the stub replies with success and an empty object. Failures
 * come either as an envelope under status 200 or as an HTTP error status, and both must surface as
 * exceptions.
 */
#include "data/api/auth_api.h"

#include "support/values.h"
#include "support/coro.h"
#include "unit/api/legacy_stub.h"

#include <gtest/gtest.h>

using namespace nalvo;
using namespace std::chrono_literals;

namespace {

using test::j;
using test::s;

// The facade is declared first because the stub reference and the API object are both initialised
// from it, in declaration order.
struct AuthApiTest : ::testing::Test {
    test::StubbedFacade f;
    test::LegacyStub& stub = *f.stub;
    AuthApi api{f.client};

    // Needs at least one recorded request. A request without a JSON body reads as "null", so it is
    // not mistaken for an empty object, and comparing the dump as text makes key order and value
    // types count.
    std::string sentBody() const { return test::LegacyStub::bodyOf(stub.last()).dump(); }
    // The encoded form keeps percent escapes, which the scan status test relies on to tell an
    // escaped slash from a real one.
    std::string sentPath() const { return s(stub.last().encodedPath()); }
};

// Takes the whole envelope under status 200, so the failure is visible only in the body and the
// stub passes it on as an ordinary response.
test::StubAnswer failure(Json envelope)
{
    return test::StubAnswer{200, std::move(envelope), {}};
}

} // namespace

TEST_F(AuthApiTest, RequestBodies)
{
    struct Case {
        std::function<QCoro::Task<>()> call;
        const char* path;
        const char* body;
    };
    // Gives calls with different result types one common type for the table. The task is taken by
    // value so that it lives in the coroutine frame until it has been awaited.
    auto drop = [](auto task) -> QCoro::Task<> { co_await std::move(task); };
    // A missing and an empty refresh token both leave the key out of the logout body. The slide
    // check sends its numbers as text: offset 120 becomes "120", the trail 0, 5, 12 becomes
    // "0,5,12", and an empty trail is still sent as an empty string.
    const Case cases[] = {
        {[&] { return drop(api.login("alice", "pw")); }, "/api/users/login", R"({"username":"alice","password":"pw"})"},
        {[&] { return drop(api.loginByCode("13800000000", "1234")); }, "/api/users/login/by-code",
         R"({"phone":"13800000000","code":"1234"})"},
        {[&] { return api.sendCode("13800000000", "tk"); }, "/api/users/login/send-code",
         R"({"phone":"13800000000","captchaTicket":"tk"})"},
        {[&] { return api.logout(QStringLiteral("rt")); }, "/api/users/logout", R"({"refreshToken":"rt"})"},
        {[&] { return api.logout(QString()); }, "/api/users/logout", "{}"},
        {[&] { return api.logout(std::nullopt); }, "/api/users/logout", "{}"},
        {[&] { return api.challengeCancel("p1"); }, "/api/users/login/challenge/cancel", R"({"challengeToken":"p1"})"},
        {[&] { return drop(api.challengePasswordVerify("p1", "pw")); }, "/api/users/login/challenge/password/verify",
         R"({"challengeToken":"p1","password":"pw"})"},
        {[&] { return drop(api.challengeSmsSend("p1", "tk")); }, "/api/users/login/challenge/sms/send",
         R"({"challengeToken":"p1","captchaTicket":"tk"})"},
        {[&] { return drop(api.challengeSmsVerify("p1", "0000")); }, "/api/users/login/challenge/sms/verify",
         R"({"challengeToken":"p1","code":"0000"})"},
        {[&] { return drop(api.challengeScanNew("p1")); }, "/api/users/login/challenge/scan/new",
         R"({"challengeToken":"p1"})"},
        {[&] { return drop(api.challengeScanFinalize("p1")); }, "/api/users/login/challenge/scan/finalize",
         R"({"challengeToken":"p1"})"},
        {[&] { return drop(api.slidePuzzle()); }, "/v1/auth/captcha/slide", "{}"},
        {[&] {
             return drop(api.slideCheck("ch", 120, {0, 5, 12}));
         },
         "/v1/auth/captcha/slide/check", R"({"challenge_id":"ch","offset":"120","trail":"0,5,12"})"},
        {[&] { return drop(api.slideCheck("ch", -3, {})); }, "/v1/auth/captcha/slide/check",
         R"({"challenge_id":"ch","offset":"-3","trail":""})"},
    };
    for (const auto& c : cases) {
        // The script is empty here, so each call gets an empty object and has to cope with every
        // field missing.
        test::await(c.call());
        EXPECT_EQ(stub.last().method, "POST") << c.path;
        EXPECT_EQ(sentPath(), c.path);
        EXPECT_EQ(sentBody(), c.body) << c.path;
    }
    // Index 3 is the fourth row of the table, the first logout. This holds as long as each call
    // sends one request, and moving rows means changing the index.
    EXPECT_EQ(stub.seen[3].options.receiveTimeout, std::chrono::milliseconds(5s)); // logout
}

TEST_F(AuthApiTest, ReadsAndDefaults)
{
    stub.script.push_back(test::ok(j(R"({"id":"u1","nickname":"Alice"})")));
    EXPECT_EQ(s(test::await(api.profile()).displayName()), "Alice");
    EXPECT_EQ(sentPath(), "/api/users/profile");
    EXPECT_EQ(stub.last().method, "GET");

    stub.script.push_back(test::ok(j(R"({"token":"t","user":{"id":"u1"}})")));
    const AuthResult r = test::await(api.challengeSmsVerify("p", "c"));
    EXPECT_EQ(s(r.accessToken), "t");
    ASSERT_TRUE(r.user);

    // Data of the wrong type gives an empty result, not an exception.
    stub.script.push_back(test::ok("not a map"));
    EXPECT_EQ(s(test::await(api.login("a", "b")).accessToken), "");

    stub.script.push_back(test::ok(j(R"({"expiresIn":60})")));
    EXPECT_EQ(s(test::await(api.challengeSmsSend("p", "t"))), "");
    stub.script.push_back(test::ok(j(R"({"phoneMasked":"138****0000"})")));
    EXPECT_EQ(s(test::await(api.challengeSmsSend("p", "t"))), "138****0000");
    stub.script.push_back(test::ok(j(R"({"ok":true})")));
    EXPECT_EQ(s(test::await(api.slideCheck("c", 1, {1}))), "");
    // A numeric ticket is taken as text, while the answer before it, having no ticket, gives an
    // empty string.
    stub.script.push_back(test::ok(j(R"({"ticket":99})")));
    EXPECT_EQ(s(test::await(api.slideCheck("c", 1, {1}))), "99");

    // The sizes have to agree for the puzzle to be valid: 2 by 1 pixels at four bytes each is 8
    // bytes for the board, and a piece of edge 1 takes 4.
    stub.script.push_back(test::ok(j(R"({"challenge_id":"c1","width":2,"height":1,"piece":1,
        "board_rgba":"AAECAwQFBgc=","chip_rgba":"AAECAw=="})")));
    const SlidePuzzle p = test::await(api.slidePuzzle());
    EXPECT_TRUE(p.isValid());
    EXPECT_EQ(p.boardRgba, QByteArray::fromHex("0001020304050607"));
}

TEST_F(AuthApiTest, ScanStatusPathKeepsTheIdOneSegment)
{
    stub.script.push_back(test::ok(j(R"({"status":"confirmed","operatorNickname":"Bob"})")));
    // Unescaped, the slash would add a path segment and the question mark would start a query, so
    // the id would be cut at "a/b".
    const LoginScanState st = test::await(api.challengeScanStatus("a/b?c"));
    EXPECT_EQ(sentPath(), "/api/users/login/challenge/scan/status/a%2Fb%3Fc");
    EXPECT_EQ(stub.last().method, "GET");
    EXPECT_TRUE(st.isConfirmed());
    EXPECT_EQ(st.operatorNickname, QStringLiteral("Bob"));

    // An id that cannot be a segment fails the task, not the call that makes it.
    const auto before = stub.seen.size();
    QCoro::Task<LoginScanState> refused = api.challengeScanStatus("..");
    EXPECT_THROW(test::await(std::move(refused)), ApiException);
    // Escaping cannot help with "..", which has no character to escape and would step up one path
    // level. The unchanged count shows that it was refused before any request went out.
    EXPECT_EQ(stub.seen.size(), before);
}

TEST_F(AuthApiTest, LoginChallengesBecomeNewDeviceVerifyRequired)
{
    const Json challenge = j(R"({"success":false,"message":"这台设备需要验证","code":"NEW_DEVICE_VERIFY_REQUIRED",
        "data":{"challengeToken":"p1","loginMethod":"password","allowedMethods":["scan"],"expiresIn":300}})");
    // The first pass signs in with a password, the second with a code; both must turn the same
    // envelope into the challenge exception.
    for (int byCode = 0; byCode < 2; ++byCode) {
        stub.script.push_back(failure(challenge));
        try {
            test::await(byCode ? api.loginByCode("1", "2") : api.login("a", "b"));
            ADD_FAILURE() << "no challenge";
        } catch (const NewDeviceVerifyRequired& e) {
            EXPECT_EQ(s(e.challenge.challengeToken), "p1");
            EXPECT_TRUE(e.challenge.allowsScan());
        }
    }

    // A challenge without a token, and any other failure, stay what they were.
    struct Case {
        test::StubAnswer answer;
        const char* message;
    };
    // The first row has the code but an empty token, the second has no code, and the third has the
    // code under status 401 but no data. In each, the server's own message must reach the caller.
    const Case cases[] = {
        {failure(j(
             R"({"success":false,"message":"这台设备需要验证","code":"NEW_DEVICE_VERIFY_REQUIRED","data":{"challengeToken":""}})")),
         "这台设备需要验证"},
        {failure(j(R"({"success":false,"message":"密码错误"})")), "密码错误"},
        {test::StubAnswer{401, j(R"({"message":"账号或密码错误","code":"NEW_DEVICE_VERIFY_REQUIRED"})"), {}},
         "账号或密码错误"},
    };
    for (const auto& c : cases) {
        stub.script.push_back(c.answer);
        try {
            test::await(api.login("a", "b"));
            ADD_FAILURE() << c.message;
        } catch (const ApiException& e) {
            EXPECT_EQ(s(e.message()), c.message);
        }
    }

    // The other calls that return tokens do not look for a challenge.
    stub.script.push_back(failure(challenge));
    EXPECT_THROW(test::await(api.challengeSmsVerify("p1", "0")), ApiException);
}
