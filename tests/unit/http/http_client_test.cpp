/*
 * Exercises the HTTP client from its interceptor chain down to real sockets. The chain tests swap
 * the transport for a coroutine that returns a prepared answer and read the order of hooks from a
 * shared log. The transport tests run the real one against small servers on loopback, which stay
 * silent, record what they receive or send a scripted answer. Time-outs are driven by a fake clock
 * that the test moves forward, while short real waits let the event loop work. Between the two
 * stand tests of addresses, headers and multipart forms, which need no server.
 */
#include "libs/http/content_type.h"
#include "libs/http/http_client.h"

#include "support/coro.h"

#include <QCoro/QCoroSignal>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTcpSocket>

#include <zlib.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace nalvo;
using namespace nalvo::http;
using namespace std::chrono_literals;

namespace {

// A hook that records its calls and ends as told.
class Step : public Interceptor {
public:
    // The log is held by reference and shared between steps, so it must outlive them; the name
    // tells their entries apart.
    Step(std::string name, std::vector<std::string>& log) : name_(std::move(name)), log_(log) {}
    // The three functions may be left empty, and an empty one lets the chain continue. Tests set
    // and clear them between requests.
    std::function<Action(Request&)> request;
    std::function<Action(Response&)> response;
    std::function<Action(Error&)> error;

    QCoro::Task<Action> onRequest(Request& r) override
    {
        // Logged before the function runs, so a hook that throws still leaves its entry.
        log_.push_back(name_ + ".request");
        co_return request ? request(r) : Action::next();
    }
    QCoro::Task<Action> onResponse(Response& r) override
    {
        log_.push_back(name_ + ".response");
        co_return response ? response(r) : Action::next();
    }
    QCoro::Task<Action> onError(Error& e) override
    {
        log_.push_back(name_ + ".error");
        co_return error ? error(e) : Action::next();
    }

private:
    std::string name_;
    std::vector<std::string>& log_;
};

// Leaves the response's request unset, as a hook or transport would that knows nothing of it.
Response answer(int status, Json data = Json::object())
{
    Response r;
    r.statusCode = status;
    r.data = std::move(data);
    return r;
}

// The log is declared first, so it is destroyed last and stays valid for the client and the steps
// that write to it.
struct ChainFixture : ::testing::Test {
    std::vector<std::string> log;
    Client client{BaseOptions{QUrl("https://service.test")}};
    std::shared_ptr<Step> a = std::make_shared<Step>("a", log);
    std::shared_ptr<Step> b = std::make_shared<Step>("b", log);
    // Read when the transport runs and not when it is installed, so a test can change it between
    // requests.
    int transportStatus = 200;

    void SetUp() override
    {
        client.interceptors() = {a, b};
        // The coroutine reaches this through the lambda object, so that object must live until the
        // coroutine ends.
        client.setTransport([this](std::shared_ptr<Request>) -> QCoro::Task<Response> {
            log.push_back("transport");
            co_return answer(transportStatus, Json{{"from", "transport"}});
        });
    }
};

} // namespace

TEST_F(ChainFixture, HooksRunInOrderAroundTheTransport)
{
    a->request = [](Request& r) {
        r.headers.set("x-a", QByteArray("1"));
        return Action::next();
    };
    const auto r = test::await(client.get("/p"));
    EXPECT_EQ(r.data["from"], "transport");
    // The response carries the request as the hooks left it, and the lookup ignores the case of
    // the name.
    EXPECT_EQ(r.request->headers.text("X-A"), QStringLiteral("1"));
    // Response hooks run in the same order as request hooks, a before b, and not in reverse.
    EXPECT_EQ(log, (std::vector<std::string>{"a.request", "b.request", "transport", "a.response", "b.response"}));
}

TEST_F(ChainFixture, ResolveFromARequestHookSkipsTheRestAndEveryResponseHook)
{
    a->request = [](Request&) { return Action::resolve(answer(200, Json{{"local", true}})); };
    const auto r = test::await(client.get("/p"));
    EXPECT_EQ(r.data["local"], true);
    // No transport ran and answer() sets no request, so the client itself has to attach it.
    ASSERT_TRUE(r.request);
    // Neither b's request hook, the transport nor a response hook has left an entry.
    EXPECT_EQ(log, (std::vector<std::string>{"a.request"}));
}

TEST_F(ChainFixture, RejectionsReachTheCallerWithoutAnyErrorHook)
{
    struct Case {
        const char* name;
        bool inRequest;
    };
    for (const Case c : {Case{"request hook", true}, Case{"response hook", false}}) {
        // Each round sets just one of the two hooks, so both are cleared first; otherwise the
        // request hook of round one would also end round two before its response hook is reached.
        log.clear();
        a->request = nullptr;
        b->response = nullptr;
        auto reject = [](const char* why) {
            return Action::reject(Error(ErrorKind::cancel, nullptr, QString::fromUtf8(why)));
        };
        // The first case stops before the transport, the second after the transport and a's
        // response hook.
        if (c.inRequest)
            a->request = [&](Request&) { return reject("stop"); };
        else
            b->response = [&](Response&) { return reject("stop"); };
        try {
            test::await(client.get("/p"));
            ADD_FAILURE() << c.name << ": no failure";
        } catch (const Error& e) {
            EXPECT_EQ(e.kind(), ErrorKind::cancel) << c.name;
            EXPECT_EQ(e.message(), "stop") << c.name;
        }
        // The exact log differs between the cases, so it is only searched for entries of error
        // hooks.
        for (const auto& entry : log)
            EXPECT_EQ(entry.find(".error"), std::string::npos) << c.name << " ran " << entry;
    }
}

TEST_F(ChainFixture, AStatusOutsideTheRuleGoesThroughTheErrorHooksWhichMayResolveIt)
{
    transportStatus = 404;
    try {
        test::await(client.get("/p"));
        ADD_FAILURE() << "404 accepted";
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), ErrorKind::badResponse);
        // The error keeps the whole response, so a caller can still read the status and body of a
        // refused answer.
        ASSERT_TRUE(e.response());
        EXPECT_EQ(e.response()->statusCode, 404);
        EXPECT_EQ(e.response()->data["from"], "transport");
    }
    // With a refused status the error hooks take the place of the response hooks; neither step
    // logs a response.
    EXPECT_EQ(log, (std::vector<std::string>{"a.request", "b.request", "transport", "a.error", "b.error"}));

    log.clear();
    a->error = [](Error&) { return Action::resolve(answer(200, Json{{"recovered", true}})); };
    EXPECT_EQ(test::await(client.get("/p")).data["recovered"], true);
    // Resolving in a's error hook ends the chain there, so b's does not run.
    EXPECT_EQ(log.back(), "a.error");

    // A rule of the request's own accepts what the default refuses.
    log.clear();
    a->error = nullptr;
    Request r = client.newRequest("GET", "/p");
    // The rule replaces the default for this one request; the client's own options stay as they
    // are.
    r.options.validateStatus = [](int s) { return s == 404; };
    EXPECT_EQ(test::await(client.fetch(std::move(r))).statusCode, 404);
}

TEST_F(ChainFixture, AThrowingHookFailsOnlyItsRequest)
{
    // Round 0 throws in a request hook, round 1 in a response hook and round 2 in an error hook.
    for (int where = 0; where < 3; ++where) {
        log.clear();
        a->request = nullptr;
        a->response = nullptr;
        b->error = nullptr;
        transportStatus = 200;
        if (where == 0)
            a->request = [](Request&) -> Action { throw std::runtime_error("hook broke"); };
        if (where == 1)
            a->response = [](Response&) -> Action { throw std::runtime_error("hook broke"); };
        if (where == 2) {
            // An error hook runs only after a failure, so the transport has to answer with a
            // refused status here.
            transportStatus = 500;
            b->error = [](Error&) -> Action { throw std::runtime_error("hook broke"); };
        }
        try {
            test::await(client.get("/p"));
            ADD_FAILURE() << "hook " << where << " did not fail the request";
        } catch (const Error& e) {
            // Whatever the hook threw reaches the caller as an Error, with the exception's text as
            // its message, so callers need to catch a single type.
            EXPECT_EQ(e.kind(), ErrorKind::unknown) << where;
            EXPECT_EQ(e.message(), "hook broke") << where;
            EXPECT_EQ(e.cause().kind, ErrorCause::Kind::other) << where;
        }
    }
    // The client still works afterwards.
    transportStatus = 200;
    a->request = nullptr;
    a->response = nullptr;
    b->error = nullptr;
    EXPECT_EQ(test::await(client.get("/p")).statusCode, 200);
}

namespace {

// A queued hook that holds each request until the test opens its gate.
class Gate : public QueuedInterceptor {
public:
    // Both vectors grow in the same call with no suspension in between, so open[i] releases the
    // request whose path is started[i].
    std::vector<QString> started;
    std::vector<std::function<void()>> open;
    QCoro::Task<Action> onRequest(Request& r) override
    {
        started.push_back(r.path);
        // The flag is shared between this coroutine and the function stored in open, so it stays
        // valid whichever of the two goes first.
        auto done = std::make_shared<bool>(false);
        open.push_back([done] { *done = true; });
        // Each sleep hands control back to the event loop, so the test can go on and open the
        // gate.
        while (!*done)
            co_await sleepFor(TimeSource::system(), 1ms);
        co_return Action::next();
    }
};

} // namespace

TEST(QueuedInterceptor, HandlesOneRequestAtATimeInArrivalOrder)
{
    Client client{BaseOptions{QUrl("https://service.test")}};
    auto gate = std::make_shared<Gate>();
    client.interceptors() = {gate};
    client.setTransport([](std::shared_ptr<Request>) -> QCoro::Task<Response> { co_return answer(200); });

    // The requests are started one after the other without waiting, so the second and third arrive
    // while the first is still held.
    auto first = test::start(client.get("/1"));
    auto second = test::start(client.get("/2"));
    auto third = test::start(client.get("/3"));
    ASSERT_TRUE(test::spinUntil([&] { return !gate->started.empty(); }));
    test::spinFor(30ms); // time for a second one to slip past the queue
    ASSERT_EQ(gate->started, (std::vector<QString>{"/1"}));
    gate->open[0]();
    // Opening the first gate lets in exactly one more; the third still waits behind the second.
    ASSERT_TRUE(test::spinUntil([&] { return gate->started.size() == 2; }));
    EXPECT_EQ(gate->started[1], "/2");
    EXPECT_TRUE(first.get().statusCode == 200);
    // The third has not even entered the hook, so it cannot have finished.
    EXPECT_FALSE(third.done());
    gate->open[1]();
    ASSERT_TRUE(test::spinUntil([&] { return gate->started.size() == 3; }));
    gate->open[2]();
    second.get();
    third.get();
    EXPECT_EQ(gate->started, (std::vector<QString>{"/1", "/2", "/3"}));
}

TEST(Request, AddressKeepsEncodedSegmentsAndDecodesQueriesAsForms)
{
    Request r;
    r.baseUrl = QUrl("https://service.test");
    // The path brings a query of its own. The encoded slash %2F must stay encoded, since decoding
    // it would split one segment into two; in the query, "a+b%2Bc" reads as a form and gives "a
    // b+c".
    r.path = "/api/users/a%2Fb%3Fc/x?keyword=a+b%2Bc&n=1";
    // These values are plain text and are not decoded: "&=" stays one value and does not split the
    // query.
    r.query = {{"limit", "1 0"}, {"q", "&="}};
    EXPECT_EQ(r.encodedPath(), "/api/users/a%2Fb%3Fc/x");
    const auto q = r.queryItems();
    // The two items from the path come first, followed by the two from query.
    ASSERT_EQ(q.size(), 4u);
    EXPECT_EQ(q[0], (std::pair<QString, QString>{"keyword", "a b+c"}));
    EXPECT_EQ(q[1], (std::pair<QString, QString>{"n", "1"}));
    EXPECT_EQ(q[2], (std::pair<QString, QString>{"limit", "1 0"}));
    EXPECT_EQ(q[3], (std::pair<QString, QString>{"q", "&="}));
}

TEST(Headers, NamesIgnoreCaseAndSetReplaces)
{
    Headers h;
    h.set("Authorization", QByteArray("Bearer a"));
    h.set("authorization", QByteArray("Bearer b"));
    // The second set differs only in case, and it replaces the first entry and adds none.
    EXPECT_EQ(h.entries().size(), 1u);
    EXPECT_EQ(h.text("AUTHORIZATION"), QStringLiteral("Bearer b"));
    h.remove("AuThOrIzAtIoN");
    EXPECT_FALSE(h.contains("authorization"));
}

TEST(MultipartForm, StaysReadableAndSerialisesWithItsBoundary)
{
    auto form = std::make_shared<MultipartForm>();
    form->addField("type", "image");
    // This file brings its bytes along; the unreadable one further down gives a path instead.
    form->addFile(FormFile{"file", "a\"b.png", "image/png", QByteArray("PNGDATA"), {}});
    Request r;
    r.body = form;
    ContentTypeInterceptor step;
    test::await(step.onRequest(r));
    // The header must name the form's own boundary, or the receiver could not split the body.
    EXPECT_EQ(r.headers.value("content-type"), form->contentType());
    // The step leaves the form as a form, so later code can still read its fields and files.
    ASSERT_TRUE(formBody(r.body));
    EXPECT_EQ(formBody(r.body)->field("type"), QStringLiteral("image"));
    EXPECT_EQ(formBody(r.body)->files().at(0).read(), "PNGDATA");
    const QByteArray bytes = form->serialize();
    // A plain field has no content type line: the blank line follows its name directly.
    EXPECT_TRUE(bytes.contains("name=\"type\"\r\n\r\nimage\r\n"));
    // A raw quote would end the filename early, so it is written as %22.
    EXPECT_TRUE(bytes.contains("filename=\"a%22b.png\""));
    // A backslash before the closing quote would escape it for readers of quoted pairs.
    auto slashed = std::make_shared<MultipartForm>();
    slashed->addField("dir\\", "v");
    EXPECT_TRUE(slashed->serialize().contains("name=\"dir%5C\"\r\n")) << slashed->serialize().toStdString();
    EXPECT_TRUE(bytes.endsWith("--" + form->boundary() + "--\r\n"));

    // A file that cannot be read fails when it is serialised, not before.
    form->addFile(FormFile{"file", "gone", "image/png", {}, "/nonexistent/file"});
    EXPECT_THROW(form->serialize(), std::runtime_error);
}

// ---- the real transport on loopback ----

namespace {

// Accepts connections and never answers.
struct SilentServer {
    // The accepted sockets are children of the server. held is declared after it and so destroyed
    // first, which takes each socket off the server before the server deletes its children.
    QTcpServer server;
    std::vector<std::unique_ptr<QTcpSocket>> held;
    SilentServer()
    {
        // Port 0 lets the system choose a free port, which url() then reads back.
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            while (auto* s = server.nextPendingConnection())
                held.emplace_back(s);
        });
    }
    QString url(const char* scheme) const
    {
        return QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(server.serverPort());
    }
};

// Runs a request that must fail and returns a copy of its Error. If it succeeds, the exception
// thrown at the end fails the test.
Error failureOf(Client& client, Request r)
{
    try {
        test::await(client.fetch(std::move(r)));
    } catch (const Error& e) {
        return e;
    }
    throw std::runtime_error("request did not fail");
}

// An answer the client would not hold: a bad response with its status and headers, no body.
void expectRefusedWithoutBody(Client& client, Request r, const char* name)
{
    const Error e = failureOf(client, std::move(r));
    EXPECT_EQ(e.kind(), ErrorKind::badResponse) << name << ": " << e.message().toStdString();
    ASSERT_TRUE(e.response()) << name;
    EXPECT_EQ(e.response()->statusCode, 200) << name;
    // A null body shows that the refused data is not handed on in part.
    EXPECT_TRUE(e.response()->data.is_null()) << name;
}

} // namespace

TEST(Transport, OwnTimersRecordWhichWaitRanOut)
{
    SilentServer silent;
    // With this clock the waits of 15 and 20 seconds pass at once, when the test calls advance.
    FakeTimeSource time;
    BaseOptions base;
    // The three limits differ, so the moment of failure also tells which one ran out.
    base.connectTimeout = 15s;
    base.receiveTimeout = 20s;
    base.sendTimeout = 5s;

    // wait is the fake time after which the request must end, and expected the kind of error it
    // ends with.
    struct Case {
        const char* scheme;
        bool body;
        ErrorKind expected;
        std::chrono::milliseconds wait;
    };
    // Plain HTTP is "connected" once the request is written; TLS never gets past the handshake.
    for (const Case c :
         {Case{"http", false, ErrorKind::receiveTimeout, 20s}, Case{"https", false, ErrorKind::connectionTimeout, 15s},
          Case{"https", true, ErrorKind::connectionTimeout, 15s}}) {
        Client client(base, time);
        // One server serves the three rounds and keeps its sockets, so a new connection shows as
        // growth over this count and not as a fixed number.
        const std::size_t before = silent.held.size();
        Request r = client.newRequest(c.body ? "POST" : "GET", silent.url(c.scheme) + "/x");
        if (c.body)
            r.body = Json{{"k", 1}};
        auto running = test::start(client.fetch(std::move(r)));
        // The connect wait starts when the socket starts connecting: wait for the server to hold the
        // connection rather than for a fixed time, which a loaded machine may not give the client.
        ASSERT_TRUE(test::spinUntil([&] { return silent.held.size() > before; })) << c.scheme;
        if (QByteArray(c.scheme) == "http") {
            // Wait until the request is on the wire.
            ASSERT_TRUE(test::spinUntil([&] { return silent.held.back()->bytesAvailable() > 0; }));
        }
        // Gives the client real time to react to the connection before the fake clock moves.
        test::spinFor(50ms);
        // Stops one millisecond short of the limit, and the next step goes one past it: for 15 s
        // the checks fall at 14.999 s and 15.001 s. In the POST case this also shows that the 5 s
        // send limit does not end a request whose handshake is unfinished.
        time.advance(c.wait - 1ms);
        test::spinFor(20ms);
        EXPECT_FALSE(running.done()) << c.scheme << " failed early";
        time.advance(2ms);
        ASSERT_TRUE(test::spinUntil([&] { return running.done(); })) << c.scheme;
        try {
            running.get();
            ADD_FAILURE() << c.scheme << " succeeded";
        } catch (const Error& e) {
            EXPECT_EQ(e.kind(), c.expected) << c.scheme << " " << errorKindName(e.kind());
        }
    }
}

TEST(Transport, CancelTokenAbortsWithItsReason)
{
    SilentServer silent;
    Client client(BaseOptions{});
    Request r = client.newRequest("GET", silent.url("http") + "/x");
    CancelToken token;
    // The options hold a copy of the token, and the cancel below goes through the test's own; both
    // must share one state.
    r.options.cancelToken = token;
    auto running = test::start(client.fetch(std::move(r)));
    // Waits for the connection, so that the cancel meets a request already under way.
    ASSERT_TRUE(test::spinUntil([&] { return !silent.held.empty(); }));
    token.cancel("user left");
    ASSERT_TRUE(test::spinUntil([&] { return running.done(); }));
    try {
        running.get();
        FAIL() << "not cancelled";
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), ErrorKind::cancel);
        EXPECT_EQ(e.message(), "user left");
    }
}

TEST(Transport, ClosedPortIsAConnectionErrorWithTheSystemsWording)
{
    // The port comes from a server that is closed again at the end of the block, so nothing
    // listens there and the system refuses the connection.
    quint16 port;
    {
        QTcpServer s;
        s.listen(QHostAddress::LocalHost, 0);
        port = s.serverPort();
    }
    Client client(BaseOptions{});
    const Error e = failureOf(client, client.newRequest("GET", QStringLiteral("http://127.0.0.1:%1/").arg(port)));
    EXPECT_EQ(e.kind(), ErrorKind::connectionError);
    EXPECT_EQ(e.cause().kind, ErrorCause::Kind::socket);
    EXPECT_TRUE(e.cause().osMessage.contains("refused", Qt::CaseInsensitive)) << e.cause().osMessage.toStdString();
}

namespace {

// Answers every request with an empty 200 and keeps what it was sent.
struct RecordingServer {
    QTcpServer server;
    std::vector<std::unique_ptr<QTcpSocket>> held;
    // One buffer for the connections of this server, so a test can search what arrived as a whole.
    QByteArray received;
    RecordingServer()
    {
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            while (auto* s = server.nextPendingConnection()) {
                held.emplace_back(s);
                QObject::connect(s, &QTcpSocket::readyRead, [this, s] {
                    received += s->readAll();
                    // The blank line ends a request head, so an answer waits until one has arrived
                    // in full.
                    if (received.contains("\r\n\r\n"))
                        s->write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
                });
            }
        });
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort()); }
};

} // namespace

TEST(Transport, HeaderWithAControlCharacterIsNeverSent)
{
    RecordingServer service;
    Client client(BaseOptions{QUrl(service.url())});
    // The values hold a CRLF, a lone line feed, a zero byte and a DEL. The zero byte needs the
    // explicit length 3, since the constructor would otherwise stop at it.
    for (const QByteArray& value : {QByteArray("c1\r\nX-Injected: 1"), QByteArray("c1\nGET / HTTP/1.1"),
                                    QByteArray("c1\0", 3), QByteArray("c1\x7f")}) {
        Request r = client.newRequest("GET", "/v1/messages");
        r.headers.set("x-nalvo-target", value);
        const Error e = failureOf(client, std::move(r));
        EXPECT_EQ(e.kind(), ErrorKind::unknown);
        // The message names the header, so the caller can tell which one was refused.
        EXPECT_TRUE(e.message().contains("x-nalvo-target")) << e.message().toStdString();
    }
    Request named = client.newRequest("GET", "/v1/messages");
    // Names are checked like values: this one would otherwise break into two header lines.
    named.headers.set("x-a\r\nx-b", QByteArray("1"));
    EXPECT_EQ(failureOf(client, std::move(named)).kind(), ErrorKind::unknown);
    // Gives stray bytes time to reach the server before its buffer is checked.
    test::spinFor(50ms);
    EXPECT_TRUE(service.received.isEmpty()) << service.received.toStdString();

    // A tab is allowed inside a value.
    Request tab = client.newRequest("GET", "/v1/ok");
    tab.headers.set("x-note", QByteArray("a\tb"));
    test::await(client.fetch(std::move(tab)));
    EXPECT_TRUE(service.received.contains("x-note: a\tb\r\n"));
}

TEST(Transport, AuthorizationGoesToTheServiceOriginOnly)
{
    RecordingServer service;
    RecordingServer elsewhere;
    Client client(BaseOptions{QUrl(service.url())});
    for (RecordingServer* to : {&service, &elsewhere}) {
        // A full address is used in place of the base address, which is how a request gets to the
        // second server.
        Request r = client.newRequest("GET", to->url() + "/v1/x");
        r.headers.set("Authorization", QByteArray("Bearer secret"));
        r.headers.set("x-device-id", QByteArray("d1"));
        test::await(client.fetch(std::move(r)));
    }
    EXPECT_TRUE(service.received.toLower().contains("authorization: bearer secret\r\n"));
    // Other headers still go to the foreign server, so it is just Authorization that is held back.
    EXPECT_TRUE(elsewhere.received.contains("x-device-id: d1"));
    EXPECT_FALSE(elsewhere.received.toLower().contains("authorization")) << elsewhere.received.toStdString();
}

TEST(Transport, ClassifiesByErrorCodeNotWording)
{
    // The same Qt error code gives two kinds, depending on the flag: with true it counts as a
    // certificate failure, with false as a plain connection error.
    EXPECT_EQ(classifyNetworkError(QNetworkReply::SslHandshakeFailedError, true), ErrorKind::badCertificate);
    EXPECT_EQ(classifyNetworkError(QNetworkReply::SslHandshakeFailedError, false), ErrorKind::connectionError);
    EXPECT_EQ(classifyNetworkError(QNetworkReply::OperationCanceledError, false), ErrorKind::cancel);
    EXPECT_EQ(classifyNetworkError(QNetworkReply::ProxyConnectionRefusedError, false), ErrorKind::connectionError);
    EXPECT_EQ(classifyNetworkError(QNetworkReply::TooManyRedirectsError, false), ErrorKind::unknown);
}

namespace {

// Answers each request head it reads with `answer`, or holds the request when `answer` is
// empty; keeps every head it read.
struct ScriptedServer {
    QTcpServer server;
    QByteArray answer;
    std::vector<QByteArray> heads;
    std::vector<std::unique_ptr<QTcpSocket>> held;
    ScriptedServer()
    {
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            while (auto* s = server.nextPendingConnection()) {
                held.emplace_back(s);
                // Kept per connection, because a head may arrive in several pieces and those of
                // two connections must not mix.
                auto pending = std::make_shared<QByteArray>();
                // With the socket as context the connection ends together with it.
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, s, pending] {
                    *pending += s->readAll();
                    // One read may bring several heads, so the loop takes them off one by one; end
                    // + 4 also removes the blank line's "\r\n\r\n".
                    for (qsizetype end; (end = pending->indexOf("\r\n\r\n")) >= 0;) {
                        heads.push_back(pending->left(end));
                        pending->remove(0, end + 4);
                        if (!answer.isEmpty())
                            s->write(answer);
                    }
                });
            }
        });
    }
    QString url(const char* path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(server.serverPort()).arg(path);
    }
    // Sockets are numbered in the order they were accepted, and at() throws for a number that does
    // not exist.
    void answerOne(std::size_t socket, const QByteArray& bytes) { held.at(socket)->write(bytes); }
};

} // namespace

TEST(Transport, ARequestQueuedBehindBusyConnectionsIsNoConnectionTimeout)
{
    // The manager opens six connections per host; the seventh request waits for one.
    ScriptedServer busy;
    FakeTimeSource time;
    BaseOptions base;
    base.connectTimeout = 15s;
    base.receiveTimeout = 60s;
    Client client(base, time);
    std::vector<test::Running<Response>> running;
    for (int i = 0; i < 7; ++i)
        running.push_back(test::start(client.fetch(client.newRequest("GET", busy.url("/slow")))));
    // The answer is left empty, so the server holds the six requests and their connections stay
    // busy.
    ASSERT_TRUE(test::spinUntil([&] { return busy.heads.size() == 6; }));
    // Time for a seventh head to show up, if the request were not waiting.
    test::spinFor(50ms);
    EXPECT_EQ(busy.heads.size(), 6u);
    // 16 s is past the connect limit of 15 s but well within the receive limit of 60 s, so a
    // failure now would mean that queueing was counted as connecting.
    time.advance(16s);
    test::spinFor(20ms);
    for (auto& r : running)
        EXPECT_FALSE(r.done()) << "failed while waiting for a connection";

    // A connection comes free: the seventh goes out on it.
    busy.answerOne(0, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    // The earlier heads stay in the list, so seven means that the waiting request has gone out.
    ASSERT_TRUE(test::spinUntil([&] { return busy.heads.size() == 7; }));
    EXPECT_EQ(running[0].get().statusCode, 200);

    // Still bounded: without an answer it ends by its receive time-out.
    time.advance(60s);
    // The seventh went out when the clock stood at 16 s; the 60 s just added take it to 76 s, the
    // end of its receive limit.
    ASSERT_TRUE(test::spinUntil([&] { return running[6].done(); }));
    try {
        running[6].get();
        ADD_FAILURE() << "answered";
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), ErrorKind::receiveTimeout) << errorKindName(e.kind());
    }
}

TEST(Transport, CookiesAreNeitherKeptNorSent)
{
    ScriptedServer service;
    // Path=/ covers both addresses below, so a client that kept cookies would send this one with
    // the second request.
    service.answer = "HTTP/1.1 200 OK\r\nSet-Cookie: sid=account-a; Path=/\r\nContent-Length: 0\r\n\r\n";
    Client client(BaseOptions{});
    test::await(client.fetch(client.newRequest("GET", service.url("/a"))));
    test::await(client.fetch(client.newRequest("GET", service.url("/b"))));
    ASSERT_EQ(service.heads.size(), 2u);
    // Looks at the second head, the first that could carry the cookie.
    EXPECT_FALSE(service.heads[1].toLower().contains("cookie")) << service.heads[1].toStdString();
}

// A request that knows its answer may be long (a page of long messages) raises its own bound:
// such an answer is read whole (and parsed away from the event loop), one past that bound is
// refused as the general one is.
TEST(Transport, ARequestsOwnAnswerBoundReplacesTheGeneralOne)
{
    const qint64 bound = 3 * kMaxJsonAnswerBytes;
    // The JSON around the text takes 11 bytes, so a text of exactly bound bytes makes a body of
    // bound + 11 and is refused.
    auto answerOf = [](qint64 textBytes) {
        const QByteArray body = "{\"text\":\"" + QByteArray(textBytes, 'a') + "\"}";
        return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size())
            + "\r\n\r\n" + body;
    };
    struct Case {
        const char* name;
        qint64 textBytes;
        // An empty value leaves the general bound in force.
        std::optional<qint64> maxAnswerBytes;
        bool fails;
    } cases[] = {
        {"past the general bound, within its own", 2 * kMaxJsonAnswerBytes, bound, false},
        {"past its own", bound, bound, true},
        {"no bound of its own", 2 * kMaxJsonAnswerBytes, std::nullopt, true},
    };
    for (const Case& c : cases) {
        ScriptedServer service;
        service.answer = answerOf(c.textBytes);
        Client client(BaseOptions{});
        Request r = client.newRequest("GET", service.url("/page"));
        r.options.maxAnswerBytes = c.maxAnswerBytes;
        if (!c.fails) {
            const Response ok = test::await(client.fetch(std::move(r)));
            // get_ref reads the long string in place and makes no copy of it.
            EXPECT_EQ(ok.data["text"].get_ref<const std::string&>().size(), std::size_t(c.textBytes)) << c.name;
            continue;
        }
        const Error e = failureOf(client, std::move(r));
        EXPECT_EQ(e.kind(), ErrorKind::badResponse) << c.name;
        ASSERT_TRUE(e.response()) << c.name;
        EXPECT_TRUE(e.response()->data.is_null()) << c.name;
    }
}

TEST(Transport, AJsonAnswerNestedTooDeeplyIsABadResponseWithNoBody)
{
    ScriptedServer service;
    // The body is well-formed JSON of 800,000 bytes, so the depth is what makes it unacceptable. A
    // parser that recursed once per level could run out of stack here.
    const QByteArray body = QByteArray(400000, '[') + QByteArray(400000, ']');
    service.answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
        + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    Client client(BaseOptions{});
    const Error e = failureOf(client, client.newRequest("GET", service.url("/deep")));
    EXPECT_EQ(e.kind(), ErrorKind::badResponse);
    ASSERT_TRUE(e.response());
    EXPECT_EQ(e.response()->statusCode, 200);
    EXPECT_TRUE(e.response()->data.is_null());
}

// A JSON answer is bounded in size whatever its content type says and whether or not it
// announces its length; other response types and an answer at the bound pass.
TEST(Transport, AJsonAnswerPastTheSizeBoundIsABadResponseWithNoBody)
{
    const QByteArray big = "\"" + QByteArray(kMaxJsonAnswerBytes, 'a') + "\""; // two bytes past the bound
    // The two quotes make up the difference, so this body is exactly as long as the bound and must
    // still pass.
    const QByteArray atBound = "\"" + QByteArray(kMaxJsonAnswerBytes - 2, 'a') + "\"";
    auto withLength = [](const char* type, const QByteArray& body) {
        return "HTTP/1.1 200 OK\r\nContent-Type: " + QByteArray(type)
            + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    };
    // Sends the body in parts, each led by its size in hexadecimal (65536 is written 10000), with
    // a part of size 0 at the end. There is no Content-Length, so the client has to count while it
    // reads.
    auto chunked = [](const QByteArray& body) {
        QByteArray out = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
        for (qsizetype at = 0; at < body.size(); at += 65536) {
            const QByteArray part = body.mid(at, 65536);
            out += QByteArray::number(part.size(), 16) + "\r\n" + part + "\r\n";
        }
        return out + "0\r\n\r\n";
    };
    struct Case {
        const char* name;
        QByteArray answer;
        // This is the type the request asks for, which may differ from the Content-Type the server
        // claims. The "mislabelled" case is bounded although it says text/html.
        ResponseType type;
        bool fails;
    } cases[] = {
        {"json", withLength("application/json", big), ResponseType::json, true},
        {"mislabelled", withLength("text/html", big), ResponseType::json, true},
        {"chunked", chunked(big), ResponseType::json, true},
        {"at the bound", withLength("application/json", atBound), ResponseType::json, false},
        {"bytes", withLength("application/octet-stream", big), ResponseType::bytes, false},
    };
    for (const Case& c : cases) {
        ScriptedServer service;
        service.answer = c.answer;
        Client client(BaseOptions{});
        Request r = client.newRequest("GET", service.url("/big"));
        // The "bytes" case sends the same oversized body and passes, since the bound applies to
        // JSON requests.
        r.options.responseType = c.type;
        if (!c.fails) {
            const Response ok = test::await(client.fetch(std::move(r)));
            EXPECT_EQ(ok.statusCode, 200) << c.name;
            continue;
        }
        expectRefusedWithoutBody(client, std::move(r), c.name);
    }
}

namespace {

// The bytes as a gzip stream, made by zlib itself.
QByteArray gzipped(const QByteArray& plain)
{
    z_stream z{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer in place of its own
    // format.
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    // deflateBound gives an upper limit for the compressed size, so a single deflate call with
    // Z_FINISH has room to complete.
    QByteArray out(qsizetype(deflateBound(&z, uLong(plain.size()))), '\0');
    // zlib's next_in is not const in this build, hence the cast; deflate only reads from it.
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.constData()));
    z.avail_in = uInt(plain.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    const int rc = deflate(&z, Z_FINISH);
    // total_out is read before deflateEnd releases the stream's state.
    out.resize(qsizetype(z.total_out));
    deflateEnd(&z);
    // Checked after deflateEnd, so the stream is released on the failure path too.
    if (rc != Z_STREAM_END)
        throw std::runtime_error("deflate");
    return out;
}

// Content-Length counts the compressed bytes, as they travel.
QByteArray gzipAnswer(const QByteArray& compressed)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Encoding: gzip\r\nContent-Length: "
        + QByteArray::number(compressed.size()) + "\r\n\r\n" + compressed;
}

} // namespace

// Behind a compressing proxy: a long page of repeated texts inflates far past the toolkit's own
// bomb check, yet within the request's bound it is the service's answer; past the bound, or when
// it does not inflate at all, it is a failure, never an empty success.
TEST(Transport, ACompressedAnswerIsHeldToTheRequestsBoundAndABrokenOneFails)
{
    QByteArray page = "{\"items\":[";
    const QByteArray item = "{\"content\":\"" + QByteArray("今天晚上一起吃饭").repeated(64) + "\"},";
    // The short texts are repeated until the page passes 11,000,000 bytes, more than the 10 MiB
    // (10,485,760) checked below.
    while (page.size() < 11'000'000)
        page += item;
    // Each item ends in a comma, and JSON allows none after the last one.
    page.chop(1);
    page += "]}";
    const QByteArray pageGzip = gzipped(page);
    ASSERT_GT(page.size(), 10 * 1024 * 1024) << "past the toolkit's own threshold";
    ASSERT_GT(page.size() / pageGzip.size(), 40) << "the toolkit's ratio check must apply to it";

    QByteArray corrupt = gzipped(QByteArray("{\"items\":[]}").repeated(1000));
    // Starts behind the gzip header and stops before the 8-byte trailer, so the data still
    // announces itself as gzip but its content is broken. XOR with a nonzero value changes each
    // byte it touches.
    for (qsizetype at = 20; at < corrupt.size() - 8; at += 7)
        corrupt[at] = char(corrupt[at] ^ 0x5a);

    struct Case {
        const char* name;
        QByteArray answer;
        // The bound counts inflated bytes: the same compressed page passes under 127 MiB and fails
        // under 8 MiB, although its compressed form is far smaller than either.
        qint64 bound;
        bool fails;
    } cases[] = {
        {"11 MB page within its bound", gzipAnswer(pageGzip), 127 * 1024 * 1024, false},
        {"the same past its bound", gzipAnswer(pageGzip), 8 * 1024 * 1024, true},
        {"not a gzip stream", gzipAnswer(corrupt), kMaxJsonAnswerBytes, true},
    };
    for (const Case& c : cases) {
        ScriptedServer service;
        service.answer = c.answer;
        Client client(BaseOptions{});
        Request r = client.newRequest("GET", service.url("/page"));
        r.options.maxAnswerBytes = c.bound;
        if (!c.fails) {
            // Eleven megabytes parsed in a sanitised build on a loaded machine take a while.
            const Response ok = test::await(client.fetch(std::move(r)), 120s);
            // raw holds the inflated text, so its size matches the page before compression.
            EXPECT_EQ(ok.raw.size(), page.size()) << c.name;
            ASSERT_TRUE(ok.data.is_object()) << c.name;
            // The page is n items plus 11 bytes: 10 for the opening, 2 for the closing and 1 less
            // for the comma cut off. Subtracting 11 therefore divides evenly by the item size.
            EXPECT_EQ(ok.data["items"].size(), std::size_t((page.size() - 11) / item.size())) << c.name;
            continue;
        }
        expectRefusedWithoutBody(client, std::move(r), c.name);
    }
}

// An answer within its bytes may still hold far more than it may cost once parsed: a body of
// tiny values ("{}" is three bytes of text and some eighty parsed) is refused past the values
// its bound allows, a page past the entries its request asked for; a real page passes.
TEST(Transport, AJsonAnswerHoldingTooManyValuesOrItemsIsABadResponseWithNoBody)
{
    auto answerOf = [](const QByteArray& body) {
        return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size())
            + "\r\n\r\n" + body;
    };
    // Builds a page of count equal items, with a comma before each item except the first.
    auto pageOf = [](int count, const QByteArray& item) {
        QByteArray body = "{\"items\":[";
        for (int i = 0; i < count; ++i)
            body += (i ? "," : "") + item;
        return body + "],\"has_more\":false}";
    };
    // A message of realistic shape, with more than one field type and a nested list, to show that
    // the value limit leaves room for real pages.
    const QByteArray message =
        R"({"id":"m-c1-7","conversation_id":"c1","sender_id":"u2","sender_display_name":"好友",)"
        R"("content_type":"text","content":"今天晚上一起吃饭","client_message_id":"c1700000000",)"
        R"("server_sequence":7,"created_at":"2026-12-18T04:00:00Z","attachment_ids":["a1","a2"]})";
    struct Case {
        const char* name;
        QByteArray body;
        // items limits the entries of the page, elements the values in the whole answer; an empty
        // one leaves that limit to the client.
        std::optional<qint64> items;
        std::optional<qint64> elements;
        bool fails;
    } cases[] = {
        {"tiny values within the general bytes", pageOf(1'200'000, "{}"), std::nullopt, std::nullopt, true},
        {"a page at its asked count", pageOf(100, message), 100, 100 * 256 + 64, false},
        {"one message past it", pageOf(101, message), 100, 100 * 256 + 64, true},
        {"tiny values past a page's values", pageOf(100, "[" + QByteArray("0,").repeated(300) + "0]"), 100,
         100 * 256 + 64, true},
    };
    for (const Case& c : cases) {
        // Keeps the cases below the general byte bound, so a refusal cannot come from size. The
        // first one, with 1,200,000 times "{}" and the commas between, is about 3.6 MB.
        ASSERT_LT(c.body.size(), kMaxJsonAnswerBytes) << c.name;
        ScriptedServer service;
        service.answer = answerOf(c.body);
        Client client(BaseOptions{});
        Request r = client.newRequest("GET", service.url("/page"));
        r.options.maxAnswerItems = c.items;
        // The limit for a page of 100 is 100 * 256 + 64 = 25,664 values. The last case has the
        // allowed 100 entries, but each holds 301 zeros, which makes 30,100 values and is refused.
        r.options.maxAnswerElements = c.elements;
        if (!c.fails) {
            const Response ok = test::await(client.fetch(std::move(r)));
            ASSERT_TRUE(ok.data.is_object()) << c.name;
            // Reading items is valid here, because the one case that passes sets it.
            EXPECT_EQ(ok.data["items"].size(), std::size_t(*c.items)) << c.name;
            continue;
        }
        expectRefusedWithoutBody(client, std::move(r), c.name);
    }
}
