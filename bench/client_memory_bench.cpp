// The memory of the real client: nalvo_chat (a test-hook build) signed in to the fake service
// (tests/fakeservice, demo mode) as Alice, who has N chats of 600 messages each (texts of a few
// lengths, every tenth a picture, every 25th a file; routes_seed.py). Every chat is opened once
// through the automation hook, as the client-journey tests drive it: its row clicked, then
// waited on until the list holds the chat's messages (the first page and the prefetch) and the
// pictures on screen are drawn. The resident set (VmRSS of /proc/<pid>/status) is printed after
// each 10 chats, each as a ratio to the anchor of the same run: the same client signed in with
// its conversation list shown and no chat opened yet.
// Goal: 150 MB or less at 50 chats; the first chat after which the goal no longer holds is named.
//   bench_client_memory [chats] [texts]    (default 100 chats; "texts": no pictures, to tell
//                                          what the pictures take)

#include "support/fake_process.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLinearGradient>
#include <QLocalServer>
#include <QLocalSocket>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

using namespace nalvo;

namespace {

constexpr int kMessages = 600;
constexpr double kGoalMb = 150;

void spinFor(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

bool spinUntil(const std::function<bool()>& done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        if (done())
            return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return done();
}

// A few photos (JPEG, 640×480, a different hue each) that the chats' pictures take in turn.
QStringList photosHex()
{
    QStringList out;
    for (int i = 0; i < 4; ++i) {
        QImage img(640, 480, QImage::Format_RGB32);
        QPainter p(&img);
        QLinearGradient g(0, 0, 640, 480);
        g.setColorAt(0, QColor::fromHsv(i * 80, 120, 230));
        g.setColorAt(1, QColor(0xFF3B82F6));
        p.fillRect(img.rect(), g);
        p.drawText(img.rect(), Qt::AlignCenter, QString::number(i));
        p.end();
        QByteArray bytes;
        QBuffer b(&bytes);
        b.open(QIODevice::WriteOnly);
        img.save(&b, "JPEG", 85);
        out << QString::fromLatin1(bytes.toHex());
    }
    return out;
}

QJsonObject post(QNetworkAccessManager& net, const QString& url, const QJsonObject& body)
{
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    QNetworkReply* reply = net.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    spinUntil([reply] { return reply->isFinished(); }, 120000);
    if (reply->error() != QNetworkReply::NoError)
        throw std::runtime_error("seeding failed: " + reply->errorString().toStdString());
    const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
    reply->deleteLater();
    return answer;
}

// A field of /proc/<pid>/status in KiB ("VmRSS", "RssAnon": the heap and other private
// memory, "RssFile": mapped files such as the libraries and fonts).
long statusKb(qint64 pid, const QByteArray& field)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toLong();
    return -1;
}

long rssKb(qint64 pid)
{
    return statusKb(pid, "VmRSS");
}

double mb(long kb)
{
    return double(kb) / 1024.0;
}

// The client process and its automation link.
class Client {
public:
    Client(const test::FakeProcess& service, const QString& dataDir, const QString& socketPath)
    {
        QLocalServer::removeServer(socketPath);
        if (!server_.listen(socketPath))
            throw std::runtime_error("cannot listen on the automation socket");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LOCALAPPDATA"), dataDir);
        // Its desktop entry goes there too, not into the user's own folders.
        env.insert(QStringLiteral("XDG_DATA_HOME"), dataDir + QStringLiteral("/share"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/bus"));
        env.insert(QStringLiteral("NALVO_TEST_SERVICE_ORIGIN"),
                   QStringLiteral("https://127.0.0.1:%1").arg(service.port(QStringLiteral("https_port"))));
        env.insert(QStringLiteral("NALVO_TEST_REALTIME_PORT"),
                   QString::number(service.port(QStringLiteral("realtime_port"))));
        env.insert(QStringLiteral("NALVO_TEST_CA_FILE"), service.text(QStringLiteral("ca")));
        env.insert(QStringLiteral("NALVO_TEST_AUTOMATION"), socketPath);
        process_.setProcessEnvironment(env);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.setStandardOutputFile(QProcess::nullDevice());
        process_.start(QStringLiteral(NALVO_CHAT_EXE), {});
        if (!process_.waitForStarted(10000) || !spinUntil([this] { return server_.hasPendingConnections(); }, 60000))
            throw std::runtime_error("the client never connected to the automation socket");
        link_ = server_.nextPendingConnection();
    }
    ~Client()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(10000);
        }
    }

    qint64 pid() const { return process_.processId(); }

    QJsonObject ask(const QJsonObject& cmd)
    {
        link_->write(QJsonDocument(cmd).toJson(QJsonDocument::Compact) + '\n');
        link_->flush();
        if (!spinUntil([this] { return link_->canReadLine(); }, 30000))
            throw std::runtime_error("no answer to " + QJsonDocument(cmd).toJson(QJsonDocument::Compact).toStdString());
        return QJsonDocument::fromJson(link_->readLine()).object();
    }

    // Asks until the answer satisfies pred; false when it never did within the time.
    bool waitFor(const QJsonObject& cmd, const std::function<bool(const QJsonObject&)>& pred, int ms)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            const QJsonObject answer = ask(cmd);
            if (answer.value(QStringLiteral("ok")).toBool() && pred(answer))
                return true;
            spinFor(50);
        }
        return false;
    }

private:
    QLocalServer server_;
    QLocalSocket* link_ = nullptr;
    QProcess process_;
};

bool picturesShown(const QJsonObject& chat)
{
    for (const QJsonValue& v : chat.value(QStringLiteral("rows")).toArray()) {
        const QJsonObject row = v.toObject();
        if (row.value(QStringLiteral("kind")).toString() == QStringLiteral("image")
            && row.value(QStringLiteral("pictures")).toArray().isEmpty())
            return false;
    }
    return true;
}

int run(int chats, bool withPictures)
{
    QTemporaryDir work;
    test::FakeProcess service(
        QStringLiteral("server.py"),
        {QStringLiteral("--demo"), QStringLiteral("--workdir"), work.filePath(QStringLiteral("demo"))});
    test::trustTestCa(service.text(QStringLiteral("ca")));
    const QString origin = QStringLiteral("https://127.0.0.1:%1").arg(service.port(QStringLiteral("https_port")));
    QNetworkAccessManager net;
    QJsonArray photos;
    if (withPictures) {
        for (const QString& hex : photosHex())
            photos.append(hex);
    }
    const QJsonObject seeded = post(net, origin + QStringLiteral("/_seed/chats"),
                                    {{"user", "u1"},
                                     {"chats", chats},
                                     {"messages", kMessages},
                                     {"pictures", photos},
                                     {"file", QString::fromLatin1(QByteArray(2048, 'x').toHex())}});
    const QJsonArray conversations = seeded.value(QStringLiteral("conversations")).toArray();
    if (conversations.size() != chats)
        throw std::runtime_error("the service made no chats");

    Client client(service, work.filePath(QStringLiteral("data")), work.filePath(QStringLiteral("automation")));
    client.ask({{"cmd", "type"}, {"field", "account"}, {"text", "alice"}});
    client.ask({{"cmd", "type"}, {"field", "second"}, {"text", "demo-alice"}});
    client.ask({{"cmd", "key"}, {"field", "second"}, {"key", "Return"}});
    if (!client.waitFor(
            {{"cmd", "state"}},
            [](const QJsonObject& s) {
                return s.value(QStringLiteral("page")).toString() == QStringLiteral("homeShell")
                    && s.value(QStringLiteral("socket")).toBool();
            },
            60000))
        throw std::runtime_error("the client did not sign in");
    // The list drawn and settled.
    client.waitFor(
        {{"cmd", "list"}}, [](const QJsonObject& l) { return !l.value(QStringLiteral("rows")).toArray().isEmpty(); },
        30000);
    spinFor(2000);
    const long anchor = rssKb(client.pid());
    std::printf("nalvo_chat signed in, %d chats x %d messages%s listed, none opened (the anchor): %.1f MB "
                "(private %.1f MB, files %.1f MB)\n",
                chats, kMessages, withPictures ? "" : " (no pictures)", mb(anchor),
                mb(statusKb(client.pid(), "RssAnon")), mb(statusKb(client.pid(), "RssFile")));

    int crossedAt = 0;
    long last = anchor, at50 = -1;
    QElapsedTimer all;
    all.start();
    for (int i = 0; i < chats; ++i) {
        const QString peer = QStringLiteral("p%1").arg(i + 1);
        if (!client.waitFor(
                {{"cmd", "open"}, {"target", peer}}, [](const QJsonObject&) { return true; }, 30000))
            throw std::runtime_error("no row of " + peer.toStdString());
        const bool held = client.waitFor(
            {{"cmd", "chat"}},
            [](const QJsonObject& c) {
                return c.value(QStringLiteral("body")).toString() == QStringLiteral("list")
                    && c.value(QStringLiteral("held")).toInt() >= kMessages;
            },
            60000);
        const bool drawn = client.waitFor({{"cmd", "chat"}}, picturesShown, 20000);
        if (!held || !drawn)
            std::fprintf(stderr, "chat %d: %s\n", i + 1,
                         held ? "pictures not drawn in time" : "messages not all held in time");
        last = rssKb(client.pid());
        if (!crossedAt && mb(last) > kGoalMb)
            crossedAt = i + 1;
        if (i + 1 == 50)
            at50 = last;
        if ((i + 1) % 10 == 0 || i + 1 == chats)
            std::printf("  %3d chats opened once: %.1f MB (%.2fx the anchor, +%.2f MB a chat; private %.1f MB)\n",
                        i + 1, mb(last), double(last) / double(anchor), mb(last - anchor) / double(i + 1),
                        mb(statusKb(client.pid(), "RssAnon")));
    }
    std::printf("opened %d chats in %.1f s\n", chats, double(all.elapsed()) / 1000.0);
    if (crossedAt)
        std::printf("150 MB crossed after chat %d%s\n", crossedAt, crossedAt <= 50 ? " (the goal fails at 50)" : "");
    else
        std::printf("150 MB not crossed in %d chats (last %.1f MB)\n", chats, mb(last));
    if (at50 >= 0)
        std::printf("the client signed in with 50 chats opened: %.1f MB, %.2fx its anchor (goal: 150 MB or less: %s)\n",
                    mb(at50), double(at50) / double(anchor), mb(at50) <= kGoalMb ? "met" : "not met");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // each line as it comes, also into a file
    // The photos are drawn here: a GUI application, offscreen.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (!NALVO_BENCH_TEST_HOOKS) {
        std::fprintf(
            stderr,
            "bench_client_memory drives the client through its test hooks: configure with -DNALVO_TEST_HOOKS=ON\n");
        return 2;
    }
    const int chats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
    try {
        return run(chats, !(argc > 2 && std::string(argv[2]) == "texts"));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
