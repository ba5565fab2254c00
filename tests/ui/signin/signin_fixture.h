/*
 * Puts the sign-in screens under test without a network: ScriptedLegacy is an HTTP interceptor
 * that logs each request and answers it from a table of Reply values, and SigninFixture builds the
 * container, the window and the clock around it. A test first scripts answers with on() or next(),
 * then opens a screen, and moves time with run() so that delays and timers elapse. The fixture and
 * the interceptor share one FakeTimeSource, so a delayed reply arrives only when the test advances
 * the clock. Afterwards the test reads the log through count() and bodies() to see what was sent.
 * puzzleJson() and authJson() build the payloads that such replies carry.
 */
#pragma once

// The sign-in screens in a real provider container on a fake clock, in a real window. Every
// request the API classes build is answered in front of the bridge by a script keyed on
// "METHOD /path" (a key ending in "/" matches every path below it): after a delay on the fake
// clock, or never (held) until the test lets it go.

#include "core/channels/fake_platform_clients.h"
#include "core/theme/theme.h"
#include "features/auth/auth_controller.h"
#include "libs/async/completion.h"
#include "providers.h"
#include "widgets/dialog_host.h"
#include "widgets/toast.h"
#include "widgets/window_overlay.h"

#include "support/coro.h"
#include "unit/shell/shell_test_support.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <deque>
#include <map>

namespace nalvo::signintest {

using namespace std::chrono_literals;

// One scripted answer. The factories below fill it by position, so the order of the fields is part
// of their code: a field inserted in the middle would shift their arguments. When several outcomes
// are set, hold is looked at first, then delay, then gatewayStatus, then failure.
struct Reply {
    Json data = Json::object();
    std::optional<std::string> failure; // a failure envelope with this message
    Json failurePayload = Json(); // its "code"/"data" when set (an object)
    std::chrono::milliseconds delay = 0ms;
    // Takes precedence over the other fields: once let go, the whole reply is replaced by an empty
    // success, so a failure or delay set beside it has no effect.
    bool hold = false; // never answered until release()
    int gatewayStatus = 0; // a proxy's answer with this status and an HTML page instead

    static Reply ok(Json data, std::chrono::milliseconds delay = 0ms)
    {
        return Reply{std::move(data), {}, Json(), delay};
    }
    static Reply fail(std::string message, std::chrono::milliseconds delay = 0ms)
    {
        return Reply{Json::object(), std::move(message), Json(), delay};
    }
    static Reply held() { return Reply{Json::object(), {}, Json(), 0ms, true}; }
    static Reply gateway(int status) { return Reply{Json::object(), {}, Json(), 0ms, false, status}; }
};

// Entries are logged on arrival, before an answer is chosen or waited for, so held, delayed and
// failed requests count as well. The clock is kept by reference and must outlive this object.
class ScriptedLegacy final : public http::Interceptor {
public:
    explicit ScriptedLegacy(FakeTimeSource& clock) : clock_(clock) {}

    struct Seen {
        std::string key;
        Json body;
    };
    std::vector<Seen> seen;
    // Each reply here serves one request; a standing reply serves any number.
    std::map<std::string, std::deque<Reply>> queued; // taken in order
    std::map<std::string, Reply> standing; // when the queue is empty

    void on(const std::string& key, Reply r) { standing[key] = std::move(r); }
    void next(const std::string& key, Reply r) { queued[key].push_back(std::move(r)); }
    // A pattern without a final "/" must equal the key. "POST /v1/auth/captcha/slide" therefore
    // does not match "POST /v1/auth/captcha/slide/check", which keeps the two calls apart both
    // when answering and when counting.
    static bool matches(const std::string& pattern, const std::string& key)
    {
        return pattern == key || (!pattern.empty() && pattern.back() == '/' && key.rfind(pattern, 0) == 0);
    }
    int count(const std::string& key) const
    {
        int n = 0;
        for (const auto& s : seen)
            n += matches(key, s.key);
        return n;
    }
    std::vector<Json> bodies(const std::string& key) const
    {
        std::vector<Json> out;
        for (const auto& s : seen)
            if (matches(key, s.key))
                out.push_back(s.body);
        return out;
    }
    // Lets every held request go with an empty success.
    void release() { gate_.complete(true); }

    QCoro::Task<http::Action> onRequest(http::Request& r) override
    {
        const std::string key = r.method.toStdString() + " " + r.encodedPath().toStdString();
        const Json* body = http::jsonBody(r.body);
        // A request without a JSON body is logged with a null Json, so bodies() has one entry for
        // each request that count() counts.
        seen.push_back({key, body ? *body : Json()});
        // The reply is taken from its queue now, not when the answer goes out. Two overlapping
        // requests thus get their replies in the order they arrived, even if the first one is
        // delayed longer.
        Reply reply = pick(key);
        // The response and the error hold the request through a shared pointer, so they get a copy
        // of their own instead of the caller's reference.
        auto req = std::make_shared<http::Request>(r);
        if (reply.hold) {
            Completion<bool> gate = gate_;
            (void)co_await gate.wait();
            reply = Reply::ok(Json::object());
        }
        if (reply.delay > 0ms) {
            const auto delay = reply.delay;
            co_await sleepFor(clock_, delay);
        }
        http::Response resp;
        resp.statusCode = 200;
        resp.request = req;
        // Only this outcome is rejected as an HTTP error; a scripted failure below is still a 200
        // whose envelope says success is false. With status 502 the body is
        // "<html><body><h1>502</h1></body></html>", which has no envelope to read a message from.
        if (reply.gatewayStatus) {
            resp.statusCode = reply.gatewayStatus;
            resp.data = Json("<html><body><h1>" + std::to_string(reply.gatewayStatus) + "</h1></body></html>");
            co_return http::Action::reject(
                http::Error(http::ErrorKind::badResponse, req, QStringLiteral("gateway"), {}, std::move(resp)));
        }
        if (reply.failure) {
            // The payload is the base and the two fixed fields are written over it, so a "success"
            // or "message" inside the payload is lost. A payload of {"code": 7} with the failure
            // "no" gives code 7, success false and message "no".
            Json envelope = reply.failurePayload.is_object() ? reply.failurePayload : Json::object();
            envelope["success"] = false;
            envelope["message"] = *reply.failure;
            resp.data = std::move(envelope);
        } else {
            resp.data = Json{{"success", true}, {"data", reply.data}};
        }
        co_return http::Action::resolve(std::move(resp));
    }

private:
    // The longest matching pattern of both tables wins, and only then is its queue tried before
    // its standing reply. A standing reply for the exact path therefore beats a queued one for a
    // "/" prefix. A request that matches nothing gets a failure naming its key, which makes a
    // missing script visible in the screen's error text.
    Reply pick(const std::string& key)
    {
        std::string best;
        for (const auto* table : {&queuedKeys(), &standingKeys()})
            for (const auto& k : *table)
                if (matches(k, key) && k.size() > best.size())
                    best = k;
        if (auto it = queued.find(best); it != queued.end() && !it->second.empty()) {
            Reply r = it->second.front();
            it->second.pop_front();
            return r;
        }
        if (auto it = standing.find(best); it != standing.end())
            return it->second;
        return Reply::fail("no such call: " + key);
    }
    // Drained queues are left out. Otherwise a used-up exact key would still be the longest match
    // and hide a shorter standing prefix. The list lives in a member because pick() holds pointers
    // to both lists at once, which is also why there are two of them.
    const std::vector<std::string>& queuedKeys()
    {
        keys1_.clear();
        for (const auto& [k, q] : queued)
            if (!q.empty())
                keys1_.push_back(k);
        return keys1_;
    }
    const std::vector<std::string>& standingKeys()
    {
        keys2_.clear();
        for (const auto& [k, r] : standing)
            keys2_.push_back(k);
        return keys2_;
    }

    FakeTimeSource& clock_;
    Completion<bool> gate_;
    std::vector<std::string> keys1_, keys2_;
};

// A puzzle of the default sizes: board pixels (10, 20, 30), piece pixels (250, 40, 40).
inline Json puzzleJson(const std::string& id, int width = 280, int height = 148, int piece = 48, int maxOffset = 232)
{
    // Four bytes are appended for each pixel, so the default board is 280 * 148 * 4 = 165760 bytes
    // before base64. maxOffset is not derived from the sizes: a caller who changes the width must
    // pass width - piece itself, as 280 - 48 = 232 and 320 - 48 = 272.
    QByteArray board, chip;
    for (int i = 0; i < width * height; ++i)
        board.append(QByteArray::fromHex("0a141eff"));
    for (int i = 0; i < piece * piece; ++i)
        chip.append(QByteArray::fromHex("fa2828ff"));
    return Json{{"challenge_id", id},
                {"width", width},
                {"height", height},
                {"piece", piece},
                {"piece_y", 50},
                {"max_offset", maxOffset},
                {"board_rgba", board.toBase64().toStdString()},
                {"chip_rgba", chip.toBase64().toStdString()}};
}

// The refresh token follows from the access token ("a" gives "rt-a"), so a test can tell which
// sign-in a stored pair came from. The user is the one that the fixture's profile reply describes.
inline Json authJson(const std::string& access)
{
    return Json{
        {"accessToken", access}, {"refreshToken", "rt-" + access}, {"user", {{"id", "u1"}, {"nickname", "Alice"}}}};
}

// A socket service whose links only record what they were asked (no realtime peer needed).
inline Override quietSocket(FakeTimeSource& clock, std::shared_ptr<std::vector<std::string>> links)
{
    // The factory runs when the provider is first read, so the captured clock must still exist
    // then and until the service is disposed. The link factory and the other settings are put in
    // place before the service is handed to anyone.
    return socketServiceProvider.overrideWith([&clock, links](Ref ref) {
        auto s = std::make_shared<SocketService>(clock, RealtimeEndpoint{"127.0.0.1", 9, ""});
        s->setNetworkWatch(nullptr);
        s->setLogSink([](const QString&) {});
        s->setLinkFactory([links](RealtimeCallbacks) { return std::make_unique<shelltest::RecordingLink>(links); });
        ref.onDispose([s] { s->dispose(); });
        return s;
    });
}

// The order of the members matters: legacy is built from clock, and the container's overrides
// refer to clock too, so clock is declared before them and destroyed after them.
struct SigninFixture : ::testing::Test {
    QTemporaryDir dir;
    FakeTimeSource clock;
    std::shared_ptr<ScriptedLegacy> legacy = std::make_shared<ScriptedLegacy>(clock);
    std::shared_ptr<FakeWindowManager> windows = std::make_shared<FakeWindowManager>();
    std::shared_ptr<std::vector<std::string>> links = std::make_shared<std::vector<std::string>>();
    std::shared_ptr<PreferenceStore> prefs;
    std::unique_ptr<ProviderContainer> c;
    std::unique_ptr<QWidget> window;

    SigninFixture()
    {
        // Standing answers for calls a test may cause without scripting them; a test can replace
        // one by calling on() with the same key.
        legacy->on("POST /v1/me/presence", Reply::ok(Json{{"ok", true}}));
        legacy->on("GET /api/users/profile", Reply::ok(Json{{"id", "u1"}, {"nickname", "Alice"}}));
        legacy->on("POST /api/users/login/challenge/cancel", Reply::ok(Json::object()));
        prefs = std::make_shared<PreferenceStore>(dir.filePath(QStringLiteral("prefs.json")));
        prefs->load();
        const QString keys = dir.filePath(QStringLiteral("keys"));
        std::vector<Override> overrides = {
            sharedPreferencesProvider.overrideWithValue(prefs),
            secretProtectorProvider.overrideWith([keys](Ref) -> std::shared_ptr<SecretProtector> {
                return std::make_shared<LinuxSecretProtector>(keys, LinuxSecretProtector::KeySource::FileOnly);
            }),
            serviceSettingsProvider.overrideWithValue(ServiceSettings{QUrl(QStringLiteral("https://service.test")),
                                                                      RealtimeEndpoint{"127.0.0.1", 9, ""}, &clock}),
            quietSocket(clock, links),
            windowManagerProvider.overrideWithValue(std::static_pointer_cast<WindowManager>(windows)),
        };
        c = std::make_unique<ProviderContainer>(std::move(overrides));
        auto dio = c->read(dioClientProvider);
        auto& chain = dio->mainClient().interceptors();
        // Inserted just before the last interceptor: the earlier ones still handle the request
        // first, and resolving or rejecting here answers it in place of the last one. The chain
        // must not be empty, or end() - 1 is invalid.
        chain.insert(chain.end() - 1, legacy);

        window = std::make_unique<QWidget>();
        window->resize(360, 500);
        applyTheme(window.get(), false);
        new QVBoxLayout(window.get());
        window->layout()->setContentsMargins(0, 0, 0, 0);
        WindowOverlay::setTimeSource(window.get(), clock);
        window->show();
    }
    ~SigninFixture() override
    {
        // Requests still held are answered while the window and the container exist, so their
        // waiting code can finish against live objects. The window goes next because its widgets
        // use the container, and the container goes before the clock that its services refer to.
        legacy->release();
        pump();
        window.reset();
        pump();
        c.reset();
        prefs.reset();
    }

    // Turns the event loop until nothing is left to do now.
    static void pump()
    {
        // A fixed number of passes, since handling one event may post others that a later pass
        // delivers. Fake time does not move here, so timers on the fake clock stay pending.
        for (int i = 0; i < 8; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    // Moves fake time forward in steps, turning the loop at each.
    void run(std::chrono::milliseconds total, std::chrono::milliseconds step = 10ms)
    {
        // Work already queued runs first, so that any wait it starts is registered before the
        // clock moves. The last step is cut to fit: run(25ms) advances by 10, 10 and 5. The step
        // must be above zero or the loop does not end.
        pump();
        for (auto t = 0ms; t < total; t += step) {
            clock.advance(std::min(step, total - t));
            pump();
        }
    }

    // Null when the top dialog is not a T, so a test should assert the result before using it.
    template <typename T>
    T* dialog() const
    {
        return qobject_cast<T*>(topDialog(window.get()));
    }
    detail::ToastCard* toast() const { return detail::visibleToast(window.get()); }
};

} // namespace nalvo::signintest
