#include "automation_hook.h"

#if NALVO_TEST_HOOKS

#include "core/network/http_overrides.h"
#include "core/socket/socket_service.h"
#include "features/auth/auth_controller.h"
#include "features/auth/login_page.h"
#include "features/auth/signin_widgets.h"
#include "features/home/home_shell.h"
#include "features/shell/nalvo_app.h"
#include "providers.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QPointer>
#include <QTest>
#include <QUrl>

#include <cstdio>

// Commands, one JSON object per line; each gets one JSON line back ({"ok": false, "error"}
// on failure):
//   {"cmd": "state"}    {"page", "window": [w, h], "loggedIn", "socket", "badge"}
//   {"cmd": "type", "field": "account"|"second", "text": "…"}   key clicks into a login field
//   {"cmd": "key", "field": "account"|"second", "key": "Return"}
//   {"cmd": "signout"}  the sign-out the settings dialog runs; answers when it is done
//   {"cmd": "grab", "path": "x.png"}   saves a picture of the window
//   {"cmd": "close"}    closes the window (the process then ends with 0)
// With NALVO_TEST_FIRST_FRAME set, "first-frame" goes to standard output after the root
// view's first paint.

namespace nalvo::automation {
namespace {

QString env(const char* name)
{
    return qEnvironmentVariable(name).trimmed();
}

class Driver final : public QObject {
public:
    Driver(QWidget* root, ProviderContainer& providers)
        : QObject(root), root_(root), providers_(providers), socket_(new QLocalSocket(this))
    {
        connect(socket_, &QLocalSocket::readyRead, this, [this] { readCommands(); });
        socket_->connectToServer(env("NALVO_TEST_AUTOMATION"));
        if (!socket_->waitForConnected(5000))
            qWarning().noquote() << "automation: cannot reach" << env("NALVO_TEST_AUTOMATION");
    }

private:
    void readCommands()
    {
        while (socket_->canReadLine()) {
            const QJsonObject cmd = QJsonDocument::fromJson(socket_->readLine()).object();
            try {
                run(cmd);
            } catch (const std::exception& e) {
                reply({{"ok", false}, {"error", QString::fromUtf8(e.what())}});
            }
        }
    }

    void reply(QJsonObject answer)
    {
        if (!answer.contains(QStringLiteral("ok")))
            answer.insert(QStringLiteral("ok"), true);
        socket_->write(QJsonDocument(answer).toJson(QJsonDocument::Compact) + '\n');
        socket_->flush();
    }

    NalvoApp* app() const { return root_ ? root_->findChild<NalvoApp*>() : nullptr; }

    QLineEdit* loginField(const QString& name) const
    {
        NalvoApp* a = app();
        auto* page = a ? qobject_cast<LoginPage*>(a->page()) : nullptr;
        if (!page)
            throw std::runtime_error("the login page is not shown");
        if (name == QLatin1String("account"))
            return page->accountField()->edit();
        if (name == QLatin1String("second"))
            return page->secondField()->edit();
        throw std::runtime_error("no such field");
    }

    void run(const QJsonObject& cmd)
    {
        const QString name = cmd.value(QStringLiteral("cmd")).toString();
        if (name == QLatin1String("state"))
            return reply(state());
        if (name == QLatin1String("type")) {
            QTest::keyClicks(loginField(cmd.value(QStringLiteral("field")).toString()),
                             cmd.value(QStringLiteral("text")).toString());
            return reply({});
        }
        if (name == QLatin1String("key")) {
            const QString key = cmd.value(QStringLiteral("key")).toString();
            if (key != QLatin1String("Return"))
                throw std::runtime_error("only Return is known");
            QTest::keyClick(loginField(cmd.value(QStringLiteral("field")).toString()), Qt::Key_Return);
            return reply({});
        }
        if (name == QLatin1String("signout"))
            return signOut();
        if (name == QLatin1String("grab")) {
            if (!root_ || !root_->window()->grab().save(cmd.value(QStringLiteral("path")).toString()))
                throw std::runtime_error("cannot save the picture");
            return reply({});
        }
        if (name == QLatin1String("close")) {
            reply({});
            socket_->waitForBytesWritten(1000);
            if (root_)
                root_->window()->close();
            return;
        }
        throw std::runtime_error("unknown command");
    }

    QJsonObject state() const
    {
        QJsonObject s;
        NalvoApp* a = app();
        s.insert(QStringLiteral("page"), a && a->page() ? a->page()->objectName() : QString());
        const QSize size = root_ ? root_->window()->size() : QSize();
        s.insert(QStringLiteral("window"), QJsonArray{size.width(), size.height()});
        s.insert(QStringLiteral("loggedIn"), providers_.read(authControllerProvider).loggedIn);
        std::shared_ptr<SocketService> socket = providers_.read(socketServiceProvider);
        s.insert(QStringLiteral("socket"), socket && socket->isConnected());
        auto* shell = a ? qobject_cast<HomeShell*>(a->page()) : nullptr;
        s.insert(QStringLiteral("badge"), shell ? shell->sideRail()->item(0)->badgeText() : QString());
        return s;
    }

    void signOut()
    {
        [](QPointer<Driver> self, std::shared_ptr<AuthController> auth) -> QCoro::Task<> {
            try {
                co_await auth->logout();
            } catch (...) {
            }
            if (self)
                self->reply({});
        }(this, providers_.notifier(authControllerProvider));
    }

    QPointer<QWidget> root_;
    ProviderContainer& providers_;
    QLocalSocket* socket_;
};

} // namespace

void prepareProcess()
{
    const QString ca = env("NALVO_TEST_CA_FILE");
    if (!ca.isEmpty() && NalvoHttpOverrides::trustCertificateAuthorities(ca) == 0)
        qWarning().noquote() << "automation: no certificate authority in" << ca;
}

std::vector<Override> serviceOverrides()
{
    const QUrl origin(env("NALVO_TEST_SERVICE_ORIGIN"));
    if (!origin.isValid() || origin.scheme() != QLatin1String("https") || origin.host().isEmpty())
        return {};
    RealtimeEndpoint realtime{origin.host(), static_cast<quint16>(env("NALVO_TEST_REALTIME_PORT").toUInt()),
                              origin.toString(QUrl::StripTrailingSlash)};
    if (realtime.port == 0)
        realtime.port = AppConfig::realtimePort;
    return {serviceSettingsProvider.overrideWithValue(ServiceSettings{origin, realtime, nullptr})};
}

namespace {

// Prints "first-frame" on standard output once the root view has painted (the start-up
// benchmark waits for that line).
class FirstFrameReporter final : public QObject {
public:
    explicit FirstFrameReporter(QWidget* app) : QObject(app) { app->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
            QMetaObject::invokeMethod(this, [] {
                std::fputs("first-frame\n", stdout);
                std::fflush(stdout);
            }, Qt::QueuedConnection);
        }
        return false;
    }
};

} // namespace

void start(QWidget* root, ProviderContainer& providers)
{
    if (!env("NALVO_TEST_AUTOMATION").isEmpty())
        new Driver(root, providers);
    if (!env("NALVO_TEST_FIRST_FRAME").isEmpty()) {
        if (auto* app = root->findChild<NalvoApp*>())
            new FirstFrameReporter(app);
    }
}

} // namespace nalvo::automation

#endif
