// Byte 0 picks the shape kind, byte 1 the request's details (target, bearer, poll token,
// phone, whether the bridge's own lookups answer with the same body or fail), and the rest is
// the answer body: JSON when it parses, else the bytes as a text. The answer goes through the
// response hook, which must pass it on shaped or reject it, never throw; a shaped envelope
// must hold "success" and "data", and the message maps must read as Messages.

#include "core/network/bridge_kinds.h"
#include "core/network/nalvo_bridge.h"
#include "data/models/message.h"
#include "libs/json/bounded_json.h"

#include <QCoreApplication>

#include <cstddef>
#include <cstdint>
#include <iterator>

using namespace nalvo;

namespace {

template <typename T>
T runNow(QCoro::Task<T>&& task)
{
    std::optional<T> out;
    auto driver = [](QCoro::Task<T> t, std::optional<T>& slot) -> QCoro::Task<> {
        slot.emplace(co_await std::move(t));
    };
    auto running = driver(std::move(task), out);
    // Every wait here is answered at once by the scripted transport; a short spin covers any
    // hop through the event loop.
    for (int i = 0; !out && i < 1000; ++i)
        QCoreApplication::processEvents();
    if (!out)
        __builtin_trap();
    return std::move(*out);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const QString kind = QString::fromUtf8(bridge_kind::all[data[0] % std::size(bridge_kind::all)]);
    const uint8_t details = data[1];
    const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
    // As the HTTP client hands bodies on: nesting past the bound never arrives.
    Json body = json::parseBounded(text);
    if (body.is_discarded())
        body = text;

    static FakeTimeSource time;
    NalvoBridge bridge([] { return std::optional<QString>(); }, QStringLiteral("dev"),
                       []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; },
                       BridgeSettings{QUrl("https://service.test"), &time});
    const bool lookupsFail = details & 1;
    bridge.setTransport([body, lookupsFail](std::shared_ptr<http::Request>) -> QCoro::Task<http::Response> {
        if (lookupsFail)
            throw std::runtime_error("offline");
        http::Response r;
        r.statusCode = 200;
        r.data = body;
        co_return r;
    });

    auto request = std::make_shared<http::Request>();
    request->baseUrl = QUrl("https://service.test");
    request->path = QStringLiteral("/v1/x");
    request->headers.set(kKindHeader, kind);
    if (details & 2)
        request->headers.set(kTargetHeader, QStringLiteral("g1"));
    if (details & 4)
        request->headers.set("Authorization", QByteArray("Bearer t"));
    if (details & 8)
        request->body = Json{{"poll_token", "p"}, {"phone", "+86"}};
    if (details & 16)
        request->query = {{QStringLiteral("version"), QStringLiteral("2.0")}};
    request->extras[kSessionGenerationExtra] = 0;

    // Two rounds, so that the second one meets the caches the first one filled.
    for (int round = 0; round < 2; ++round) {
        http::Response response;
        response.statusCode = 200;
        response.data = body;
        response.request = std::make_shared<http::Request>(*request);
        const http::Action action = runNow(bridge.onResponse(response));
        if (action.kind != http::Action::Kind::next)
            continue; // a rejection: the shaping failure reaches the caller as an error
        const Json& env = response.data;
        if (!env.is_object() || !env.contains("success") || !env.contains("data"))
            __builtin_trap();
        if (kind == QLatin1String(bridge_kind::messages)) {
            for (const Json& m : env["data"]["items"])
                (void)Message::fromJson(m, QStringLiteral("s1"));
        } else if (kind == QLatin1String(bridge_kind::message)) {
            (void)Message::fromJson(env["data"], QStringLiteral("s1"));
        }
    }
    return 0;
}
