// The real client (nalvo_chat with the real data/app.so) against the demo service, driven
// through the automation hook of a test build: sign-in by key clicks, the shell with a live
// realtime link, a message pushed by the other account, sign-out and a restored session.

#include "support/coro.h"
#include "support/fake_process.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace nalvo {
namespace {

using namespace std::chrono_literals;

// One running client and its command line.
class Client {
public:
    Client(const QString& dataBase, const test::FakeProcess& service, const QString& socketPath)
        : server_(std::make_unique<QLocalServer>())
    {
        QLocalServer::removeServer(socketPath);
        EXPECT_TRUE(server_->listen(socketPath));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LOCALAPPDATA"), dataBase);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // No session bus: the token key goes to the key file, never to a real keyring.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/bus"));
        env.insert(QStringLiteral("NALVO_TEST_SERVICE_ORIGIN"),
                   QStringLiteral("https://127.0.0.1:%1").arg(service.port(QStringLiteral("https_port"))));
        env.insert(QStringLiteral("NALVO_TEST_REALTIME_PORT"), QString::number(service.port(QStringLiteral("realtime_port"))));
        env.insert(QStringLiteral("NALVO_TEST_CA_FILE"), service.text(QStringLiteral("ca")));
        env.insert(QStringLiteral("NALVO_TEST_AUTOMATION"), socketPath);
        env.insert(QStringLiteral("ASAN_OPTIONS"), env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
        process_.setProcessEnvironment(env);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.setStandardOutputFile(QProcess::nullDevice());
        process_.start(QStringLiteral(NALVO_CHAT_EXE), {});
        EXPECT_TRUE(process_.waitForStarted(10000));
        EXPECT_TRUE(test::spinUntil([this] { return server_->hasPendingConnections(); }, 60s))
            << "the client never connected to the automation socket";
        link_ = server_->nextPendingConnection();
    }

    ~Client()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(10000);
        }
    }

    QJsonObject ask(QJsonObject cmd)
    {
        if (!link_)
            return {};
        link_->write(QJsonDocument(cmd).toJson(QJsonDocument::Compact) + '\n');
        link_->flush();
        if (!test::spinUntil([this] { return link_->canReadLine(); }, 30s)) {
            ADD_FAILURE() << "no answer to " << QJsonDocument(cmd).toJson().toStdString();
            return {};
        }
        QJsonObject answer = QJsonDocument::fromJson(link_->readLine()).object();
        EXPECT_TRUE(answer.value(QStringLiteral("ok")).toBool()) << answer.value(QStringLiteral("error")).toString().toStdString();
        return answer;
    }

    // Asks for the state until it satisfies pred (the client works on its own meanwhile).
    QJsonObject waitFor(const std::function<bool(const QJsonObject&)>& pred, const char* what)
    {
        QJsonObject last;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 60000) {
            last = ask({{"cmd", "state"}});
            if (pred(last))
                return last;
            test::spinFor(100ms);
        }
        ADD_FAILURE() << "timed out waiting for " << what << "; last state "
                      << QJsonDocument(last).toJson(QJsonDocument::Compact).toStdString();
        return last;
    }

    void signIn(const QString& login, const QString& password)
    {
        ask({{"cmd", "type"}, {"field", "account"}, {"text", login}});
        ask({{"cmd", "type"}, {"field", "second"}, {"text", password}});
        ask({{"cmd", "key"}, {"field", "second"}, {"key", "Return"}});
    }

    int closeAndWait()
    {
        ask({{"cmd", "close"}});
        EXPECT_TRUE(process_.waitForFinished(30000));
        return process_.exitCode();
    }

private:
    std::unique_ptr<QLocalServer> server_;
    QLocalSocket* link_ = nullptr;
    QProcess process_;
};

bool showing(const QJsonObject& s, const char* page, int w, int h)
{
    return s.value(QStringLiteral("page")).toString() == QLatin1String(page)
        && s.value(QStringLiteral("window")).toArray() == QJsonArray{w, h};
}

// The other account, talking to the service directly.
class Peer {
public:
    explicit Peer(int port) : base_(QStringLiteral("https://127.0.0.1:%1").arg(port)) {}

    QJsonObject call(const QString& method, const QString& path, const QJsonObject& body)
    {
        QNetworkRequest request(QUrl(base_ + path));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        if (!token_.isEmpty())
            request.setRawHeader("Authorization", "Bearer " + token_.toUtf8());
        QNetworkReply* reply = net_.sendCustomRequest(request, method.toUtf8(), QJsonDocument(body).toJson());
        EXPECT_TRUE(test::spinUntil([reply] { return reply->isFinished(); }, 30s));
        const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
        EXPECT_EQ(reply->error(), QNetworkReply::NoError) << reply->errorString().toStdString();
        reply->deleteLater();
        return answer;
    }

    void signIn(const QString& login, const QString& password)
    {
        const QJsonObject answer = call(QStringLiteral("POST"), QStringLiteral("/v1/auth/login/password"),
                                        {{"identifier", login}, {"password", password}, {"device_id", "peer"},
                                         {"device_name", "peer"}, {"platform", "linux"}});
        token_ = answer.value(QStringLiteral("access_token")).toString();
        ASSERT_FALSE(token_.isEmpty());
    }

private:
    QString base_;
    QString token_;
    QNetworkAccessManager net_;
};

TEST(ClientEndToEnd, SignInChatSignOutAndRestoreTheSession)
{
    if (!NALVO_CLIENT_HOOKS)
        GTEST_SKIP() << "data/app.so was built without the test hooks (-DNALVO_TEST_HOOKS=OFF)";
    QTemporaryDir work;
    test::FakeProcess service(QStringLiteral("server.py"),
                              {QStringLiteral("--demo"), QStringLiteral("--workdir"), work.filePath(QStringLiteral("demo"))});
    test::trustTestCa(service.text(QStringLiteral("ca")));
    const QString data = work.filePath(QStringLiteral("data"));
    const QString socketPath = work.filePath(QStringLiteral("automation"));

    {
        Client client(data, service, socketPath);
        client.waitFor([](const QJsonObject& s) { return showing(s, "loginPage", 360, 500); }, "the login page");
        client.signIn(QStringLiteral("alice"), QStringLiteral("demo-alice"));
        client.waitFor([](const QJsonObject& s) {
            return showing(s, "homeShell", 1180, 760) && s.value(QStringLiteral("socket")).toBool();
        }, "the shell with the realtime link authenticated");
        EXPECT_EQ(client.ask({{"cmd", "state"}}).value(QStringLiteral("badge")).toString(), QString());

        Peer bob(service.port(QStringLiteral("https_port")));
        bob.signIn(QStringLiteral("bob"), QStringLiteral("demo-bob"));
        bob.call(QStringLiteral("POST"), QStringLiteral("/v1/conversations/c-u1-u2/messages"),
                 {{"client_message_id", "e2e-1"}, {"content_type", "text"}, {"content", "在吗？"}});
        client.waitFor([](const QJsonObject& s) { return s.value(QStringLiteral("badge")).toString() == QLatin1String("1"); },
                       "the messages badge raised by the pushed message");

        client.ask({{"cmd", "signout"}});
        client.waitFor([](const QJsonObject& s) { return showing(s, "loginPage", 360, 500); }, "the login page again");

        client.signIn(QStringLiteral("alice"), QStringLiteral("demo-alice"));
        client.waitFor([](const QJsonObject& s) { return showing(s, "homeShell", 1180, 760); }, "the shell again");
        EXPECT_EQ(client.closeAndWait(), 0);
    }
    {
        // The same data folder, the same (freed) slot: the session comes back without a sign-in.
        Client client(data, service, socketPath);
        client.waitFor([](const QJsonObject& s) {
            return showing(s, "homeShell", 1180, 760) && s.value(QStringLiteral("socket")).toBool();
        }, "the restored session");
        EXPECT_EQ(client.closeAndWait(), 0);
    }
}

} // namespace
} // namespace nalvo
