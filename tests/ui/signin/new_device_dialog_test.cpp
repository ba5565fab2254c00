// The new-device dialog over a scripted service and a fake clock: its methods, the countdown,
// the scan session and its polls, the SMS and password roads and the 15 s verification limit.

#include "features/auth/new_device_verify_dialog.h"
#include "features/auth/signin_widgets.h"
#include "features/auth/slide_captcha_dialog.h"

#include "ui/signin/signin_fixture.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QScrollArea>
#include <QImage>
#include <QLabel>
#include <QTest>

namespace nalvo {
namespace {

using namespace signintest;

// Opens the new-device dialog on a made-up challenge and plays the service's answers against a
// clock the test moves itself. A test scripts its replies, opens the dialog, moves the time or
// clicks, and then reads the visible texts, the requests and the result the dialog closed with.
// Several tests turn on order in time, with answers that come after expiry, after a renewed code
// or not at all, so the durations passed to run have to be read together with the reply delays and
// the challenge's lifetime.
const std::string kScanNew = "POST /api/users/login/challenge/scan/new";
// Ends in a slash because the scan id follows it. Replies and counts go by this prefix, while the
// recorded key of a request holds the full path, such as the prefix followed by s1.
const std::string kScanStatus = "GET /api/users/login/challenge/scan/status/";
const std::string kFinalize = "POST /api/users/login/challenge/scan/finalize";
const std::string kSmsSend = "POST /api/users/login/challenge/sms/send";
const std::string kSmsVerify = "POST /api/users/login/challenge/sms/verify";
const std::string kPasswordVerify = "POST /api/users/login/challenge/password/verify";
const std::string kCancel = "POST /api/users/login/challenge/cancel";

// The dialog has to decode the image, so this is a real PNG in a data URL and not a dummy string.
// The diagonal carries no code, and the 21 by 21 size is what a test later looks for in the tile.
std::string qrDataUrl()
{
    QImage image(21, 21, QImage::Format_Mono);
    image.fill(1);
    for (int i = 0; i < 21; ++i)
        image.setPixel(i, i, 0);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return "data:image/png;base64," + png.toBase64().toStdString();
}

// The answer to a request for a scan session. Without the image the dialog has nothing to draw and
// offers its reload button instead.
Json session(const std::string& id, bool withImage = true)
{
    Json s{{"scanId", id}, {"status", "pending"}};
    if (withImage)
        s["qrImage"] = qrDataUrl();
    return s;
}

// A poll answer with nothing but the state. The scanned answer that names the operator is built
// where it is needed.
Json status(const std::string& s)
{
    return Json{{"status", s}};
}

// The token ct-1 comes back in the request bodies the tests compare. expiresIn is in seconds, and
// the default of 300 shows as 5:00, long enough not to run out in tests about other things.
LoginChallenge challenge(QStringList methods, std::int64_t expiresIn = 300)
{
    LoginChallenge c;
    c.challengeToken = QStringLiteral("ct-1");
    c.allowedMethods = std::move(methods);
    c.expiresIn = expiresIn;
    c.deviceName = QStringLiteral("Desk PC");
    return c;
}

struct NewDevice : SigninFixture {
    // Holds the running dialog and, once it is closed, its result. Each open replaces it, so a
    // test closes one dialog before opening the next.
    std::unique_ptr<test::Running<std::optional<AuthResult>>> shown;

    // Scripted before any dialog exists, because a dialog that starts on the scan body asks for a
    // session as it opens. A reply queued with next is used ahead of this standing one.
    NewDevice() { legacy->on(kScanNew, Reply::ok(session("s1"))); }

    // The pump after the start lets the dialog appear and its first request be answered, so the
    // caller gets it in its settled starting state.
    NewDeviceVerifyDialog* open(LoginChallenge ch)
    {
        shown = std::make_unique<test::Running<std::optional<AuthResult>>>(
            NewDeviceVerifyDialog::show(window.get(), *c, std::move(ch)));
        pump();
        return dialog<NewDeviceVerifyDialog>();
    }
    // Returns what the user can read. A hidden label may still hold an old text, and the marker
    // keeps hidden apart from visible but empty.
    std::string text(QLabel* l) const { return l->isVisibleTo(l->window()) ? l->text().toStdString() : "<hidden>"; }
};

// Each row gives the allowed methods and the dialog expected for them. Tabs come in a fixed order
// of scan, SMS and password whatever order the service lists, and the first of them is where the
// dialog starts. A single method needs no tabs.
TEST_F(NewDevice, MethodsTabsAndStartingBody)
{
    struct Case {
        QStringList allowed;
        std::vector<std::string> tabs;
        std::string method;
        int scanRequests;
    };
    const QString scan = QStringLiteral("scan"), sms = QStringLiteral("sms_code"), pw = QStringLiteral("password");
    const Case cases[] = {
        {{pw, sms, scan}, {"原设备扫码", "短信验证码", "密码验证"}, "scan", 1},
        {{pw, sms}, {"短信验证码", "密码验证"}, "sms_code", 0},
        {{pw}, {}, "password", 0},
        {{}, {}, "sms_code", 0},
    };
    for (const auto& cs : cases) {
        // Requests add up over the rows, so only the difference counts: one when the dialog starts
        // on the scan body, none otherwise.
        const int before = legacy->count(kScanNew);
        NewDeviceVerifyDialog* d = open(challenge(cs.allowed));
        ASSERT_NE(d, nullptr);
        std::vector<std::string> tabs;
        for (auto* t : d->tabs())
            tabs.push_back(t->text().toStdString());
        EXPECT_EQ(tabs, cs.tabs);
        EXPECT_EQ(d->tabRow() != nullptr, cs.tabs.size() > 1);
        EXPECT_EQ(d->method().toStdString(), cs.method);
        EXPECT_EQ(legacy->count(kScanNew) - before, cs.scanRequests);
        // With nothing allowed the method still reads sms_code, so the method alone does not tell
        // which body is shown. The extra condition expects no body at all in that row.
        EXPECT_EQ(d->scanBody()->isVisibleTo(d), cs.method == "scan" && !cs.allowed.isEmpty());
        EXPECT_EQ(d->smsBody()->isVisibleTo(d), cs.method == "sms_code" && !cs.allowed.isEmpty());
        EXPECT_EQ(d->passwordBody()->isVisibleTo(d), cs.method == "password");
        if (cs.allowed.isEmpty()) {
            EXPECT_EQ(text(d->bodyHint()), "当前账号没有可用的验证方式，请联系客服");
            run(1000ms);
            EXPECT_EQ(text(d->remainLabel()), "剩余 4:59") << "still counts down";
        }
        d->cancelButton()->click();
        pump();
        // The dialog must have ended before the next row puts a new one in its place.
        ASSERT_TRUE(shown->done());
    }
}

// In the 360×500 sign-in window the card stays under the caption buttons and uses the room
// below them, so the code's tile is seen whole without scrolling.
TEST_F(NewDevice, TheCodeFitsTheSignInWindowUnderItsCaptionButtons)
{
    Json both = session("s1");
    both["qrImageAndroid"] = qrDataUrl(); // the two phone chips above the code
    legacy->on(kScanNew, Reply::ok(both));
    LoginChallenge ch = challenge({QStringLiteral("scan"), QStringLiteral("sms_code"), QStringLiteral("password")});
    ch.ipCity = QStringLiteral("杭州");
    NewDeviceVerifyDialog* d = open(ch);
    ASSERT_NE(d, nullptr);
    pump();
    // The card's place in window coordinates, so that it can be compared with the caption area
    // above and the window's edge below.
    const QRect card(d->mapTo(window.get(), QPoint(0, 0)), d->size());
    // The login page's caption buttons are 40 high, so a top of 48 or more leaves them clear with
    // 8 to spare.
    EXPECT_GE(card.top(), 48);
    EXPECT_LE(card.bottom(), window->height() - 12);
    auto* scroll = d->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    ASSERT_TRUE(d->qrTile()->isVisibleTo(d));
    // isVisibleTo() is also true for a tile scrolled out of sight. Mapping the tile into the
    // viewport shows whether all of it lies in the part the user sees.
    const QRect tile(d->qrTile()->mapTo(scroll->viewport(), QPoint(0, 0)), d->qrTile()->size());
    EXPECT_TRUE(scroll->viewport()->rect().contains(tile))
        << "tile " << tile.top() << ".." << tile.bottom() << ", view to " << scroll->viewport()->height();
    d->cancelButton()->click();
    pump();
}

// Covers the lifetime given by the challenge: the fallback for a missing one, the last seconds,
// and the state left behind when it runs out.
TEST_F(NewDevice, CountdownExpiresTheDialog)
{
    NewDeviceVerifyDialog* d = open(challenge({QStringLiteral("password")}, 0));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(text(d->remainLabel()), "剩余 5:00") << "0 or less counts from 300";
    d->cancelButton()->click();
    pump();

    d = open(challenge({QStringLiteral("password")}, 3));
    // Puts an error on the screen on purpose, so that its removal at expiry can be seen below.
    d->passwordSubmit()->click(); // empty password
    EXPECT_EQ(text(d->errorLine()), "请输入密码");
    run(2000ms);
    // Three seconds less two. The dialog is still usable here, and its button still offers to
    // cancel the login.
    EXPECT_EQ(text(d->remainLabel()), "剩余 0:01");
    EXPECT_EQ(d->cancelButton()->text().toStdString(), "取消登录");
    run(1000ms);
    EXPECT_TRUE(d->expired());
    EXPECT_EQ(text(d->bodyHint()), "验证已超时，请关闭后重新登录");
    EXPECT_FALSE(d->passwordBody()->isVisibleTo(d));
    EXPECT_EQ(text(d->errorLine()), "<hidden>");
    // Reads the label directly, since text() would answer with its marker for a hidden label and
    // not show that the time itself was cleared.
    EXPECT_EQ(d->remainLabel()->text().toStdString(), "");
    EXPECT_EQ(d->cancelButton()->text().toStdString(), "关闭");
    run(3000ms);
    // Three more seconds would bring a running tick below 0. Staying at 0 shows that it ended with
    // the expiry.
    EXPECT_EQ(d->remain(), 0) << "the tick stopped";
}

TEST_F(NewDevice, ConfirmationArrivingWhileTheSmsBodyIsShownClosesWithTheResult)
{
    legacy->next(kScanStatus, Reply::ok(status("pending")));
    legacy->next(kScanStatus, Reply::ok(Json{{"status", "scanned"}, {"operatorNickname", "Alice"}}));
    // The two queued answers are used first, so this standing one is what the third poll gets.
    legacy->on(kScanStatus, Reply::ok(status("confirmed")));
    legacy->on(kFinalize, Reply::ok(authJson("at-scan")));
    NewDeviceVerifyDialog* d = open(challenge({QStringLiteral("scan"), QStringLiteral("sms_code")}));
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(d->qrTile()->isVisibleTo(d));
    // The size of the picture made by qrDataUrl, which shows that the data URL was decoded and
    // that image() is not a scaled copy.
    EXPECT_EQ(d->qrTile()->image().size(), QSize(21, 21));
    EXPECT_EQ(text(d->scanHintLabel()), "请用已登录的手机打开澜珀聊天，扫描上方二维码");
    run(1500ms);
    EXPECT_EQ(legacy->count(kScanStatus), 1);
    EXPECT_EQ(legacy->seen.back().key, kScanStatus + "s1");
    run(1500ms);
    EXPECT_EQ(text(d->scanHintLabel()), "Alice 已扫描，请在手机上点击「确认登录」");

    // The second tab is SMS. Leaving the scan body must not drop the session, because the user may
    // already be confirming on the phone.
    d->tabs()[1]->click();
    ASSERT_TRUE(d->smsBody()->isVisibleTo(d));
    run(1500ms); // the poll goes on behind the SMS body
    ASSERT_TRUE(shown->done());
    const std::optional<AuthResult> result = shown->get();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->accessToken.toStdString(), "at-scan");
    EXPECT_EQ(legacy->bodies(kFinalize).at(0), (Json{{"challengeToken", "ct-1"}}));
    // The challenge was used to sign in, so closing with a result must not cancel it as closing by
    // the button does.
    EXPECT_EQ(legacy->count(kCancel), 0);
}

TEST_F(NewDevice, PollAnswerForARenewedQrCodeIsIgnored)
{
    // The first session came without an image; its poll is slow and answers "expired" after
    // the user asked for a new code (which, through the translation layer, has the same id).
    legacy->next(kScanNew, Reply::ok(session("s1", false)));
    // Sent by the poll at 1.5 s and delayed by 3 s, this answer lands at 4.5 s, well after the
    // reload. Later polls get the standing pending answer.
    legacy->next(kScanStatus, Reply::ok(status("expired"), 3000ms));
    legacy->on(kScanStatus, Reply::ok(status("pending")));
    NewDeviceVerifyDialog* d = open(challenge({QStringLiteral("scan"), QStringLiteral("sms_code")}));
    ASSERT_NE(d, nullptr);
    // A session without a picture is not reported as an error. The reload button is the way on.
    EXPECT_EQ(text(d->errorLine()), "<hidden>");
    ASSERT_TRUE(d->reloadQrButton()->isVisibleTo(d));
    run(1500ms);
    ASSERT_EQ(legacy->count(kScanStatus), 1);
    // Both sessions carry the id s1, so comparing ids cannot tell the late answer from a current
    // one. The dialog has to know which session a poll was started for.
    d->reloadQrButton()->click();
    pump();
    ASSERT_TRUE(d->qrTile()->isVisibleTo(d));
    run(3000ms); // the old answer arrives
    EXPECT_FALSE(d->expired());
    // About 4.5 of the 300 seconds have gone. Had the old answer been applied, the dialog would be
    // expired and this would be 0.
    EXPECT_GT(d->remain(), 200);
    ASSERT_TRUE(d->scanState());
    EXPECT_TRUE(d->scanState()->isPending());
    // Polls for the new code have already been made during the wait, so the test counts from here
    // and expects exactly one more per interval.
    const int polls = legacy->count(kScanStatus);
    run(1500ms);
    EXPECT_EQ(legacy->count(kScanStatus), polls + 1) << "polling goes on for the new code";
}

// Three ways a scan can fail to sign in: refused on the phone, confirmed but not finished by the
// service, and never acted on. Each needs its own text or way out.
TEST_F(NewDevice, RejectedFailedFinalizeAndStalledScans)
{
    legacy->next(kScanStatus, Reply::ok(status("rejected")));
    NewDeviceVerifyDialog* d = open(challenge({QStringLiteral("scan"), QStringLiteral("sms_code")}));
    ASSERT_NE(d, nullptr);
    run(1500ms);
    EXPECT_EQ(text(d->errorLine()), "原设备已拒绝本次登录");
    EXPECT_EQ(text(d->scanHintLabel()), "原设备已拒绝本次登录");
    // Long enough for two more polls at 1500 ms. A refusal is final, so neither may be sent.
    run(3000ms);
    EXPECT_EQ(legacy->count(kScanStatus), 1) << "polling stopped";
    d->cancelButton()->click();
    pump();

    // Confirmed, but the finalisation fails: the retry button runs it again.
    legacy->next(kScanStatus, Reply::ok(status("confirmed")));
    // The finalize replies are used in turn: the automatic call after the confirmation fails, and
    // the one from the retry button brings at-2.
    legacy->next(kFinalize, Reply::fail("服务繁忙"));
    legacy->next(kFinalize, Reply::ok(authJson("at-2")));
    d = open(challenge({QStringLiteral("scan")}));
    run(1500ms);
    EXPECT_EQ(text(d->errorLine()), "服务繁忙");
    EXPECT_EQ(text(d->scanHintLabel()), "原设备已确认，但登录未完成");
    ASSERT_TRUE(d->retryFinalizeButton()->isVisibleTo(d));
    d->retryFinalizeButton()->click();
    pump();
    ASSERT_TRUE(shown->done());
    EXPECT_EQ(shown->get()->accessToken.toStdString(), "at-2");

    // Pending for 20 s of the scan body: the way to SMS appears (only when SMS is allowed).
    for (const bool smsAllowed : {true, false}) {
        legacy->on(kScanStatus, Reply::ok(status("pending")));
        QStringList methods{QStringLiteral("scan")};
        if (smsAllowed)
            methods << QStringLiteral("sms_code");
        d = open(challenge(methods));
        // 19 seconds and then 1 more bracket the limit of 20: the link must not show early and
        // must be there on time.
        run(19000ms, 500ms);
        EXPECT_FALSE(d->stallLink()->isVisibleTo(d));
        run(1000ms, 500ms);
        EXPECT_EQ(d->stallLink()->isVisibleTo(d), smsAllowed);
        if (smsAllowed) {
            // The link does the work of the SMS tab, so the method changes just as if the tab had
            // been clicked.
            d->stallLink()->click();
            EXPECT_EQ(d->method().toStdString(), "sms_code");
        }
        d->cancelButton()->click();
        pump();
    }
}

// Expiry must hold against answers already on their way. Confirmed and a successful finalisation
// stand ready, so any poll or finalisation that slipped through would show as a count or a
// finished dialog.
TEST_F(NewDevice, NothingSignsInAfterExpiry)
{
    legacy->on(kFinalize, Reply::ok(authJson("at-late")));
    legacy->on(kScanStatus, Reply::ok(status("confirmed")));
    // The session itself answers after the countdown ended: no poll starts for it.
    legacy->next(kScanNew, Reply::ok(session("s1"), 3000ms));
    // The lifetime is 2 s and the session answer needs 3, so it reaches a dialog that has already
    // expired.
    NewDeviceVerifyDialog* d = open(challenge({QStringLiteral("scan"), QStringLiteral("sms_code")}, 2));
    ASSERT_NE(d, nullptr);
    run(2000ms);
    ASSERT_TRUE(d->expired());
    // Takes the time to 8 s. The session arrives at 3 s, so polling would have had room for three
    // requests by then.
    run(6000ms);
    EXPECT_EQ(legacy->count(kScanStatus), 0) << "a late session starts no poll";
    // Expiry does not close the dialog. It stays with its message until the user closes it, so the
    // result is still open.
    EXPECT_FALSE(shown->done());
    d->cancelButton()->click();
    pump();

    // A poll in flight when the countdown ends answers "confirmed" afterwards.
    legacy->next(kScanStatus, Reply::ok(status("confirmed"), 1000ms));
    // The poll leaves at 1.5 s, the countdown ends at 2 s and the confirmation arrives at 2.5 s.
    // Waiting 1.6 s first makes sure the poll is under way before the expiry.
    d = open(challenge({QStringLiteral("scan")}, 2));
    run(1600ms);
    ASSERT_EQ(legacy->count(kScanStatus), 1);
    run(2000ms);
    EXPECT_TRUE(d->expired());
    run(6000ms);
    EXPECT_EQ(legacy->count(kFinalize), 0) << "a late confirmation does not finalise";
    EXPECT_EQ(legacy->count(kScanStatus), 1) << "every timer stopped";
    EXPECT_FALSE(shown->done());
    EXPECT_EQ(text(d->bodyHint()), "验证已超时，请关闭后重新登录");
    d->cancelButton()->click();
    pump();
    ASSERT_TRUE(shown->done());
    // Closed without a result, although the service had confirmed the scan in the meantime.
    EXPECT_FALSE(shown->get());
}

// Takes the SMS way from the slide check to the sign-in. The cooldown of the send button and the
// 15 s limit on a verification are separate clocks, and a verification that timed out changes how
// the next refusal is worded.
TEST_F(NewDevice, SmsRoadWithCooldownTimeoutAndInvalidChallenge)
{
    legacy->on(kSmsSend, Reply::ok(Json{{"phoneMasked", "138****0001"}}));
    // Used in this order by three submits: one that never answers, one refused and one accepted.
    legacy->next(kSmsVerify, Reply::held());
    legacy->next(kSmsVerify, Reply::fail("验证已失效"));
    legacy->next(kSmsVerify, Reply::ok(authJson("at-sms")));
    NewDeviceVerifyDialog* d = open(challenge({QStringLiteral("sms_code"), QStringLiteral("password")}));
    ASSERT_NE(d, nullptr);

    // Sending asks for the slide check first; the code goes out with its ticket.
    d->sendSmsButton()->click();
    pump();
    auto* captcha = dialog<SlideCaptchaDialog>();
    ASSERT_NE(captcha, nullptr);
    captcha->accept(QStringLiteral("ticket-9"));
    pump();
    ASSERT_EQ(legacy->count(kSmsSend), 1);
    EXPECT_EQ(legacy->bodies(kSmsSend)[0], (Json{{"challengeToken", "ct-1"}, {"captchaTicket", "ticket-9"}}));
    EXPECT_EQ(d->sendSmsButton()->text().toStdString(), "60s");
    EXPECT_FALSE(d->sendSmsButton()->isEnabled());
    run(1000ms);
    EXPECT_EQ(d->sendSmsButton()->text().toStdString(), "59s");
    // With the second already passed this completes the 60, and the button gets back both its
    // label and its use.
    run(59000ms, 1000ms);
    EXPECT_EQ(d->sendSmsButton()->text().toStdString(), "获取验证码");
    EXPECT_TRUE(d->sendSmsButton()->isEnabled());

    // Digits only, six at most; Enter while verifying starts nothing more.
    auto* edit = d->codeField()->edit();
    // The letter is dropped and so is the 7, which would be a seventh digit. What remains is
    // 123456.
    QTest::keyClicks(edit, QStringLiteral("12a34567"));
    EXPECT_EQ(edit->text().toStdString(), "123456");
    QTest::keyClick(edit, Qt::Key_Return);
    // The second Return comes while the first request is still open. Sending again could use up
    // the challenge twice.
    QTest::keyClick(edit, Qt::Key_Return);
    pump();
    EXPECT_EQ(legacy->count(kSmsVerify), 1);
    EXPECT_TRUE(d->verifying());
    // While a verification runs the dialog cannot be cancelled, since the service may be signing
    // the user in at that moment.
    EXPECT_FALSE(d->cancelButton()->isEnabled());
    // The held reply never comes, so only the dialog's own limit can end the wait and make the
    // form usable again.
    run(15000ms, 500ms);
    EXPECT_FALSE(d->verifying());
    EXPECT_EQ(text(d->errorLine()), "登录超时，请点下方重试，或关闭后重新输入密码登录");

    d->smsSubmit()->click();
    pump();
    // The service says the verification is no longer valid, but the dialog shows a different text.
    // After a timed-out attempt this can mean that the first request did go through, so the user
    // is told to log in again.
    EXPECT_EQ(text(d->errorLine()), "验证已完成，请关闭窗口后重新输入密码登录");
    d->smsSubmit()->click();
    pump();
    ASSERT_TRUE(shown->done());
    EXPECT_EQ(shown->get()->accessToken.toStdString(), "at-sms");
    // The third body. The code typed at the start was kept through the timeout and the refusal, so
    // the user did not have to enter it again.
    EXPECT_EQ(legacy->bodies(kSmsVerify)[2], (Json{{"challengeToken", "ct-1"}, {"code", "123456"}}));
}

// Checks the password way with a blank password and an answer without a token, then a cancel whose
// request is never answered.
TEST_F(NewDevice, PasswordIsSentAsTypedAndCancelClosesWithoutWaiting)
{
    // A successful answer with an empty token. The dialog must treat it as a failure, or it would
    // close with a result that signs nobody in.
    legacy->on(kPasswordVerify, Reply::ok(Json{{"accessToken", ""}}));
    legacy->on(kCancel, Reply::held());
    NewDeviceVerifyDialog* d = open(challenge({QStringLiteral("password")}));
    ASSERT_NE(d, nullptr);
    auto* edit = d->passwordField()->edit();
    EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
    d->eyeButton()->click();
    EXPECT_EQ(edit->echoMode(), QLineEdit::Normal);
    // Two blanks are a password like any other. They are neither trimmed nor taken for the empty
    // input that is stopped with a message before sending.
    edit->setText(QStringLiteral("  "));
    QTest::keyClick(edit, Qt::Key_Enter);
    pump();
    ASSERT_EQ(legacy->count(kPasswordVerify), 1);
    EXPECT_EQ(legacy->bodies(kPasswordVerify)[0], (Json{{"challengeToken", "ct-1"}, {"password", "  "}}));
    EXPECT_EQ(text(d->errorLine()), "登录失败：未返回 token");

    d->cancelButton()->click();
    pump();
    ASSERT_TRUE(shown->done()) << "closed although the cancel call never answered";
    EXPECT_EQ(shown->get(), std::nullopt);
    // The service was still told to drop the challenge. Only the wait for its answer is left out.
    EXPECT_EQ(legacy->bodies(kCancel).at(0), (Json{{"challengeToken", "ct-1"}}));
}

} // namespace
} // namespace nalvo
