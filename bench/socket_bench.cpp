// Decoding LiveMessage envelopes: our path for a received frame (envelope, kind-52 payload,
// NalvoLiveMessage, and the client message map every received message is handed on as, with
// toClientMap) against libprotobuf's generated parser over the very same bytes. Every frame is
// a new message. Prints the time ratio at the end from the medians of nine interleaved
// repetitions: CPU time of libprotobuf / ours, with toClientMap counted (and without, beside it).
// Goal: 1.3 or more with toClientMap counted.

#include "core/socket/live_message.h"
#include "core/socket/nalvo_realtime.h"

#include "realtime.pb.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

std::vector<std::string> corpus()
{
    static const std::vector<std::string> texts = [] {
        std::vector<std::string> v;
        std::mt19937 rng(7);
        const std::string words[] = {"你好", "今天", "晚上", "一起", "吃饭", "ok", "好的", "收到", "明天见", "😀"};
        for (int i = 0; i < 1000; ++i) {
            nalvo::fake::Envelope env;
            env.set_version(1);
            env.set_request_id("1b4e28ba-2fa1-4d2c-883f-0016d3cca427");
            env.set_sent_at(1'700'000'000'000 + i);
            auto* m = env.mutable_live_message();
            m->set_id("msg-" + std::to_string(1'000'000 + i));
            m->set_conversation_id(i % 3 ? "conv-private-00012345" : "group-000987");
            m->set_chat_type(i % 3 ? 1 : 2);
            m->set_sender_id("user-" + std::to_string(rng() % 100000));
            m->set_type_code(i % 5 ? 1 : 2);
            std::string content;
            const int n = 2 + int(rng() % 40);
            for (int w = 0; w < n; ++w)
                content += words[rng() % 10];
            m->set_content(content);
            m->set_server_sequence(50'000 + i);
            m->set_created_at_ms(1'700'000'000'000 + i * 1000);
            if (i % 4 == 0)
                m->add_reply_to()->set_id("msg-" + std::to_string(999'000 + i));
            if (i % 5 == 0)
                m->add_attachments()->set_id("att-" + std::to_string(i));
            m->set_sender_nickname("昵称" + std::to_string(i % 50));
            v.push_back(env.SerializeAsString());
        }
        return v;
    }();
    return texts;
}

void ours(benchmark::State& state)
{
    const auto envelopes = corpus();
    for (auto _ : state) {
        for (const auto& e : envelopes) {
            const QByteArrayView bytes(e.data(), qsizetype(e.size()));
            // The path a received frame takes: envelope, then the kind-52 payload.
            const auto envelope = nalvo::NalvoRealtime::readEnvelope(bytes);
            auto m = nalvo::NalvoLiveMessage::parse(envelope.payload);
            benchmark::DoNotOptimize(m);
        }
    }
    state.SetItemsProcessed(state.iterations() * qint64(envelopes.size()));
}

void libprotobuf(benchmark::State& state)
{
    const auto envelopes = corpus();
    for (auto _ : state) {
        for (const auto& e : envelopes) {
            nalvo::fake::Envelope env;
            env.ParseFromArray(e.data(), int(e.size()));
            benchmark::DoNotOptimize(env);
        }
    }
    state.SetItemsProcessed(state.iterations() * qint64(envelopes.size()));
}

// What every received message goes through: decoded, then made into the client's map.
void oursWithMap(benchmark::State& state)
{
    const auto envelopes = corpus();
    const nalvo::FakeTimeSource clock;
    const QString url = QStringLiteral("https://cdn.test/uploads/att.jpg");
    for (auto _ : state) {
        for (const auto& e : envelopes) {
            const QByteArrayView bytes(e.data(), qsizetype(e.size()));
            const auto envelope = nalvo::NalvoRealtime::readEnvelope(bytes);
            const auto m = nalvo::NalvoLiveMessage::parse(envelope.payload);
            auto map = m.toClientMap(m.attachmentId.isEmpty() ? QString() : url, clock);
            benchmark::DoNotOptimize(map);
        }
    }
    state.SetItemsProcessed(state.iterations() * qint64(envelopes.size()));
}

BENCHMARK(ours);
BENCHMARK(oursWithMap);
BENCHMARK(libprotobuf);

// Remembers each run's time so that main can print the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        // With --benchmark_repetitions the median stands for the run.
        for (const auto& r : runs) {
            if (r.run_type == Run::RT_Iteration && !medians.count(r.run_name.function_name))
                times[r.run_name.function_name] = r.GetAdjustedCPUTime();
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
                medians.insert(r.run_name.function_name);
                times[r.run_name.function_name] = r.GetAdjustedCPUTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
    std::set<std::string> medians;
};

} // namespace

int main(int argc, char** argv)
{
    // By default, interleaved repetitions and their medians: the two sides then share
    // whatever else the machine is doing.
    std::vector<char*> args(argv, argv + argc);
    std::string reps = "--benchmark_repetitions=9", interleave = "--benchmark_enable_random_interleaving=true",
                aggregates = "--benchmark_report_aggregates_only=true";
    if (argc == 1)
        args.insert(args.end(), {reps.data(), interleave.data(), aggregates.data()});
    int n = int(args.size());
    benchmark::Initialize(&n, args.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (reporter.times.count("oursWithMap") && reporter.times.count("libprotobuf")) {
        const double ratio = reporter.times["libprotobuf"] / reporter.times["oursWithMap"];
        std::printf("ratio libprotobuf / ours with toClientMap: %.2f (goal: 1.3 or more: %s)\n", ratio,
                    ratio >= 1.3 ? "met" : "not met");
    }
    if (reporter.times.count("ours") && reporter.times.count("libprotobuf"))
        std::printf("ratio libprotobuf / our decoding alone: %.2f (toClientMap left out; not the goal's figure)\n",
                    reporter.times["libprotobuf"] / reporter.times["ours"]);
    benchmark::Shutdown();
    return 0;
}
