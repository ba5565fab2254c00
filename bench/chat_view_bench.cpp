// The open chat, offscreen at 1180×760:
//  - scroll: a chat holding 3,000 messages of mixed kinds (texts short and long, links, emoji,
//    quotes, images, stickers, videos, files, voice, notices, failed sends) is opened and
//    scrolled from the newest to the oldest message one wheel notch per step. After each notch
//    the event loop turns as it would for a user: pictures arrive from a picture server on
//    loopback (plain HTTP, one JPEG per address, served from a thread of its own so that none
//    of its work is charged to the client's thread), are decoded and lay out their rows inside
//    the timed steps. Prints the time to open and the time per step (median, p95, worst), then
//    the same for 30,000 messages scrolled through to the oldest too: the per-step cost stays
//    flat.
//    The anchor, interleaved notch by notch with each chat (who goes first alternates): a bare
//    QListView of the same texts (one row each, wrapped by a delegate that draws them with
//    plain drawText and keeps nothing) scrolled by the same notches, its turn delivering only
//    its own window's events (so the chat's pictures that arrive meanwhile are the chat's
//    cost, not the anchor's); every figure is also given as a ratio to it.
//    Goal: p95 of a step <= 4 ms by the wall clock.
//  - memory: 50 (or the given number of) chats of 600 loaded messages each held by their
//    controllers, each opened once and scrolled through; prints the resident set size after
//    each 10 chats. In one process, never signed in nor fetching a picture: the client's own
//    figure is bench_client_memory's.
//   bench_chat_view [scroll | memory [chats]]

#include "core/theme/theme.h"
#include "features/auth/auth_controller.h"
#include "features/chat/chat_controller.h"
#include "features/chat/view/chat_view.h"
#include "features/chat/view/message_list_view.h"
#include "libs/async/local_zone.h"
#include "providers.h"
#include "widgets/image_cache.h"

#include <QApplication>
#include <QBuffer>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QListView>
#include <QScrollBar>
#include <QStringListModel>
#include <QStyledItemDelegate>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QWheelEvent>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

using namespace nalvo;

namespace {

constexpr qint64 kStartMs = 1'700'000'000'000;

// Every request is answered at once with nothing (the benchmark fills the controllers).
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

QByteArray photoBytes()
{
    QImage img(480, 360, QImage::Format_RGB32);
    QPainter p(&img);
    QLinearGradient g(0, 0, 480, 360);
    g.setColorAt(0, QColor(0xFF6FC2C2));
    g.setColorAt(1, QColor(0xFF3B82F6));
    p.fillRect(img.rect(), g);
    p.end();
    QByteArray bytes;
    QBuffer b(&bytes);
    b.open(QIODevice::WriteOnly);
    img.save(&b, "JPEG", 80);
    return bytes;
}

// Answers every GET with one JPEG (a little different per address, so that each is decoded
// on its own), then closes the connection. Runs on a thread of its own: a real server's work
// is no part of the client's.
class PictureServer final {
public:
    PictureServer()
    {
        worker_ = new Worker;
        worker_->served = &served_;
        worker_->moveToThread(&thread_);
        thread_.start();
        QMetaObject::invokeMethod(
            worker_, [this] { port_ = worker_->listen(); }, Qt::BlockingQueuedConnection);
    }
    ~PictureServer()
    {
        QMetaObject::invokeMethod(
            worker_, [this] { delete worker_; }, Qt::BlockingQueuedConnection);
        thread_.quit();
        thread_.wait();
    }
    QString origin() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }
    int served() const { return served_.load(); }

private:
    class Worker final : public QObject {
    public:
        std::atomic<int>* served = nullptr;
        quint16 listen()
        {
            server_ = new QTcpServer(this);
            server_->listen(QHostAddress::LocalHost, 0);
            connect(server_, &QTcpServer::newConnection, this, [this] {
                while (QTcpSocket* s = server_->nextPendingConnection()) {
                    connect(s, &QTcpSocket::readyRead, s, [this, s] { answer(s); });
                    connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
                }
            });
            return server_->serverPort();
        }

    private:
        void answer(QTcpSocket* s)
        {
            QByteArray& in = pending_[s];
            in += s->readAll();
            if (!in.contains("\r\n\r\n"))
                return;
            const QByteArray path = in.split(' ').value(1);
            pending_.remove(s);
            const QByteArray body = picture(qHash(path));
            s->write("HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: " + QByteArray::number(body.size())
                     + "\r\nConnection: close\r\n\r\n" + body);
            s->disconnectFromHost();
            if (served)
                ++*served;
        }
        static QByteArray picture(size_t seed)
        {
            QImage img(640, 480, QImage::Format_RGB32);
            QPainter p(&img);
            QLinearGradient g(0, 0, 640, 480);
            g.setColorAt(0, QColor::fromHsv(int(seed % 360), 120, 230));
            g.setColorAt(1, QColor(0xFF3B82F6));
            p.fillRect(img.rect(), g);
            p.drawText(img.rect(), Qt::AlignCenter, QString::number(seed));
            p.end();
            QByteArray bytes;
            QBuffer b(&bytes);
            b.open(QIODevice::WriteOnly);
            img.save(&b, "JPEG", 85);
            return bytes;
        }

        QTcpServer* server_ = nullptr;
        QHash<QTcpSocket*, QByteArray> pending_;
    };

    QThread thread_;
    Worker* worker_ = nullptr;
    quint16 port_ = 0;
    std::atomic<int> served_{0};
};

const char* const kTexts[] = {
    "好的",
    "明天早上七点在地铁站集合，别忘了带水和防晒 ☀️",
    "See you tomorrow 👋",
    "这是一段比较长的消息，用来看看换行：周末的路线一共十二公里，中间有两个补给点，山顶风大，记得带一件外套。"
    "如果下雨我们就改去博物馆，具体等天气预报出来再定。",
    "链接在这里 https://example.com/trip/plan?id=42 打开看看",
    "哈哈哈哈哈😂😂😂",
    "A longer English message that wraps over a few lines so that the layout has real work to do at this width.",
};

std::vector<MessagePtr> mixedChat(const QString& peer, int n, bool allKinds, const QByteArray& photo,
                                  const QString& pictures = QStringLiteral("https://127.0.0.1:9"))
{
    const std::string origin = pictures.toStdString();
    std::vector<MessagePtr> out;
    out.reserve(std::size_t(n));
    for (int i = 0; i < n; ++i) {
        Json raw = Json::object();
        raw["id"] = "m-" + peer.toStdString() + "-" + std::to_string(i);
        raw["senderId"] = i % 3 ? peer.toStdString() : "u1";
        raw["receiverId"] = i % 3 ? "u1" : peer.toStdString();
        raw["chatType"] = "private";
        raw["messageType"] = "text";
        raw["content"] = kTexts[i % std::size(kTexts)];
        raw["createdAt"] =
            QDateTime::fromMSecsSinceEpoch(kStartMs + i * 97'000LL, Qt::UTC).toString(Qt::ISODateWithMs).toStdString();
        raw["serverSequence"] = i + 1;
        raw["isRead"] = i % 2 == 0;
        const int kind = allKinds ? i % 20 : (i % 10 == 0 ? 1 : 0);
        switch (kind) {
        case 1:
        case 11:
            raw["messageType"] = "image";
            raw["mediaUrl"] = origin + "/uploads/p" + std::to_string(i) + ".jpg";
            break;
        case 3:
            raw["messageType"] = "sticker";
            raw["mediaUrl"] = origin + "/uploads/s" + std::to_string(i % 7) + ".png";
            break;
        case 5:
            raw["messageType"] = "video";
            raw["content"] = "旅行.mp4";
            raw["mediaUrl"] = "https://127.0.0.1:9/v.mp4";
            break;
        case 7:
            raw["messageType"] = "file";
            raw["content"] = "装备清单（最终版）.xlsx";
            raw["mediaUrl"] = "https://127.0.0.1:9/f.xlsx";
            break;
        case 9:
            raw["messageType"] = "voice";
            raw["mediaUrl"] = "https://127.0.0.1:9/a.aac";
            break;
        case 13:
            raw["messageType"] = "system";
            raw["content"] = "Alice 邀请 Bob 加入了群聊";
            break;
        case 15:
        case 17:
            raw["replyToId"] = "m-" + peer.toStdString() + "-" + std::to_string(std::max(0, i - 5));
            break;
        case 19:
            raw["isRevoked"] = true;
            break;
        default:
            break;
        }
        Message m = Message::fromJson(raw, QString("u1"));
        if (allKinds && kind == 11)
            m.localBytes = photo; // a picture at hand, so drawing pictures is measured too
        if (allKinds && i % 97 == 0 && m.isMine) {
            m.sendStatus = SendStatus::failed;
            m.failReason = QStringLiteral("网络异常");
        }
        out.push_back(std::make_shared<const Message>(std::move(m)));
    }
    return out;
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

// CPU time of this thread, ms: on a busy machine the wall clock also counts other processes.
double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

double at(std::vector<double>& times, double q)
{
    return times[std::min(times.size() - 1, std::size_t(q * double(times.size())))];
}

struct ScrollFigures {
    double openMs = 0;
    int laidAtOpen = 0;
    std::vector<double> wall, cpu;
    int notchPx = 0;
    int layouts = 0;
    int picturesServed = 0;
};

// Delivers what was posted to `window` and the widgets in it (the frame the notch caused, its
// layouts), and nothing else: the anchor's turn must not run the chat's picture arrivals.
void sendOwnPostedEvents(QWidget* window)
{
    QCoreApplication::sendPostedEvents(window, 0);
    for (QObject* o : window->findChildren<QObject*>())
        QCoreApplication::sendPostedEvents(o, 0);
    QCoreApplication::sendPostedEvents(window, 0);
}

// One wheel notch toward the oldest, timed into f. The chat's turn runs the event loop once
// (what arrived meanwhile: pictures, their decoding, the rows they lay out, and the frame); the
// anchor's turn (`own` set) delivers only its own window's events.
void notch(QWidget* viewport, ScrollFigures& f, QWidget* own = nullptr)
{
    QElapsedTimer t;
    t.start();
    const double c0 = threadCpuMs();
    const QPointF pos(400, 300);
    QWheelEvent wheel(pos, viewport->mapToGlobal(pos), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(viewport, &wheel);
    if (own)
        sendOwnPostedEvents(own);
    else
        QCoreApplication::processEvents();
    f.wall.push_back(double(t.nsecsElapsed()) / 1e6);
    f.cpu.push_back(threadCpuMs() - c0);
}

// The anchor's delegate: the text wrapped at a bubble's width and drawn, nothing kept.
class BareDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const QRect r = option.rect.adjusted(60, 6, -60, -6);
        p->setFont(font_);
        p->drawText(QRect(r.left(), r.top(), std::min(r.width(), 480), r.height()), Qt::TextWordWrap,
                    index.data(Qt::DisplayRole).toString());
    }
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {480, 72}; }

private:
    QFont font_ = themeFont(14);
};

// A bare list of n of the same texts, scrolled toward the oldest; back at the newest (untimed)
// when it reached the oldest before the chat did.
class BareList {
public:
    explicit BareList(int n)
    {
        QStringList texts;
        texts.reserve(n);
        for (int i = 0; i < n; ++i)
            texts << QString::fromUtf8(kTexts[i % std::size(kTexts)]);
        model_.setStringList(texts);
        view_.setModel(&model_);
        view_.setItemDelegate(new BareDelegate(&view_));
        view_.setUniformItemSizes(true);
        view_.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        // A notch moves it about as far as it moves the chat (three steps of 40 px).
        view_.verticalScrollBar()->setSingleStep(40);
        view_.resize(1180, 760);
        view_.show();
        view_.scrollToBottom();
        QCoreApplication::processEvents();
        view_.viewport()->repaint();
    }
    void step()
    {
        if (view_.verticalScrollBar()->value() <= 0) {
            view_.scrollToBottom();
            sendOwnPostedEvents(&view_);
        }
        notch(view_.viewport(), figures, &view_);
    }
    ScrollFigures figures;

private:
    QStringListModel model_;
    QListView view_;
};

// Opens a chat of n messages and scrolls it to the oldest by wheel notches, the bare list's
// notches interleaved.
ScrollFigures scrollChat(int n, BareList& bare)
{
    World w;
    PictureServer pictures;
    auto chat = w.c->notifier(chatControllerProvider(ChatKey{false, QString("u2")}));
    w.settle();
    chat->_sortAndSet(mixedChat(QString("u2"), n, true, photoBytes(), pictures.origin()));

    ScrollFigures f;
    QElapsedTimer open;
    open.start();
    auto* view = new ChatView(*w.c, ChatViewArgs{.targetId = QString("u2"), .title = QString("Alice")});
    applyTheme(view, false);
    view->resize(1180, 760);
    view->show();
    QCoreApplication::processEvents();
    auto* list = view->messageList();
    list->viewport()->repaint();
    f.openMs = double(open.nsecsElapsed()) / 1e6;
    f.laidAtOpen = list->layoutsMade();

    int guard = 0;
    while (list->offset() < list->maxOffset() && guard++ < 1'000'000) {
        if (guard % 2) {
            notch(list->viewport(), f);
            bare.step();
        } else {
            bare.step();
            notch(list->viewport(), f);
        }
    }
    f.notchPx = f.wall.empty() ? 0 : list->offset() / int(f.wall.size());
    f.layouts = list->layoutsMade();
    f.picturesServed = pictures.served();
    delete view;
    return f;
}

const char* verdict(double ms)
{
    return ms <= 4 ? "met" : "not met";
}

int scrollBench()
{
    BareList bareSmall(3000);
    ScrollFigures small = scrollChat(3000, bareSmall);
    BareList bareLarge(3000);
    ScrollFigures large = scrollChat(30000, bareLarge);
    for (auto* f : {&small, &large}) {
        ScrollFigures& bare = f == &small ? bareSmall.figures : bareLarge.figures;
        const int n = f == &small ? 3000 : 30000;
        std::sort(f->wall.begin(), f->wall.end());
        std::sort(f->cpu.begin(), f->cpu.end());
        std::sort(bare.wall.begin(), bare.wall.end());
        std::sort(bare.cpu.begin(), bare.cpu.end());
        std::printf("chat view, %d mixed messages at 1180x760: open %.1f ms (%d rows laid out)\n", n, f->openMs,
                    f->laidAtOpen);
        std::printf("  %zu wheel notches to the oldest (~%d px each), pictures from loopback (%d served): wall median "
                    "%.3f ms, p95 %.3f ms (goal: 4 ms or less: %s), worst %.3f ms\n",
                    f->wall.size(), f->notchPx, f->picturesServed, at(f->wall, 0.5), at(f->wall, 0.95),
                    verdict(at(f->wall, 0.95)), f->wall.empty() ? 0.0 : f->wall.back());
        std::printf(
            "  the same in thread CPU time: median %.3f ms, p95 %.3f ms, worst %.3f ms; rows laid out in all: %d\n",
            at(f->cpu, 0.5), at(f->cpu, 0.95), f->cpu.empty() ? 0.0 : f->cpu.back(), f->layouts);
        std::printf("  bare QListView of the same texts (anchor, interleaved): wall median %.3f ms, p95 %.3f ms; "
                    "CPU median %.3f ms, p95 %.3f ms\n",
                    at(bare.wall, 0.5), at(bare.wall, 0.95), at(bare.cpu, 0.5), at(bare.cpu, 0.95));
        std::printf("  against the anchor: wall median %.2fx, p95 %.2fx; CPU median %.2fx, p95 %.2fx\n",
                    at(f->wall, 0.5) / at(bare.wall, 0.5), at(f->wall, 0.95) / at(bare.wall, 0.95),
                    at(f->cpu, 0.5) / at(bare.cpu, 0.5), at(f->cpu, 0.95) / at(bare.cpu, 0.95));
    }
    std::printf("30,000 against 3,000 messages, p95 per step: wall %.2fx, CPU %.2fx (flat: about 1)\n",
                at(large.wall, 0.95) / at(small.wall, 0.95), at(large.cpu, 0.95) / at(small.cpu, 0.95));
    std::printf("3,000-message chat p95 per wheel step: wall %.3f ms (goal: 4 ms or less: %s), CPU %.3f ms\n",
                at(small.wall, 0.95), verdict(at(small.wall, 0.95)), at(small.cpu, 0.95));
    return 0;
}

// Chats of 600 loaded messages each (texts and images) held by their controllers; each chat
// opened once in turn (the view made, scrolled through, closed), the resident set printed after
// each 10. In one process over the in-test service: not the signed-in client end to end.
int memoryBench(int count)
{
    const long before = rssKb();
    World w;
    const QByteArray photo = photoBytes();
    std::vector<std::shared_ptr<ChatController>> chats;
    for (int i = 0; i < count; ++i)
        chats.push_back(w.c->notifier(chatControllerProvider(ChatKey{false, QString("u%1").arg(100 + i)})));
    w.settle();
    for (int i = 0; i < count; ++i)
        chats[std::size_t(i)]->_sortAndSet(mixedChat(QString("u%1").arg(100 + i), 600, false, photo));
    const long held = rssKb();
    std::printf("memory, %d chats x 600 messages: start %ld KiB, all held %ld KiB\n", count, before, held);
    long last = held;
    for (int i = 0; i < count; ++i) {
        auto* view =
            new ChatView(*w.c, ChatViewArgs{.targetId = QString("u%1").arg(100 + i), .title = QString("Alice")});
        applyTheme(view, false);
        view->resize(1180, 760);
        view->show();
        QCoreApplication::processEvents();
        auto* list = view->messageList();
        while (list->offset() < list->maxOffset()) {
            list->setOffset(list->offset() + 300);
            list->viewport()->repaint();
        }
        delete view;
        w.settle();
        if ((i + 1) % 10 == 0) {
            last = rssKb();
            std::printf("  %3d chats opened once: %ld KiB (%.1f MB)\n", i + 1, last, double(last) / 1024.0);
        }
    }
    std::printf("resident after %d chats opened: %.1f MB (goal: 150 MB or less at 50 chats: %s; in one process, "
                "not the client's figure)\n",
                count, double(last) / 1024.0, double(last) / 1024.0 <= 150 ? "met" : "not met");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // As the launcher does: without it every local-time conversion of a paint stats the zone file.
    readLocalZoneOnce();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    applyTheme(app, false);
    const std::string mode = argc > 1 ? argv[1] : "scroll";
    if (mode == "memory")
        return memoryBench(argc > 2 ? std::max(1, std::atoi(argv[2])) : 50);
    return scrollBench();
}
