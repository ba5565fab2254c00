/*
 * Wires a client container around fakes, so that a test can run a message action and then check
 * what it did. ScriptedCalls answers the requests a test has scripted and lets the others go on to
 * the chat backend. What the actions ask of the view ends up in FakeHost, and what they ask of the
 * platform in the fixture's counters and copies. The parts share one fake clock, which runFor()
 * and settle() move on while they process events.
 */
#pragma once

// The message actions over a stand-in chat view: a window holding the view widget, a host
// that records what the actions ask of the view, the in-test chat backend behind the real API
// classes, an image cache on a scratch folder, and fakes of the save dialog and clipboard.

#include "core/network/api_endpoints.h"
#include "core/theme/theme.h"
#include "features/auth/auth_controller.h"
#include "features/chat/actions/image_export.h"
#include "features/chat/actions/re_add_note.h"
#include "features/chat/chat_controller.h"
#include "features/chat/view/chat_view_slots.h"
#include "features/conversations/conversations_controller.h"
#include "providers.h"
#include "widgets/image_cache.h"
#include "widgets/toast.h"
#include "widgets/window_overlay.h"

#include "support/client_wiring.h"
#include "support/coro.h"
#include "unit/chat/chat_fixture.h"

#include <QApplication>
#include <QBuffer>
#include <QLabel>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace nalvo::actionstest {

using namespace std::chrono_literals;
using chattest::BackendFacade;
using chattest::FakeChatBackend;

// Answers chosen calls before the chat backend sees them: a failure with a message, or a
// plain success.
class ScriptedCalls final : public http::Interceptor {
public:
    struct Answer {
        bool ok = true;
        std::string message;
    };
    // A key must match the method, one space and the encoded path exactly. An entry stays after
    // use, so it answers later calls of the same key as well.
    std::map<std::string, Answer> answers; // "METHOD path"
    // Holds the passed-on calls as well as the scripted ones, in order, so count() also works for
    // calls the backend answers.
    std::vector<std::string> seen;
    std::vector<Json> bodies; // of the calls answered here

    QCoro::Task<http::Action> onRequest(http::Request& r) override
    {
        const std::string call = r.method.toStdString() + " " + r.encodedPath().toStdString();
        seen.push_back(call);
        auto it = answers.find(call);
        if (it == answers.end())
            co_return http::Action::next();
        // A call without a JSON body adds a null entry, so bodies keeps one entry for each call
        // answered here.
        const Json* body = http::jsonBody(r.body);
        bodies.push_back(body ? *body : Json());
        http::Response resp;
        // A scripted failure is an HTTP 200 too: the refusal lies in the body's success flag, not
        // in the status.
        resp.statusCode = 200;
        resp.data = it->second.ok ? Json{{"success", true}, {"data", Json::object()}}
                                  : Json{{"success", false}, {"message", it->second.message}, {"code", "FAILED"}};
        resp.request = std::make_shared<http::Request>(r);
        co_return http::Action::resolve(std::move(resp));
    }
    int count(const std::string& call) const { return int(std::count(seen.begin(), seen.end(), call)); }
};

// Plays the view's side of a selection with plain members that a test can set and read. Start,
// exit and narrow are written to log so that their order can be checked; toggles are not, and
// requests to scroll, jump, search or open a profile are dropped. The container and the view are
// borrowed, so they must exist while the host is used.
class FakeHost final : public ChatViewHost {
public:
    FakeHost(ProviderContainer& c, QWidget* view, ChatViewArgs args) : c_(c), view_(view), args_(std::move(args)) {}

    ProviderContainer& providers() override { return c_; }
    QWidget* hostWidget() override { return view_; }
    const ChatViewArgs& args() const override { return args_; }
    void setReplyTo(MessagePtr message) override { replyTo = std::move(message); }
    void scrollToBottom() override {}
    void jumpToMessage(const QString&) override {}
    bool selecting() const override { return selecting_; }
    std::vector<QString> selectedIds() const override { return selected; }
    void startSelection(const QString& id) override
    {
        log.push_back("start");
        selecting_ = true;
        selected = {id};
    }
    // A newly selected id goes to the end: from {a, b}, toggling a twice gives {b} and then {b,
    // a}. Removing the last id does not end the selection mode.
    void toggleSelect(const QString& id) override
    {
        auto it = std::find(selected.begin(), selected.end(), id);
        if (it == selected.end())
            selected.push_back(id);
        else
            selected.erase(it);
    }
    void exitSelect() override
    {
        log.push_back("exit");
        selecting_ = false;
        selected.clear();
    }
    // Leaves selecting_ alone, so an empty list keeps the mode on with nothing selected.
    void setSelection(std::vector<QString> ids) override
    {
        log.push_back("narrow");
        selected = std::move(ids);
    }
    void openHistorySearch() override {}
    void openProfile(const QString&, const QString&, const std::optional<QString>&) override {}

    MessagePtr replyTo;
    bool selecting_ = false;
    std::vector<QString> selected;
    std::vector<std::string> log;

private:
    ProviderContainer& c_;
    QWidget* view_;
    ChatViewArgs args_;
};

// Encoded in memory: the buffer writes into out, so a test needs no picture file.
inline QByteArray pngBytes(QColor color, QSize size = QSize(40, 30))
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out;
}

// A confirmed message of the chat with u2, sent at the given time.
inline MessagePtr message(const char* id, const char* sender, QDateTime at, MessageType type = MessageType::text,
                          std::optional<QString> mediaUrl = std::nullopt)
{
    Message m;
    m.id = QString::fromUtf8(id);
    m.senderId = QString::fromUtf8(sender);
    m.content = QStringLiteral("content of ") + m.id;
    m.type = type;
    m.receiverId = QStringLiteral("u2");
    m.createdAt = at;
    // u1 is the client's own user here, so a message from u2 is not mine.
    m.isMine = m.senderId == QLatin1String("u1");
    m.mediaUrl = std::move(mediaUrl);
    // Differs from the id (m1 gives c-m1), so a mix-up of the two shows in a test.
    m.clientMessageId = QStringLiteral("c-") + m.id;
    return std::make_shared<const Message>(std::move(m));
}

// Members are built in the order they are declared: the clock before the facade that takes it, the
// facade before the APIs over its client. dir comes first and is therefore removed last, after the
// members that keep files in it.
struct ActionsFixture : ::testing::Test {
    QTemporaryDir dir;
    FakeTimeSource clock;
    BackendFacade facade{clock};
    FakeChatBackend& backend = *facade.backend;
    std::shared_ptr<ScriptedCalls> script = std::make_shared<ScriptedCalls>();
    std::shared_ptr<MessageApi> api = std::make_shared<MessageApi>(facade.client, clock);
    std::shared_ptr<FriendApi> friendApi = std::make_shared<FriendApi>(facade.client);
    std::shared_ptr<SocketService> socket;
    std::shared_ptr<PreferenceStore> prefs;
    std::shared_ptr<ImageLoader> images;
    std::unique_ptr<ProviderContainer> c;
    std::unique_ptr<QWidget> window;
    QWidget* view = nullptr;
    std::unique_ptr<FakeHost> host;

    // The fakes of the platform.
    int copies = 0;
    QByteArray copied;
    bool copyAnswer = true;
    int dialogs = 0;
    SaveFileRequest lastRequest;
    std::optional<QString> savePath;

    ActionsFixture()
    {
        auto& chain = facade.client.mainClient().interceptors();
        // Goes in ahead of the last two interceptors, so the chain must already hold at least two.
        chain.insert(chain.end() - 2, script);
        socket = std::make_shared<SocketService>(clock, RealtimeEndpoint{"127.0.0.1", 9, ""});
        socket->setNetworkWatch(nullptr);
        socket->setLogSink([](const QString&) {});
        prefs = std::make_shared<PreferenceStore>(dir.filePath(QStringLiteral("prefs.json")));
        prefs->load();
        ImageLoaderOptions io;
        io.cacheDir = dir.filePath(QStringLiteral("images"));
        io.time = &clock;
        io.timeout = 2000ms;
        images = std::make_shared<ImageLoader>(io);
        // The facade owns this client, so the deleter does nothing; a normal one would destroy it
        // a second time.
        auto dio = std::shared_ptr<DioClient>(&facade.client, [](DioClient*) {});
        c = std::make_unique<ProviderContainer>(test::wiredClient(
            {prefs, &clock, api, friendApi, socket},
            {
                dioClientProvider.overrideWithValue(dio),
                imageLoaderProvider.overrideWithValue(images),
                reAddNoteProvider.overrideWithValue(QStringLiteral("Alice")),
                imageExportPlatformProvider.overrideWithValue(ImageExportPlatform{
                    .chooseSavePath = [this](QWidget*, SaveFileRequest request) -> QCoro::Task<std::optional<QString>> {
                        ++dialogs;
                        lastRequest = request;
                        std::optional<QString> answer = savePath; // a copy: the member must stay
                        co_return answer;
                    },
                    .copyImage =
                        [this](const QByteArray& bytes) {
                            ++copies;
                            // Kept even when copyAnswer is false, so a test can see what a refused
                            // copy was given.
                            copied = bytes;
                            return copyAnswer;
                        },
                }),
            }));
        window = std::make_unique<QWidget>();
        window->resize(900, 640);
        applyTheme(window.get(), false);
        view = new QWidget(window.get());
        view->resize(900, 640);
        window->show();
        // The overlay gets the fake clock as well, so that its time is the one the tests move.
        WindowOverlay::setTimeSource(window.get(), clock);
        host =
            std::make_unique<FakeHost>(*c, view, ChatViewArgs{QStringLiteral("u2"), QStringLiteral("Bob"), false, {}});
    }
    ~ActionsFixture() override
    {
        // Held-back sends are let go first and get 3000 ms of fake time to finish while all they
        // may touch still exists. The window and the host go before the container, to which the
        // host holds a reference.
        backend.releaseSends();
        runFor(3000ms);
        window.reset();
        host.reset();
        c.reset();
        socket->dispose();
    }

    void runFor(std::chrono::milliseconds total, std::chrono::milliseconds step = 5ms)
    {
        // The time is rounded up to whole steps: 12 ms in steps of 5 ms moves the clock by 15 ms.
        // The step must be above zero or the loop does not end.
        for (auto t = 0ms; t < total; t += step) {
            QCoreApplication::processEvents();
            clock.advance(step);
        }
        // Runs what the last step of the clock has made due.
        QCoreApplication::processEvents();
    }
    // Real worker threads (cache reads, file writes) finish in real time; the fake clock
    // moves alongside for the backend's delays.
    bool settle(const std::function<bool()>& pred, int maxSteps = 10000)
    {
        // Each turn takes about 1 ms of real time and moves the fake clock 5 ms, so the default
        // 10000 turns wait some 10 s and add 50 s to the clock. If pred holds at the start, no
        // time passes on either.
        for (int i = 0; i < maxSteps && !pred(); ++i) {
            test::spinFor(1ms);
            QCoreApplication::processEvents();
            clock.advance(5ms);
        }
        // Asked again because the last turn may have made it true.
        return pred();
    }

    QDateTime now() const { return QDateTime::fromMSecsSinceEpoch(clock.nowMs()); }
    QString toastText() const
    {
        // Without a visible toast the text is empty and toastIsError() is false, so a false there
        // does not prove that a toast was shown.
        auto* t = detail::visibleToast(view);
        return t ? t->messageLabel()->text() : QString();
    }
    bool toastIsError() const
    {
        auto* t = detail::visibleToast(view);
        return t && t->isError();
    }
    std::shared_ptr<ChatController> chat()
    {
        // The same u2 as in message() and the host's arguments, so all three speak of one chat.
        return c->notifier(chatControllerProvider(ChatKey{false, QStringLiteral("u2")}));
    }
};

} // namespace nalvo::actionstest
