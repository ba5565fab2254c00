// The sign-in screens: the login page in both modes, the slide check and each body of the
// new-device dialog, over a service answered in place (nothing leaves the process).

#include "scene_registry.h"

#include "core/theme/theme.h"
#include "core/utils/qr_png.h"
#include "features/auth/auth_controller.h"
#include "features/auth/login_page.h"
#include "features/auth/new_device_verify_dialog.h"
#include "features/auth/signin_widgets.h"
#include "features/auth/slide_captcha_dialog.h"
#include "libs/async/detach.h"
#include "providers.h"
#include "widgets/dialog_host.h"

#include <QDir>
#include <QApplication>
#include <QTimer>
#include <QVBoxLayout>

#include <map>

namespace nalvo::screens {
namespace {

// Answers requests by path in front of the bridge; anything else waits for ever.
class SceneAnswers final : public http::Interceptor {
public:
    // Maps an encoded path to the data part of its answer. It is looked up on each request, so a
    // scene can still add paths after prepare() has returned.
    std::map<QString, Json> answers;

    // A known path is resolved here with status 200 and goes no further down the chain.
    QCoro::Task<http::Action> onRequest(http::Request& r) override
    {
        QString path = r.encodedPath();
        auto it = answers.find(path);
        if (it == answers.end()) {
            // Nothing completes this, so the request stays pending and the page keeps its waiting
            // state instead of showing an error. The co_return after the wait is not reached.
            Completion<bool> never;
            (void)co_await never.wait();
            co_return http::Action::next();
        }
        http::Response resp;
        resp.statusCode = 200;
        resp.request = std::make_shared<http::Request>(r);
        // Adds the envelope around the stored value, so entries in the map hold only what belongs
        // under "data".
        resp.data = Json{{"success", true}, {"data", it->second}};
        co_return http::Action::resolve(std::move(resp));
    }
};

// A board of soft hills with a darker gap at x = 150, and the piece cut from it.
Json scenePuzzle()
{
    // The gap has to lie inside the board: it ends at x = 198 of 280 and y = 98 of 148. Change one
    // of these and the others must still fit.
    constexpr int w = 280, h = 148, piece = 48, gapX = 150, gapY = 50;
    auto pixel = [](int x, int y) {
        // At the gap's corner, x = 150 and y = 50, red is 40 + 32 + 10 = 82, green 120 + 27 = 147
        // and blue 170 + 0 = 170. The highest values are 118, 199 and 209, so no channel overflows
        // a byte.
        const int r = 40 + (x * 60) / 280 + ((y * 3) % 20);
        const int g = 120 + (y * 80) / 148;
        const int b = 170 + ((x + y) % 40);
        return std::array<unsigned char, 4>{uchar(r), uchar(g), uchar(std::min(b, 255)), 255};
    };
    QByteArray board, chip;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            auto p = pixel(x, y);
            // A third of each channel makes the gap: the corner pixel (82, 147, 170) turns into
            // (27, 49, 56). Alpha stays at 255.
            if (x >= gapX && x < gapX + piece && y >= gapY && y < gapY + piece)
                p = {uchar(p[0] / 3), uchar(p[1] / 3), uchar(p[2] / 3), 255};
            board.append(reinterpret_cast<const char*>(p.data()), 4);
        }
    // The piece takes the undarkened pixels of the same area, so it blends into the board exactly
    // when it is moved to x = 150. Both buffers are raw RGBA, row by row: 165760 bytes for the
    // board and 9216 for the piece.
    for (int y = gapY; y < gapY + piece; ++y)
        for (int x = gapX; x < gapX + piece; ++x)
            chip.append(reinterpret_cast<const char*>(pixel(x, y).data()), 4);
    return Json{{"challenge_id", "scene"},
                {"width", w},
                {"height", h},
                {"piece", piece},
                {"piece_y", gapY},
                {"max_offset", w - piece},
                {"board_rgba", board.toBase64().toStdString()},
                {"chip_rgba", chip.toBase64().toStdString()}};
}

// Returns a std::string because the result goes straight into a Json value.
std::string dataUrl(const QByteArray& png)
{
    return "data:image/png;base64," + png.toBase64().toStdString();
}

// The container of a sign-in scene: preferences in the scratch folder and the answers above.
std::shared_ptr<SceneAnswers> prepare(SceneContext& ctx)
{
    // Takes the place of the store that the context put in, as the later override wins.
    auto prefs = std::make_shared<PreferenceStore>(QDir(ctx.scratch()).filePath(QStringLiteral("prefs.json")));
    // scratch() is only a path under main()'s temporary folder, so the folder is made before
    // preferences are loaded from it.
    QDir().mkpath(ctx.scratch());
    prefs->load();
    const QString keys = QDir(ctx.scratch()).filePath(QStringLiteral("keys"));
    ctx.addOverride(sharedPreferencesProvider.overrideWithValue(prefs));
    // The path is captured by value because the provider can run this after prepare() has
    // returned.
    ctx.addOverride(secretProtectorProvider.overrideWith([keys](Ref) -> std::shared_ptr<SecretProtector> {
        return std::make_shared<LinuxSecretProtector>(keys, LinuxSecretProtector::KeySource::FileOnly);
    }));
    auto answers = std::make_shared<SceneAnswers>();
    const QString payload = QStringLiteral("nalvo-login://approve?token=scene-poll");
    // The scan id is the token in the payload and also the challengeToken of sceneChallenge(), so
    // the answers belong to one sign-in.
    Json scan{{"scanId", "scene-poll"}, {"qrImage", dataUrl(qrPng(payload))}, {"status", "pending"}};
    // Without an Android form of the payload the key is left out, not set to an empty picture.
    if (auto android = androidLoginQr(payload))
        scan["qrImageAndroid"] = dataUrl(qrPng(*android));
    answers->answers[QStringLiteral("/v1/auth/captcha/slide")] = scenePuzzle();
    answers->answers[QStringLiteral("/api/users/login/challenge/scan/new")] = scan;
    // This first use of ctx.providers() builds the container, so a scene that needs more overrides
    // has to add them before it calls prepare().
    auto dio = ctx.providers().read(dioClientProvider);
    auto& chain = dio->mainClient().interceptors();
    // Inserted just before the last interceptor, the bridge: the earlier ones still see the
    // request, and a known path is answered before it would leave the process. The chain must not
    // be empty.
    chain.insert(chain.end() - 1, answers);
    return answers;
}

// The page is a child of the window, so deleting the window ends both.
struct LoginScene {
    QWidget* window;
    LoginPage* page;
};

// Leaves the window without theme, size or show(). Scenes that open a dialog on it do these
// themselves, and the others leave them to main().
LoginScene loginWindow(SceneContext& ctx)
{
    auto answers = prepare(ctx);
    auto* window = new QWidget;
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* page = new LoginPage(ctx.providers(), window);
    layout->addWidget(page);
    // The answers live as long as the scene's window.
    QObject::connect(window, &QObject::destroyed, [answers] {});
    return {window, page};
}

// Builds the challenge directly, so no sign-in request has to come before the dialog. The methods
// passed in are those the dialog may offer.
LoginChallenge sceneChallenge(QStringList methods)
{
    LoginChallenge c;
    c.challengeToken = QStringLiteral("scene-poll");
    c.allowedMethods = std::move(methods);
    c.phoneMasked = QStringLiteral("138****0001");
    c.deviceName = QStringLiteral("Windows PC");
    c.ipCity = QStringLiteral("杭州");
    c.expiresIn = 287;
    return c;
}

QWidget* verifyScene(SceneContext& ctx, QStringList methods, const char* method)
{
    LoginScene s = loginWindow(ctx);
    s.page->accountField()->edit()->setText(QStringLiteral("alice"));
    s.page->secondField()->edit()->setText(QStringLiteral("secret-1"));
    // The dialog goes over this window, so theme, size and visibility are settled before it opens.
    // main() repeats them later with the same values.
    applyTheme(s.window, ctx.dark());
    s.window->resize(360, 500);
    s.window->show();
    (void)NewDeviceVerifyDialog::show(s.window, ctx.providers(), sceneChallenge(std::move(methods)));
    // When the top dialog is of another type the method is not switched and the window is returned
    // as it is.
    if (auto* d = qobject_cast<NewDeviceVerifyDialog*>(topDialog(s.window)))
        d->_switchMethod(QString::fromUtf8(method));
    return s.window;
}

} // namespace

NALVO_SCENE("login_password", 360, 500)
{
    LoginScene s = loginWindow(ctx);
    s.page->accountField()->edit()->setText(QStringLiteral("alice"));
    s.page->secondField()->edit()->setText(QStringLiteral("secret-1"));
    return s.window;
}

// The page after the service ended the session: why, and the account it used.
NALVO_SCENE("login_session_ended", 360, 500)
{
    // Signs in and out for real against local answers, so the page finds the state the controller
    // itself left and not one set by hand.
    auto answers = prepare(ctx);
    answers->answers[QStringLiteral("/api/users/login")] = Json{
        {"accessToken", "at-scene"}, {"refreshToken", "rt-scene"}, {"user", {{"id", "u1"}, {"nickname", "Alice"}}}};
    answers->answers[QStringLiteral("/api/users/logout")] = Json::object();
    auto auth = ctx.providers().notifier(authControllerProvider);
    // Shared with the coroutine, which can outlive this function when the budget below runs out
    // first.
    auto ended = std::make_shared<bool>(false);
    // The lambda takes parameters instead of captures: they are copied into the coroutine's frame,
    // while captures would be gone with the temporary lambda at the first suspension.
    detach(
        [](std::shared_ptr<AuthController> auth, std::shared_ptr<bool> ended) -> QCoro::Task<> {
            const QString account = QStringLiteral("alice");
            const QString password = QStringLiteral("secret-1");
            const QString reason = QStringLiteral("登录已失效，请重新登录");
            (void)co_await auth->loginWithPassword(account, password);
            // The reason is passed to the controller before the page exists, and the page built
            // below shows it.
            co_await auth->logout(reason);
            *ended = true;
        }(auth, ended),
        "scene: a session that ended");
    // Waits at most three seconds of real time, and usually ends much sooner because the answers
    // are local.
    settleScene(ctx, std::chrono::milliseconds(3000), [ended] { return *ended; });
    auto* window = new QWidget;
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* page = new LoginPage(ctx.providers(), window);
    layout->addWidget(page);
    // As the window does when it shows the page: the keyboard where the page starts it.
    QTimer::singleShot(0, page, [page] { focusPageStart(page); });
    QObject::connect(window, &QObject::destroyed, [answers] {});
    return window;
}

NALVO_SCENE("login_code", 360, 500)
{
    LoginScene s = loginWindow(ctx);
    // Switched before the fields are filled, so the texts go into the code mode.
    s.page->_switchMode();
    s.page->accountField()->edit()->setText(QStringLiteral("+8613800000001"));
    s.page->secondField()->edit()->setText(QStringLiteral("2468"));
    return s.window;
}

NALVO_SCENE("slide_captcha", 360, 500)
{
    LoginScene s = loginWindow(ctx);
    s.page->_switchMode();
    s.page->accountField()->edit()->setText(QStringLiteral("+8613800000001"));
    applyTheme(s.window, ctx.dark());
    s.window->resize(360, 500);
    s.window->show();
    (void)SlideCaptchaDialog::show(s.window, ctx.providers());
    // Lets the dialog take the puzzle's answer before the drag starts.
    QCoreApplication::processEvents();
    if (auto* d = qobject_cast<SlideCaptchaDialog*>(topDialog(s.window))) {
        // Half way to the gap.
        d->dragStart();
        // The drag is not ended, so the knob stays where it is and no result is sent.
        d->dragUpdate(96);
    }
    return s.window;
}

// The keyboard's ring: on the sign-in button, and on the slide check's knob half way.
NALVO_SCENE("focus_login_button", 360, 500)
{
    LoginScene s = loginWindow(ctx);
    s.page->accountField()->edit()->setText(QStringLiteral("alice"));
    s.page->secondField()->edit()->setText(QStringLiteral("secret-1"));
    applyTheme(s.window, ctx.dark());
    s.window->resize(360, 500);
    s.window->show();
    // A widget gets the keyboard focus only in the active window, and offscreen no window system
    // activates one.
    QApplication::setActiveWindow(s.window);
    // The Tab reason marks the focus as coming from the keyboard, which is what calls for the
    // ring.
    s.page->loginButton()->setFocus(Qt::TabFocusReason);
    return s.window;
}

NALVO_SCENE("focus_slide_knob", 360, 500)
{
    LoginScene s = loginWindow(ctx);
    s.page->_switchMode();
    applyTheme(s.window, ctx.dark());
    s.window->resize(360, 500);
    s.window->show();
    QApplication::setActiveWindow(s.window);
    (void)SlideCaptchaDialog::show(s.window, ctx.providers());
    QCoreApplication::processEvents();
    if (auto* d = qobject_cast<SlideCaptchaDialog*>(topDialog(s.window))) {
        // The focus goes to the track, which carries the knob, before the drag moves it.
        d->track()->setFocus(Qt::TabFocusReason);
        d->dragStart();
        d->dragUpdate(60);
    }
    return s.window;
}

NALVO_SCENE("verify_scan", 360, 500)
{
    return verifyScene(ctx, {QStringLiteral("scan"), QStringLiteral("sms_code"), QStringLiteral("password")}, "scan");
}

NALVO_SCENE("verify_sms", 360, 500)
{
    return verifyScene(ctx, {QStringLiteral("scan"), QStringLiteral("sms_code"), QStringLiteral("password")},
                       "sms_code");
}

NALVO_SCENE("verify_password", 360, 500)
{
    // Leaves "scan" out of the list, so this picture also shows the dialog with two methods
    // instead of three.
    return verifyScene(ctx, {QStringLiteral("sms_code"), QStringLiteral("password")}, "password");
}

NALVO_SCENE("verify_none", 360, 500)
{
    // With an empty list there is no method to offer, and the dialog is still asked for
    // "sms_code".
    return verifyScene(ctx, {}, "sms_code");
}

} // namespace nalvo::screens
