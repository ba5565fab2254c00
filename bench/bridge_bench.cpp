// A 100-message history page as the service sends it: parsing its JSON alone (the floor every
// reader pays) against parsing, shaping it into client message maps through the bridge's
// response step and reading those into Messages. Both parse the body the way the HTTP client
// does (the raw bytes' nesting checked, then parsed bounded). Two pages: a later one (the
// bridge's caches hold its download URLs) and a chat's first (caches empty). Prints the ratios
// at the end (goal: 2 or less), from the medians of the CPU times of nine interleaved
// repetitions of each.

#include "core/network/bridge_kinds.h"
#include "core/network/nalvo_bridge.h"
#include "data/models/message.h"
#include "libs/async/local_zone.h"
#include "libs/json/bounded_json.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace nalvo;

namespace {

std::string page()
{
    std::mt19937 rng(11);
    const char* words[] = {"你好", "今天", "晚上", "一起", "吃饭", "ok", "好的", "收到", "明天见", "😀"};
    const char* types[] = {"text", "text", "text", "image", "text", "file", "audio", "text", "sticker", "text"};
    Json items = Json::array();
    for (int i = 0; i < 100; ++i) {
        std::string content;
        const int n = 2 + int(rng() % 30);
        for (int w = 0; w < n; ++w)
            content += words[rng() % 10];
        const std::string type = types[i % 10];
        if (type == "file")
            content = "report-" + std::to_string(i) + ".pdf";
        Json m = Json::object();
        m["id"] = "msg-" + std::to_string(500000 + i);
        m["conversation_id"] = "conv-private-00012345";
        m["sender_id"] = "user-" + std::to_string(i % 2 ? 1001 : 2002);
        m["sender_display_name"] = i % 2 ? "小林" : "阿青";
        m["content"] = content;
        m["content_type"] = type;
        m["created_at"] = "2024-03-0" + std::to_string(1 + i % 9) + "T08:1" + std::to_string(i % 10) + ":00.000Z";
        m["client_message_id"] = "c" + std::to_string(1700000000000000LL + i);
        m["reply_to_message_id"] = i % 7 ? Json() : Json("msg-" + std::to_string(500000 + i - 1));
        m["server_sequence"] = 9000 + i;
        m["revoked_at"] = i % 13 ? Json() : Json("2024-03-02T00:00:00Z");
        if (type == "image" || type == "audio" || type == "sticker")
            m["attachment_ids"] = Json::array({"att-" + std::to_string(i)});
        items.push_back(std::move(m));
    }
    return Json{{"items", std::move(items)}, {"has_more", true}}.dump();
}

const QByteArray& pageText()
{
    static const QByteArray text = QByteArray::fromStdString(page());
    return text;
}

// The HTTP client's parse of a JSON answer's bytes (http_client.cpp, decodeBody).
Json parseAsClient(const QByteArray& raw)
{
    const std::string_view text(raw.constData(), std::size_t(raw.size()));
    if (!json::nestingWithin(text))
        return Json(Json::value_t::discarded);
    return json::parseBounded(text);
}

struct Shaper {
    FakeTimeSource time;
    NalvoBridge bridge{[] { return std::optional<QString>(); }, QStringLiteral("dev"),
                       []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; },
                       BridgeSettings{QUrl("https://service.test"), &time}};
    std::shared_ptr<http::Request> request = std::make_shared<http::Request>();
    int asked = 0; // requests made of the service by the bridge itself

    Shaper()
    {
        // Download URLs come from the bridge's cache once fetched: the steady state of paging.
        bridge.setTransport([this](std::shared_ptr<http::Request> r) -> QCoro::Task<http::Response> {
            ++asked;
            http::Response resp;
            resp.statusCode = 200;
            resp.data = Json{{"download_url", "https://cdn.test" + r->path.toStdString()}};
            co_return resp;
        });
        request->baseUrl = QUrl("https://service.test");
        request->path = QStringLiteral("/v1/conversations/conv-private-00012345/messages");
        request->headers.set(kKindHeader, QString::fromUtf8(bridge_kind::messages));
        request->headers.set(kTargetHeader, QStringLiteral("user-1001"));
        request->headers.set("Authorization", QByteArray("Bearer t"));
        request->extras[kSessionGenerationExtra] = 0;
    }

    std::vector<Message> run(const QByteArray& text, bool models = true)
    {
        http::Response response;
        response.statusCode = 200;
        response.data = parseAsClient(text);
        response.request = request;
        request->extras.erase(kResponseShapedExtra);
        bool done = false;
        auto driver = [](NalvoBridge& b, http::Response& r, bool& flag) -> QCoro::Task<> {
            co_await b.onResponse(r);
            flag = true;
        };
        auto t = driver(bridge, response, done);
        while (!done)
            QCoreApplication::processEvents();
        std::vector<Message> out;
        if (!models) {
            benchmark::DoNotOptimize(response.data);
            return out;
        }
        const QString me = QStringLiteral("user-2002");
        // The shaped maps are handed over and read as the message API reads a history page.
        for (Json& m : response.data["data"]["items"])
            out.push_back(Message::fromOwnedJson(std::move(m), me));
        return out;
    }
};

double parseNs = 0;
double shapeNs = 0;
double firstPageNs = 0;

void BM_ParseOnly(benchmark::State& state)
{
    const QByteArray& text = pageText();
    for (auto _ : state) {
        Json j = parseAsClient(text);
        benchmark::DoNotOptimize(j);
    }
    state.counters["ns_per_page"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ShapeAndModels(benchmark::State& state)
{
    Shaper shaper;
    const QByteArray& text = pageText();
    if (shaper.run(text).size() != 100)
        state.SkipWithError("page not shaped");
    for (auto _ : state) {
        auto messages = shaper.run(text);
        benchmark::DoNotOptimize(messages);
    }
    state.counters["ns_per_page"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// A chat's first page: the session's caches empty (as after each sign-in), so every
// attachment's download URL is asked of the service (answered at once here: what is timed is
// the client's own work, not the service's) before the page is handed over.
void BM_FirstPageAndModels(benchmark::State& state)
{
    Shaper shaper;
    const QByteArray& text = pageText();
    for (auto _ : state) {
        state.PauseTiming();
        shaper.bridge.resetSession();
        shaper.request->extras[kSessionGenerationExtra] = shaper.bridge.sessionGeneration();
        state.ResumeTiming();
        auto messages = shaper.run(text);
        if (messages.size() != 100)
            state.SkipWithError("page not shaped");
        benchmark::DoNotOptimize(messages);
    }
    state.counters["asked a page"] = double(shaper.asked) / double(std::max<std::int64_t>(1, state.iterations()));
}

// The share of the bridge alone, without the model.
void BM_ShapeOnly(benchmark::State& state)
{
    Shaper shaper;
    const QByteArray& text = pageText();
    for (auto _ : state)
        shaper.run(text, false);
}

BENCHMARK(BM_ParseOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ShapeOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ShapeAndModels)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FirstPageAndModels)->Unit(benchmark::kMicrosecond);

// Records each run's time per iteration so that the ratio can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const auto& r : runs) {
            // CPU time, the median of the repetitions (a single run stands for itself).
            const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
            if (!median && r.run_type != Run::RT_Iteration)
                continue;
            const double ns = r.GetAdjustedCPUTime() * (r.time_unit == benchmark::kMicrosecond ? 1000.0 : 1.0);
            double* slot = nullptr;
            if (r.run_name.function_name.find("ParseOnly") != std::string::npos)
                slot = &parseNs;
            else if (r.run_name.function_name.find("FirstPageAndModels") != std::string::npos)
                slot = &firstPageNs;
            else if (r.run_name.function_name.find("ShapeAndModels") != std::string::npos)
                slot = &shapeNs;
            if (slot && (median || !medianSeen_.count(slot))) {
                *slot = ns;
                if (median)
                    medianSeen_.insert(slot);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

private:
    std::set<double*> medianSeen_;
};

} // namespace

int main(int argc, char** argv)
{
    // As the launcher does: the zone is read once, not stat'ed per converted time.
    // --zone-per-call keeps the C library's default (TZ unset: the zone file looked at again
    // before every conversion) for comparison.
    bool perCall = false;
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--zone-per-call") {
            perCall = true;
            for (int j = i; j + 1 < argc; ++j)
                argv[j] = argv[j + 1];
            --argc;
            break;
        }
    if (!perCall)
        nalvo::readLocalZoneOnce();
    QCoreApplication app(argc, argv);
    // By default nine repetitions, interleaved: the two sides then share whatever else the
    // machine is doing, and the medians of each are compared.
    std::vector<char*> args(argv, argv + argc);
    std::string reps = "--benchmark_repetitions=9", interleave = "--benchmark_enable_random_interleaving=true",
                aggregates = "--benchmark_report_aggregates_only=true";
    if (argc == 1)
        args.insert(args.end(), {reps.data(), interleave.data(), aggregates.data()});
    int n = int(args.size());
    benchmark::Initialize(&n, args.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (parseNs > 0 && shapeNs > 0)
        std::printf("parse + shape + Message.fromJson / parse alone, medians: %.2fx (goal: 2.00x or less: %s)\n",
                    shapeNs / parseNs, shapeNs / parseNs <= 2.0 ? "met" : "not met");
    if (parseNs > 0 && firstPageNs > 0)
        std::printf("a chat's first page (caches empty, download URLs asked) / parse alone, medians: %.2fx (goal: "
                    "2.00x or less: %s)\n",
                    firstPageNs / parseNs, firstPageNs / parseNs <= 2.0 ? "met" : "not met");
    return 0;
}
