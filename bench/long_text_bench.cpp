// Long texts from a peer in the open chat, offscreen at 1180×760. For each text (one word of
// letters with no break opportunity, Chinese without spaces, English words, many short lines)
// at a few lengths:
//  - open: a chat whose newest message is the text is opened and its first frame painted;
//  - arrive: the text comes into the open chat and the next frame is painted;
//  - scroll: the bubble is scrolled from its end to its start one wheel notch per step;
//  - resize: the window is made 900, 1920 and 1180 wide, each painted at once;
//  - memory: the resident set after the chat was opened, scrolled through and resized, less
//    the same chat with a short text in its place, per character of the text.
// Every wait is timed three times and given as the median, in wall time and in thread CPU
// time (the machine may be shared). The anchor, in the same run: the same chat ending in a
// short text (its first resizes to a new width show what the window itself takes).
// Goals: no wait longer than two frames (33 ms) by the wall clock, the longest of all (open,
// arrival, each resize, the worst notch) being what a user sees; the time to scroll through a bubble
// grows linearly with its shown length (per character figures stay flat as it grows) and its
// memory stays small per character.
//   bench_long_text [word | chinese | english | lines]...   (default: all four)

#include "core/theme/theme.h"
#include "features/auth/auth_controller.h"
#include "features/chat/chat_controller.h"
#include "features/chat/view/chat_view.h"
#include "features/chat/view/message_list_view.h"
#include "libs/async/local_zone.h"
#include "providers.h"
#include "widgets/image_cache.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QWheelEvent>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

using namespace nalvo;

namespace {

constexpr qint64 kStartMs = 1'700'000'000'000;
constexpr double kGoalMs = 33;

// Every request is answered at once with nothing (the benchmark fills the controller).
class EmptyService final : public http::Interceptor {
public:
    QCoro::Task<http::Action> onRequest(http::Request& r) override
    {
        http::Response resp;
        resp.statusCode = 200;
        Json data = Json{{"items", Json::array()}, {"has_more", false}};
        if (r.encodedPath() == QLatin1String("/api/messages/conversations"))
            data = Json::array();
        resp.data = Json{{"success", true}, {"data", std::move(data)}};
        resp.request = std::make_shared<http::Request>(r);
        co_return http::Action::resolve(std::move(resp));
    }
};

struct NoTokens final : TokenStore {
    std::optional<QString> accessToken() override { return QString("at"); }
    std::optional<QString> refreshToken() override { return std::nullopt; }
    QString deviceId() override { return QString("bench"); }
    QCoro::Task<> save(QString, std::optional<QString>) override { co_return; }
    QCoro::Task<> clear() override { co_return; }
    int tokenEpoch() const override { return 0; }
};

struct World {
    QTemporaryDir dir;
    FakeTimeSource clock;
    NoTokens tokens;
    std::shared_ptr<PreferenceStore> prefs;
    std::unique_ptr<DioClient> dio;
    std::shared_ptr<MessageApi> api;
    std::shared_ptr<SocketService> socket;
    std::unique_ptr<ProviderContainer> c;

    World()
    {
        prefs = std::make_shared<PreferenceStore>(dir.filePath("prefs.json"));
        prefs->load();
        dio = std::make_unique<DioClient>([] {}, tokens, DioClientSettings{QUrl("https://service.test"), &clock});
        auto& chain = dio->mainClient().interceptors();
        chain.insert(chain.end() - 1, std::make_shared<EmptyService>());
        api = std::make_shared<MessageApi>(*dio, clock);
        socket = std::make_shared<SocketService>(clock, RealtimeEndpoint{"127.0.0.1", 9, ""});
        socket->setNetworkWatch(nullptr);
        socket->setLogSink([](const QString&) {});
        ImageLoaderOptions images;
        images.cacheDir = dir.filePath("images");
        c = std::make_unique<ProviderContainer>(std::vector<Override>{
            sharedPreferencesProvider.overrideWithValue(prefs),
            serviceSettingsProvider.overrideWithValue(ServiceSettings{QUrl("https://service.test"), {}, &clock}),
            messageApiProvider.overrideWithValue(api),
            socketServiceProvider.overrideWithValue(socket),
            currentUserIdProvider.overrideWithValue(std::optional<QString>(QString("u1"))),
            imageLoaderProvider.overrideWithValue(std::make_shared<ImageLoader>(images)),
        });
    }
    ~World()
    {
        for (int i = 0; i < 50; ++i)
            QCoreApplication::processEvents();
        c.reset();
        socket->dispose();
    }
    void settle()
    {
        for (int i = 0; i < 20; ++i) {
            QCoreApplication::processEvents();
            clock.advance(std::chrono::milliseconds(10));
        }
    }
};

MessagePtr message(const QString& id, const QString& text, int i)
{
    Json raw = Json::object();
    raw["id"] = id.toStdString();
    raw["senderId"] = "u2";
    raw["receiverId"] = "u1";
    raw["chatType"] = "private";
    raw["messageType"] = "text";
    raw["content"] = text.toStdString();
    raw["createdAt"] =
        QDateTime::fromMSecsSinceEpoch(kStartMs + i * 61'000LL, Qt::UTC).toString(Qt::ISODateWithMs).toStdString();
    raw["serverSequence"] = i + 1;
    raw["isRead"] = true;
    return std::make_shared<const Message>(Message::fromJson(raw, QString("u1")));
}

// Twenty short messages and then the text.
std::vector<MessagePtr> chatEndingWith(const QString& text, bool withText = true)
{
    std::vector<MessagePtr> out;
    for (int i = 0; i < 20; ++i)
        out.push_back(message(QStringLiteral("m%1").arg(i), QStringLiteral("消息 %1，看看换行").arg(i), i));
    if (withText)
        out.push_back(message(QStringLiteral("long"), text, 20));
    return out;
}

QString textOf(const std::string& kind, int n)
{
    QString t;
    t.reserve(n);
    if (kind == "word") {
        for (int i = 0; i < n; ++i)
            t += QLatin1Char(char('a' + i % 26));
    } else if (kind == "chinese") {
        static const QString han = QStringLiteral("周末的路线一共十二公里中间有两个补给点山顶风大记得带一件外套");
        for (int i = 0; i < n; ++i)
            t += han.at(i % han.size());
    } else if (kind == "english") {
        static const QString words = QStringLiteral("a longer English message that wraps over many lines ");
        while (t.size() < n)
            t += words;
        t.truncate(n);
    } else { // lines: a short line each
        static const QString line = QStringLiteral("第%1行\n");
        for (int i = 0; t.size() < n; ++i)
            t += line.arg(i);
        t.truncate(n);
    }
    return t;
}

long rssKb()
{
    QFile f("/proc/self/status");
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

struct Wait {
    double wall = 0, cpu = 0;
};

template <typename F>
Wait timed(F&& f)
{
    QElapsedTimer t;
    t.start();
    const double c0 = threadCpuMs();
    f();
    return {double(t.nsecsElapsed()) / 1e6, threadCpuMs() - c0};
}

// The median by CPU time of what was timed, and the worst.
struct Waits {
    std::vector<Wait> all;
    void add(Wait w) { all.push_back(w); }
    Wait median() const
    {
        std::vector<Wait> by = all;
        std::sort(by.begin(), by.end(), [](const Wait& a, const Wait& b) { return a.cpu < b.cpu; });
        return by.empty() ? Wait{} : by[by.size() / 2];
    }
    // The longest by `by`: CPU (worst) or the wall clock, what a user waited for (longest).
    Wait most(double Wait::*by) const
    {
        Wait w;
        for (const Wait& x : all)
            if (x.*by > w.*by)
                w = x;
        return w;
    }
    Wait worst() const { return most(&Wait::cpu); }
    Wait longest() const { return most(&Wait::wall); }
};

constexpr int kRepeats = 3;

struct Figures {
    Waits open, arrive, resize;
    Wait notchWorst;
    double notchP95 = 0;
    int notches = 0;
    Wait scrollAll;
    long rssKb = 0; // over the same chat with a short text
};

ChatView* openView(World& w)
{
    auto* view = new ChatView(*w.c, ChatViewArgs{.targetId = QString("u2"), .title = QString("Alice")});
    applyTheme(view, false);
    view->resize(1180, 760);
    view->show();
    QCoreApplication::processEvents();
    view->messageList()->viewport()->repaint();
    return view;
}

// The resident set of the chat opened, scrolled through and resized, with this text at its end.
long heldKb(const QString& text, bool withText)
{
    World w;
    auto chat = w.c->notifier(chatControllerProvider(ChatKey{false, QString("u2")}));
    w.settle();
    chat->_sortAndSet(chatEndingWith(text, withText));
    malloc_trim(0);
    const long before = rssKb();
    ChatView* view = openView(w);
    auto* list = view->messageList();
    while (list->offset() < list->maxOffset()) {
        list->setOffset(list->offset() + 300);
        list->viewport()->repaint();
    }
    list->setOffset(0);
    for (int width : {900, 1920, 1180}) {
        view->resize(width, 760);
        QCoreApplication::processEvents();
        list->viewport()->repaint();
    }
    malloc_trim(0);
    const long after = rssKb();
    delete view;
    return after - before;
}

Figures measure(const QString& text)
{
    Figures f;
    World w;
    auto chat = w.c->notifier(chatControllerProvider(ChatKey{false, QString("u2")}));
    w.settle();
    chat->_sortAndSet(chatEndingWith(text));
    for (int i = 0; i < kRepeats; ++i) {
        ChatView* opened = nullptr;
        f.open.add(timed([&] { opened = openView(w); }));
        delete opened;
        w.settle();
    }
    chat->_sortAndSet(chatEndingWith(text, false));
    ChatView* view = openView(w);
    auto* list = view->messageList();
    for (int i = 0; i < kRepeats; ++i) {
        chat->_sortAndSet(chatEndingWith(text, false));
        QCoreApplication::processEvents();
        list->viewport()->repaint();
        std::vector<MessagePtr> arrived = chatEndingWith(text); // a new message object: its row is made anew
        f.arrive.add(timed([&] {
            chat->_sortAndSet(std::move(arrived));
            QCoreApplication::processEvents();
            list->viewport()->repaint();
        }));
    }

    // From the end of the bubble to its start (the oldest end of the chat), a notch a step.
    std::vector<double> steps;
    f.scrollAll = timed([&] {
        int guard = 0;
        while (list->offset() < list->maxOffset() && guard++ < 200000) {
            const Wait s = timed([&] {
                const QPointF pos(400, 300);
                QWheelEvent wheel(pos, list->viewport()->mapToGlobal(pos), QPoint(), QPoint(0, 120), Qt::NoButton,
                                  Qt::NoModifier, Qt::NoScrollPhase, false);
                QCoreApplication::sendEvent(list->viewport(), &wheel);
                QCoreApplication::processEvents();
                list->viewport()->repaint();
            });
            steps.push_back(s.wall);
            if (s.wall > f.notchWorst.wall)
                f.notchWorst = s;
        }
    });
    std::sort(steps.begin(), steps.end());
    f.notches = int(steps.size());
    f.notchP95 = steps.empty() ? 0 : steps[std::min(steps.size() - 1, std::size_t(0.95 * double(steps.size())))];

    // Resized at the newest end, where the bubble's end shows.
    list->setOffset(0);
    list->viewport()->repaint();
    for (int i = 0; i < kRepeats; ++i)
        for (int width : {900, 1920, 1180})
            f.resize.add(timed([&] {
                view->resize(width, 760);
                QCoreApplication::processEvents();
                list->viewport()->repaint();
            }));
    delete view;
    f.rssKb = heldKb(text, true) - heldKb(QString(), false);
    return f;
}

} // namespace

int main(int argc, char** argv)
{
    readLocalZoneOnce();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    applyTheme(app, false);
    std::vector<std::string> kinds;
    for (int i = 1; i < argc; ++i)
        kinds.emplace_back(argv[i]);
    if (kinds.empty())
        kinds = {"word", "chinese", "english", "lines"};
    auto print = [](const char* kind, int n, const QString& text, const Figures& f) {
        const double shown = std::max(1, std::min(n, 200'000));
        const auto [open, arrive, resize] = std::tuple{f.open.median(), f.arrive.median(), f.resize.median()};
        std::printf("%-8s %8d chars (%5.0f KiB UTF-8), medians of %d: open %6.1f ms (CPU %6.1f), arrive %6.1f ms "
                    "(CPU %6.1f), resize %6.1f ms (CPU %6.1f, worst %6.1f)\n",
                    kind, n, double(text.toUtf8().size()) / 1024.0, kRepeats, open.wall, open.cpu, arrive.wall,
                    arrive.cpu, resize.wall, resize.cpu, f.resize.worst().cpu);
        std::printf("         %5d notches through the bubble: p95 %5.2f ms, worst %6.1f ms (CPU %5.1f); all of them "
                    "%6.0f ms CPU = %5.2f us per shown char; view memory %+6ld KiB = %5.1f bytes per char\n",
                    f.notches, f.notchP95, f.notchWorst.wall, f.notchWorst.cpu, f.scrollAll.cpu,
                    f.scrollAll.cpu * 1000.0 / shown, f.rssKb, n >= 1000 ? double(f.rssKb) * 1024.0 / double(n) : 0.0);
        std::fflush(stdout);
    };
    // The anchor: the same chat ending in a short text (and the first run warms the caches).
    const QString anchorText = QStringLiteral("明天见");
    measure(anchorText);
    const Figures anchor = measure(anchorText);
    print("anchor", int(anchorText.size()), anchorText, anchor);
    double worst = 0; // of the medians, in thread CPU: the client's own share
    Wait longest; // of every wait, by the wall clock: what the user sees
    for (const std::string& kind : kinds) {
        for (int n : {50'000, 100'000, 200'000, 500'000, 1'000'000}) {
            const QString text = textOf(kind, n);
            const Figures f = measure(text);
            print(kind.c_str(), n, text, f);
            worst =
                std::max({worst, f.open.median().cpu, f.arrive.median().cpu, f.resize.median().cpu, f.notchWorst.cpu});
            for (const Wait& w : {f.open.longest(), f.arrive.longest(), f.resize.longest(), f.notchWorst})
                if (w.wall > longest.wall)
                    longest = w;
        }
    }
    std::printf("longest wait, wall clock: %.1f ms (its thread CPU %.1f ms; goal: %.0f ms or less, two frames): %s; "
                "the anchor's longest %.1f ms\n",
                longest.wall, longest.cpu, kGoalMs, longest.wall <= kGoalMs ? "met" : "not met",
                std::max({anchor.open.longest().wall, anchor.arrive.longest().wall, anchor.resize.longest().wall,
                          anchor.notchWorst.wall}));
    std::printf("longest median wait, thread CPU time: %.1f ms (the client's own share; on a shared machine the wall "
                "clock also counts other processes)\n",
                worst);
    return 0;
}
