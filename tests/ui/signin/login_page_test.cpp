// The login page in a window over the real auth controller, with the service scripted in front
// of the bridge: keyboard submit, the two modes, the code countdown, the toasts of each login
// outcome and the title bar.

#include "features/auth/login_page.h"
#include "features/auth/new_device_verify_dialog.h"
#include "features/auth/signin_widgets.h"
#include "features/auth/slide_captcha_dialog.h"

#include "ui/signin/signin_fixture.h"
#include "widgets/dialog_host.h"

#include <QAccessible>
#include <QApplication>
#include <QInputMethodEvent>
#include <QLabel>
#include <QStyle>
#include <QTest>

namespace nalvo {
namespace {

using namespace signintest;

// Drives the login page by keys and clicks, then reads the requests the scripted service received,
// the toast, the buttons and the controller's state. The strings below, a verb and a path, are the
// keys under which a reply is scripted and requests are counted, so a reply has to be in place
// before the click that needs it. A reply given with next serves one request and one given with on
// stands for later ones. Pumping lets queued work finish, run moves the test clock, and settle
// waits in real time for a sign-in or sign-out.
const std::string kLogin = "POST /api/users/login";
const std::string kByCode = "POST /api/users/login/by-code";
const std::string kSendCode = "POST /api/users/login/send-code";
const std::string kLogout = "POST /api/users/logout";

// The page sits in the fixture's window and layout, so the window owns it as a Qt child and the
// raw pointer needs no delete. The pump in the constructor lets the page take its first state
// before a test touches it.
struct Login : SigninFixture {
    LoginPage* page = nullptr;

    Login()
    {
        page = new LoginPage(*c, window.get());
        window->layout()->addWidget(page);
        pump();
    }
    SigninLineEdit* account() const { return page->accountField()->edit(); }
    // One field serves both modes: it holds the password at first and the SMS code after the mode
    // switch, so a test must know the current mode before reading it.
    SigninLineEdit* second() const { return page->secondField()->edit(); }
    // The marker for a missing toast keeps it apart from a toast with an empty text, and spares
    // callers a null check.
    std::string toastText() const
    {
        auto* t = toast();
        return t ? t->messageLabel()->text().toStdString() : "<none>";
    }
    // The token save runs on a worker thread: turn the real loop until the state settles.
    bool settle(const std::function<bool()>& pred) { return test::spinUntil(pred, std::chrono::seconds(10)); }
};

TEST_F(Login, EnterMovesOnFromTheAccountAndSubmitsUnlessComposing)
{
    // A standing refusal keeps the page signed out, so the focus and the counts can still be read
    // after the submit.
    legacy->on(kLogin, Reply::fail("账号或密码错误"));
    account()->setFocus();
    QTest::keyClicks(account(), QStringLiteral("  alice "));
    QTest::keyClick(account(), Qt::Key_Return);
    EXPECT_TRUE(second()->hasFocus());
    EXPECT_EQ(legacy->count(kLogin), 0);

    QTest::keyClicks(second(), QStringLiteral("pw "));
    // An event with preedit text and no commit string puts the field in the middle of a
    // composition, as a Chinese input method does. Return then belongs to the input method and
    // must not submit.
    QInputMethodEvent composing(QStringLiteral("ni"), {});
    QApplication::sendEvent(second(), &composing);
    QTest::keyClick(second(), Qt::Key_Return);
    pump();
    EXPECT_EQ(legacy->count(kLogin), 0) << "Enter only confirmed the composition";

    // An empty preedit with an empty commit string ends the composition without adding text, so
    // the password is still "pw " when Enter is pressed next.
    QInputMethodEvent commit;
    commit.setCommitString(QString());
    QApplication::sendEvent(second(), &commit);
    // Key_Enter is the keypad key and a different code from the Key_Return used above. The page
    // has to take both.
    QTest::keyClick(second(), Qt::Key_Enter);
    pump();
    ASSERT_EQ(legacy->count(kLogin), 1);
    // The account trimmed, the password as typed.
    EXPECT_EQ(legacy->bodies(kLogin)[0], (Json{{"username", "alice"}, {"password", "pw "}}));
    // After a refused login the keyboard stays in the password field, so the user can type again
    // at once.
    EXPECT_TRUE(second()->hasFocus());
}

// Walks the Tab chain from the account until it comes round again, noting the accessible name of
// each stop. The final comparison fixes both the order and the set of stops, so a new focusable
// control on the page has to be added there too.
TEST_F(Login, TheKeyboardStartsInTheAccountAndTabReachesEveryNamedControl)
{
    window->show();
    // Keyboard focus counts only inside the active window. Without this focusWidget() would not
    // follow the Tab keys.
    QApplication::setActiveWindow(window.get());
    focusPageStart(page);
    ASSERT_TRUE(account()->hasFocus());
    QStringList stops;
    QWidget* at = QApplication::focusWidget();
    // Seven stops are expected. The limit of 12 ends the walk if a broken order never leads back
    // to the account, and the comparison then fails instead of the test hanging.
    for (int i = 0; i < 12 && at; ++i) {
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(at);
        ASSERT_TRUE(a);
        const QString name = a->text(QAccessible::Name);
        EXPECT_FALSE(name.isEmpty()) << at->metaObject()->className();
        if (a->role() == QAccessible::Button) {
            // A screen reader activates a button through its action interface, so a custom painted
            // button without a press action could be read out but not used.
            EXPECT_TRUE(a->actionInterface()
                        && a->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()))
                << name.toStdString();
        }
        stops << name;
        QTest::keyClick(at, Qt::Key_Tab);
        at = QApplication::focusWidget();
        if (at == account())
            break;
    }
    // The window's own caption buttons are stops too, after the form.
    EXPECT_EQ(stops, QStringList({"手机号 / 账号", "密码", "显示密码", "登录", "使用验证码登录", "最小化", "关闭"}));
}

// Takes one page through blank input, three failures, a device challenge and a success. The steps
// build on each other: the second field keeps "secret" throughout, and the login count checked
// during the challenge includes the earlier failures.
TEST_F(Login, EachOutcomeGetsItsToast)
{
    // Blank input: an information toast for 2 s.
    account()->setText(QStringLiteral("   "));
    // The second field is filled so that the account, blank once trimmed, is the only thing
    // missing.
    second()->setText(QStringLiteral("secret"));
    page->loginButton()->click();
    EXPECT_EQ(toastText(), "请输入完整信息");
    EXPECT_FALSE(toast()->isError());
    // 1990 ms and then 10 ms more bracket the limit: the toast must still be there just before
    // 2000 ms and be gone at 2000 ms.
    run(1990ms);
    EXPECT_NE(toast(), nullptr);
    run(10ms);
    EXPECT_EQ(toast(), nullptr);

    // Failures, whatever their words: an error toast for 5 s, the button usable again.
    for (const auto& [reply, text] : {std::pair{Reply::fail("账号或密码错误"), "账号或密码错误"},
                                      std::pair{Reply::gateway(502), "服务器繁忙，请稍后重试"},
                                      std::pair{Reply::gateway(504), "服务器繁忙，请稍后重试"}}) {
        // Queued for this round's click only. A refusal shows the service's own words, while the
        // 502 and 504 gateway answers share one general text.
        legacy->next(kLogin, reply);
        account()->setText(QStringLiteral("alice"));
        page->loginButton()->click();
        pump();
        EXPECT_EQ(toastText(), text);
        ASSERT_NE(toast(), nullptr);
        EXPECT_TRUE(toast()->isError()) << text;
        // The same bracket for the error toast: present at 4990 ms, gone at 5000 ms.
        run(4990ms);
        EXPECT_NE(toast(), nullptr) << text;
        run(10ms);
        EXPECT_EQ(toast(), nullptr) << text;
        EXPECT_FALSE(page->loginButton()->isBusy());
    }

    // A new-device challenge opens the dialog; closing it leaves the page as it was.
    Reply challenge = Reply::fail("这台设备需要验证");
    challenge.failurePayload = Json{{"code", "NEW_DEVICE_VERIFY_REQUIRED"},
                                    {"data", {{"challengeToken", "ct-7"}, {"allowedMethods", {"password"}}}}};
    // The code in the payload is what sets this failure apart from the ones above: it leads to the
    // dialog instead of an error toast. With password as the one allowed method, the dialog needs
    // no scan session to be scripted.
    legacy->next(kLogin, challenge);
    page->loginButton()->click();
    pump();
    auto* verify = dialog<NewDeviceVerifyDialog>();
    ASSERT_NE(verify, nullptr);
    EXPECT_TRUE(page->verifyingDevice());
    page->loginButton()->click();
    pump();
    // Four are the three failures and the challenge itself. The blank attempt at the start sent
    // nothing, and neither did the click just made.
    EXPECT_EQ(legacy->count(kLogin), 4) << "no login while the dialog is open";
    verify->cancelButton()->click();
    pump();
    EXPECT_FALSE(page->verifyingDevice());
    EXPECT_EQ(account()->text().toStdString(), "alice");
    EXPECT_EQ(second()->text().toStdString(), "secret");
    // Giving up the verification is the user's own choice, so it is not reported as a failed
    // login.
    EXPECT_EQ(toastText(), "<none>");

    // Accepted: no toast, signed in.
    legacy->next(kLogin, Reply::ok(authJson("at-1")));
    page->loginButton()->click();
    ASSERT_TRUE(settle([&] { return c->read(authControllerProvider).loggedIn; }));
    EXPECT_EQ(toastText(), "<none>");
}

// Follows one page from password mode into code mode, through a cancelled, a failed and a
// successful code request, and on to a code login. The countdown belongs to the page and not to
// the mode being shown, so switching away neither stops nor resets it.
TEST_F(Login, CodeModeCountdownSurvivesModeSwitches)
{
    EXPECT_EQ(page->modeSwitch()->text().toStdString(), "使用验证码登录");
    EXPECT_EQ(second()->echoMode(), QLineEdit::Password);
    // The hint is asked for with the field passed in, so a style or style sheet that applies to
    // this field alone is taken into account.
    EXPECT_EQ(second()->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, second()), 0x2022);
    // The icon shows the present state, not what a click would do: eyeOff while the text is
    // masked, eye once it is readable.
    EXPECT_EQ(page->eyeButton()->iconKind(), SigninIcon::eyeOff);
    page->eyeButton()->click();
    EXPECT_EQ(second()->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(page->eyeButton()->iconKind(), SigninIcon::eye);
    // Typed only so that the switch below has something to empty. A password must not turn up as
    // readable text in the code field.
    second()->setText(QStringLiteral("typed"));

    page->modeSwitch()->click();
    EXPECT_TRUE(page->codeMode());
    EXPECT_EQ(page->modeSwitch()->text().toStdString(), "使用密码登录");
    EXPECT_EQ(second()->text().toStdString(), "") << "the second field is emptied";
    EXPECT_EQ(second()->placeholderText().toStdString(), "验证码");
    EXPECT_EQ(second()->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(page->secondField()->trailing(), page->sendCodeButton());

    // No phone: no captcha.
    page->sendCodeButton()->click();
    EXPECT_EQ(toastText(), "请先输入手机号");
    EXPECT_EQ(dialog<SlideCaptchaDialog>(), nullptr);

    // The captcha cancelled: no code asked for.
    account()->setText(QStringLiteral(" +8613800000001 "));
    page->sendCodeButton()->click();
    pump();
    // The label changes as soon as the slide check opens, before any request exists. It therefore
    // has to be put back when the check is cancelled, as the next lines verify.
    EXPECT_EQ(page->sendCodeButton()->text().toStdString(), "发送中…");
    auto* captcha = dialog<SlideCaptchaDialog>();
    ASSERT_NE(captcha, nullptr);
    captcha->cancelButton()->click();
    pump();
    EXPECT_EQ(page->sendCodeButton()->text().toStdString(), "获取验证码");
    EXPECT_EQ(legacy->count(kSendCode), 0);

    // A failed request: its text, no countdown.
    legacy->next(kSendCode, Reply::fail("发送太频繁"));
    page->sendCodeButton()->click();
    pump();
    // Calling accept stands for a solved slide and hands over the ticket that goes out with the
    // code request.
    dialog<SlideCaptchaDialog>()->accept(QStringLiteral("ticket-1"));
    pump();
    EXPECT_EQ(toastText(), "发送太频繁");
    // A countdown after a failure would lock the button for a minute although no code was sent. At
    // 0 the button can be used again at once, which the next click relies on.
    EXPECT_EQ(page->countdown(), 0);
    EXPECT_EQ(page->sendCodeButton()->text().toStdString(), "获取验证码");

    legacy->next(kSendCode, Reply::ok(Json::object()));
    page->sendCodeButton()->click();
    pump();
    dialog<SlideCaptchaDialog>()->accept(QStringLiteral("ticket-2"));
    pump();
    // The refused attempt with ticket-1 was recorded as well, so the newest body is the one to
    // check. The phone goes out without its outer blanks but with the +86 prefix.
    EXPECT_EQ(legacy->bodies(kSendCode).back(), (Json{{"phone", "+8613800000001"}, {"captchaTicket", "ticket-2"}}));
    EXPECT_EQ(toastText(), "验证码已发送");
    EXPECT_FALSE(toast()->isError());
    EXPECT_EQ(page->sendCodeButton()->text().toStdString(), "60s");
    EXPECT_FALSE(page->sendCodeButton()->isEnabled());
    run(1000ms, 1000ms);
    EXPECT_EQ(page->sendCodeButton()->text().toStdString(), "59s");
    // A screen reader is not told a new name every second: the button keeps its own.
    QAccessibleInterface* sendCode = QAccessible::queryAccessibleInterface(page->sendCodeButton());
    EXPECT_EQ(sendCode->text(QAccessible::Name), QStringLiteral("获取验证码"));
    EXPECT_TRUE(sendCode->state().disabled);
    // One second passes in password mode, where the button is not in the field. The label reads
    // 59s before and 58s after, so the countdown ran on unseen.
    page->modeSwitch()->click();
    run(1000ms, 1000ms);
    page->modeSwitch()->click();
    EXPECT_EQ(page->sendCodeButton()->text().toStdString(), "58s");
    // 58 less 57 leaves 1. With the two seconds already spent and the one that follows, that makes
    // the full 60.
    run(57000ms, 1000ms);
    EXPECT_EQ(page->sendCodeButton()->text().toStdString(), "1s");
    run(1000ms, 1000ms);
    EXPECT_EQ(page->sendCodeButton()->text().toStdString(), "获取验证码");
    EXPECT_TRUE(page->sendCodeButton()->isEnabled());

    // A code login sends both trimmed.
    legacy->next(kByCode, Reply::fail("验证码错误"));
    second()->setText(QStringLiteral(" 246810 "));
    page->loginButton()->click();
    pump();
    EXPECT_EQ(legacy->bodies(kByCode).at(0), (Json{{"phone", "+8613800000001"}, {"code", "246810"}}));
    EXPECT_EQ(toastText(), "验证码错误");
}

// Holds a sign-out open to show that no login can start beside it, then checks that the page's own
// caption controls reach the window plug-in.
TEST_F(Login, BusyWhileSigningOutAndTheTitleBar)
{
    legacy->on(kLogout, Reply::held());
    // Running keeps the sign-out going while the test carries on, and it cannot finish before the
    // held reply is released.
    auto logout = std::make_unique<test::Running<void>>(c->notifier(authControllerProvider)->logout());
    pump();
    EXPECT_TRUE(page->loginButton()->isBusy());
    EXPECT_FALSE(page->loginButton()->isEnabled());
    // Both fields are filled so that blank input cannot be the reason why the click sends nothing.
    account()->setText(QStringLiteral("alice"));
    second()->setText(QStringLiteral("pw"));
    page->loginButton()->click();
    pump();
    EXPECT_EQ(legacy->count(kLogin), 0);
    legacy->release();
    ASSERT_TRUE(settle([&] { return logout->done(); }));
    // The sign-out is done by now, but the page still needs a turn of the loop to follow the state
    // and end its busy look.
    pump();
    EXPECT_FALSE(page->loginButton()->isBusy());

    // Drag, minimise and close go to the window plug-in.
    QTest::mousePress(page->dragArea(), Qt::LeftButton, {}, QPoint(20, 20));
    page->minimizeButton()->click();
    // Checked between the two clicks, so that a minimise button wired to close would be caught.
    EXPECT_FALSE(windows->closed);
    page->closeButton()->click();
    pump();
    EXPECT_EQ(windows->drags, 1);
    EXPECT_TRUE(windows->minimizedNow);
    EXPECT_TRUE(windows->closed);
    EXPECT_EQ(page->dragArea()->height(), 40);
    EXPECT_EQ(page->closeButton()->size(), QSize(44, 40));
}

// The page shown after the service ended the session says why and offers the account; the
// page after the user's own sign-out offers the account alone.
TEST_F(Login, AfterASessionEndedThePageSaysWhyAndKeepsTheAccount)
{
    EXPECT_TRUE(page->sessionNotice()->text().isEmpty());
    EXPECT_TRUE(account()->text().isEmpty());

    legacy->next(kLogin, Reply::ok(authJson("at-1")));
    // Typed with blanks on purpose: the account offered later must be the trimmed "alice".
    account()->setText(QStringLiteral(" alice "));
    second()->setText(QStringLiteral("pw"));
    page->loginButton()->click();
    ASSERT_TRUE(settle([&] { return c->read(authControllerProvider).loggedIn; }));
    // A sign-out given a reason is what the page treats as an ended session. The call further down
    // without one is the user's own.
    test::Running<void> ended(c->notifier(authControllerProvider)->logout(QStringLiteral("登录已失效，请重新登录")));
    ASSERT_TRUE(settle([&] { return ended.done(); }));
    // A second page over the same container. What it shows can only have come from the
    // controller's side, since the two pages share no widgets.
    LoginPage after(*c);
    EXPECT_EQ(after.sessionNotice()->text(), QStringLiteral("登录已失效，请重新登录"));
    // This page is never shown, so isVisible() would be false in any case. isVisibleTo() tells
    // whether the notice would appear together with its page.
    EXPECT_TRUE(after.sessionNotice()->isVisibleTo(&after));
    EXPECT_EQ(after.accountField()->edit()->text(), QStringLiteral("alice"));
    // Only the account is carried over. The password has to be typed again.
    EXPECT_TRUE(after.secondField()->edit()->text().isEmpty());

    legacy->next(kLogin, Reply::ok(authJson("at-2")));
    // Only the password is filled in, so this login also proves that the offered account is used
    // as if it had been typed.
    after.secondField()->edit()->setText(QStringLiteral("pw"));
    after.loginButton()->click();
    ASSERT_TRUE(settle([&] { return c->read(authControllerProvider).loggedIn; }));
    test::Running<void> asked(c->notifier(authControllerProvider)->logout());
    ASSERT_TRUE(settle([&] { return asked.done(); }));
    LoginPage again(*c);
    // The sign-in and plain sign-out in between must have cleared the earlier reason, or the user
    // would read about an expired session after leaving by choice.
    EXPECT_TRUE(again.sessionNotice()->text().isEmpty());
    EXPECT_EQ(again.accountField()->edit()->text(), QStringLiteral("alice"));
    // Typing into the offered account would only add to it: the keyboard starts after it.
    page->hide();
    // The layout makes the window the parent of this stack object. It is destroyed at the end of
    // the test, before the fixture's window, and a QWidget takes itself out of its parent, so it
    // is not deleted twice.
    window->layout()->addWidget(&again);
    pump();
    QApplication::setActiveWindow(window.get());
    focusPageStart(&again);
    EXPECT_TRUE(again.secondField()->edit()->hasFocus());
}

} // namespace
} // namespace nalvo
