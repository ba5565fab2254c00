// The chat state's hot paths, each a merge that runs in one turn of the event loop:
//  - a 100-message page of older history merged into a chat holding 3,000 messages, as the
//    rule alone and as the controller's step (state copy and publication included);
//  - one pushed message delivered to 50 living chat controllers (each parses and checks it,
//    one merges it into its 3,000 messages) and to the conversation list.

#include "features/auth/auth_controller.h"
#include "features/chat/chat_controller.h"
#include "features/conversations/conversations_controller.h"
#include "providers.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

using namespace nalvo;

namespace {

// Base of the createdAt stamps, 2023-11-14T22:13:20Z. Message seq lies seq seconds after it, so
// order by time and order by sequence agree; the conversations in EmptyService carry the same
// instant as lastMessageTime.
constexpr qint64 kStartMs = 1'700'000'000'000;

// Serves both as raw input for Message::fromJson and as a pushed payload. fromPeer swaps sender
// and receiver between peer and "u1", the id World installs as the current user.
Json clientMap(const std::string& peer, int seq, bool fromPeer)
{
    Json m = Json::object();
    m["id"] = "m-" + peer + "-" + std::to_string(seq);
    m["conversationId"] = "c-" + peer;
    m["senderId"] = fromPeer ? peer : std::string("u1");
    m["chatType"] = "private";
    m["messageType"] = "text";
    m["content"] = "第 " + std::to_string(seq) + " 条消息, some words to search in";
    m["isRevoked"] = false;
    m["createdAt"] =
        QDateTime::fromMSecsSinceEpoch(kStartMs + seq * 1000LL, Qt::UTC).toString(Qt::ISODateWithMs).toStdString();
    // Unique per seq but repeated across peers; the id above also carries the peer.
    m["clientMessageId"] = "c" + std::to_string(1'700'000'000'000'000LL + seq);
    m["serverSequence"] = seq;
    m["receiverId"] = fromPeer ? std::string("u1") : peer;
    m["sender"] = Json{{"id", m["senderId"]}, {"nickname", "阿青"}};
    return m;
}

// Returns seq first to first + n - 1 in ascending order, odd ones from the peer and even ones from
// u1. The messages are shared and const, so copying the vector copies pointers only.
std::vector<MessagePtr> messages(const std::string& peer, int first, int n)
{
    std::vector<MessagePtr> out;
    out.reserve(std::size_t(n));
    for (int seq = first; seq < first + n; ++seq)
        out.push_back(std::make_shared<const Message>(Message::fromJson(clientMap(peer, seq, seq % 2), QString("u1"))));
    return out;
}

// Every request is answered at once: 50 conversations, and empty pages (the benchmark seeds
// the controllers itself).
class EmptyService final : public http::Interceptor {
public:
    QCoro::Task<http::Action> onRequest(http::Request& r) override
    {
        http::Response resp;
        resp.statusCode = 200;
        Json data = Json{{"items", Json::array()}, {"has_more", false}};
        if (r.encodedPath() == QLatin1String("/api/messages/conversations")) {
            // Replaces the page object with a bare array. Peers run from u100 to u149, the same 50
            // that BM_PushTo50Controllers opens.
            data = Json::array();
            for (int i = 0; i < 50; ++i) {
                const std::string peer = "u" + std::to_string(100 + i);
                data.push_back(Json{{"id", "c-" + peer},
                                    {"chatType", "private"},
                                    {"target", {{"id", peer}}},
                                    {"unreadCount", 0},
                                    {"lastMessageTime", "2023-11-14T22:13:20Z"}});
            }
        }
        resp.data = Json{{"success", true}, {"data", std::move(data)}};
        // The response gets its own copy of the request, so it does not depend on the lifetime of
        // r.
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

// Member order matters: clock and tokens are handed out by reference or address, so they are
// declared before their users and destroyed after them.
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
        // Goes in just ahead of the last interceptor; the chain must not be empty, or end() - 1
        // would be invalid.
        chain.insert(chain.end() - 1, std::make_shared<EmptyService>());
        api = std::make_shared<MessageApi>(*dio, clock);
        socket = std::make_shared<SocketService>(clock, RealtimeEndpoint{"127.0.0.1", 9, ""});
        socket->setNetworkWatch(nullptr);
        socket->setLogSink([](const QString&) {});
        // The container works on the very objects World keeps, which is how a signal emitted on
        // w.socket reaches the controllers it creates.
        c = std::make_unique<ProviderContainer>(std::vector<Override>{
            sharedPreferencesProvider.overrideWithValue(prefs),
            serviceSettingsProvider.overrideWithValue(ServiceSettings{QUrl("https://service.test"), {}, &clock}),
            messageApiProvider.overrideWithValue(api),
            socketServiceProvider.overrideWithValue(socket),
            currentUserIdProvider.overrideWithValue(std::optional<QString>(QString("u1"))),
        });
    }
    ~World()
    {
        // Queued work gets its turns while the container still exists; then the container goes,
        // and the socket is disposed last.
        for (int i = 0; i < 50; ++i)
            QCoreApplication::processEvents();
        c.reset();
        socket->dispose();
    }
    // Alternates 20 event loop turns with 10 ms steps of the fake clock, 200 ms in all. The last
    // step has no turn after it.
    void settle()
    {
        for (int i = 0; i < 20; ++i) {
            QCoreApplication::processEvents();
            clock.advance(std::chrono::milliseconds(10));
        }
    }
};

void BM_MergePageRule(benchmark::State& state)
{
    // Held is seq 1001 to 4000 and the page 901 to 1000: directly older, with no overlap. Both are
    // const, so each iteration merges the same input.
    const auto held = messages("u2", 1001, 3000);
    const auto page = messages("u2", 901, 100);
    for (auto _ : state) {
        auto merged = chatrules::applyServerBatch(held, page);
        benchmark::DoNotOptimize(merged.data());
    }
}
BENCHMARK(BM_MergePageRule)->Unit(benchmark::kMicrosecond);

// Each iteration puts the 3,000 back (timed alone below) and merges the page.
void BM_MergePageController(benchmark::State& state)
{
    World w;
    auto chat = w.c->notifier(chatControllerProvider(ChatKey{false, QString("u2")}));
    // Work started by creating the controller runs before the seeding, not inside the timed loop.
    w.settle();
    const auto held = messages("u2", 1001, 3000);
    const auto page = messages("u2", 901, 100);
    const bool merge = state.range(0) != 0;
    for (auto _ : state) {
        // Without this reset, the second iteration would merge a page that is already held.
        chat->_sortAndSet(held);
        if (merge)
            chat->_applyServerBatch(page);
        benchmark::DoNotOptimize(chat->state().messages.size());
    }
    state.SetLabel(merge ? "reset + merge" : "reset only");
}
BENCHMARK(BM_MergePageController)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

void BM_PushTo50Controllers(benchmark::State& state)
{
    World w;
    w.c->read(conversationsProvider);
    // Holding these pointers keeps all 50 controllers alive while the pushes are delivered.
    std::vector<std::shared_ptr<ChatController>> chats;
    for (int i = 0; i < 50; ++i) {
        const std::string peer = "u" + std::to_string(100 + i);
        chats.push_back(w.c->notifier(chatControllerProvider(ChatKey{false, QString::fromStdString(peer)})));
    }
    w.settle();
    for (int i = 0; i < 50; ++i)
        chats[std::size_t(i)]->_sortAndSet(messages("u" + std::to_string(100 + i), 1, 3000));
    // The pushes are made beforehand: building their texts is not what is measured.
    std::vector<Json> pushes;
    // These 2,000 sequences lie above the seeded 1 to 3000, so each push is new to u125 and later
    // than everything it holds.
    for (int seq = 10'001; seq <= 12'000; ++seq)
        pushes.push_back(clientMap("u125", seq, true));
    std::size_t next = 0;
    for (auto _ : state)
        Q_EMIT w.socket->messages(pushes[next++ % pushes.size()]);
    // Index 25 is u125, the addressee of every push. With all 2,000 merged it reads 5,000; 3,000
    // would mean that none was.
    state.counters["held by u125"] = double(chats[25]->state().messages.size());
}
// The count equals the number of prepared pushes, so each is sent once; more iterations would wrap
// the index and repeat messages already delivered.
BENCHMARK(BM_PushTo50Controllers)->Iterations(2000)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    // Must exist before any benchmark runs, since World turns the event loop through it.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
