// A big account's answers through the real client. A service on loopback (plain HTTP, served
// by threads of its own so that its work never counts against the window) answers the
// conversation list with 10,000 conversations (or as many as asked for) and a chat's newest
// page with 100 texts of 900 KB each. The real HTTP client reads them, the bridge shapes them, the API class reads
// them into models; the list goes to the real conversation list pane in a shown window, the
// page to the chat controller.
//
// A watchdog timer on the UI thread (every 2 ms) records the longest gap between two of its
// ticks: the longest the window could not answer. Each run is a process of its own (so that
// its memory is its own) with a fresh client and a fresh window; the figures are the medians
// of the runs, after one run that is not counted (fonts, the first allocations).
//   bench_big_account [runs] [--conversations=N]      (default: 5 runs of 10,000)
// Goals: the longest UI-thread stall 50 ms or less, for the list and for the page; the resident
// memory the held list adds, per conversation, half of the 7.5 KB measured before the list was
// made away from the window. Anchors, in the same process: a bare QListView handed a finished
// list of as many texts in one reset (its longest stall), and the answer's own bytes per
// conversation.

#include "core/network/dio_client.h"
#include "core/network/token_store.h"
#include "core/socket/socket_service.h"
#include "core/theme/theme.h"
#include "data/api/friend_api.h"
#include "data/api/message_api.h"
#include "features/auth/auth_controller.h"
#include "features/chat/chat_controller.h"
#include "features/conversations/conversations_controller.h"
#include "features/contacts/official_ids.h"
#include "features/home/conversation_list_pane.h"
#include "libs/prefs/preference_store.h"
#include "libs/reactive/provider_container.h"
#include "providers.h"
#include "widgets/image_cache.h"
#include "widgets/widget_sources.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QElapsedTimer>
#include <QListView>
#include <QProcess>
#include <QStringListModel>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace nalvo;
using namespace nalvo::home_detail;

namespace {

// Not constexpr because main may replace it from the command line. That has to happen before
// conversationList runs: the answer's length, the row count awaited in runOnce and the figures per
// conversation all come from it.
int kConversations = 10'000;
constexpr int kPageMessages = 100;
constexpr std::size_t kTextBytes = 900'000;
constexpr double kStallGoalMs = 50;
// 3,840 bytes, or 3.75 KB. The goal is compared in bytes and divided by 1024 only for printing.
constexpr double kMemoryGoalBytes = 7.5 * 1024 / 2;

// The process's resident and peak resident bytes.
std::pair<double, double> residentBytes()
{
    // Both stay 0 when the status file cannot be opened, so the growth computed from them is then
    // 0 as well.
    double rss = 0, hwm = 0;
    if (FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f)) {
            double kb = 0;
            if (std::sscanf(line, "VmRSS: %lf kB", &kb) == 1)
                rss = kb * 1024;
            else if (std::sscanf(line, "VmHWM: %lf kB", &kb) == 1)
                hwm = kb * 1024;
        }
        std::fclose(f);
    }
    return {rss, hwm};
}

std::string isoTime(int minutesAgo)
{
    // The cast comes before the multiplication so that the seconds are computed in 64 bits. The
    // UTC time gives the text a trailing Z.
    return QDateTime::currentDateTimeUtc().addSecs(-qint64(minutesAgo) * 60).toString(Qt::ISODate).toStdString();
}

std::string conversationList()
{
    Json items = Json::array();
    // Times go back one minute per conversation, so the items run from newest to oldest.
    for (int i = 0; i < kConversations; ++i) {
        Json item = Json::object();
        item["id"] = "c" + std::to_string(i);
        // One conversation in five is a group: 2, 7, 12 and so on. The others are direct chats and
        // carry a peer instead of a group name.
        const bool group = i % 5 == 2;
        item["kind"] = group ? "group" : "direct";
        // Only each seventh conversation can have unread messages: 7 has 7, 35 has 35 % 30 = 5,
        // and 0 and 210 have none.
        item["unread_count"] = i % 7 == 0 ? i % 30 : 0;
        item["read_sequence"] = 40 + i % 9;
        if (group) {
            item["group_name"] = "群聊 " + std::to_string(i) + " 🌟";
            item["group_avatar_url"] = "";
        } else {
            // The peer's number is one above the conversation's, so c0 is the chat with u1. The
            // message page and the chat opened in runOnce rely on that pair.
            item["peer"] = Json{{"id", "u" + std::to_string(i + 1)},
                                {"display_name", "联系人 " + std::to_string(i) + " 😀"},
                                {"nalvo_id", "acc" + std::to_string(i)},
                                {"avatar_url", ""},
                                {"signature", "今天也要开心"}};
            item["is_online"] = i % 3 == 0;
        }
        item["last_message"] = Json{{"id", "m" + std::to_string(i)},
                                    {"server_sequence", 50 + i % 9},
                                    {"content", "最后一条消息 " + std::to_string(i) + " 😀 with a little more text"},
                                    {"content_type", "text"},
                                    {"created_at", isoTime(i)}};
        items.push_back(std::move(item));
    }
    return Json{{"items", std::move(items)}}.dump();
}

std::string longTextPage()
{
    std::string text;
    const std::string words = "一封很长的信 a long letter with many words, ";
    // The phrase is 50 bytes in UTF-8 (18 for the six Chinese characters, 32 for the rest), so
    // 18,000 copies make exactly 900,000 bytes.
    while (text.size() < kTextBytes)
        text += words;
    text.resize(kTextBytes - kTextBytes % 4); // whole characters: the CJK ones are 3 bytes, the rest 1
    // A cut at a byte count may land inside a character, which would make the JSON text invalid
    // UTF-8. This loop drops trailing continuation bytes and the next step drops the lead byte
    // they belonged to. A whole multi-byte character at the end goes too, which costs at most a
    // few bytes. With the present phrase the text ends in a space and nothing is removed.
    while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80)
        text.pop_back();
    if (!text.empty() && static_cast<unsigned char>(text.back()) >= 0xC0)
        text.pop_back();
    Json items = Json::array();
    for (int i = 0; i < kPageMessages; ++i) {
        Json m = Json::object();
        m["id"] = "p" + std::to_string(i);
        m["conversation_id"] = "c0";
        // "me" is the id that runOnce gives as the current user, so the page alternates between
        // the other side's texts and the user's own.
        m["sender_id"] = i % 2 ? "me" : "u1";
        m["sender_display_name"] = i % 2 ? "我" : "联系人 0";
        // The number in front makes each text different, so equal contents cannot be shared or
        // cached as one. It adds two or three bytes to the 900,000.
        m["content"] = std::to_string(i) + " " + text;
        m["content_type"] = "text";
        // Here the order is oldest first: message 0 is 100 minutes old and message 99 one minute,
        // while the sequences rise from 1000 to 1099.
        m["created_at"] = isoTime(kPageMessages - i);
        m["client_message_id"] = "c" + std::to_string(1'700'000'000'000'000LL + i);
        m["server_sequence"] = 1000 + i;
        items.push_back(std::move(m));
    }
    return Json{{"items", std::move(items)}, {"has_more", true}}.dump();
}

// The service: one thread accepting, one per connection, keep-alive, canned answers.
class LoopbackService {
public:
    LoopbackService(std::string list, std::string page) : list_(std::move(list)), page_(std::move(page))
    {
        // The address is left at port 0, so the system picks a free port and runs cannot collide
        // on a fixed one. getsockname then reads back which port it was, for the client's origin.
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&at), sizeof at);
        ::listen(listener_, 16);
        socklen_t size = sizeof at;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &size);
        port_ = ntohs(at.sin_port);
        // Started last, once the listener and port are set, because the thread uses the listener
        // at once.
        acceptor_ = std::thread([this] { acceptLoop(); });
    }
    ~LoopbackService()
    {
        // Set before the listener is shut down, so that an acceptor that has just taken a
        // connection leaves its loop instead of waiting again.
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        // After this join nothing more is added to open_ or connections_, so the loops below see
        // every connection.
        acceptor_.join();
        std::lock_guard lock(mutex_);
        // Shutting a connection down ends a recv that is waiting for the next request; without it
        // the joins would wait for as long as a client kept its connection open. The serving
        // threads never take mutex_, so joining them under the lock cannot deadlock.
        for (int fd : open_)
            ::shutdown(fd, SHUT_RDWR);
        for (auto& t : connections_)
            t.join();
    }
    int port() const { return port_; }
    int listAnswers() const { return listAnswers_; }

private:
    void acceptLoop()
    {
        while (!stopping_) {
            const int fd = ::accept(listener_, nullptr, nullptr);
            // A failed accept ends the loop, which is also how the destructor's shutdown of the
            // listener gets the thread out.
            if (fd < 0)
                return;
            std::lock_guard lock(mutex_);
            open_.push_back(fd);
            connections_.emplace_back([this, fd] { serve(fd); });
        }
    }
    void serve(int fd)
    {
        // Holds what has been received but not yet answered. It outlives each request because one
        // read may bring the end of one request together with the start of the next.
        std::string in;
        char buffer[65536];
        for (;;) {
            std::size_t end;
            while ((end = in.find("\r\n\r\n")) == std::string::npos) {
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    ::close(fd);
                    return;
                }
                in.append(buffer, std::size_t(n));
            }
            const std::string head = in.substr(0, end);
            std::size_t bodyLength = 0;
            // The search leaves out the first letter so that both "Content-Length" and
            // "content-length" up to that capital L match; 15 is the length of the searched text.
            // Without the header the body counts as empty.
            if (const auto cl = head.find("ontent-Length: "); cl != std::string::npos)
                bodyLength = std::stoul(head.substr(cl + 15));
            // The body is read in full although it is not used. Left in the stream, it would be
            // taken for the start of the next request.
            while (in.size() < end + 4 + bodyLength) {
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    ::close(fd);
                    return;
                }
                in.append(buffer, std::size_t(n));
            }
            in.erase(0, end + 4 + bodyLength);
            // The path is what stands between the first two spaces of the request line. For "GET
            // /v1/conversations HTTP/1.1" these are at 3 and 21, which gives 17 characters from
            // position 4.
            const std::string path =
                head.substr(head.find(' ') + 1, head.find(' ', head.find(' ') + 1) - head.find(' ') - 1);
            const std::string* body = &empty_;
            // Matching the bare path or the path with a query keeps longer paths, such as the
            // messages of c0, from getting the list.
            if (path.rfind("/v1/conversations?", 0) == 0 || path == "/v1/conversations") {
                body = &list_;
                // Counted here, on the serving side, so that a repeated fetch shows even if the
                // client discards its result.
                ++listAnswers_;
            } else if (path.rfind("/v1/conversations/c0/messages", 0) == 0) {
                body = &page_;
            }
            // The connection stays open after an answer, so the exact length is what tells the
            // client where the body ends.
            const std::string header = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                + std::to_string(body->size()) + "\r\n\r\n";
            if (!sendAll(fd, header.data(), header.size()) || !sendAll(fd, body->data(), body->size())) {
                ::close(fd);
                return;
            }
        }
    }
    static bool sendAll(int fd, const char* data, std::size_t size)
    {
        while (size > 0) {
            // One send may take only part of a large body, hence the loop. MSG_NOSIGNAL turns a
            // connection closed by the client into an error return; otherwise SIGPIPE would end
            // the whole process.
            const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            data += n;
            size -= std::size_t(n);
        }
        return true;
    }

    // Neither text changes after construction, so the connection threads read them without the
    // lock and send from them without copying.
    std::string list_, page_;
    const std::string empty_ = R"({"items":[]})";
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> listAnswers_{0};
    std::thread acceptor_;
    std::mutex mutex_;
    std::vector<int> open_;
    std::vector<std::thread> connections_;
};

// Fixed tokens for a signed-in client. Saving and clearing do nothing, so a run leaves no stored
// session behind and each call gives the same answer.
class BenchTokens final : public TokenStore {
public:
    std::optional<QString> accessToken() override { return QStringLiteral("bench-token"); }
    std::optional<QString> refreshToken() override { return QStringLiteral("bench-refresh"); }
    QString deviceId() override { return QStringLiteral("bench-device"); }
    QCoro::Task<> save(QString, std::optional<QString>) override { co_return; }
    QCoro::Task<> clear() override { co_return; }
    int tokenEpoch() const override { return 0; }
};

// The longest gap between two ticks of a 2 ms timer on the UI thread.
class Watchdog {
public:
    Watchdog()
    {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(2);
        // Timeouts are handled by the UI thread's event loop, so a tick can only come once the
        // thread is free again. Ticks at 2, 4 and 60 ms give gaps of 2, 2 and 56, and the longest
        // is 56. An idle thread therefore still shows about 2 ms.
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const double now = double(clock_.nsecsElapsed()) / 1e6;
            longest_ = std::max(longest_, now - last_);
            last_ = now;
        });
    }
    void start()
    {
        // Starting again clears the earlier figures, so one watchdog serves the list, the anchor
        // and the page in turn.
        clock_.start();
        last_ = 0;
        longest_ = 0;
        timer_.start();
    }
    // The longest gap so far, the one still open included.
    double longestMs() const { return std::max(longest_, double(clock_.nsecsElapsed()) / 1e6 - last_); }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    double last_ = 0;
    double longest_ = 0;
};

// Paints of a widget seen after a condition held.
class PaintSeen final : public QObject {
public:
    std::function<bool()> ready;
    bool seen = false;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The condition is tested as the paint event arrives, before the widget handles it. A
        // paint that came before the rows were there does not count, and without a condition
        // nothing does.
        if (event->type() == QEvent::Paint && !seen && ready && ready())
            seen = true;
        return QObject::eventFilter(watched, event);
    }
};

// The defaults describe a failed run, so main can use an empty one for a child that gave no
// figures.
struct RunFigures {
    double listStallMs = 0, listDrawnMs = 0, pageStallMs = 0, pageOpenMs = 0;
    double heldBytes = 0, peakBytes = 0; // resident growth with the list drawn, and the peak's
    double anchorStallMs = 0;
    int listFetches = 0;
    bool ok = false;
};

bool spin(const std::function<bool()>& done, int limitMs)
{
    QElapsedTimer t;
    t.start();
    // The condition is tested before the time, so one that already holds succeeds even with a
    // limit of 0. A condition that is never true makes this a plain wait that keeps the event loop
    // running.
    while (!done()) {
        if (t.elapsed() > limitMs)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

RunFigures runOnce(const std::string& list, const std::string& page)
{
    RunFigures f;
    // Declared before the client and all that uses it, so it is destroyed after them and stays
    // reachable until they are gone.
    LoopbackService service(list, page);
    const QUrl origin(QStringLiteral("http://127.0.0.1:%1").arg(service.port()));
    // Preferences and cached images go into a directory that is removed with the run, so no run
    // starts with what an earlier one stored.
    QTemporaryDir dir;
    BenchTokens tokens;
    DioClient dio([] {}, tokens, DioClientSettings{origin, nullptr});
    auto messages = std::make_shared<MessageApi>(dio);
    auto friends = std::make_shared<FriendApi>(dio);
    // A realtime link that is never opened: only the REST answers are timed.
    auto socket = std::make_shared<SocketService>(TimeSource::system(), RealtimeEndpoint{"127.0.0.1", 9, ""});
    socket->setNetworkWatch(nullptr);
    socket->setLogSink([](const QString&) {});
    auto prefs = std::make_shared<PreferenceStore>(dir.filePath(QStringLiteral("prefs.json")));
    prefs->load();
    ImageLoaderOptions images;
    images.cacheDir = dir.filePath(QStringLiteral("images"));
    ProviderContainer providers(std::vector<Override>{
        sharedPreferencesProvider.overrideWithValue(prefs),
        serviceSettingsProvider.overrideWithValue(
            ServiceSettings{origin, RealtimeEndpoint{"127.0.0.1", 9, ""}, &TimeSource::system()}),
        messageApiProvider.overrideWithValue(messages),
        friendApiProvider.overrideWithValue(friends),
        socketServiceProvider.overrideWithValue(socket),
        currentUserIdProvider.overrideWithValue(std::optional<QString>(QStringLiteral("me"))),
        imageLoaderProvider.overrideWithValue(std::make_shared<ImageLoader>(images)),
        officialUserIdsProvider.overrideWithValue(QSet<QString>{}),
        groupMemberAvatarsProvider.overrideWith(
            [](Ref, const QString&) -> QCoro::Task<std::vector<MemberBrief>> { co_return std::vector<MemberBrief>{}; }),
    });

    QWidget window;
    applyTheme(&window, false);
    window.resize(320, 760);
    window.show();
    // Lets the empty window show and paint first, so that this work falls outside the measured
    // time.
    QApplication::processEvents();

    Watchdog watchdog;
    QElapsedTimer clock;
    // Taken once the service holds its copies of both answers and the window is up, so the growth
    // measured later leaves all of these out.
    const auto [rssBefore, hwmBefore] = residentBytes();
    // The list: from the pane's first read of it to the first frame that draws all of it.
    watchdog.start();
    clock.start();
    // The watchdog is already running, so time spent in this constructor counts: no tick can come
    // before events are processed, and the gap is measured from the start.
    auto* pane = new ConversationListPane(providers, &window);
    pane->setGeometry(window.rect());
    pane->show();
    auto* view = pane->findChild<ConversationListView*>();
    PaintSeen drawn;
    // Without a view the condition never holds, and the run ends as failed after the 60 seconds
    // below instead of crashing.
    drawn.ready = [view] { return view && view->model() && view->model()->rowCount() == kConversations; };
    if (view)
        view->viewport()->installEventFilter(&drawn);
    const bool listShown = spin([&] { return drawn.seen; }, 60'000);
    f.listDrawnMs = double(clock.nsecsElapsed()) / 1e6;
    f.listStallMs = watchdog.longestMs();
    // A moment more: a second fetch of the list would come now.
    spin([] { return false; }, 300);
    f.listFetches = service.listAnswers();
    const auto [rssHeld, hwmHeld] = residentBytes();
    f.heldBytes = rssHeld - rssBefore;
    // The peak never falls, and building the two answers has already raised it. Subtracting the
    // earlier peak leaves only what the list added above it.
    f.peakBytes = hwmHeld - std::max(hwmBefore, rssBefore);

    // The anchor: a bare list view in the same window handed a finished list of as many texts.
    {
        // The texts are made before the watchdog starts again, so the anchor times the view's
        // handling of the reset and not the building of strings.
        QStringList texts;
        texts.reserve(kConversations);
        for (int i = 0; i < kConversations; ++i)
            texts << QStringLiteral("联系人 %1 😀").arg(i);
        QStringListModel model;
        QListView bare(&window);
        bare.setUniformItemSizes(true);
        bare.setGeometry(window.rect());
        bare.setModel(&model);
        bare.show();
        bare.raise();
        QApplication::processEvents();
        watchdog.start();
        model.setStringList(texts);
        // The reset only schedules part of the view's work. These 200 ms let the layout and the
        // painting happen while the watchdog still runs.
        spin([] { return false; }, 200);
        f.anchorStallMs = watchdog.longestMs();
    }

    // The page: from asking for the chat to its controller holding the page.
    watchdog.start();
    clock.start();
    // A direct chat with u1, which the list ties to c0, the one conversation whose messages the
    // service answers with the long page.
    auto chat = providers.notifier(chatControllerProvider(ChatKey{false, QStringLiteral("u1")}));
    const bool pageHeld = spin(
        [&] {
            const ChatState& s = chat->state();
            return !s.loading && s.messages.size() >= std::size_t(kPageMessages);
        },
        120'000);
    f.pageOpenMs = double(clock.nsecsElapsed()) / 1e6;
    f.pageStallMs = watchdog.longestMs();
    if (!pageHeld && chat->state().error)
        std::printf("  the page failed: %s\n", chat->state().error->toStdString().c_str());
    f.ok = listShown && pageHeld;
    // The pane and the chat are released while the providers, the client and the service still
    // exist. All figures are taken by now, so the cost of this is not measured.
    delete pane;
    chat.reset();
    QApplication::processEvents();
    return f;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    // With an even number of values this is the upper of the middle two: the third smallest of
    // four. With the default of five it is the true middle.
    return v.empty() ? 0 : v[v.size() / 2];
}

void report(const std::string& what, double value, const char* unit, const std::string& goal, const std::string& anchor,
            std::optional<bool> met)
{
    std::printf("%-48s %9.1f %-3s goal %-10s anchor %-22s %s\n", what.c_str(), value, unit, goal.c_str(),
                anchor.c_str(),
                !met       ? ""
                    : *met ? "met"
                           : "NOT MET");
}

std::string count(int n)
{
    std::string digits = std::to_string(n);
    // Works from the right so that earlier positions stay valid after an insert. "1234567" gets a
    // comma at 4, then at 1, and becomes "1,234,567"; stopping at 0 avoids a leading comma.
    for (int at = int(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(std::size_t(at), ",");
    return digits;
}

std::string fixed(double v, const char* unit)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.1f %s", v, unit);
    return text;
}

// One run in this process: its figures as one line for the parent.
int child(const std::string& list, const std::string& page)
{
    const RunFigures f = runOnce(list, page);
    // The order of these fields has to match the sscanf in runInChild. Success travels as the
    // first number, not as the exit code, which is 0 either way.
    std::printf("FIGURES %d %f %f %f %f %f %f %f %d\n", f.ok ? 1 : 0, f.listStallMs, f.listDrawnMs, f.pageStallMs,
                f.pageOpenMs, f.heldBytes, f.peakBytes, f.anchorStallMs, f.listFetches);
    return 0;
}

std::optional<RunFigures> runInChild(const QString& program, int conversations)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // main only looks at whether this variable is set. It makes the new process do one run and
    // print its figures instead of starting children itself.
    env.insert(QStringLiteral("NALVO_BIG_ACCOUNT_CHILD"), QStringLiteral("1"));
    p.setProcessEnvironment(env);
    // Errors go straight to the parent's terminal, while standard output is kept for the parent to
    // read.
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(program, {QStringLiteral("1"), QStringLiteral("--conversations=%1").arg(conversations)});
    // Also false when the program could not be started. After a timeout, destroying the QProcess
    // ends the child.
    if (!p.waitForFinished(600'000))
        return std::nullopt;
    // A child may print other lines as well, such as the reason a page failed, so the one with the
    // figures is found by its first word.
    for (const QByteArray& line : p.readAllStandardOutput().split('\n')) {
        if (!line.startsWith("FIGURES "))
            continue;
        RunFigures f;
        int ok = 0;
        // All nine values have to be read; a line cut short is passed over and the run counts as
        // failed.
        if (std::sscanf(line.constData(), "FIGURES %d %lf %lf %lf %lf %lf %lf %lf %d", &ok, &f.listStallMs,
                        &f.listDrawnMs, &f.pageStallMs, &f.pageOpenMs, &f.heldBytes, &f.peakBytes, &f.anchorStallMs,
                        &f.listFetches)
            == 9) {
            f.ok = ok == 1;
            return f;
        }
    }
    return std::nullopt;
}

} // namespace

int main(int argc, char** argv)
{
    // Has to be set before QApplication is made, which is when Qt chooses its platform. The
    // benchmark then needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    applyTheme(app, false);
    int runs = 5;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // The prefix is 16 characters long. Any other argument is taken as the number of runs, and
        // text that is not a number reads as 0 and is raised to 1.
        if (arg.rfind("--conversations=", 0) == 0)
            kConversations = std::max(1, std::atoi(arg.c_str() + 16));
        else
            runs = std::max(1, std::atoi(arg.c_str()));
    }

    // Both roles build the answers: a child serves them, while the parent needs only their sizes
    // for the heading and the anchors.
    const std::string list = conversationList();
    const std::string page = longTextPage();
    if (qEnvironmentVariableIsSet("NALVO_BIG_ACCOUNT_CHILD"))
        return child(list, page);
    const double answerBytes = double(list.size()) / kConversations;
    std::printf("list answer: %d conversations, %.1f MB; page answer: %d texts of %zu bytes, %.1f MB\n", kConversations,
                double(list.size()) / 1e6, kPageMessages, kTextBytes, double(page.size()) / 1e6);

    std::vector<double> listStall, listDrawn, pageStall, pageOpen, held, peak, anchor;
    int fetches = 0;
    bool allOk = true;
    // Run 0 is the extra one, so five runs start six processes.
    for (int run = 0; run <= runs; ++run) {
        const std::optional<RunFigures> got = runInChild(QCoreApplication::applicationFilePath(), kConversations);
        const RunFigures f = got.value_or(RunFigures{});
        // A failed warm-up counts here too, although its figures are left out of the medians.
        allOk = allOk && f.ok;
        std::printf("run %d%s: list stall %.1f ms (bare view %.1f ms), drawn after %.1f ms (%d list fetches), held "
                    "%.2f KB a conversation (peak %.2f KB); page stall %.1f ms, held after %.1f ms%s\n",
                    run, run == 0 ? " (warm-up, not counted)" : "", f.listStallMs, f.anchorStallMs, f.listDrawnMs,
                    f.listFetches, f.heldBytes / kConversations / 1024, f.peakBytes / kConversations / 1024,
                    f.pageStallMs, f.pageOpenMs, f.ok ? "" : " (FAILED)");
        if (run == 0)
            continue;
        listStall.push_back(f.listStallMs);
        listDrawn.push_back(f.listDrawnMs);
        pageStall.push_back(f.pageStallMs);
        pageOpen.push_back(f.pageOpenMs);
        held.push_back(f.heldBytes / kConversations);
        peak.push_back(f.peakBytes / kConversations);
        anchor.push_back(f.anchorStallMs);
        // The largest count is kept instead of the median, so a second fetch in even one run shows
        // in the report.
        fetches = std::max(fetches, f.listFetches);
    }
    const std::string n = count(kConversations) + " conversations: ";
    std::printf("\nP7, medians of %d runs:\n", runs);
    report(n + "longest UI-thread stall", median(listStall), "ms", "<= 50 ms",
           "bare view " + fixed(median(anchor), "ms"), median(listStall) <= kStallGoalMs);
    report(n + "answer to drawn list", median(listDrawn), "ms", "(figure)", "-", std::nullopt);
    report(n + "resident, a conversation", median(held) / 1024, "KB", "<= " + fixed(kMemoryGoalBytes / 1024, "KB"),
           "answer " + fixed(answerBytes / 1024, "KB"), median(held) <= kMemoryGoalBytes);
    report(n + "peak resident, a conversation", median(peak) / 1024, "KB", "(figure)",
           "answer " + fixed(answerBytes / 1024, "KB"), std::nullopt);
    report(n + "list fetches", fetches, "", "1", "-", fetches == 1);
    report("100 x 900 KB texts: longest UI-thread stall", median(pageStall), "ms", "<= 50 ms", "-",
           median(pageStall) <= kStallGoalMs);
    report("100 x 900 KB texts: asking to a held page", median(pageOpen), "ms", "(figure)", "-", std::nullopt);
    // The exit code tells whether the runs completed. A missed goal is only printed.
    return allOk ? 0 : 1;
}
