// The memory of the real client while a person browses pictures in the image viewer:
// nalvo_chat (a test-hook build) signed in to the fake service (demo mode) as Alice, one chat
// of 600 messages whose every tenth is a phone photo (60 in all, each its own download: five
// 12 Mpx photos of 4032 × 3024 and one of 48 Mpx, 8000 × 6000, in turn; grainy, so each is
// megabytes as a phone's is). Through the automation hook each picture is opened in the viewer,
// waited on until it is drawn, and closed, one after the other, round after round (a person
// opening a picture every 20 s does 180 in an hour). The resident set (VmRSS) is printed after
// each 10 views.
// Goals: at most 60 MB above the anchor (the chat open, its pictures on screen drawn, no
// picture viewed) after any number of views, and at most 8 MB of growth from the end of the
// first round to the last view (the bound holds: freed pictures go back to the system).
//   bench_viewer_memory [views]    (default 180)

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
#include <QLocalServer>
#include <QLocalSocket>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>

using namespace nalvo;

namespace {

// Used both to seed the chat and to decide when the client holds the whole of it, so the two sides
// cannot drift apart.
constexpr int kMessages = 600;
// One round of views: 600 / 10 = 60. This relies on the service putting a picture in every tenth
// message. The viewer is opened by index modulo this number, so a wrong count would ask for
// pictures that do not exist.
constexpr int kPictures = kMessages / 10;
// Both goals are in units of 1024 KB, as mb() gives them. They decide the words "met" or "not met"
// in the output and do not change the exit code.
constexpr double kGoalAboveAnchorMb = 60;
constexpr double kGoalGrowthMb = 8;

// Waits while still running this process's event loop, so the sockets and the network keep
// working, which a plain sleep would stop.
void spinFor(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Runs the event loop until the condition holds or the time is up. The condition is tested before
// each turn, so one that already holds costs nothing.
bool spinUntil(const std::function<bool()>& done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        if (done())
            return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // Without this pause the loop would keep a core busy, since processEvents returns at once
        // when nothing is pending.
        QThread::msleep(1);
    }
    // A last look, for a condition that became true in the final turn, just as the time ran out.
    return done();
}

// A phone-like photo: a hue gradient under a grain that keeps the JPEG megabytes large.
QString photoHex(int width, int height, int hue)
{
    QImage img(width, height, QImage::Format_RGB32);
    // A fixed seed, so the same hue gives the same grain in each run and results can be compared.
    QRandomGenerator grain(quint32(hue + 1));
    for (int y = 0; y < height; ++y) {
        // Format_RGB32 keeps each pixel as one 32-bit QRgb, which is what makes this cast valid.
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const int n = int(grain.bounded(48));
            // The grain adds 0 to 47 and the gradient 0 to 39 from top to bottom, so the brightest
            // value is 160 + 47 + 39 = 246. The cap of 255 matters once one of these numbers is
            // raised, as fromHsv takes nothing higher.
            line[x] = QColor::fromHsv(hue, 120, std::min(255, 160 + n + y * 40 / height)).rgb();
        }
    }
    QByteArray bytes;
    QBuffer b(&bytes);
    b.open(QIODevice::WriteOnly);
    img.save(&b, "JPEG", 85);
    // Hex lets the JPEG travel inside a JSON string, at two characters a byte.
    return QString::fromLatin1(bytes.toHex());
}

// Posts JSON and waits for the answer in the event loop, for up to five minutes because the body
// carries the photos. A network error becomes an exception that ends the bench.
QJsonObject post(QNetworkAccessManager& net, const QString& url, const QJsonObject& body)
{
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    QNetworkReply* reply = net.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    spinUntil([reply] { return reply->isFinished(); }, 300000);
    if (reply->error() != QNetworkReply::NoError)
        throw std::runtime_error("seeding failed: " + reply->errorString().toStdString());
    // Bytes that are not a JSON object give an empty object here, so the caller has to check for
    // the fields it needs.
    const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
    reply->deleteLater();
    return answer;
}

// Resident memory of a process from Linux's /proc, in KB, or -1 when it cannot be read. From
// "VmRSS:   123456 kB" the label is cut, the rest trimmed, and the first word gives 123456.
long rssKb(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

double mb(long kb)
{
    return double(kb) / 1024.0;
}

// Runs the client as a child process and drives it over a local socket on which the bench is the
// listening side. Each command and each answer is one line of JSON. Answers carry no number that
// is checked, so one command must be answered before the next is sent.
class Client {
public:
    Client(const test::FakeProcess& service, const QString& dataDir, const QString& socketPath)
    {
        // A socket file left by an earlier run would make listen() fail. Listening starts before
        // the process does, so the client finds the socket there when it connects.
        QLocalServer::removeServer(socketPath);
        if (!server_.listen(socketPath))
            throw std::runtime_error("cannot listen on the automation socket");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The client's data goes into the given folder instead of the user's own.
        env.insert(QStringLiteral("LOCALAPPDATA"), dataDir);
        env.insert(QStringLiteral("XDG_DATA_HOME"), dataDir + QStringLiteral("/share"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // An address with no bus behind it, so the client does not reach the desktop session's
        // bus.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/bus"));
        env.insert(QStringLiteral("NALVO_TEST_SERVICE_ORIGIN"),
                   QStringLiteral("https://127.0.0.1:%1").arg(service.port(QStringLiteral("https_port"))));
        env.insert(QStringLiteral("NALVO_TEST_REALTIME_PORT"),
                   QString::number(service.port(QStringLiteral("realtime_port"))));
        env.insert(QStringLiteral("NALVO_TEST_CA_FILE"), service.text(QStringLiteral("ca")));
        env.insert(QStringLiteral("NALVO_TEST_AUTOMATION"), socketPath);
        process_.setProcessEnvironment(env);
        // The client's errors stay visible, while its standard output is dropped so it cannot mix
        // with the measurements.
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.setStandardOutputFile(QProcess::nullDevice());
        process_.start(QStringLiteral(NALVO_CHAT_EXE), {});
        // Two limits: 10 s to start and 60 s more to connect. The second wait needs the event
        // loop, through which the server learns of connections. A throw here skips ~Client, and
        // the destructor of the QProcess member then ends the child.
        if (!process_.waitForStarted(10000) || !spinUntil([this] { return server_.hasPendingConnections(); }, 60000))
            throw std::runtime_error("the client never connected to the automation socket");
        // The socket belongs to server_, which deletes it; link_ only points at it.
        link_ = server_.nextPendingConnection();
    }
    ~Client()
    {
        if (process_.state() != QProcess::NotRunning) {
            // Killed rather than asked to quit, then waited for, so the process has ended before
            // run() removes its temporary folder.
            process_.kill();
            process_.waitForFinished(10000);
        }
    }

    qint64 pid() const { return process_.processId(); }

    // Sends one command and waits up to 30 s for one line back, throwing if none comes. Compact
    // JSON contains no raw line break, so the added one marks the end of the command.
    QJsonObject ask(const QJsonObject& cmd)
    {
        link_->write(QJsonDocument(cmd).toJson(QJsonDocument::Compact) + '\n');
        link_->flush();
        if (!spinUntil([this] { return link_->canReadLine(); }, 30000))
            throw std::runtime_error("no answer to " + QJsonDocument(cmd).toJson(QJsonDocument::Compact).toStdString());
        return QJsonDocument::fromJson(link_->readLine()).object();
    }

    // Repeats the command every 20 ms or so until an answer has "ok" and satisfies the predicate.
    // The command must therefore bear being sent many times. Running out of time returns false,
    // but a missing answer throws from ask().
    bool waitFor(const QJsonObject& cmd, const std::function<bool(const QJsonObject&)>& pred, int ms)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            const QJsonObject answer = ask(cmd);
            if (answer.value(QStringLiteral("ok")).toBool() && pred(answer))
                return true;
            spinFor(20);
        }
        return false;
    }

private:
    QLocalServer server_;
    QLocalSocket* link_ = nullptr;
    // Declared last and so destroyed first, before the server and the socket it owns.
    QProcess process_;
};

// Seeds the chat, signs in, takes the anchor, then views the pictures and prints the figures.
// Setup failures throw; a missed goal or a broken picture is only printed, and the result is still
// 0.
int run(int views)
{
    // Declared first so that it is removed last, after the client and the service that use folders
    // in it.
    QTemporaryDir work;
    test::FakeProcess service(
        QStringLiteral("server.py"),
        {QStringLiteral("--demo"), QStringLiteral("--workdir"), work.filePath(QStringLiteral("demo"))});
    test::trustTestCa(service.text(QStringLiteral("ca")));
    const QString origin = QStringLiteral("https://127.0.0.1:%1").arg(service.port(QStringLiteral("https_port")));
    QNetworkAccessManager net;
    QJsonArray photos;
    // The hues 0, 60, 120, 180 and 240, with 330 for the large photo below, also seed the grain,
    // so the six files differ.
    for (int i = 0; i < 5; ++i)
        photos.append(photoHex(4032, 3024, i * 60));
    photos.append(photoHex(8000, 6000, 330));
    const QJsonObject seeded = post(net, origin + QStringLiteral("/_seed/chats"),
                                    {{"user", "u1"},
                                     {"chats", 1},
                                     {"messages", kMessages},
                                     {"pictures", photos},
                                     {"file", QString::fromLatin1(QByteArray(2048, 'x').toHex())}});
    if (seeded.value(QStringLiteral("conversations")).toArray().size() != 1)
        throw std::runtime_error("the service made no chat");

    Client client(service, work.filePath(QStringLiteral("data")), work.filePath(QStringLiteral("automation")));
    client.ask({{"cmd", "type"}, {"field", "account"}, {"text", "alice"}});
    client.ask({{"cmd", "type"}, {"field", "second"}, {"text", "demo-alice"}});
    client.ask({{"cmd", "key"}, {"field", "second"}, {"key", "Return"}});
    // Signed in means both the home page and a live socket; the page alone would not show that
    // messages can arrive.
    if (!client.waitFor(
            {{"cmd", "state"}},
            [](const QJsonObject& s) {
                return s.value(QStringLiteral("page")).toString() == QStringLiteral("homeShell")
                    && s.value(QStringLiteral("socket")).toBool();
            },
            60000))
        throw std::runtime_error("the client did not sign in");
    // Repeated until the client accepts it. The result is not looked at, because the wait for the
    // messages below fails if the chat never opened.
    client.waitFor(
        {{"cmd", "open"}, {"target", "p1"}}, [](const QJsonObject&) { return true; }, 30000);
    if (!client.waitFor(
            {{"cmd", "chat"}},
            [](const QJsonObject& c) { return c.value(QStringLiteral("held")).toInt() >= kMessages; }, 60000))
        throw std::runtime_error("the chat's messages did not all arrive");
    // Time for the pictures on screen to load and be drawn, so their memory counts in the anchor
    // and not as growth by the viewer.
    spinFor(3000);
    const long anchor = rssKb(client.pid());
    std::printf("nalvo_chat with the chat of %d phone photos open, none viewed (the anchor): %.1f MB\n", kPictures,
                mb(anchor));

    // afterFirstRound stays 0 when fewer than 60 views are asked for, and the growth line is then
    // left out.
    long peak = anchor, afterFirstRound = 0, last = anchor;
    QElapsedTimer all;
    all.start();
    for (int v = 0; v < views; ++v) {
        client.ask({{"cmd", "viewer"}, {"open", v % kPictures}});
        const bool drawn = client.waitFor(
            {{"cmd", "viewer"}},
            [](const QJsonObject& s) {
                return s.value(QStringLiteral("loaded")).toBool() || s.value(QStringLiteral("failed")).toBool();
            },
            60000);
        // Asked while the viewer is still open, for the failure flag and the decoded size printed
        // below.
        const QJsonObject shown = client.ask({{"cmd", "viewer"}});
        if (!drawn || shown.value(QStringLiteral("failed")).toBool())
            std::fprintf(stderr, "view %d: %s\n", v + 1, drawn ? "a broken picture" : "not drawn in time");
        // Measured before closing, so the reading includes the picture on show.
        last = rssKb(client.pid());
        peak = std::max(peak, last);
        client.ask({{"cmd", "viewer"}, {"close", true}});
        // The next picture is opened after this one has closed, or the time has run out, so that
        // two views do not overlap.
        client.waitFor(
            {{"cmd", "viewer"}}, [](const QJsonObject& s) { return !s.value(QStringLiteral("open")).toBool(); }, 10000);
        if (v + 1 == kPictures)
            afterFirstRound = last;
        // Each tenth view and the last one: 25 views print at 10, 20 and 25. A missing size prints
        // as 0 x 0.
        if ((v + 1) % 10 == 0 || v + 1 == views) {
            const QJsonArray size = shown.value(QStringLiteral("size")).toArray();
            std::printf("  %3d views: %.1f MB (+%.1f MB over the anchor; the last picture decoded at %d x %d)\n", v + 1,
                        mb(last), mb(last - anchor), size.at(0).toInt(), size.at(1).toInt());
        }
    }
    // A reading with the viewer closed, for information: neither goal uses it.
    spinFor(2000);
    const long settled = rssKb(client.pid());
    std::printf("%d views in %.1f s; peak %.1f MB, %.1f MB once the last viewer closed\n", views,
                double(all.elapsed()) / 1000.0, mb(peak), mb(settled));
    const double above = mb(peak - anchor);
    std::printf("at most %.0f MB above the anchor: %.1f MB, %s\n", kGoalAboveAnchorMb, above,
                above <= kGoalAboveAnchorMb ? "met" : "not met");
    if (afterFirstRound) {
        // Both readings are taken with a picture open. With 180 views they even show the same one,
        // as 59 % 60 and 179 % 60 are both 59; with 100 views the last is picture 39, and part of
        // the difference may be the picture itself.
        const double growth = mb(last - afterFirstRound);
        std::printf("at most %.0f MB of growth from view %d to view %d: %+.1f MB, %s\n", kGoalGrowthMb, kPictures,
                    views, growth, growth <= kGoalGrowthMb ? "met" : "not met");
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Line buffering shows progress as it happens even when the output goes to a pipe or a file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // Must be set before QGuiApplication is built, which is when Qt picks its platform plug-in.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (!NALVO_BENCH_TEST_HOOKS) {
        std::fprintf(
            stderr,
            "bench_viewer_memory drives the client through its test hooks: configure with -DNALVO_TEST_HOOKS=ON\n");
        return 2;
    }
    // atoi gives 0 for text that is no number, so "abc", "0" and negative counts all become one
    // view.
    const int views = argc > 1 ? std::max(1, std::atoi(argv[1])) : 180;
    try {
        return run(views);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
