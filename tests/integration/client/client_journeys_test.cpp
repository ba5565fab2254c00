// Two real clients (nalvo_chat with the real data/app.so), signed in as the demo service's two
// accounts, driven through the automation hook of a test build the way a person would use
// them: typing, attaching, the message menu, the info panel, the realtime link, sign-out and a
// restart. What each journey checks is what the windows draw (the hook renders the widgets and
// reads back the text runs and pictures), not what a controller holds.
//
// One service and the two clients serve every journey; the journeys run in table order and
// each leaves both clients signed in, but the forced sign-out (the keyboard journey after it
// signs in again).

#include "support/coro.h"
#include "support/fake_process.h"
#include "support/hostile_pictures.h"
#include "support/phone_photos.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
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
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>

// Drawn texts in failure messages as text, not as bytes.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace nalvo {
namespace {

using namespace std::chrono_literals;

QString json(const QJsonObject& o)
{
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

// One drawn line of a row: its text, font size in pixels and weight.
struct Line {
    QString t;
    int px = 0;
    bool bold = false;
};

// One row of the open chat as drawn.
struct Row {
    QString kind;
    bool right = false; // drawn on the right: the viewer's own
    std::vector<Line> lines;
    int pictures = 0; // pictures bigger than an avatar
    std::vector<QSize> pictureSizes; // as drawn, in logical pixels

    // The bubble's text with its line breaks (14 px runs, one per drawn line).
    QString body() const
    {
        QStringList out;
        for (const Line& l : lines) {
            if (l.px == 14)
                out << l.t;
        }
        return out.join(QLatin1Char('\n'));
    }
    // The quote block: its bold name and its text, the 12 px lines right above the body.
    QString quoteName() const
    {
        QString name;
        for (const Line& l : lines) {
            if (l.px == 14)
                break;
            if (l.px == 12 && l.bold)
                name = l.t;
        }
        return name;
    }
    QString quoteText() const
    {
        QString text;
        bool afterName = false;
        for (const Line& l : lines) {
            if (l.px == 14)
                break;
            if (l.px == 12 && l.bold)
                afterName = true;
            else if (l.px == 12 && afterName)
                text = l.t;
        }
        return text;
    }
    // A 12 px line above everything else in a group row: the sender's name.
    QString senderName() const
    {
        return !lines.empty() && lines[0].px == 12 && !lines[0].bold ? lines[0].t : QString();
    }
    bool draws(const QString& text) const
    {
        for (const Line& l : lines) {
            if (l.t.contains(text))
                return true;
        }
        return false;
    }
};

std::vector<Row> rowsOf(const QJsonObject& chat)
{
    std::vector<Row> rows;
    for (const QJsonValue& v : chat.value(QStringLiteral("rows")).toArray()) {
        const QJsonObject o = v.toObject();
        Row r{o.value(QStringLiteral("kind")).toString(),
              o.value(QStringLiteral("right")).toBool(),
              {},
              int(o.value(QStringLiteral("pictures")).toArray().size()),
              {}};
        for (const QJsonValue& p : o.value(QStringLiteral("pictures")).toArray())
            r.pictureSizes.emplace_back(p.toArray().at(0).toInt(), p.toArray().at(1).toInt());
        for (const QJsonValue& l : o.value(QStringLiteral("lines")).toArray()) {
            const QJsonObject line = l.toObject();
            Line drawn{line.value(QStringLiteral("t")).toString(), line.value(QStringLiteral("px")).toInt(),
                       line.value(QStringLiteral("bold")).toBool()};
            // An avatar without a picture draws its letter: not part of the message.
            if (drawn.px < 14 && drawn.t.size() <= 2 && r.kind != QStringLiteral("notice")
                && drawn.t != QStringLiteral("已读") && drawn.t != QStringLiteral("未读"))
                continue;
            r.lines.push_back(std::move(drawn));
        }
        rows.push_back(std::move(r));
    }
    return rows;
}

std::string describe(const std::vector<Row>& rows)
{
    std::string out;
    for (const Row& r : rows) {
        out +=
            "\n  [" + r.kind.toStdString() + (r.right ? " right" : " left") + " pictures=" + std::to_string(r.pictures);
        for (const QSize& size : r.pictureSizes)
            out += " " + std::to_string(size.width()) + "x" + std::to_string(size.height());
        out += "]";
        for (const Line& l : r.lines)
            out += " |" + l.t.toStdString() + "|" + std::to_string(l.px) + (l.bold ? "b" : "");
    }
    return out;
}

// Once one wait of a journey has timed out, the journey's later waits only look again briefly:
// what they wait for mostly follows from the first.
bool journeyStalled = false;

// One running client and its command line.
class Client {
public:
    // service: the World's, which a journey may stop and start again on the same ports.
    Client(QString name, QString dataBase, const std::unique_ptr<test::FakeProcess>& service, QString socketPath)
        : name_(std::move(name)), dataBase_(std::move(dataBase)), socketPath_(std::move(socketPath)), service_(service)
    {
        start();
    }

    ~Client() { stop(); }

    void start()
    {
        server_ = std::make_unique<QLocalServer>();
        QLocalServer::removeServer(socketPath_);
        EXPECT_TRUE(server_->listen(socketPath_));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LOCALAPPDATA"), dataBase_);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // No session bus: the token key goes to the key file, never to a real keyring.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/bus"));
        env.insert(QStringLiteral("NALVO_TEST_SERVICE_ORIGIN"),
                   QStringLiteral("https://127.0.0.1:%1").arg(service_->port(QStringLiteral("https_port"))));
        env.insert(QStringLiteral("NALVO_TEST_REALTIME_PORT"),
                   QString::number(service_->port(QStringLiteral("realtime_port"))));
        env.insert(QStringLiteral("NALVO_TEST_CA_FILE"), service_->text(QStringLiteral("ca")));
        env.insert(QStringLiteral("NALVO_TEST_AUTOMATION"), socketPath_);
        env.insert(QStringLiteral("ASAN_OPTIONS"),
                   env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
        process_ = std::make_unique<QProcess>();
        process_->setProcessEnvironment(env);
        process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_->setStandardOutputFile(QProcess::nullDevice());
        process_->start(QStringLiteral(NALVO_CHAT_EXE), {});
        EXPECT_TRUE(process_->waitForStarted(10000));
        EXPECT_TRUE(test::spinUntil([this] { return server_->hasPendingConnections(); }, 60s))
            << name_.toStdString() << " never connected to the automation socket";
        link_ = server_->nextPendingConnection();
    }

    void stop()
    {
        if (process_ && process_->state() != QProcess::NotRunning) {
            process_->kill();
            process_->waitForFinished(10000);
        }
        link_ = nullptr;
        server_.reset();
    }

    // One command and its answer; a refused command fails the journey unless allowed.
    QJsonObject ask(const QJsonObject& cmd, bool mayFail = false)
    {
        if (!link_)
            return {};
        link_->write(QJsonDocument(cmd).toJson(QJsonDocument::Compact) + '\n');
        link_->flush();
        if (!test::spinUntil([this] { return link_->canReadLine(); }, 30s)) {
            ADD_FAILURE() << name_.toStdString() << ": no answer to " << json(cmd).toStdString();
            return {};
        }
        QJsonObject answer = QJsonDocument::fromJson(link_->readLine()).object();
        if (!mayFail) {
            EXPECT_TRUE(answer.value(QStringLiteral("ok")).toBool())
                << name_.toStdString() << ": " << json(cmd).toStdString() << " -> "
                << answer.value(QStringLiteral("error")).toString().toStdString();
        }
        return answer;
    }

    // Asks until the answer satisfies pred (the client works on its own meanwhile).
    QJsonObject waitFor(const QJsonObject& cmd, const std::function<bool(const QJsonObject&)>& pred,
                        const std::string& what, std::chrono::milliseconds limit = 30s)
    {
        QJsonObject last;
        QElapsedTimer t;
        t.start();
        if (journeyStalled)
            limit = std::min<std::chrono::milliseconds>(limit, 3s);
        while (t.elapsed() < limit.count()) {
            last = ask(cmd, true);
            if (last.value(QStringLiteral("ok")).toBool() && pred(last))
                return last;
            test::spinFor(100ms);
        }
        journeyStalled = true;
        ADD_FAILURE() << name_.toStdString() << ": timed out waiting for " << what << "; last answer "
                      << (cmd.value(QStringLiteral("cmd")) == QStringLiteral("chat")
                              ? "status \"" + last.value(QStringLiteral("status")).toString().toStdString() + "\""
                                  + describe(rowsOf(last))
                              : json(last).toStdString());
        return last;
    }

    QJsonObject waitState(const std::function<bool(const QJsonObject&)>& pred, const std::string& what)
    {
        return waitFor({{"cmd", "state"}}, pred, what, 60s);
    }

    // Waits until the open chat draws rows satisfying pred; returns them.
    std::vector<Row> waitRows(const std::function<bool(const std::vector<Row>&)>& pred, const std::string& what)
    {
        return rowsOf(waitFor(
            {{"cmd", "chat"}}, [&](const QJsonObject& c) { return pred(rowsOf(c)); }, what));
    }

    // The newest row on screen satisfying pred.
    Row waitNewest(const std::function<bool(const Row&)>& pred, const std::string& what)
    {
        auto newest = [&](const std::vector<Row>& rs) { return std::find_if(rs.rbegin(), rs.rend(), pred); };
        const std::vector<Row> rows =
            waitRows([&](const std::vector<Row>& rs) { return newest(rs) != rs.rend(); }, what);
        const auto it = newest(rows);
        return it == rows.rend() ? Row{} : *it;
    }

    // Drops a file on the open chat and sends it once its tile shows.
    void sendFile(const QString& path)
    {
        ask({{"cmd", "attach"}, {"path", path}});
        waitFor(
            {{"cmd", "chat"}}, [](const QJsonObject& c) { return c.value(QStringLiteral("pending")).toInt() > 0; },
            "the attachment's tile");
        ask({{"cmd", "send"}});
        waitFor(
            {{"cmd", "chat"}}, [](const QJsonObject& c) { return c.value(QStringLiteral("pending")).toInt() == 0; },
            "the attachment sent");
    }

    void open(const char* target)
    {
        // The list may still be loading (after a sign-in): its row is clicked once drawn.
        waitFor(
            {{"cmd", "open"}, {"target", target}}, [](const QJsonObject&) { return true; },
            std::string("the row of ") + target);
        // The chat shown before may still be there for a moment: this one is open once its
        // list shows (a message arriving meanwhile would land in the other, read).
        waitFor(
            {{"cmd", "chat"}},
            [target](const QJsonObject& c) {
                return c.value(QStringLiteral("target")).toString() == QString::fromUtf8(target)
                    && c.value(QStringLiteral("body")) == QStringLiteral("list");
            },
            std::string("the chat with ") + target);
    }

    void say(const QString& text)
    {
        ask({{"cmd", "compose"}, {"text", text}});
        ask({{"cmd", "send"}});
    }

    void signIn(const QString& login, const QString& password)
    {
        // The page may offer the last account already: what is typed replaces it.
        ask({{"cmd", "type"}, {"field", "account"}, {"text", login}, {"clear", true}});
        ask({{"cmd", "type"}, {"field", "second"}, {"text", password}, {"clear", true}});
        ask({{"cmd", "key"}, {"field", "second"}, {"key", "Return"}});
    }

    int closeAndWait()
    {
        ask({{"cmd", "close"}});
        EXPECT_TRUE(process_->waitForFinished(30000));
        return process_->exitCode();
    }

    // The conversation list's rows as drawn, each as its lines joined by " | ".
    QStringList listRows()
    {
        QStringList out;
        for (const QJsonValue& r : ask({{"cmd", "list"}}).value(QStringLiteral("rows")).toArray()) {
            QStringList lines;
            for (const QJsonValue& l : r.toObject().value(QStringLiteral("lines")).toArray())
                lines << l.toObject().value(QStringLiteral("t")).toString();
            out << lines.join(QStringLiteral(" | "));
        }
        return out;
    }

    void waitListRow(const std::function<bool(const QString&)>& pred, const std::string& what)
    {
        QStringList last;
        const bool seen = test::spinUntil(
            [&] {
                last = listRows();
                for (const QString& r : last) {
                    if (pred(r))
                        return true;
                }
                test::spinFor(100ms);
                return false;
            },
            30s);
        EXPECT_TRUE(seen) << name_.toStdString() << ": no conversation row shows " << what
                          << "; rows: " << last.join(QStringLiteral(" // ")).toStdString();
    }

private:
    QString name_;
    QString dataBase_;
    QString socketPath_;
    const std::unique_ptr<test::FakeProcess>& service_;
    std::unique_ptr<QLocalServer> server_;
    QLocalSocket* link_ = nullptr;
    std::unique_ptr<QProcess> process_;
};

bool showing(const QJsonObject& s, const char* page)
{
    return s.value(QStringLiteral("page")).toString() == QString::fromLatin1(page);
}

// Waits until a line drawn within the first shown widget of that class holds text.
void waitDrawn(Client& c, const char* within, const QString& text, const std::string& what)
{
    c.waitFor(
        {{"cmd", "drawn"}, {"within", within}},
        [&](const QJsonObject& d) {
            for (const QJsonValue& l : d.value(QStringLiteral("lines")).toArray()) {
                if (l.toObject().value(QStringLiteral("t")).toString().contains(text))
                    return true;
            }
            return false;
        },
        what);
}

bool live(const QJsonObject& s)
{
    return showing(s, "homeShell") && s.value(QStringLiteral("socket")).toBool();
}

// A third party talking to the service directly: an account's REST calls and the service's
// control routes.
class Rest {
public:
    explicit Rest(int port) : base_(QStringLiteral("https://127.0.0.1:%1").arg(port)) {}

    QJsonObject call(const QString& method, const QString& path, const QJsonObject& body = {})
    {
        QNetworkRequest request(QUrl(base_ + path));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        if (!token_.isEmpty())
            request.setRawHeader("Authorization", "Bearer " + token_.toUtf8());
        QNetworkReply* reply = net_.sendCustomRequest(request, method.toUtf8(), QJsonDocument(body).toJson());
        EXPECT_TRUE(test::spinUntil([reply] { return reply->isFinished(); }, 30s));
        const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
        EXPECT_EQ(reply->error(), QNetworkReply::NoError)
            << path.toStdString() << ": " << reply->errorString().toStdString();
        reply->deleteLater();
        return answer;
    }

    void signIn(const QString& login, const QString& password)
    {
        const QJsonObject answer = call(QStringLiteral("POST"), QStringLiteral("/v1/auth/login/password"),
                                        {{"identifier", login},
                                         {"password", password},
                                         {"device_id", "rest"},
                                         {"device_name", "rest"},
                                         {"platform", "linux"}});
        token_ = answer.value(QStringLiteral("access_token")).toString();
        ASSERT_FALSE(token_.isEmpty());
    }

    // The service's log of the requests it was sent, in arrival order.
    QJsonArray log()
    {
        return call(QStringLiteral("GET"), QStringLiteral("/_control/log")).value(QStringLiteral("requests")).toArray();
    }

    void post(const QString& conversation, const QString& text)
    {
        call(QStringLiteral("POST"), QStringLiteral("/v1/conversations/%1/messages").arg(conversation),
             {{"client_message_id", QStringLiteral("rest-%1").arg(++sent_)},
              {"content_type", "text"},
              {"content", text}});
    }

    // Ends every session of one user at the service, as when it is revoked elsewhere.
    void revokeSessions(const QString& userId)
    {
        const QJsonObject state = call(QStringLiteral("GET"), QStringLiteral("/_control/state"));
        QJsonObject keep;
        for (const char* key : {"access_tokens", "refresh_tokens"}) {
            QJsonObject tokens = state.value(QString::fromLatin1(key)).toObject();
            for (const QString& token : tokens.keys()) {
                if (tokens.value(token).toString() == userId)
                    tokens.remove(token);
            }
            keep.insert(QString::fromLatin1(key), tokens);
        }
        call(QStringLiteral("POST"), QStringLiteral("/_control/state"), keep);
    }

private:
    QString base_;
    QString token_;
    int sent_ = 0;
    QNetworkAccessManager net_;
};

// The service, the two clients and the files they send, for the whole table.
struct World {
    QTemporaryDir work;
    std::unique_ptr<test::FakeProcess> service;
    std::unique_ptr<Client> alice, bob;
    std::unique_ptr<Rest> rest; // Bob's account, outside his client
    QString picture, file;
    std::unique_ptr<test::PhonePhotos> photos; // made by PIL as phones write them

    World()
    {
        service = std::make_unique<test::FakeProcess>(
            QStringLiteral("server.py"),
            QStringList{QStringLiteral("--demo"), QStringLiteral("--workdir"), work.filePath(QStringLiteral("demo"))});
        test::trustTestCa(service->text(QStringLiteral("ca")));
        rest = std::make_unique<Rest>(service->port(QStringLiteral("https_port")));
        rest->signIn(QStringLiteral("bob"), QStringLiteral("demo-bob"));

        QImage image(320, 240, QImage::Format_RGB32);
        image.fill(QColor(0x14B8A6));
        QPainter(&image).fillRect(40, 40, 120, 90, QColor(0xF59E0B));
        picture = work.filePath(QStringLiteral("sunset.png"));
        image.save(picture);
        file = work.filePath(QStringLiteral("plan.txt"));
        QFile f(file);
        if (f.open(QIODevice::WriteOnly))
            f.write("周末计划\n");
        f.close();

        photos = std::make_unique<test::PhonePhotos>(true);
        EXPECT_TRUE(photos->error().isEmpty()) << photos->error().toStdString();

        alice = std::make_unique<Client>(QStringLiteral("alice"), work.filePath(QStringLiteral("alice")), service,
                                         work.filePath(QStringLiteral("alice.sock")));
        bob = std::make_unique<Client>(QStringLiteral("bob"), work.filePath(QStringLiteral("bob")), service,
                                       work.filePath(QStringLiteral("bob.sock")));
        for (auto [client, login, password] :
             {std::tuple{alice.get(), "alice", "demo-alice"}, std::tuple{bob.get(), "bob", "demo-bob"}}) {
            client->waitState([](const QJsonObject& s) { return showing(s, "loginPage"); }, "the login page");
            client->signIn(QString::fromLatin1(login), QString::fromLatin1(password));
        }
        for (Client* client : {alice.get(), bob.get()})
            client->waitState(live, "the shell with the realtime link");
    }

    // The service goes away (its process ends: every connection drops) ...
    void stopService() { service.reset(); }
    // ... and starts again on the same ports, with the same certificates, remembering nothing
    // of before (the demo keeps its state in memory): every session is gone.
    void startServiceAgain(int httpsPort, int realtimePort)
    {
        service = std::make_unique<test::FakeProcess>(
            QStringLiteral("server.py"),
            QStringList{QStringLiteral("--demo"), QStringLiteral("--workdir"), work.filePath(QStringLiteral("demo")),
                        QStringLiteral("--port"), QString::number(httpsPort), QStringLiteral("--realtime-port"),
                        QString::number(realtimePort)});
        ASSERT_EQ(service->port(QStringLiteral("https_port")), httpsPort) << json(service->ready()).toStdString();
        rest->signIn(QStringLiteral("bob"), QStringLiteral("demo-bob"));
    }
};

World* world = nullptr;

struct Journey {
    const char* name;
    void (*run)(World&);
};

void PrintTo(const Journey& journey, std::ostream* out)
{
    *out << journey.name;
}

// --- the journeys ------------------------------------------------------------------------------

void textWithLineBreaksAndEmoji(World& w)
{
    const QString text = QStringLiteral("line one\nline two 😀\n第三行 🎉👍🏽");
    w.alice->open("u2");
    w.alice->say(text);
    const Row mine =
        w.alice->waitNewest([&](const Row& r) { return r.draws(QStringLiteral("第三行")); }, "the sent text");
    EXPECT_EQ(mine.kind, QStringLiteral("text"));
    EXPECT_TRUE(mine.right);
    EXPECT_EQ(mine.body(), text);

    w.bob->open("u1");
    const Row theirs =
        w.bob->waitNewest([&](const Row& r) { return r.draws(QStringLiteral("第三行")); }, "the received text");
    EXPECT_FALSE(theirs.right);
    EXPECT_EQ(theirs.body(), text);
    // The list shows the last message on one line, its emoji after Chinese text kept.
    w.bob->waitListRow([](const QString& row) { return row.contains(QStringLiteral("line one line two 😀 第三行")); },
                       "the text as Bob's preview");

    const QString answer = QStringLiteral("好的 🙂\n明天见");
    w.bob->say(answer);
    const Row back =
        w.alice->waitNewest([&](const Row& r) { return r.draws(QStringLiteral("明天见")); }, "the answer, live");
    EXPECT_EQ(back.body(), answer);
    EXPECT_FALSE(back.right);

    w.alice->waitListRow([](const QString& row) { return row.contains(QStringLiteral("好的 🙂 明天见")); },
                         "the answer as Alice's preview");
}

void pictureAndFileBothWays(World& w)
{
    w.alice->open("u2");
    w.bob->open("u1");
    w.alice->sendFile(w.picture);
    w.alice->waitNewest([](const Row& r) { return r.kind == QStringLiteral("image") && r.right && r.pictures > 0; },
                        "the sent picture, drawn");
    const Row picture = w.bob->waitNewest(
        [](const Row& r) { return !r.right && (r.kind == QStringLiteral("image") || r.draws(QStringLiteral("{"))); },
        "the received picture");
    EXPECT_EQ(picture.kind, QStringLiteral("image")) << describe({picture});
    EXPECT_FALSE(picture.draws(QStringLiteral("\"width\""))) << "the picture's attachment is drawn as its JSON";
    w.bob->waitNewest([](const Row& r) { return r.kind == QStringLiteral("image") && r.pictures > 0; },
                      "the received picture, loaded");

    w.bob->sendFile(w.file);
    w.bob->waitNewest([](const Row& r) { return r.kind == QStringLiteral("file") && r.right; }, "the sent file");
    const Row file = w.alice->waitNewest([](const Row& r) { return !r.right && r.kind == QStringLiteral("file"); },
                                         "the received file");
    EXPECT_TRUE(file.draws(QStringLiteral("plan.txt"))) << describe({file});
}

// A portrait phone photo stored sideways (EXIF orientation 6) and a 48 Mpx photo of 20 MB,
// attached together: both clients draw the portrait upright in a 3:4 bubble and the big photo
// in a 4:3 one (never broken), in the order they were attached.
void phonePhotosKeepTheirShapeOnBothSides(World& w)
{
    w.alice->open("u2");
    w.bob->open("u1");
    for (const char* name : {"portrait6.jpg", "photo48.jpg"})
        w.alice->ask({{"cmd", "attach"}, {"path", w.photos->path(QString::fromLatin1(name))}});
    w.alice->waitFor(
        {{"cmd", "chat"}}, [](const QJsonObject& c) { return c.value(QStringLiteral("pending")).toInt() == 2; },
        "both photos' tiles");
    w.alice->ask({{"cmd", "send"}});
    const std::vector<QSize> shapes{QSize(225, 300), QSize(240, 180)};
    // The two newest pictures of the chat, oldest first, as drawn.
    const auto newestTwo = [](const std::vector<Row>& rows) {
        std::vector<QSize> drawn;
        for (auto it = rows.rbegin(); it != rows.rend() && drawn.size() < 2; ++it) {
            if (it->kind == QStringLiteral("image"))
                drawn.insert(drawn.begin(), it->pictureSizes.empty() ? QSize() : it->pictureSizes.front());
        }
        return drawn;
    };
    for (Client* c : {w.alice.get(), w.bob.get()}) {
        const std::vector<Row> rows = rowsOf(c->waitFor(
            {{"cmd", "chat"}}, [&](const QJsonObject& chat) { return newestTwo(rowsOf(chat)) == shapes; },
            "the portrait and the 48 Mpx photo drawn at their shapes", 120s));
        EXPECT_EQ(newestTwo(rows), shapes) << describe(rows);
    }
}

// Pictures no receiver can show, attached as pictures: an SVG renamed .png that names a file of
// the sender's machine (its renderer would have drawn that file into the PNG sent), and a phone's
// HEIC photo. Both go as the files they are, drawn as files on both sides, never as pictures.
void picturesNoOneCanShowGoAsFiles(World& w)
{
    w.alice->open("u2");
    w.bob->open("u1");
    const QString svg = w.work.filePath(QStringLiteral("shot.png"));
    const QString heic = w.work.filePath(QStringLiteral("photo.heic"));
    for (const auto& [path, bytes] : {std::pair{svg, test::svgNamingFile(w.picture, 320)}, {heic, test::heicStart()}}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    for (const QString& path : {svg, heic})
        w.alice->ask({{"cmd", "attach"}, {"path", path}});
    w.alice->waitFor(
        {{"cmd", "chat"}}, [](const QJsonObject& c) { return c.value(QStringLiteral("pending")).toInt() == 2; },
        "both tiles");
    w.alice->ask({{"cmd", "send"}});
    const auto newestTwoAreTheFiles = [](const std::vector<Row>& rows) {
        std::vector<const Row*> media;
        for (const Row& r : rows)
            if (r.kind == QStringLiteral("file") || r.kind == QStringLiteral("image"))
                media.push_back(&r);
        if (media.size() < 2)
            return false;
        const Row& a = *media[media.size() - 2];
        const Row& b = *media.back();
        return a.kind == QStringLiteral("file") && b.kind == QStringLiteral("file")
            && a.draws(QStringLiteral("shot.png")) && b.draws(QStringLiteral("photo.heic"));
    };
    for (Client* c : {w.alice.get(), w.bob.get()}) {
        const std::vector<Row> rows = c->waitRows(newestTwoAreTheFiles, "the two sent as files");
        for (const Row& r : rows)
            EXPECT_FALSE(r.kind == QStringLiteral("image") && r.draws(QStringLiteral("shot"))) << describe({r});
    }
}

void reply(World& w)
{
    w.alice->open("u2");
    w.bob->open("u1");
    w.alice->say(QStringLiteral("周六去爬山吗"));
    w.bob->waitNewest([](const Row& r) { return r.draws(QStringLiteral("周六去爬山吗")); }, "the question");
    w.bob->ask({{"cmd", "message"}, {"match", "周六去爬山吗"}, {"action", "quote"}});
    w.bob->say(QStringLiteral("去！"));
    const Row mine =
        w.bob->waitNewest([](const Row& r) { return r.body() == QStringLiteral("去！"); }, "the sent reply");
    EXPECT_EQ(mine.quoteText(), QStringLiteral("周六去爬山吗")) << describe({mine});
    // Live, without reopening the chat.
    const Row theirs =
        w.alice->waitNewest([](const Row& r) { return r.body() == QStringLiteral("去！"); }, "the received reply");
    EXPECT_EQ(theirs.quoteText(), QStringLiteral("周六去爬山吗")) << describe({theirs});
    EXPECT_FALSE(theirs.quoteName().isEmpty()) << describe({theirs});
}

void forwardPictureAndFileToTheGroup(World& w)
{
    w.alice->open("u2");
    for (const char* kind : {"image", "file"}) {
        SCOPED_TRACE(kind);
        w.alice->waitRows(
            [&](const std::vector<Row>& rows) {
                return std::any_of(rows.begin(), rows.end(),
                                   [&](const Row& r) { return r.kind == QString::fromLatin1(kind); });
            },
            "a row to forward");
        w.alice->ask({{"cmd", "message"},
                      {"match", QStringLiteral("kind:") + QString::fromLatin1(kind)},
                      {"action", "forward"}});
        w.alice->waitState(
            [](const QJsonObject& s) {
                return s.value(QStringLiteral("dialogs"))
                    .toArray()
                    .contains(QStringLiteral("nalvo::ForwardPickerDialog"));
            },
            "the forward picker");
        w.alice->ask({{"cmd", "tap"}, {"text", "演示群"}});
        w.alice->waitState([](const QJsonObject& s) { return s.value(QStringLiteral("dialogs")).toArray().isEmpty(); },
                           "the picker closed");
    }
    // Every member of the group gets both, as a picture and a file, the sender too.
    for (Client* member : {w.alice.get(), w.bob.get()}) {
        member->open("g1");
        // The two may arrive in either order.
        const std::vector<Row> rows = member->waitRows(
            [](const std::vector<Row>& rs) {
                return std::ranges::any_of(
                           rs, [](const Row& r) { return r.kind == QStringLiteral("image") && r.pictures > 0; })
                    && std::ranges::any_of(rs, [](const Row& r) {
                           return r.kind == QStringLiteral("file") && r.draws(QStringLiteral("plan.txt"));
                       });
            },
            "the forwarded picture (loaded) and file");
        EXPECT_FALSE(std::ranges::any_of(rows, [](const Row& r) { return r.draws(QStringLiteral("\"width\"")); }))
            << describe(rows);
    }
}

void recallOnBothSides(World& w)
{
    w.alice->open("u2");
    w.bob->open("u1");
    w.alice->say(QStringLiteral("这句要撤回"));
    w.bob->waitNewest([](const Row& r) { return r.draws(QStringLiteral("这句要撤回")); },
                      "the message before the recall");
    w.alice->ask({{"cmd", "message"}, {"match", "这句要撤回"}, {"action", "revoke"}});
    w.alice->waitNewest(
        [](const Row& r) { return r.kind == QStringLiteral("notice") && r.draws(QStringLiteral("你撤回了一条消息")); },
        "the own notice");
    w.bob->waitNewest(
        [](const Row& r) {
            return r.kind == QStringLiteral("notice") && r.draws(QStringLiteral("对方撤回了一条消息"));
        },
        "the peer's notice");
    for (Client* side : {w.alice.get(), w.bob.get()}) {
        side->waitListRow([](const QString& row) { return row.contains(QStringLiteral("消息已撤回")); },
                          "the recall as the preview");
        for (const QString& row : side->listRows())
            EXPECT_FALSE(row.contains(QStringLiteral("这句要撤回"))) << row.toStdString();
    }
}

// The newest row drawing exactly that text as its body, on the open chat as drawn now.
std::optional<Row> rowWithBody(Client& c, const QString& body)
{
    const std::vector<Row> rows = rowsOf(c.ask({{"cmd", "chat"}}, true));
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        if (it->body() == body)
            return *it;
    }
    return std::nullopt;
}

void ownMessagesTurnReadWhenThePeerReads(World& w)
{
    w.bob->open("g1"); // Bob is somewhere else
    w.alice->open("u2");
    const QString text = QStringLiteral("看到了回我一下");
    w.alice->say(text);
    w.alice->waitNewest([&](const Row& r) { return r.right && r.body() == text && r.draws(QStringLiteral("未读")); },
                        "the sent message, unread");
    w.bob->open("u1");
    w.bob->waitNewest([&](const Row& r) { return r.body() == text; }, "the message at Bob");
    // Alice learns of it over her live link, not at her next minute's resync.
    w.alice->waitFor(
        {{"cmd", "chat"}},
        [&](const QJsonObject&) {
            const auto mine = rowWithBody(*w.alice, text);
            return mine && mine->draws(QStringLiteral("已读"));
        },
        "the message marked read once Bob opened the chat", 15s);
}

// A message recalled before the peer read it is no longer waiting: the peer's list row and
// the rail's badge go back to nothing.
void aRecallTakesTheUnreadBadgeBack(World& w)
{
    w.bob->open("g1");
    w.alice->open("u2");
    w.bob->waitState([](const QJsonObject& s) { return s.value(QStringLiteral("badge")).toString().isEmpty(); },
                     "no unread badge at Bob");
    const QString text = QStringLiteral("发错了，马上撤回");
    w.alice->say(text);
    w.bob->waitListRow([&](const QString& row) { return row.contains(text); }, "the unread message in Bob's list");
    w.bob->waitState([](const QJsonObject& s) { return !s.value(QStringLiteral("badge")).toString().isEmpty(); },
                     "the unread badge at Bob");
    w.alice->waitNewest([&](const Row& r) { return r.body() == text; }, "the message to recall");
    w.alice->ask({{"cmd", "message"}, {"match", text}, {"action", "revoke"}});
    w.bob->waitListRow([](const QString& row) { return row.contains(QStringLiteral("消息已撤回")); },
                       "the recall in Bob's list");
    // With the recall itself, not at a later reload of the list (half a minute on).
    w.bob->waitFor(
        {{"cmd", "state"}}, [](const QJsonObject& s) { return s.value(QStringLiteral("badge")).toString().isEmpty(); },
        "the badge gone with the recall", 10s);
    for (const QString& row : w.bob->listRows()) {
        if (row.contains(QStringLiteral("消息已撤回"))) {
            // The badge would be drawn right after the preview, on the row's last line.
            EXPECT_FALSE(row.endsWith(QStringLiteral("1"))) << row.toStdString();
        }
    }
}

// Alice makes a group with Bob and Carol: her list has it before anyone writes, its chat's
// title is not under the confirmation, and Bob's alert for its first message names it.
void aNewGroupIsListedAndNamed(World& w)
{
    w.bob->open("u1");
    w.alice->open("u2");
    w.alice->ask({{"cmd", "tap"}, {"name", "加好友/群、发起群聊"}});
    w.alice->waitFor(
        {{"cmd", "menu"}, {"text", "发起群聊"}}, [](const QJsonObject&) { return true; }, "the add menu");
    w.alice->waitState(
        [](const QJsonObject& s) {
            return s.value(QStringLiteral("dialogs")).toArray().contains(QStringLiteral("nalvo::CreateGroupDialog"));
        },
        "the create-group dialog");
    for (const char* name : {"Bob", "Carol"})
        w.alice->waitFor(
            {{"cmd", "tap"}, {"text", name}, {"within", "PickListView"}}, [](const QJsonObject&) { return true; },
            std::string("the friend ") + name);
    const QString name = QStringLiteral("周末小队");
    w.alice->ask({{"cmd", "tap"}, {"text", "群名称（可留空，默认取成员名）"}});
    w.alice->ask({{"cmd", "keys"}, {"text", name}});
    w.alice->ask({{"cmd", "tap"}, {"text", "确定"}});
    w.alice->waitFor(
        {{"cmd", "chat"}}, [&](const QJsonObject& c) { return c.value(QStringLiteral("title")) == name; },
        "the new group's chat");
    w.alice->waitListRow([&](const QString& row) { return row.contains(name); }, "the new group in the list");
    // The confirmation stays clear of the chat's header, where the new group's name is.
    const QJsonObject toast = w.alice->ask({{"cmd", "drawn"}, {"within", "ToastCard"}});
    const QJsonObject view = w.alice->ask({{"cmd", "drawn"}, {"within", "ChatView"}});
    ASSERT_TRUE(view.value(QStringLiteral("shown")).toBool());
    if (toast.value(QStringLiteral("shown")).toBool()) {
        const auto rectOf = [](const QJsonObject& d) {
            const QJsonArray r = d.value(QStringLiteral("rect")).toArray();
            return QRect(r.at(0).toInt(), r.at(1).toInt(), r.at(2).toInt(), r.at(3).toInt());
        };
        const QRect header = rectOf(view).adjusted(0, 0, 0, 60 - rectOf(view).height()); // its 60 px header
        EXPECT_FALSE(rectOf(toast).intersects(header)) << json(toast).toStdString();
    }

    w.alice->say(QStringLiteral("新群第一条"));
    waitDrawn(*w.bob, "NoticePill", name, "Bob's alert named after the group");
}

// The client's lists read again as after a drop of the link (the friends and the chats); a
// message Bob sends meanwhile shows in the list only through that reload, so it tells that the
// reload has been drawn.
void reloadLists(Client& c, Rest& bob, const QString& conversation, const QString& marker)
{
    c.ask({{"cmd", "link"}, {"up", false}});
    c.waitState([](const QJsonObject& s) { return !s.value(QStringLiteral("socket")).toBool(); }, "the link down");
    bob.post(conversation, marker);
    c.ask({{"cmd", "link"}, {"up", true}});
    c.waitState(live, "the link back");
    c.waitListRow([&](const QString& row) { return row.contains(marker); }, "the list read again");
}

// Alice's remark for Bob, set from elsewhere (her phone), names his chat once her lists are read
// again, and keeps naming it over the next reload of the list; the banner of his next message says
// it too. Taken away, his own name is back.
void aRemarkNamesTheChatOverReloads(World& w)
{
    Rest phone(w.service->port(QStringLiteral("https_port")));
    phone.signIn(QStringLiteral("alice"), QStringLiteral("demo-alice"));
    const QString chat = QStringLiteral("c-u1-u2");
    // A row's first line is the title with the time right after it.
    auto titled = [](const char* name) {
        return [name](const QString& row) {
            return QRegularExpression(QStringLiteral("^") + QString::fromUtf8(name)
                                      + QStringLiteral("\\d{1,2}:\\d{2} \\|"))
                .match(row)
                .hasMatch();
        };
    };
    auto rowOf = [&](const QString& marker) {
        for (const QString& row : w.alice->listRows()) {
            if (row.contains(marker))
                return row;
        }
        return QString();
    };
    phone.call(QStringLiteral("PUT"), QStringLiteral("/v1/friends/u2/settings"), {{"remark", "老王"}});
    reloadLists(*w.alice, *w.rest, chat, QStringLiteral("备注之后"));
    w.alice->waitListRow(titled("老王"), "Bob's chat under the remark");
    reloadLists(*w.alice, *w.rest, chat, QStringLiteral("再读一次"));
    EXPECT_TRUE(titled("老王")(rowOf(QStringLiteral("再读一次")))) << rowOf(QStringLiteral("再读一次")).toStdString();

    w.alice->open("g1"); // elsewhere, so his message raises a banner
    w.rest->post(chat, QStringLiteral("备注测试"));
    waitDrawn(*w.alice, "NoticePill", QStringLiteral("老王"), "the banner named by the remark");

    phone.call(QStringLiteral("PUT"), QStringLiteral("/v1/friends/u2/settings"), {{"remark", ""}});
    reloadLists(*w.alice, *w.rest, chat, QStringLiteral("去掉备注"));
    w.alice->waitListRow(titled("Bob"), "Bob's own name back");
}

// A group made by Alice is new to Bob as well: once his list is read again it stands at the top
// with its time, before any message, not at the end without one.
void aNewGroupWithoutMessagesIsTheNewest(World& w)
{
    const QJsonObject made = w.rest->call(QStringLiteral("POST"), QStringLiteral("/v1/groups"),
                                          {{"name", "空的新群"}, {"member_ids", "u1"}});
    ASSERT_FALSE(made.isEmpty());
    reloadLists(*w.alice, *w.rest, QStringLiteral("c-u1-u2"), QStringLiteral("建群之后"));
    w.alice->waitListRow([](const QString& row) { return row.contains(QStringLiteral("空的新群")); },
                         "the new group in Alice's list");
    const QStringList rows = w.alice->listRows();
    ASSERT_GE(rows.size(), 2);
    // Newer than every chat but the one Bob has just written in, and with its time (today's:
    // hours and minutes right after the name).
    EXPECT_TRUE(rows[0].contains(QStringLiteral("建群之后"))) << rows.join(QStringLiteral(" // ")).toStdString();
    // Another row's chat may have moved in the same second (the service's times have whole
    // seconds), but the new group is not left at the end.
    const auto indexOf = [&](const QString& part) {
        for (qsizetype i = 0; i < rows.size(); ++i) {
            if (rows[i].contains(part))
                return i;
        }
        return qsizetype(-1);
    };
    const qsizetype group = indexOf(QStringLiteral("空的新群"));
    ASSERT_GE(group, 1) << rows.join(QStringLiteral(" // ")).toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^空的新群\\d{1,2}:\\d{2} \\|")).match(rows[group]).hasMatch())
        << rows.join(QStringLiteral(" // ")).toStdString();
    EXPECT_LT(group, rows.size() - 1) << rows.join(QStringLiteral(" // ")).toStdString();
}

void aPeersHugeWordAndDirectionOverrides(World& w)
{
    w.alice->open("u2");
    // A file name that would draw as "invoice_exe.pdf": its override shows as a mark.
    w.rest->post(QStringLiteral("c-u1-u2"), QString::fromUtf16(u"invoice_\u202Efdp.exe"));
    const Row spoof =
        w.alice->waitNewest([](const Row& r) { return r.draws(QStringLiteral("fdp.exe")); }, "the overridden name");
    EXPECT_EQ(spoof.body(), QString::fromUtf16(u"invoice_\u2039U+202E\u203Afdp.exe")) << describe({spoof});
    // One word of 300,000 letters: the window keeps answering, the word breaks into lines and
    // the bubble ends where its shown part is cut, also after a resize.
    QString word(300'000, Qt::Uninitialized);
    for (int i = 0; i < word.size(); ++i)
        word[i] = QLatin1Char(char('a' + i % 26));
    w.rest->post(QStringLiteral("c-u1-u2"), word);
    auto drawsTheEnd = [&](const std::string& when) {
        const Row huge = w.alice->waitNewest([](const Row& r) { return !r.right && r.body().endsWith(QChar(0x2026)); },
                                             "the huge word's end " + when);
        int lines = 0;
        for (const Line& l : huge.lines) {
            if (l.px != 14)
                continue;
            ++lines;
            EXPECT_LT(l.t.size(), 120) << "a line wider than its bubble " << when;
        }
        EXPECT_GT(lines, 3) << when;
    };
    auto resize = [&](int width) {
        w.alice->ask({{"cmd", "resize"}, {"size", QJsonArray{width, 760}}});
        w.alice->waitState(
            [&](const QJsonObject& s) {
                return s.value(QStringLiteral("window")).toArray() == QJsonArray{width, 760};
            },
            "the window at " + std::to_string(width));
    };
    drawsTheEnd("as it arrives");
    resize(900);
    drawsTheEnd("after a resize");
    resize(1180);
}

void sendWhileTheLinkIsDown(World& w)
{
    w.alice->open("u2");
    w.alice->ask({{"cmd", "link"}, {"up", false}});
    w.alice->waitState([](const QJsonObject& s) { return !s.value(QStringLiteral("socket")).toBool(); },
                       "the link down");
    // The open chat says that it may lack the newest messages.
    w.alice->waitFor(
        {{"cmd", "chat"}}, [](const QJsonObject& c) { return !c.value(QStringLiteral("behind")).toString().isEmpty(); },
        "the chat's notice that it may be behind");
    w.rest->post(QStringLiteral("c-u1-u2"), QStringLiteral("你掉线时发的"));
    w.alice->ask({{"cmd", "link"}, {"up", true}});
    w.alice->waitState(live, "the link back");
    w.alice->waitListRow([](const QString& row) { return row.contains(QStringLiteral("你掉线时发的")); },
                         "the missed message");
    // The open chat shows it too, not only the list.
    w.alice->waitNewest([](const Row& r) { return r.body() == QStringLiteral("你掉线时发的") && !r.right; },
                        "the missed message in the open chat");
    w.alice->waitFor(
        {{"cmd", "chat"}}, [](const QJsonObject& c) { return c.value(QStringLiteral("behind")).toString().isEmpty(); },
        "the notice gone once caught up");
}

QStringList storedTexts(World& w, const QString& conversation);

// Each of these texts' statuses as the open chat reads them out, "" for one it does not hold;
// a text held twice reads "twice", one of the peer's (which has no status) "held".
QStringList statusesOf(Client& c, const QStringList& texts)
{
    QStringList out;
    const QJsonArray rows = c.ask({{"cmd", "transcript"}}, true).value(QStringLiteral("rows")).toArray();
    for (const QString& text : texts) {
        QString status;
        int held = 0;
        for (const QJsonValue& r : rows) {
            if (r.toObject().value(QStringLiteral("text")).toString() == text) {
                status = r.toObject().value(QStringLiteral("status")).toString();
                ++held;
            }
        }
        out << (held > 1 ? QStringLiteral("twice") : held == 1 && status.isEmpty() ? QStringLiteral("held") : status);
    }
    return out;
}

bool sent(const QString& status)
{
    return status == "已读" || status == "未读";
}
// Held once, whatever its status.
bool heldOnce(const QString& status)
{
    return !status.isEmpty() && status != "twice";
}
bool failed(const QString& status)
{
    return heldOnce(status) && status != "发送中" && !sent(status);
}
// No longer on its way: failed, or shown as the service holds it.
bool settled(const QString& status)
{
    return heldOnce(status) && status != "发送中";
}

// Waits until every one of these texts in c's open chat has a status that pred accepts;
// answers the statuses last read.
QStringList waitStatuses(Client& c, const QStringList& texts, bool (*pred)(const QString&),
                         std::chrono::milliseconds limit, const std::string& what)
{
    QStringList statuses;
    EXPECT_TRUE(test::spinUntil(
        [&] {
            statuses = statusesOf(c, texts);
            test::spinFor(200ms);
            return std::ranges::all_of(statuses, pred);
        },
        limit))
        << what << ": " << statuses.join(" / ").toStdString();
    return statuses;
}

// Alice's link is down and her sends find no service: one is stored all the same though its
// answer is a 502, the others get no answer at all. Once the link is back her client sends
// them again by itself, under the same client message ids: the service holds each once, Bob
// gets each, and Alice's chat shows every one sent, also after its history is read again.
void sendsThatFoundNoServiceGoAgainWhenTheLinkIsBack(World& w)
{
    w.alice->open("u2");
    w.bob->open("u1");
    w.alice->ask({{"cmd", "link"}, {"up", false}});
    w.alice->waitState([](const QJsonObject& s) { return !s.value(QStringLiteral("socket")).toBool(); },
                       "the link down");
    const QString path = QStringLiteral("/v1/conversations/c-u1-u2/messages");
    w.rest->call(
        QStringLiteral("POST"), QStringLiteral("/_control/script"),
        {{"rules",
          QJsonArray{QJsonObject{{"method", "POST"}, {"path", path}, {"user", "u1"}, {"routed_status", 502}},
                     QJsonObject{{"method", "POST"}, {"path", path}, {"user", "u1"}, {"close", true}, {"times", 0}}}}});
    const QStringList texts{QStringLiteral("存下了却答了502"), QStringLiteral("没人接的一条"),
                            QStringLiteral("没人接的又一条")};
    for (const QString& t : texts)
        w.alice->say(t);
    // The one the service stored may already show as stored: the chat reads its history again
    // while its newest page fails to come, and the link is only the realtime one.
    waitStatuses(*w.alice, texts, settled, 60s, "Alice's sends settled");
    waitStatuses(*w.alice, texts.mid(1), failed, 1s, "Alice's unanswered sends failed");
    w.rest->call(QStringLiteral("POST"), QStringLiteral("/_control/script"), {{"clear", true}});

    w.alice->ask({{"cmd", "link"}, {"up", true}});
    w.alice->waitState(live, "the link back");
    waitStatuses(*w.alice, texts, sent, 45s, "Alice's sends sent by themselves");
    const QStringList stored = storedTexts(w, QStringLiteral("c-u1-u2"));
    for (const QString& t : texts)
        EXPECT_EQ(stored.count(t), 1) << t.toStdString();
    waitStatuses(*w.bob, texts, heldOnce, 45s, "Bob's chat");

    // Read again from the history, they stay sent.
    w.alice->open("g1");
    w.alice->open("u2");
    test::spinFor(1s);
    const QStringList again = statusesOf(*w.alice, texts);
    EXPECT_TRUE(std::ranges::all_of(again, sent)) << again.join(" / ").toStdString();
}

// Alice reads Bob's message, turns to the group and loses the link; his next one, most often
// of the same second on the service's clock, comes only with the list fetched on reconnecting
// and is still unread there.
void theNextMessageAfterOneReadStaysUnreadOverAReconnect(World& w)
{
    w.alice->open("u2");
    const QString first = QStringLiteral("先读到的这条");
    const QString next = QStringLiteral("紧接着的下一条");
    w.rest->post(QStringLiteral("c-u1-u2"), first);
    w.alice->waitNewest([&](const Row& r) { return r.body() == first; }, "the message read in the open chat");
    w.alice->open("g1");
    w.alice->ask({{"cmd", "link"}, {"up", false}});
    w.alice->waitState([](const QJsonObject& s) { return !s.value(QStringLiteral("socket")).toBool(); },
                       "the link down");
    w.rest->post(QStringLiteral("c-u1-u2"), next);
    w.alice->ask({{"cmd", "link"}, {"up", true}});
    w.alice->waitState(live, "the link back");
    // A row's last line is its preview with the unread badge drawn after it.
    w.alice->waitListRow([&](const QString& row) { return row.endsWith(next + QStringLiteral("1")); },
                         "the next message unread in the list");
}

void historySearchAndJump(World& w)
{
    w.alice->open("u2");
    w.rest->post(QStringLiteral("c-u1-u2"), QStringLiteral("暗号是青柠"));
    for (int i = 1; i <= 24; ++i)
        w.rest->post(QStringLiteral("c-u1-u2"), QStringLiteral("闲聊 %1").arg(i));
    w.alice->waitNewest([](const Row& r) { return r.body() == QStringLiteral("闲聊 24"); }, "the newest chatter");
    EXPECT_FALSE(std::ranges::any_of(rowsOf(w.alice->ask({{"cmd", "chat"}})), [](const Row& r) {
        return r.draws(QStringLiteral("暗号是青柠"));
    })) << "the searched message is still on screen: nothing to jump to";
    w.alice->ask({{"cmd", "search"}});
    w.alice->waitState([](const QJsonObject& s) { return !s.value(QStringLiteral("dialogs")).toArray().isEmpty(); },
                       "the search");
    w.alice->ask({{"cmd", "type"}, {"field", "dialog"}, {"text", "青柠"}});
    w.alice->waitFor(
        {{"cmd", "tap"}, {"text", "暗号是青柠"}, {"contains", true}}, [](const QJsonObject&) { return true; },
        "the hit to tap");
    w.alice->waitRows(
        [](const std::vector<Row>& rows) {
            return std::ranges::any_of(rows, [](const Row& r) { return r.body() == QStringLiteral("暗号是青柠"); });
        },
        "the jump to the hit");
}

void acceptTheFriendRequestAndChat(World& w)
{
    w.alice->ask({{"cmd", "tab"}, {"index", 1}});
    w.alice->waitFor(
        {{"cmd", "tap"}, {"text", "新的朋友"}}, [](const QJsonObject&) { return true; }, "the new friends entry");
    w.alice->waitFor(
        {{"cmd", "tap"}, {"text", "同意"}}, [](const QJsonObject&) { return true; }, "Carol's request");
    // While the answer and the reloads after it run, the page keeps drawing the request (busy,
    // then answered) and the window keeps answering. A list lays its rows out on the loop turn
    // after a change, so one sample may catch it between the two; two in a row may not.
    QElapsedTimer watched;
    watched.start();
    qint64 longestTurn = 0;
    int blankInARow = 0;
    while (watched.elapsed() < 1500) {
        test::spinFor(100ms);
        const qint64 before = watched.elapsed();
        const QJsonObject page = w.alice->ask({{"cmd", "drawn"}, {"within", "NewFriendsPage"}});
        longestTurn = std::max(longestTurn, watched.elapsed() - before);
        QStringList lines;
        for (const QJsonValue& l : page.value(QStringLiteral("lines")).toArray())
            lines << l.toObject().value(QStringLiteral("t")).toString();
        blankInARow = lines.join(QLatin1Char('\n')).contains(QStringLiteral("Carol")) ? 0 : blankInARow + 1;
        ASSERT_LT(blankInARow, 2) << "at " << before << " ms: " << lines.join(QStringLiteral(" / ")).toStdString();
    }
    EXPECT_LT(longestTurn, 1000) << "the window stalled after the answer";
    waitDrawn(*w.alice, "NewFriendsPage", QStringLiteral("已添加"), "Carol's request marked as added");
    w.alice->waitFor(
        {{"cmd", "tap"}, {"text", "Carol"}, {"within", "ContactsListPane"}}, [](const QJsonObject&) { return true; },
        "Carol among the friends");
    w.alice->waitFor(
        {{"cmd", "tap"}, {"text", "发送消息"}}, [](const QJsonObject&) { return true; }, "the profile's send button");
    w.alice->waitFor(
        {{"cmd", "chat"}},
        [](const QJsonObject& c) { return c.value(QStringLiteral("body")) != QStringLiteral("loading"); },
        "the chat with Carol");
    w.alice->say(QStringLiteral("你好 Carol，很高兴认识你"));
    w.alice->waitNewest([](const Row& r) { return r.right && r.body() == QStringLiteral("你好 Carol，很高兴认识你"); },
                        "the first message to the new friend");
    w.alice->waitListRow(
        [](const QString& row) {
            return row.contains(QStringLiteral("Carol")) && row.contains(QStringLiteral("很高兴认识你"));
        },
        "the new chat");
}

void groupQuotesNameTheMembers(World& w)
{
    w.alice->open("g1");
    w.bob->open("g1");
    // Carol's message from the history, quoted by Alice: everyone sees Carol's name on it.
    w.alice->waitRows(
        [](const std::vector<Row>& rows) {
            return std::ranges::any_of(rows,
                                       [](const Row& r) { return r.draws(QStringLiteral("这里可以试试群聊和通知")); });
        },
        "Carol's message");
    w.alice->ask({{"cmd", "message"}, {"match", "这里可以试试群聊和通知"}, {"action", "quote"}});
    w.alice->say(QStringLiteral("试过了，很好用"));
    const Row mine =
        w.alice->waitNewest([](const Row& r) { return r.body() == QStringLiteral("试过了，很好用"); }, "Alice's reply");
    EXPECT_EQ(mine.quoteName(), QStringLiteral("Carol")) << describe({mine});
    const Row seen = w.bob->waitNewest([](const Row& r) { return r.body() == QStringLiteral("试过了，很好用"); },
                                       "Alice's reply at Bob");
    EXPECT_EQ(seen.quoteName(), QStringLiteral("Carol")) << describe({seen});
    EXPECT_EQ(seen.senderName(), QStringLiteral("Alice")) << describe({seen});
    EXPECT_EQ(seen.quoteText(), QStringLiteral("这里可以试试群聊和通知"));
}

void infoPanelAtThreeWidths(World& w)
{
    for (int width : {900, 1180, 1920}) {
        w.alice->ask({{"cmd", "resize"}, {"size", QJsonArray{width, 760}}});
        w.alice->waitState(
            [&](const QJsonObject& s) {
                return s.value(QStringLiteral("window")).toArray() == QJsonArray{width, 760};
            },
            "the window at " + std::to_string(width));
        for (const char* chat : {"u2", "g1"}) {
            SCOPED_TRACE(std::to_string(width) + " px, chat " + chat);
            w.alice->open(chat);
            w.alice->ask({{"cmd", "info"}, {"toggle", true}});
            const QJsonObject open = w.alice->waitFor(
                {{"cmd", "info"}}, [](const QJsonObject& i) { return i.value(QStringLiteral("panel")).isArray(); },
                "the info panel");
            const QJsonArray panel = open.value(QStringLiteral("panel")).toArray();
            // 340 px wide, against the window's right edge, down to its bottom.
            EXPECT_EQ(panel.at(2).toInt(), 340) << json(open).toStdString();
            EXPECT_EQ(panel.at(0).toInt() + panel.at(2).toInt(), width) << json(open).toStdString();
            EXPECT_EQ(panel.at(1).toInt() + panel.at(3).toInt(), 760) << json(open).toStdString();
            w.alice->ask({{"cmd", "tap"}, {"tooltip", "收起聊天信息"}});
            w.alice->waitFor(
                {{"cmd", "info"}},
                [](const QJsonObject& i) {
                    return !i.value(QStringLiteral("open")).toBool() && !i.contains(QStringLiteral("panel"));
                },
                "the info panel closed by its own button");
        }
    }
    w.alice->ask({{"cmd", "resize"}, {"size", QJsonArray{1180, 760}}});
}

void signOutAndBackIn(World& w)
{
    w.alice->ask({{"cmd", "signout"}});
    const QJsonObject login =
        w.alice->waitState([](const QJsonObject& s) { return showing(s, "loginPage"); }, "the login page");
    EXPECT_TRUE(login.value(QStringLiteral("dialogs")).toArray().isEmpty()) << json(login).toStdString();
    w.alice->signIn(QStringLiteral("alice"), QStringLiteral("demo-alice"));
    w.alice->waitState(live, "the shell again");
    w.alice->open("u2");
    w.alice->waitRows([](const std::vector<Row>& rows) { return !rows.empty(); }, "the chat after signing in again");
}

// Five texts of 900 KB, each well within the service's own realtime frame, among the group's
// newest hundred: the history page that holds them is several megabytes, and the chat opens
// with them after signing in again.
void aChatOfLongTextsOpens(World& w)
{
    for (int i = 1; i <= 5; ++i) {
        const QString words = QStringLiteral("many words of a long letter ");
        const QString text = QStringLiteral("长文%1 ").arg(i) + words.repeated(900'000 / words.size());
        w.rest->post(QStringLiteral("g1"), text);
    }
    w.alice->ask({{"cmd", "signout"}});
    w.alice->waitState([](const QJsonObject& s) { return showing(s, "loginPage"); }, "the login page");
    w.alice->signIn(QStringLiteral("alice"), QStringLiteral("demo-alice"));
    w.alice->waitState(live, "the shell again");
    // Before, the page was refused as too large and the chat showed "服务器错误(200)".
    w.alice->open("g1");
    w.alice->waitRows(
        [](const std::vector<Row>& rows) {
            return std::ranges::any_of(rows, [](const Row& r) { return r.draws(QStringLiteral("a long letter")); });
        },
        "the long texts in the reopened group");
    // And the list, whose entry for the group ends with one of them, still loads.
    w.alice->waitListRow(
        [](const QString& row) { return row.contains(QStringLiteral("长文5")) && row.contains(QStringLiteral("…")); },
        "the group's long last message, cut to the row");
}

// The conversation list fetches of Alice's client in the service's log from entry `from` on,
// and its calls there for a failure's message.
int aliceListFetchesSince(World& w, qsizetype from, QString& seen)
{
    const QJsonArray log = w.rest->log();
    // Alice's client is known by the device it signed in from.
    QString device;
    for (const QJsonValue& v : log) {
        const QJsonObject r = v.toObject();
        if (r.value(QStringLiteral("path")).toString() == QStringLiteral("/v1/auth/login/password")
            && r.value(QStringLiteral("json"))
                   .toObject()
                   .value(QStringLiteral("identifier"))
                   .toString()
                   .contains(QStringLiteral("alice")))
            device = r.value(QStringLiteral("headers")).toObject().value(QStringLiteral("x-device-id")).toString();
    }
    EXPECT_FALSE(device.isEmpty()) << "no sign-in of Alice in the service's log";
    int fetches = 0;
    for (qsizetype i = from; i < log.size(); ++i) {
        const QJsonObject r = log.at(i).toObject();
        if (r.value(QStringLiteral("headers")).toObject().value(QStringLiteral("x-device-id")).toString() != device)
            continue;
        const QString method = r.value(QStringLiteral("method")).toString();
        const QString path = r.value(QStringLiteral("path")).toString();
        if (method == QStringLiteral("GET") && path == QStringLiteral("/v1/conversations"))
            ++fetches;
        seen += method + QLatin1Char(' ') + path + QLatin1Char('\n');
    }
    return fetches;
}

// A client that starts signed in (its session kept), and one signed in by password, fetches
// the conversation list once: the realtime link coming up meanwhile, and the window turning
// from the login page into the shell, ask for nothing more (a long list would be read, shaped
// and drawn twice).
void startingSignedInFetchesTheListOnce(World& w)
{
    EXPECT_EQ(w.alice->closeAndWait(), 0);
    w.alice->stop();
    qsizetype before = w.rest->log().size();
    w.alice->start();
    w.alice->waitState(live, "the kept session after the restart");
    w.alice->waitListRow([](const QString& row) { return row.contains(QStringLiteral("演示群")); }, "the group listed");
    test::spinFor(2500ms); // a second fetch would follow the link's connection at once
    QString seen;
    EXPECT_EQ(aliceListFetchesSince(w, before, seen), 1)
        << "conversation list fetches as the client starts; its calls:\n"
        << seen.toStdString();

    // Signed out, and started again on the login page, as at a first sign-in.
    w.alice->ask({{"cmd", "signout"}});
    w.alice->waitState([](const QJsonObject& s) { return showing(s, "loginPage"); }, "the login page");
    EXPECT_EQ(w.alice->closeAndWait(), 0);
    w.alice->stop();
    w.alice->start();
    w.alice->waitState([](const QJsonObject& s) { return showing(s, "loginPage"); }, "the login page at the start");
    before = w.rest->log().size();
    w.alice->signIn(QStringLiteral("alice"), QStringLiteral("demo-alice"));
    w.alice->waitState(live, "the shell after signing in by password");
    w.alice->waitListRow([](const QString& row) { return row.contains(QStringLiteral("演示群")); },
                         "the group listed after signing in");
    test::spinFor(4500ms); // the window's focus, the link's connection and its first sync
    seen.clear();
    EXPECT_EQ(aliceListFetchesSince(w, before, seen), 1)
        << "conversation list fetches at a password sign-in; its calls:\n"
        << seen.toStdString();
}

void forcedSignOutLeavesNothingOver(World& w)
{
    w.alice->open("g1");
    w.rest->post(QStringLiteral("c-u1-u2"), QStringLiteral("一条未读"));
    w.alice->waitState([](const QJsonObject& s) { return !s.value(QStringLiteral("badge")).toString().isEmpty(); },
                       "the unread badge");
    w.alice->ask({{"cmd", "search"}});
    w.alice->waitState([](const QJsonObject& s) { return !s.value(QStringLiteral("dialogs")).toArray().isEmpty(); },
                       "a dialog open");
    w.rest->revokeSessions(QStringLiteral("u1"));
    // The next link asks with the revoked session: the client is signed out.
    w.alice->ask({{"cmd", "link"}, {"up", false}});
    w.alice->ask({{"cmd", "link"}, {"up", true}});
    const QJsonObject login =
        w.alice->waitState([](const QJsonObject& s) { return showing(s, "loginPage"); }, "the forced sign-out");
    EXPECT_TRUE(login.value(QStringLiteral("dialogs")).toArray().isEmpty()) << json(login).toStdString();
    EXPECT_TRUE(login.value(QStringLiteral("taskbarBadge")).toString().isEmpty()) << json(login).toStdString();
}

void restartWithTheKeptSession(World& w)
{
    EXPECT_EQ(w.alice->closeAndWait(), 0);
    w.alice->stop();
    // Started again a second after the last one closed, as a person would.
    test::spinFor(1s);
    QElapsedTimer shown;
    shown.start();
    w.alice->start();
    w.alice->waitState([](const QJsonObject& s) { return s.value(QStringLiteral("onScreen")).toBool(); },
                       "the window on screen after the restart");
    std::printf("[ timing ] restart: window on screen %lld ms after the start\n", qint64(shown.elapsed()));
    w.alice->waitState(live, "the kept session after the restart");
    w.alice->open("u2");
    w.alice->waitRows(
        [](const std::vector<Row>& rows) {
            return std::ranges::any_of(rows, [](const Row& r) { return r.body() == QStringLiteral("闲聊 24"); });
        },
        "the history after the restart");
}

// A second copy of the client for the same user (its next instance slot) opens its window a
// step down and to the right of where a first one would stand, not exactly on top of it.
void aSecondCopyOpensBesideTheFirst(World& w)
{
    const auto centreOffset = [](const QJsonObject& s) {
        const QJsonArray at = s.value(QStringLiteral("at")).toArray();
        const QJsonArray size = s.value(QStringLiteral("window")).toArray();
        const QJsonArray screen = s.value(QStringLiteral("screen")).toArray();
        return QPoint(at[0].toInt() + size[0].toInt() / 2 - (screen[0].toInt() + screen[2].toInt() / 2),
                      at[1].toInt() + size[1].toInt() / 2 - (screen[1].toInt() + screen[3].toInt() / 2));
    };
    Client second(QStringLiteral("alice-2"), w.work.filePath(QStringLiteral("alice")), w.service,
                  w.work.filePath(QStringLiteral("alice-2.sock")));
    // Its own slot holds no session: it shows the sign-in window.
    const QJsonObject s = second.waitState(
        [](const QJsonObject& st) {
            return showing(st, "loginPage") && st.value(QStringLiteral("window")).toArray() == QJsonArray{360, 500};
        },
        "the second copy's sign-in window at its size");
    const QJsonObject first = w.alice->waitState([](const QJsonObject&) { return true; }, "the first copy");
    const QJsonArray size = s.value(QStringLiteral("window")).toArray();
    const QJsonArray screen = s.value(QStringLiteral("screen")).toArray();
    ASSERT_EQ(size.size(), 2);
    ASSERT_EQ(screen.size(), 4);
    // One step where the display has room for it (the sign-in window is small); centred otherwise.
    const bool room = std::min(screen[2].toInt() - size[0].toInt(), screen[3].toInt() - size[1].toInt()) / 2 >= 32;
    EXPECT_EQ(centreOffset(s), room ? QPoint(32, 32) : QPoint(0, 0)) << json(s).toStdString();
    // The first copy (slot 0) stays centred as before.
    const QJsonArray firstSize = first.value(QStringLiteral("window")).toArray();
    if (firstSize.size() == 2 && firstSize[0].toInt() <= screen[2].toInt()
        && firstSize[1].toInt() <= screen[3].toInt()) {
        EXPECT_EQ(centreOffset(first), QPoint(0, 0)) << json(first).toStdString();
    }
    EXPECT_EQ(second.closeAndWait(), 0);
}

// The texts of a conversation's messages as the service stores them, by server sequence.
QStringList storedTexts(World& w, const QString& conversation)
{
    const QJsonObject state = w.rest->call(QStringLiteral("GET"), QStringLiteral("/_control/state"));
    QJsonArray stored = state.value(QStringLiteral("messages")).toObject().value(conversation).toArray();
    std::vector<std::pair<int, QString>> bySequence;
    for (const QJsonValue& v : stored) {
        const QJsonObject m = v.toObject();
        bySequence.emplace_back(m.value(QStringLiteral("server_sequence")).toInt(),
                                m.value(QStringLiteral("content")).toString());
    }
    std::sort(bySequence.begin(), bySequence.end());
    QStringList out;
    for (const auto& [sequence, text] : bySequence)
        out << text;
    return out;
}

QStringList transcriptOf(Client& c)
{
    QStringList out;
    for (const QJsonValue& r : c.ask({{"cmd", "transcript"}}, true).value(QStringLiteral("rows")).toArray())
        out << r.toObject().value(QStringLiteral("text")).toString();
    return out;
}

QStringList startingWith(const QStringList& texts, const QStringList& prefixes)
{
    QStringList out;
    for (const QString& t : texts) {
        if (std::ranges::any_of(prefixes, [&](const QString& p) { return t.startsWith(p); }))
            out << t;
    }
    return out;
}

std::string lastOf(const QStringList& texts, qsizetype n = 5)
{
    return texts.mid(std::max<qsizetype>(0, texts.size() - n)).join(QStringLiteral(" / ")).toStdString();
}

// Both sides send a burst while the service cuts both realtime links every few seconds: in the
// end each open chat holds every message of both bursts once, in the order the service stored
// them, and each list row shows the newest.
void burstsWhileTheLinksAreCut(World& w)
{
    w.alice->open("u2");
    w.bob->open("u1");
    const QStringList prefixes{QStringLiteral("甲说 "), QStringLiteral("乙说 ")};
    w.rest->call(QStringLiteral("POST"), QStringLiteral("/_control/realtime"),
                 {{"cmd", "cut_links"}, {"every_ms", 2500}});
    const int each = 120;
    for (int i = 1; i <= each; ++i) {
        w.alice->say(prefixes[0] + QString::number(i));
        w.bob->say(prefixes[1] + QString::number(i));
    }
    QStringList stored;
    EXPECT_TRUE(test::spinUntil(
        [&] {
            stored = startingWith(storedTexts(w, QStringLiteral("c-u1-u2")), prefixes);
            test::spinFor(200ms);
            return stored.size() >= 2 * each;
        },
        60s))
        << "the service stored " << stored.size() << " of " << 2 * each;
    const QJsonObject cuts = w.rest->call(QStringLiteral("POST"), QStringLiteral("/_control/realtime"),
                                          {{"cmd", "cut_links"}, {"every_ms", 0}});
    std::printf("[ timing ] bursts: %d links cuts while sending\n", cuts.value(QStringLiteral("cuts")).toInt());
    EXPECT_GE(cuts.value(QStringLiteral("cuts")).toInt(), 1);
    ASSERT_EQ(stored.size(), 2 * each);
    for (Client* side : {w.alice.get(), w.bob.get()}) {
        side->waitState(live, "the link back after the cuts");
        QStringList held;
        EXPECT_TRUE(test::spinUntil(
            [&] {
                held = startingWith(transcriptOf(*side), prefixes);
                test::spinFor(200ms);
                return held == stored;
            },
            45s))
            << held.size() << " of " << stored.size() << " held; the newest held: " << lastOf(held);
        side->waitListRow([&](const QString& row) { return row.contains(stored.back()); },
                          "the newest message of the bursts");
    }
}

// 3,100 messages are stored while Alice's link is down; when it is back a message pushed live
// gets there before her reload's answer. Her open chat ends whole: one run of the history
// ending at the newest message, with all it shows of the gap.
void aLongGapWithAMessagePushedBeforeTheReload(World& w)
{
    w.bob->open("g1"); // Bob's own chat would miss them too (stored without a push)
    w.alice->open("u2");
    w.alice->ask({{"cmd", "link"}, {"up", false}});
    w.alice->waitState([](const QJsonObject& s) { return !s.value(QStringLiteral("socket")).toBool(); },
                       "the link down");
    QJsonArray texts;
    for (int i = 1; i <= 3100; ++i)
        texts.append(QStringLiteral("错过的 %1").arg(i));
    w.rest->call(QStringLiteral("POST"), QStringLiteral("/_control/messages"),
                 {{"conversation", "c-u1-u2"}, {"sender", "u2"}, {"texts", texts}});
    // Her newest page is answered slowly: the live message is there first.
    w.rest->call(QStringLiteral("POST"), QStringLiteral("/_control/script"),
                 {{"rules",
                   QJsonArray{QJsonObject{{"method", "GET"},
                                          {"path", "/v1/conversations/c-u1-u2/messages"},
                                          {"query_regex", "^(?!.*before_sequence)"},
                                          {"user", "u1"},
                                          {"delay_ms", 2000}}}}});
    QElapsedTimer caughtUp;
    caughtUp.start();
    w.alice->ask({{"cmd", "link"}, {"up", true}});
    w.alice->waitState(live, "the link back");
    const QString pushed = QStringLiteral("刚刚到的");
    w.rest->post(QStringLiteral("c-u1-u2"), pushed);
    const QStringList all = storedTexts(w, QStringLiteral("c-u1-u2"));
    ASSERT_EQ(all.back(), pushed);
    QStringList held;
    const auto whole = [&] {
        if (held.size() < 3000 || held.back() != pushed)
            return false;
        return held == all.mid(all.size() - held.size());
    };
    const bool ended = test::spinUntil(
        [&] {
            held = transcriptOf(*w.alice);
            test::spinFor(200ms);
            return whole();
        },
        45s);
    EXPECT_TRUE(ended) << held.size() << " rows held; the newest: " << lastOf(held);
    if (ended)
        std::printf("[ timing ] long gap: the open chat whole %lld ms after the link came back\n",
                    qint64(caughtUp.elapsed()));
    w.rest->call(QStringLiteral("POST"), QStringLiteral("/_control/script"), {{"clear", true}});
}

// The service's log entries of one device's newest-page reads of a conversation (what a chat's
// reload asks for; older pages name a sequence to read below).
int newestReads(const QJsonArray& log, qsizetype from, const QString& device, const QString& conversation)
{
    int reads = 0;
    for (qsizetype i = from; i < log.size(); ++i) {
        const QJsonObject r = log.at(i).toObject();
        if (r.value(QStringLiteral("method")).toString() == QStringLiteral("GET")
            && r.value(QStringLiteral("path")).toString()
                == QStringLiteral("/v1/conversations/%1/messages").arg(conversation)
            && !r.value(QStringLiteral("query")).toString().contains(QStringLiteral("before_sequence"))
            && r.value(QStringLiteral("headers")).toObject().value(QStringLiteral("x-device-id")).toString() == device)
            ++reads;
    }
    return reads;
}

// The devices that signed in with one of these names of an account, in the order of their
// sign-ins.
QStringList devicesOf(const QJsonArray& log, const QStringList& logins)
{
    QStringList devices;
    for (const QJsonValue& v : log) {
        const QJsonObject r = v.toObject();
        if (r.value(QStringLiteral("path")).toString() == QStringLiteral("/v1/auth/login/password")
            && logins.contains(
                r.value(QStringLiteral("json")).toObject().value(QStringLiteral("identifier")).toString())) {
            const QString device =
                r.value(QStringLiteral("headers")).toObject().value(QStringLiteral("x-device-id")).toString();
            devices.removeAll(device);
            devices << device;
        }
    }
    return devices;
}

// Alice is signed in on a second device too. What one of her devices writes reaches the other
// only through the history (the service pushes one's own messages back, and the client takes
// that as a cue to read again), while Bob's answers are pushed: with the chat hidden on one
// device while the other writes and Bob answers, with both writing while the service cuts
// every link, and with the service failing, both of her windows and Bob's end holding every
// message in the service's order, hers read once Bob has the chat open.
void oneAccountOnTwoDevices(World& w)
{
    Client phone(QStringLiteral("alice-2"), w.work.filePath(QStringLiteral("alice")), w.service,
                 w.work.filePath(QStringLiteral("alice-2.sock")));
    phone.waitState([](const QJsonObject& s) { return showing(s, "loginPage"); }, "the second device's login page");
    phone.signIn(QStringLiteral("alice"), QStringLiteral("demo-alice"));
    phone.waitState(live, "the second device signed in with its link");
    const QStringList prefixes{QStringLiteral("电脑说 "), QStringLiteral("手机说 "), QStringLiteral("乙回 ")};
    const QString conversation = QStringLiteral("c-u1-u2");
    const auto holdsAll = [&](Client& side, const std::string& what, std::chrono::milliseconds limit = 45s) {
        const QStringList stored = startingWith(storedTexts(w, conversation), prefixes);
        QStringList held;
        EXPECT_TRUE(test::spinUntil(
            [&] {
                held = startingWith(transcriptOf(side), prefixes);
                test::spinFor(200ms);
                return held == stored;
            },
            limit))
            << what << ": " << held.size() << " of " << stored.size() << " held; the newest held: " << lastOf(held)
            << "; stored: " << lastOf(stored);
    };
    const auto waitStored = [&](int n) {
        QStringList stored;
        EXPECT_TRUE(test::spinUntil(
            [&] {
                stored = startingWith(storedTexts(w, conversation), prefixes);
                test::spinFor(200ms);
                return stored.size() >= n;
            },
            90s))
            << "the service stored " << stored.size() << " of " << n;
    };

    const auto allRead = [&](Client& side, const std::string& when) {
        QStringList unread;
        EXPECT_TRUE(test::spinUntil(
            [&] {
                unread.clear();
                for (const QJsonValue& r :
                     side.ask({{"cmd", "transcript"}}, true).value(QStringLiteral("rows")).toArray()) {
                    const QJsonObject row = r.toObject();
                    const QString text = row.value(QStringLiteral("text")).toString();
                    if (!text.startsWith(prefixes[2]) && startingWith({text}, prefixes).size() == 1
                        && row.value(QStringLiteral("status")).toString() != QStringLiteral("已读"))
                        unread << text;
                }
                test::spinFor(200ms);
                return unread.isEmpty();
            },
            30s))
            << unread.size() << " of Alice's messages not shown read " << when << ", the newest: " << lastOf(unread);
    };

    // 1. The first device is in the group while the second writes 120 and Bob answers.
    w.bob->open("g1");
    w.alice->open("g1");
    phone.open("u2");
    int sent = 0;
    for (; sent < 120; ++sent)
        phone.say(prefixes[1] + QString::number(sent + 1));
    waitStored(120);
    w.rest->post(conversation, prefixes[2] + QStringLiteral("1"));
    waitStored(121);
    w.alice->open("u2");
    holdsAll(*w.alice, "the first device, the chat shown again");
    holdsAll(phone, "the second device");

    // 2. Both write while the service cuts every link every 2.5 s; Bob, in the chat, answers.
    w.bob->open("u1");
    const QJsonArray logBefore = w.rest->log();
    w.rest->call(QStringLiteral("POST"), QStringLiteral("/_control/realtime"),
                 {{"cmd", "cut_links"}, {"every_ms", 2500}});
    int answers = 1;
    for (int i = 1; i <= 100; ++i) {
        w.alice->say(prefixes[0] + QString::number(i));
        phone.say(prefixes[1] + QString::number(++sent));
        if (i % 10 == 0)
            w.bob->say(prefixes[2] + QString::number(++answers));
    }
    waitStored(sent + 100 + answers);
    const QJsonObject cuts = w.rest->call(QStringLiteral("POST"), QStringLiteral("/_control/realtime"),
                                          {{"cmd", "cut_links"}, {"every_ms", 0}});
    std::printf("[ timing ] two devices: %d link cuts while sending\n", cuts.value(QStringLiteral("cuts")).toInt());
    for (Client* side : {w.alice.get(), &phone, w.bob.get()})
        side->waitState(live, "the link back after the cuts");
    holdsAll(*w.alice, "the first device after the cuts");
    holdsAll(phone, "the second device after the cuts");
    holdsAll(*w.bob, "Bob after the cuts");
    // Bob holds the chat open: every message of Alice's, on both her devices, reads as read.
    for (Client* side : {w.alice.get(), &phone})
        allRead(*side, "after the cuts");
    // A reload for each reconnection (and for each run of resyncs), not one per message.
    const QJsonArray log = w.rest->log();
    // (Her first device signed in last with the account id its kept session showed.)
    const QStringList devices = devicesOf(log, {QStringLiteral("alice"), QStringLiteral("alice01")});
    ASSERT_GE(devices.size(), 2);
    const int messages = 200 + answers - 1;
    for (const QString& device : devices.mid(devices.size() - 2)) {
        const int reads = newestReads(log, logBefore.size(), device, conversation);
        std::printf("[ timing ] two devices: %d newest-page reads by one device for %d messages\n", reads, messages);
        EXPECT_LE(reads - cuts.value(QStringLiteral("cuts")).toInt(), messages / 8)
            << reads << " newest-page reads of one of Alice's devices";
    }

    // 3. The service fails the first device's history reads with the link up: the chat shown
    // again says it may be behind, and catches up once the service answers again.
    w.alice->open("g1");
    w.rest->call(QStringLiteral("POST"), QStringLiteral("/_control/script"),
                 {{"rules",
                   QJsonArray{QJsonObject{{"method", "GET"},
                                          {"path", "/v1/conversations/c-u1-u2/messages"},
                                          {"user", "u1"},
                                          {"times", 0},
                                          {"status", 502},
                                          {"text", "Bad Gateway"}}}}});
    w.rest->post(conversation, prefixes[2] + QString::number(++answers));
    phone.say(prefixes[1] + QString::number(++sent));
    w.alice->open("u2");
    w.alice->waitFor(
        {{"cmd", "chat"}},
        [](const QJsonObject& c) {
            return c.value(QStringLiteral("behind")).toString()
                == QStringLiteral("服务暂时无法访问，这里的消息可能不是最新的");
        },
        "the chat's notice while the service fails");
    w.rest->call(QStringLiteral("POST"), QStringLiteral("/_control/script"), {{"clear", true}});
    holdsAll(*w.alice, "the first device once the service answers", 30s);
    w.alice->waitFor(
        {{"cmd", "chat"}}, [](const QJsonObject& c) { return c.value(QStringLiteral("behind")).toString().isEmpty(); },
        "the notice gone once caught up");
    holdsAll(phone, "the second device once the service answers", 30s);

    // 4. The service stops for both of Alice's devices (every call of hers goes unanswered,
    // her links are down) after she wrote while Bob was elsewhere; Bob reads and answers 40
    // times meanwhile. Once it is back, both of her devices hold everything, hers read.
    w.bob->open("g1");
    for (int i = 1; i <= 20; ++i)
        w.alice->say(prefixes[0] + QString::number(100 + i));
    waitStored(sent + 120 + answers);
    holdsAll(*w.alice, "the first device before the service stops");
    holdsAll(phone, "the second device before the service stops");
    w.rest->call(
        QStringLiteral("POST"), QStringLiteral("/_control/script"),
        {{"rules", QJsonArray{QJsonObject{{"path_prefix", "/v1/"}, {"user", "u1"}, {"times", 0}, {"close", true}}}}});
    for (Client* side : {w.alice.get(), &phone}) {
        side->ask({{"cmd", "link"}, {"up", false}});
        side->waitState([](const QJsonObject& s) { return !s.value(QStringLiteral("socket")).toBool(); },
                        "the link down");
    }
    w.bob->open("u1");
    for (int i = 0; i < 40; ++i)
        w.rest->post(conversation, prefixes[2] + QString::number(++answers));
    waitStored(sent + 120 + answers);
    w.rest->call(QStringLiteral("POST"), QStringLiteral("/_control/script"), {{"clear", true}});
    for (Client* side : {w.alice.get(), &phone}) {
        side->ask({{"cmd", "link"}, {"up", true}});
        side->waitState(live, "the link back after the service came back");
    }
    holdsAll(*w.alice, "the first device after the service came back");
    holdsAll(phone, "the second device after the service came back");
    for (Client* side : {w.alice.get(), &phone})
        allRead(*side, "after the service came back");
    EXPECT_EQ(phone.closeAndWait(), 0);
}

// The service stops: both windows say the link is down and no longer claim the peer is online.
// It comes back having forgotten every session (the demo keeps them in memory): the next
// request of each client ends its session, and both are on the login page, saying why, with
// their account filled in (Bob's as he typed it; Alice's session was restored from disk since,
// so her account id).
void theServiceStopsAndComesBack(World& w)
{
    w.alice->open("u2");
    w.bob->open("u1");
    for (Client* side : {w.alice.get(), w.bob.get()}) {
        side->waitFor(
            {{"cmd", "chat"}},
            [](const QJsonObject& c) { return c.value(QStringLiteral("status")) == QStringLiteral("在线"); },
            "the peer online in the header");
    }
    const int httpsPort = w.service->port(QStringLiteral("https_port"));
    const int realtimePort = w.service->port(QStringLiteral("realtime_port"));
    QElapsedTimer down;
    down.start();
    w.stopService();
    for (Client* side : {w.alice.get(), w.bob.get()}) {
        side->waitState(
            [](const QJsonObject& s) {
                return s.value(QStringLiteral("linkNotice")).toString().startsWith("连接已断开");
            },
            "the link shown down");
        side->waitFor(
            {{"cmd", "chat"}},
            [](const QJsonObject& c) { return c.value(QStringLiteral("status")) == QStringLiteral("未知"); },
            "the peer's presence unknown");
    }
    std::printf("[ timing ] service stopped: both show it in %lld ms\n", qint64(down.elapsed()));
    // What Alice writes meanwhile cannot go.
    QStringList unsent;
    for (int i = 1; i <= 10; ++i) {
        unsent << QStringLiteral("停服时写的 %1").arg(i);
        w.alice->say(unsent.back());
    }
    waitStatuses(*w.alice, unsent, failed, 90s, "the ten written while the service is down");

    QElapsedTimer back;
    back.start();
    w.startServiceAgain(httpsPort, realtimePort);
    // Each asks at once, as the window's activation has it do (else its next reconnection, up
    // to 15 s later, asks, and the refresh after the refusal).
    for (Client* side : {w.alice.get(), w.bob.get()})
        side->ask({{"cmd", "link"}, {"up", true}});
    // Each is offered the account as it was typed, Alice's too, whose session a restart kept
    // (the service's account id "alice01" is not what she signs in with).
    for (auto [side, account] : {std::pair{w.alice.get(), "alice"}, std::pair{w.bob.get(), "bob"}}) {
        const QJsonObject login = side->waitState(
            [](const QJsonObject& s) {
                return showing(s, "loginPage") && !s.value(QStringLiteral("signinBusy")).toBool();
            },
            "the login page after the service forgot the session");
        EXPECT_EQ(login.value(QStringLiteral("sessionNotice")).toString(), QStringLiteral("登录已失效，请重新登录"));
        EXPECT_EQ(login.value(QStringLiteral("account")).toString(), QString::fromLatin1(account));
        EXPECT_TRUE(login.value(QStringLiteral("linkNotice")).toString().isEmpty());
    }
    std::printf("[ timing ] service back: both on the login page in %lld ms\n", qint64(back.elapsed()));

    // The account is there already: the password is all it takes.
    for (auto [side, password] : {std::pair{w.alice.get(), "demo-alice"}, std::pair{w.bob.get(), "demo-bob"}}) {
        side->ask({{"cmd", "type"}, {"field", "second"}, {"text", password}});
        side->ask({{"cmd", "key"}, {"field", "second"}, {"key", "Return"}});
    }
    for (Client* side : {w.alice.get(), w.bob.get()})
        side->waitState(live, "signed in again");

    // Signed in again, Alice finds the ten in her chat, unsent, each offering "重发"; sent again
    // one after another, each reaches Bob once.
    w.alice->open("u2");
    w.bob->open("u1");
    waitStatuses(
        *w.alice, unsent, [](const QString& s) { return s == "上次登录时未发出"; }, 30s,
        "the ten after signing in again");
    // A window tall enough to show all ten, each with its "重发" to tap.
    w.alice->ask({{"cmd", "resize"}, {"size", QJsonArray{1180, 1600}}});
    for (int i = 0; i < unsent.size(); ++i) {
        w.alice->waitFor(
            {{"cmd", "tap"}, {"text", "重发"}}, [](const QJsonObject&) { return true; }, "a \"重发\" to tap");
        QStringList statuses;
        EXPECT_TRUE(test::spinUntil(
            [&] {
                statuses = statusesOf(*w.alice, unsent);
                test::spinFor(100ms);
                return statuses.count(QStringLiteral("上次登录时未发出")) < unsent.size() - i;
            },
            30s))
            << "resending the " << i + 1 << "th: " << statuses.join(" / ").toStdString();
    }
    w.alice->ask({{"cmd", "resize"}, {"size", QJsonArray{1180, 760}}});
    waitStatuses(*w.bob, unsent, heldOnce, 45s, "Bob's chat");
}

// Tabs from the focus until it rests on the widget pred accepts (at most a lap of the
// window); returns what has the focus then.
QJsonObject tabTo(Client& c, const std::function<bool(const QJsonObject&)>& pred, const std::string& what)
{
    QJsonObject now = c.ask({{"cmd", "focused"}});
    QStringList passed;
    for (int i = 0; i < 60 && !pred(now); ++i) {
        passed << now.value(QStringLiteral("class")).toString() + QLatin1Char(':')
                + now.value(QStringLiteral("name")).toString();
        c.ask({{"cmd", "keys"}, {"keys", QJsonArray{"Tab"}}});
        now = c.ask({{"cmd", "focused"}});
    }
    EXPECT_TRUE(pred(now)) << "Tab never reaches " << what << "; it passed "
                           << passed.join(QStringLiteral(", ")).toStdString();
    return now;
}

bool named(const QJsonObject& focus, const char* name)
{
    return focus.value(QStringLiteral("name")).toString() == QString::fromUtf8(name);
}

void keys(Client& c, std::initializer_list<const char*> names)
{
    QJsonArray list;
    for (const char* n : names)
        list.append(QString::fromLatin1(n));
    c.ask({{"cmd", "keys"}, {"keys", list}});
}

// Shift+Tab (or Tab) from the focus until it rests on the widget pred accepts.
QJsonObject backTo(Client& c, const std::function<bool(const QJsonObject&)>& pred, const std::string& what)
{
    QJsonObject now = c.ask({{"cmd", "focused"}});
    QStringList passed;
    for (int i = 0; i < 30 && !pred(now); ++i) {
        passed << now.value(QStringLiteral("class")).toString() + QLatin1Char(':')
                + now.value(QStringLiteral("name")).toString();
        c.ask({{"cmd", "keys"}, {"keys", QJsonArray{"Shift+Tab"}}});
        now = c.ask({{"cmd", "focused"}});
    }
    EXPECT_TRUE(pred(now)) << "Shift+Tab never reaches " << what << "; it passed "
                           << passed.join(QStringLiteral(", ")).toStdString();
    return now;
}

bool onMessageList(const QJsonObject& f)
{
    return f.value(QStringLiteral("class")).toString().endsWith(QStringLiteral("::MessageListView"));
}

// Without a mouse: Tab to move, Space and Enter to press, typing to write; after each step
// what holds the focus (and what a screen reader reads there) is checked.
void keyboardOnly(World& w)
{
    Client& c = *w.alice;
    if (!showing(c.ask({{"cmd", "state"}}), "loginPage")) {
        c.ask({{"cmd", "signout"}});
    }
    // As a person would, wait until the sign-in button no longer turns: a sign-out still
    // finishing keeps it busy, and a busy button ignores Enter.
    c.waitState(
        [](const QJsonObject& s) { return showing(s, "loginPage") && !s.value(QStringLiteral("signinBusy")).toBool(); },
        "the login page, ready");
    // The page offers the account of the last sign-in; the keyboard then starts in the
    // password field.
    if (c.ask({{"cmd", "state"}}).value(QStringLiteral("account")).toString() == QStringLiteral("alice")) {
        EXPECT_TRUE(named(c.ask({{"cmd", "focused"}}), "密码")) << "the keyboard starts after the offered account";
    } else {
        tabTo(
            c, [](const QJsonObject& f) { return named(f, "手机号 / 账号"); }, "the account field");
        c.ask({{"cmd", "keys"}, {"text", "alice"}});
    }
    tabTo(
        c, [](const QJsonObject& f) { return named(f, "密码"); }, "the password field");
    c.ask({{"cmd", "keys"}, {"text", "demo-alice"}});
    keys(c, {"Return"});
    c.waitState(live, "signed in from the keyboard");
    // Signed in, the keyboard starts in the search field, its ring showing.
    const QJsonObject start = c.waitFor(
        {{"cmd", "focused"}}, [](const QJsonObject& f) { return named(f, "搜索联系人与聊天"); },
        "the focus in the search field after signing in");
    EXPECT_TRUE(start.value(QStringLiteral("ring")).toBool()) << json(start).toStdString();

    // The conversation list: its first row is current once Tab lands there; typing a name
    // moves to that row, Enter opens it, and the keyboard is then in the compose box.
    tabTo(
        c,
        [](const QJsonObject& f) {
            return f.value(QStringLiteral("class")).toString().endsWith(QStringLiteral("::ConversationListView"));
        },
        "the conversation list");
    c.ask({{"cmd", "keys"}, {"text", "Bob"}});
    const QJsonObject row = c.ask({{"cmd", "focused"}});
    EXPECT_EQ(row.value(QStringLiteral("current")).toString(), QStringLiteral("Bob")) << json(row).toStdString();
    EXPECT_EQ(row.value(QStringLiteral("row")).toString(), QStringLiteral("Bob")) << json(row).toStdString();
    keys(c, {"Return"});
    c.waitFor(
        {{"cmd", "chat"}},
        [](const QJsonObject& ch) {
            return ch.value(QStringLiteral("title")) == QStringLiteral("Bob")
                && ch.value(QStringLiteral("body")) == QStringLiteral("list");
        },
        "Bob's chat, opened from the keyboard");
    c.waitFor(
        {{"cmd", "focused"}}, [](const QJsonObject& f) { return named(f, "输入消息…"); },
        "the compose box, as the chat opened");

    // The tool row before it is on the way back.
    keys(c, {"Shift+Tab"});
    EXPECT_TRUE(named(c.ask({{"cmd", "focused"}}), "查找聊天记录")) << json(c.ask({{"cmd", "focused"}})).toStdString();
    // Back to the emoji button: Space opens the panel, Tab enters its grid, an arrow moves to
    // the second emoji, Space puts it in the text, Escape closes the panel into the text box.
    for (int i = 0; i < 6 && !named(c.ask({{"cmd", "focused"}}), "表情"); ++i)
        keys(c, {"Shift+Tab"});
    ASSERT_TRUE(named(c.ask({{"cmd", "focused"}}), "表情")) << json(c.ask({{"cmd", "focused"}})).toStdString();
    keys(c, {"Space", "Tab"});
    EXPECT_TRUE(named(c.ask({{"cmd", "focused"}}), "😀")) << json(c.ask({{"cmd", "focused"}})).toStdString();
    keys(c, {"Right"});
    EXPECT_TRUE(named(c.ask({{"cmd", "focused"}}), "😁")) << json(c.ask({{"cmd", "focused"}})).toStdString();
    keys(c, {"Space", "Escape"});
    c.waitFor(
        {{"cmd", "focused"}}, [](const QJsonObject& f) { return named(f, "输入消息…"); },
        "the text box after the panel closed");
    c.ask({{"cmd", "keys"}, {"text", "键盘发来的"}});
    keys(c, {"Return"});
    const QString sent = QStringLiteral("😁键盘发来的");
    c.waitNewest([&](const Row& r) { return r.right && r.body() == sent; }, "the message sent from the keyboard");
    w.bob->open("u1");
    w.bob->waitNewest([&](const Row& r) { return !r.right && r.body() == sent; }, "the message at Bob");

    // Back to the message list: the keyboard is on the newest row, read as a screen reader
    // reads it (sender and text, then kind, time and mark).
    backTo(c, onMessageList, "the message list");
    const QJsonObject newest = c.waitFor(
        {{"cmd", "focused"}},
        [&](const QJsonObject& f) {
            return f.value(QStringLiteral("row")).toString() == QStringLiteral("我：") + sent;
        },
        "the newest row under the keyboard");
    const QString said = newest.value(QStringLiteral("rowDescription")).toString();
    EXPECT_TRUE(said.startsWith(QStringLiteral("文字，"))) << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("已读")) || said.contains(QStringLiteral("未读"))) << said.toStdString();

    // Its menu by Shift+F10, down to 引用, Enter: the keyboard is back in the compose box with
    // the quote; the answer's row reads what it quotes.
    keys(c, {"Shift+F10"});
    c.waitFor(
        {{"cmd", "focused"}}, [](const QJsonObject& f) { return f.value(QStringLiteral("class")) == "QMenu"; },
        "the message's menu");
    for (int i = 0; i < 8 && c.ask({{"cmd", "focused"}}).value(QStringLiteral("current")) != QStringLiteral("引用");
         ++i)
        keys(c, {"Down"});
    ASSERT_EQ(c.ask({{"cmd", "focused"}}).value(QStringLiteral("current")).toString(), QStringLiteral("引用"));
    keys(c, {"Return"});
    c.waitFor(
        {{"cmd", "focused"}}, [](const QJsonObject& f) { return named(f, "输入消息…"); }, "the compose box, quoting");
    c.ask({{"cmd", "keys"}, {"text", "收到"}});
    keys(c, {"Return"});
    c.waitNewest([](const Row& r) { return r.right && r.body() == QStringLiteral("收到"); }, "the answer");
    // The list keeps the row the keyboard was on; End goes to the newest.
    backTo(c, onMessageList, "the message list");
    keys(c, {"End"});
    const QJsonObject answer = c.waitFor(
        {{"cmd", "focused"}},
        [](const QJsonObject& f) { return f.value(QStringLiteral("row")).toString() == QStringLiteral("我：收到"); },
        "the answer under the keyboard");
    EXPECT_TRUE(answer.value(QStringLiteral("rowDescription")).toString().contains(sent)) << json(answer).toStdString();

    auto dialogsNow = [&] { return c.ask({{"cmd", "state"}}).value(QStringLiteral("dialogs")).toArray(); };
    auto dialogOpen = [&](const char* name) { return dialogsNow().contains(QString::fromLatin1(name)); };

    // The history search from the tool row: the field has the keyboard, Down goes into the
    // hits, Return opens the one under the keyboard.
    tabTo(
        c, [](const QJsonObject& f) { return named(f, "查找聊天记录"); }, "the history search");
    keys(c, {"Space"});
    c.waitFor(
        {{"cmd", "focused"}}, [](const QJsonObject& f) { return named(f, "搜索已加载的聊天记录"); },
        "the history search's field");
    c.ask({{"cmd", "keys"}, {"text", "键盘发来"}});
    keys(c, {"Down"});
    const QJsonObject hit = c.ask({{"cmd", "focused"}});
    EXPECT_EQ(hit.value(QStringLiteral("row")).toString(), QStringLiteral("我：") + sent) << json(hit).toStdString();
    EXPECT_TRUE(hit.value(QStringLiteral("ring")).toBool()) << json(hit).toStdString();
    keys(c, {"Return"});
    c.waitState([&](const QJsonObject& st) { return st.value(QStringLiteral("dialogs")).toArray().isEmpty(); },
                "the history search closed on its hit");

    // Bob's picture: End goes to it, Return opens the viewer on the picture; Tab goes to 复制,
    // 保存, 关闭, each with its ring; Space on 关闭 closes it.
    w.bob->sendFile(w.picture);
    c.waitNewest([](const Row& r) { return !r.right && r.kind == QStringLiteral("image"); }, "Bob's picture");
    backTo(c, onMessageList, "the message list");
    keys(c, {"End"});
    ASSERT_TRUE(c.ask({{"cmd", "focused"}})
                    .value(QStringLiteral("rowDescription"))
                    .toString()
                    .startsWith(QStringLiteral("图片")))
        << "no picture in Bob's chat";
    keys(c, {"Return"});
    c.waitFor(
        {{"cmd", "focused"}},
        [](const QJsonObject& f) {
            return named(f, "图片") && f.value(QStringLiteral("dialog")) == "nalvo::ImageViewer";
        },
        "the picture in the viewer");
    for (const char* name : {"复制", "保存", "关闭"}) {
        keys(c, {"Tab"});
        const QJsonObject f = c.ask({{"cmd", "focused"}});
        EXPECT_TRUE(named(f, name) && f.value(QStringLiteral("ring")).toBool()) << name << json(f).toStdString();
    }
    keys(c, {"Space"});
    c.waitState([&](const QJsonObject& st) { return st.value(QStringLiteral("dialogs")).toArray().isEmpty(); },
                "the viewer closed");

    // A group with Bob: "+" by Return opens its menu on its first entry, Down to 发起群聊,
    // Return; in the dialog Tab to the friends, type Bob's name, Space picks him, the name,
    // then 确定.
    tabTo(
        c, [](const QJsonObject& f) { return named(f, "加好友/群、发起群聊"); }, "the + button");
    EXPECT_TRUE(c.ask({{"cmd", "focused"}}).value(QStringLiteral("ring")).toBool()) << "+ shows its ring";
    keys(c, {"Return"});
    const QJsonObject addMenu = c.waitFor(
        {{"cmd", "focused"}}, [](const QJsonObject& f) { return f.value(QStringLiteral("class")) == "QMenu"; },
        "the + menu");
    EXPECT_EQ(addMenu.value(QStringLiteral("current")).toString(), QStringLiteral("加好友/群"));
    keys(c, {"Down"});
    EXPECT_EQ(c.ask({{"cmd", "focused"}}).value(QStringLiteral("current")).toString(), QStringLiteral("发起群聊"));
    keys(c, {"Return"});
    c.waitState([&](const QJsonObject&) { return dialogOpen("nalvo::CreateGroupDialog"); }, "the create-group dialog");
    tabTo(
        c,
        [](const QJsonObject& f) {
            return f.value(QStringLiteral("class")).toString().endsWith(QStringLiteral("PickListView"));
        },
        "the friends to pick");
    c.ask({{"cmd", "keys"}, {"text", "Bob"}});
    EXPECT_EQ(c.ask({{"cmd", "focused"}}).value(QStringLiteral("current")).toString(), QStringLiteral("Bob"));
    keys(c, {"Space"});
    tabTo(
        c, [](const QJsonObject& f) { return named(f, "群名称（可留空，默认取成员名）"); }, "the group's name");
    c.ask({{"cmd", "keys"}, {"text", "键盘群"}});
    tabTo(
        c, [](const QJsonObject& f) { return named(f, "确定"); }, "确定");
    keys(c, {"Space"});
    c.waitFor(
        {{"cmd", "chat"}}, [](const QJsonObject& ch) { return ch.value(QStringLiteral("title")) == "键盘群"; },
        "the new group's chat, made from the keyboard");

    // Back to Bob's chat and forward his picture there: Shift+F10 on the newest row, down to
    // 转发, Return; in the picker type the group's name and Return.
    tabTo(
        c,
        [](const QJsonObject& f) {
            return f.value(QStringLiteral("class")).toString().endsWith(QStringLiteral("::ConversationListView"));
        },
        "the conversation list");
    c.ask({{"cmd", "keys"}, {"text", "Bob"}});
    keys(c, {"Return"});
    c.waitFor(
        {{"cmd", "chat"}}, [](const QJsonObject& ch) { return ch.value(QStringLiteral("title")) == "Bob"; },
        "Bob's chat again");
    backTo(c, onMessageList, "the message list");
    keys(c, {"End", "Shift+F10"});
    c.waitFor(
        {{"cmd", "focused"}},
        [](const QJsonObject& f) {
            return f.value(QStringLiteral("class")) == "QMenu"
                && !f.value(QStringLiteral("current")).toString().isEmpty();
        },
        "the message's menu, on an entry");
    for (int i = 0; i < 8 && c.ask({{"cmd", "focused"}}).value(QStringLiteral("current")) != QStringLiteral("转发");
         ++i)
        keys(c, {"Down"});
    ASSERT_EQ(c.ask({{"cmd", "focused"}}).value(QStringLiteral("current")).toString(), QStringLiteral("转发"));
    keys(c, {"Return"});
    c.waitState([&](const QJsonObject&) { return dialogOpen("nalvo::ForwardPickerDialog"); }, "the forward picker");
    tabTo(
        c, [](const QJsonObject& f) { return f.value(QStringLiteral("class")) == "QListView"; }, "the chats to pick");
    c.ask({{"cmd", "keys"}, {"text", "键盘群"}});
    EXPECT_EQ(c.ask({{"cmd", "focused"}}).value(QStringLiteral("current")).toString(), QStringLiteral("键盘群"));
    keys(c, {"Return"});
    c.waitState([&](const QJsonObject& st) { return st.value(QStringLiteral("dialogs")).toArray().isEmpty(); },
                "the picker closed");
    c.waitFor(
        {{"cmd", "list"}},
        [](const QJsonObject& l) {
            for (const QJsonValue& r : l.value(QStringLiteral("rows")).toArray()) {
                QString drawn;
                for (const QJsonValue& line : r.toObject().value(QStringLiteral("lines")).toArray())
                    drawn += line.toObject().value(QStringLiteral("t")).toString() + QLatin1Char(' ');
                if (drawn.contains(QStringLiteral("键盘群")) && drawn.contains(QStringLiteral("[图片]")))
                    return true;
            }
            return false;
        },
        "the group's row with the forwarded picture");
    backTo(c, onMessageList, "the message list");

    // Out of the chat and on to the settings, then press it with Space.
    tabTo(
        c, [](const QJsonObject& f) { return named(f, "设置"); }, "the settings button");
    keys(c, {"Space"});
    c.waitState(
        [](const QJsonObject& s) {
            return s.value(QStringLiteral("dialogs")).toArray().contains(QStringLiteral("nalvo::SettingsDialog"));
        },
        "the settings dialog");
    // Inside it the keyboard stays in the dialog, never on the page behind it, and every stop
    // is named and shows its ring. The first switch flips with Space and back; Space on
    // "退出登录" (once past a switch: Tab goes round the dialog) signs out.
    QStringList passed;
    bool flipped = false;
    bool signedOut = false;
    for (int i = 0; i < 80 && !signedOut; ++i) {
        const QJsonObject f = c.ask({{"cmd", "focused"}});
        passed << f.value(QStringLiteral("class")).toString() + QLatin1Char(':')
                + f.value(QStringLiteral("name")).toString();
        EXPECT_FALSE(f.value(QStringLiteral("name")).toString().isEmpty())
            << passed.join(QStringLiteral(", ")).toStdString();
        EXPECT_TRUE(f.value(QStringLiteral("ring")).toBool()) << passed.join(QStringLiteral(", ")).toStdString();
        EXPECT_EQ(f.value(QStringLiteral("dialog")).toString(), QStringLiteral("nalvo::SettingsDialog"))
            << "Tab left the settings after " << passed.join(QStringLiteral(", ")).toStdString();
        if (f.value(QStringLiteral("dialog")).toString() != QStringLiteral("nalvo::SettingsDialog"))
            break;
        if (!flipped && f.contains(QStringLiteral("checked"))) {
            const bool before = f.value(QStringLiteral("checked")).toBool();
            keys(c, {"Space"});
            EXPECT_NE(c.ask({{"cmd", "focused"}}).value(QStringLiteral("checked")).toBool(), before)
                << "Space flips " << f.value(QStringLiteral("name")).toString().toStdString();
            keys(c, {"Space"});
            flipped = true;
        }
        if (flipped && named(f, "退出登录")) {
            keys(c, {"Space"});
            signedOut = true;
            break;
        }
        keys(c, {"Tab"});
    }
    EXPECT_TRUE(flipped) << "no switch on the way: " << passed.join(QStringLiteral(", ")).toStdString();
    ASSERT_TRUE(signedOut) << "退出登录 never reached: " << passed.join(QStringLiteral(", ")).toStdString();
    c.waitState([](const QJsonObject& s) { return showing(s, "loginPage"); }, "signed out from the keyboard");
    // The page offers the account just used, and the keyboard starts in the password field.
    c.waitFor(
        {{"cmd", "focused"}}, [](const QJsonObject& f) { return named(f, "密码"); },
        "the focus in the password field after signing out");
}

const Journey kJourneys[] = {
    {"TextWithLineBreaksAndEmojiBothWays", textWithLineBreaksAndEmoji},
    {"PictureAndFileBothWays", pictureAndFileBothWays},
    {"Reply", reply},
    {"ForwardPictureAndFileToTheGroup", forwardPictureAndFileToTheGroup},
    {"PhonePhotosKeepTheirShapeOnBothSides", phonePhotosKeepTheirShapeOnBothSides},
    {"PicturesNoOneCanShowGoAsFiles", picturesNoOneCanShowGoAsFiles},
    {"RecallOnBothSides", recallOnBothSides},
    {"OwnMessagesTurnReadWhenThePeerReads", ownMessagesTurnReadWhenThePeerReads},
    {"ARecallTakesTheUnreadBadgeBack", aRecallTakesTheUnreadBadgeBack},
    {"APeersHugeWordAndDirectionOverridesDrawInert", aPeersHugeWordAndDirectionOverrides},
    {"SendWhileTheLinkIsDownThenReconnect", sendWhileTheLinkIsDown},
    {"SendsThatFoundNoServiceGoAgainWhenTheLinkIsBack", sendsThatFoundNoServiceGoAgainWhenTheLinkIsBack},
    {"TheNextMessageAfterOneReadStaysUnreadOverAReconnect", theNextMessageAfterOneReadStaysUnreadOverAReconnect},
    {"HistorySearchAndJump", historySearchAndJump},
    {"AcceptTheFriendRequestAndChat", acceptTheFriendRequestAndChat},
    {"ANewGroupIsListedAndNamedForEveryone", aNewGroupIsListedAndNamed},
    {"ANewGroupWithoutMessagesIsTheNewest", aNewGroupWithoutMessagesIsTheNewest},
    {"ARemarkNamesTheChatOverReloads", aRemarkNamesTheChatOverReloads},
    {"GroupQuotesNameTheMembers", groupQuotesNameTheMembers},
    {"InfoPanelAt900And1180And1920", infoPanelAtThreeWidths},
    {"SignOutAndBackIn", signOutAndBackIn},
    {"AChatOfLongTextsOpensAfterSigningIn", aChatOfLongTextsOpens},
    {"StartingSignedInFetchesTheListOnce", startingSignedInFetchesTheListOnce},
    {"RestartWithTheKeptSession", restartWithTheKeptSession},
    {"ASecondCopyOpensBesideTheFirst", aSecondCopyOpensBesideTheFirst},
    {"BurstsOnBothSidesWhileTheLinksAreCutArriveWhole", burstsWhileTheLinksAreCut},
    {"ALongGapWithAMessagePushedBeforeTheReloadEndsWhole", aLongGapWithAMessagePushedBeforeTheReload},
    // The service's restart forgets everything the journeys before it added.
    {"TheServiceStopsAndComesBack", theServiceStopsAndComesBack},
    // (Not before it: its last part takes Alice's links down, after which Bob's header shows
    // her last seen, not online, until its next refresh.)
    {"OneAccountOnTwoDevicesBesideThePeerHoldsEveryMessageInBoth", oneAccountOnTwoDevices},
    // It leaves Alice signed out, where the keyboard journey starts.
    {"ForcedSignOutLeavesNoDialogOrBadge", forcedSignOutLeavesNothingOver},
    {"SignInReadAndAnswerAMessageFlipASwitchAndSignOutByKeyboardOnly", keyboardOnly},
};

class ClientJourney : public testing::TestWithParam<Journey> {
public:
    static void SetUpTestSuite()
    {
        if (NALVO_CLIENT_HOOKS)
            world = new World;
    }
    static void TearDownTestSuite()
    {
        delete world;
        world = nullptr;
    }
    void SetUp() override { journeyStalled = false; }
};

TEST_P(ClientJourney, Runs)
{
    if (!NALVO_CLIENT_HOOKS)
        GTEST_SKIP() << "data/app.so was built without the test hooks (-DNALVO_TEST_HOOKS=OFF)";
    ASSERT_TRUE(world);
    GetParam().run(*world);
}

INSTANTIATE_TEST_SUITE_P(, ClientJourney, testing::ValuesIn(kJourneys),
                         [](const testing::TestParamInfo<Journey>& info) { return std::string(info.param.name); });

} // namespace
} // namespace nalvo
