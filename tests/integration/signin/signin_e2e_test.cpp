// The sign-in screens end to end: the login page in a window, the real auth controller, HTTP
// stack and bridge against the fake chat service over TLS, with the service's strict slide
// check and its random SMS codes read from its state. Timers run on a fake clock; only the
// network is real.

#include "features/auth/auth_controller.h"
#include "features/auth/login_page.h"
#include "features/auth/new_device_verify_dialog.h"
#include "features/auth/signin_widgets.h"
#include "features/auth/slide_captcha_dialog.h"
#include "providers.h"

#include "core/theme/theme.h"
#include "support/coro.h"
#include "support/service_fixture.h"
#include "ui/signin/signin_fixture.h"
#include "ui/signin/slide_drag.h"
#include "unit/shell/shell_test_support.h"
#include "widgets/dialog_host.h"
#include "widgets/window_overlay.h"

#include <QTemporaryDir>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace nalvo {
namespace {

using namespace std::chrono_literals;

// Each test gets a reset service, its own preferences and keys in a temporary directory, and a
// real window with the login page. Waits come in two sorts: waitFor spins in real time for the
// network and leaves the fake clock alone, while tick moves the fake clock for the timers.
class SigninOverFake : public test::FakeServiceTest<test::WithRealtime::no> {
protected:
    static Json state() { return control("GET", "/_control/state"); }

    void SetUp() override
    {
        // The reset comes first, because it would otherwise undo the strict setting made next.
        control("POST", "/_control/reset");
        control("POST", "/_control/state", Json{{"signin_strict", true}});
        prefs = std::make_shared<PreferenceStore>(dir.filePath(QStringLiteral("prefs.json")));
        prefs->load();
        c = std::make_unique<ProviderContainer>(std::vector<Override>{
            sharedPreferencesProvider.overrideWithValue(prefs),
            keysIn(dir.filePath(QStringLiteral("keys"))),
            serviceSettingsProvider.overrideWithValue(serviceSettings(&clock)),
            signintest::quietSocket(clock, links),
        });
        window = std::make_unique<QWidget>();
        window->resize(360, 500);
        applyTheme(window.get(), false);
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        // The window's overlay shares the clock of the service settings, so one tick() moves both.
        WindowOverlay::setTimeSource(window.get(), clock);
        page = new LoginPage(*c, window.get());
        layout->addWidget(page);
        window->show();
    }
    void TearDown() override
    {
        // The page in the window was built on a reference to the container, so the window goes
        // first. The short spin lets events still queued run while the container is alive.
        window.reset();
        test::spinFor(20ms);
        c.reset();
        prefs.reset();
    }

    bool waitFor(const std::function<bool()>& pred) { return test::spinUntil(pred, 20s); }
    // Events already queued are handled at the old time, then the clock moves, then whatever the
    // move set off is delivered.
    void tick(std::chrono::milliseconds by)
    {
        QCoreApplication::processEvents();
        clock.advance(by);
        QCoreApplication::processEvents();
    }
    // Null both when no dialog is open and when the topmost one is of another type, so it can be
    // polled. A captcha opened over the verify dialog hides that dialog from
    // top<NewDeviceVerifyDialog>().
    template <typename T>
    T* top() const
    {
        return qobject_cast<T*>(topDialog(window.get()));
    }

    // Waits for the captcha's puzzle, drags the piece into the gap and waits until it closed.
    void solveCaptcha()
    {
        SlideCaptchaDialog* captcha = nullptr;
        ASSERT_TRUE(waitFor([&] {
            captcha = top<SlideCaptchaDialog>();
            return captcha && captcha->hasPictures() && !captcha->loading();
        }));
        // The dialog may be deleted once it closes. The QPointer then turns null, where the plain
        // pointer would dangle in the last wait.
        QPointer<SlideCaptchaDialog> alive(captcha);
        // Each move of the drag takes 30 ms of fake time, so the drag has a duration on the clock
        // that the page uses.
        signintest::dragKnob(captcha, signintest::kHandMoves, [this] { tick(30ms); });
        ASSERT_TRUE(captcha->verifying()) << captcha->error().value_or(QString()).toStdString();
        // waitFor doesn't advance the fake clock, so up to 450 ms of delay on that clock is passed
        // here, before the real-time wait for the answer.
        tick(450ms);
        ASSERT_TRUE(waitFor([&] { return !alive || alive->isFinished(); }));
    }
    // Polls the service's SMS log for a code of the given kind. The loop runs to the end of the
    // log, so the latest entry wins when several match. After 20 s without one the result is
    // empty, which callers notice by its size or by the login that fails.
    std::string loggedCode(const char* kind)
    {
        std::string code;
        waitFor([&] {
            const Json now = state();
            for (const auto& e : now["signin"]["sms_log"])
                if (e["kind"] == kind)
                    code = e["code"].get<std::string>();
            return !code.empty();
        });
        return code;
    }

    QTemporaryDir dir;
    FakeTimeSource clock;
    std::shared_ptr<std::vector<std::string>> links = std::make_shared<std::vector<std::string>>();
    std::shared_ptr<PreferenceStore> prefs;
    std::unique_ptr<ProviderContainer> c;
    std::unique_ptr<QWidget> window;
    LoginPage* page = nullptr;
};

TEST_F(SigninOverFake, PasswordLoginConfirmedOnTheNewDeviceBySms)
{
    // Set before the login click, since the answer to the login depends on it.
    control("POST", "/_control/state", Json{{"signin_strict", true}, {"verify_new_devices", true}});
    page->accountField()->edit()->setText(QStringLiteral("alice"));
    page->secondField()->edit()->setText(QStringLiteral("secret-1"));
    page->loginButton()->click();

    NewDeviceVerifyDialog* verify = nullptr;
    ASSERT_TRUE(waitFor([&] { return (verify = top<NewDeviceVerifyDialog>()) != nullptr; }));
    EXPECT_EQ(verify->methods(), (QStringList{QStringLiteral("scan"), QStringLiteral("sms_code")}));
    // isVisibleTo asks whether the tile would show whenever the dialog does, so the check doesn't
    // rest on the state of the window itself.
    ASSERT_TRUE(waitFor([&] { return verify->qrTile()->isVisibleTo(verify); })) << "the bridge's QR code";

    // The second tab, matching the place of "sms_code" in the methods checked above.
    verify->tabs()[1]->click();
    verify->sendSmsButton()->click();
    solveCaptcha();
    // An exact 60 can be awaited because the countdown stands still while only real time passes.
    ASSERT_TRUE(waitFor([&] { return verify->smsCooldown() == 60; })) << verify->error().value_or("").toStdString();
    const std::string code = loggedCode("challenge");
    ASSERT_EQ(code.size(), 6u);

    verify->codeField()->edit()->setText(QString::fromStdString(code));
    verify->smsSubmit()->click();
    ASSERT_TRUE(waitFor([&] { return c->read(authControllerProvider).loggedIn; }));
    // The dialog may be gone after the login, so it is looked up again instead of being asked
    // through verify.
    EXPECT_EQ(top<NewDeviceVerifyDialog>(), nullptr);
    const auto verified = logged("/v1/auth/login/challenge/sms/verify");
    ASSERT_EQ(verified.size(), 1u);
    EXPECT_EQ(verified[0]["json"]["code"], code);
    EXPECT_EQ(verified[0]["json"]["poll_token"], "poll-1");
    const auto user = c->read(authControllerProvider).user;
    ASSERT_TRUE(user);
    EXPECT_EQ(user->id.toStdString(), "u1");
}

TEST_F(SigninOverFake, SmsCodeLoginAfterADrivenSlideCheck)
{
    // The switch changes the page from password to SMS code. The second field, which takes the
    // password in the other mode, then takes the code.
    page->modeSwitch()->click();
    page->accountField()->edit()->setText(QStringLiteral("+8613800000001"));
    page->sendCodeButton()->click();
    solveCaptcha();
    ASSERT_TRUE(waitFor([&] { return page->countdown() == 60; }));

    const auto checks = logged("/v1/auth/captcha/slide/check");
    ASSERT_EQ(checks.size(), 1u);
    // The offset travels as text, and the strict check accepts the drag only if the piece lies
    // where the service put the gap.
    EXPECT_EQ(checks[0]["json"]["offset"], "120");
    const auto asked = logged("/v1/auth/sms/request");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0]["json"]["phone"], "+8613800000001");
    const Json now = state();
    // The tickets form an object from ticket to a used flag. The key must be the ticket sent with
    // the SMS request, and its value must have turned true.
    ASSERT_EQ(now["signin"]["tickets"].size(), 1u);
    EXPECT_EQ(asked[0]["json"]["captcha_ticket"], now["signin"]["tickets"].begin().key());
    EXPECT_EQ(now["signin"]["tickets"].begin().value(), true) << "the ticket was used";

    const std::string code = loggedCode("login");
    // Spaces as a paste may bring them: the login request checked below must carry the bare code.
    page->secondField()->edit()->setText(QString::fromStdString(" " + code + " "));
    page->loginButton()->click();
    ASSERT_TRUE(waitFor([&] { return c->read(authControllerProvider).loggedIn; }));
    const auto sms = logged("/v1/auth/login/sms");
    ASSERT_EQ(sms.size(), 1u);
    EXPECT_EQ(sms[0]["json"]["code"], code);
}

} // namespace
} // namespace nalvo
