// Decoding a large device-cycle answer: our one-pass record reader beside a DOM parse of the same
// body with nlohmann::json. Run by hand: build/bench/json_decode

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <string>

#include "json/record.hpp"
#include "records/cycle.hpp"

namespace {

using namespace quillonda;

// A portal answer carrying `changes` competitor changes, one in ten a deletion (about 25 MB for
// 100,000).
std::string make_cycle_response(int changes) {
    // The names and clubs are picked in turn by index. Some contain non-ASCII letters or a hyphen,
    // so the reader must handle multibyte UTF-8 text inside strings.
    static const char* const first_names[] = {"Tõnis", "Mari", "Jüri", "Kärt", "Andres", "Liisa"};
    static const char* const last_names[] = {"Kask", "Tamm-Mägi", "Saar", "Õunapuu", "Lepik", "Kuusk"};
    static const char* const clubs[] = {"Tartu Orienteerumisklubi", "OK Ilves", "Rakvere OK", "SK Saue Tammed"};
    std::string body;
    // About 300 bytes per change plus 4096 for the fixed head and tail, so the body rarely has to
    // grow while it is being built.
    body.reserve(static_cast<std::size_t>(changes) * 300 + 4096);
    body += R"({"ackSeqInclusive":41,"acceptedCount":3,"rejected":[{"localSeq":40,"code":"duplicate"}],)";
    // The event name holds escaped quotes, so both readers also take the escape path.
    body += R"("events":[{"eventId":"ev-2026-05","name":"Kevadkross \"Tartu\"","startDate":"2026-05-01"}],)";
    body += R"("paymentGroups":[],"mapPreferences":[],"competitionGroups":[],"competitorDelta":{"currentVersion":)";
    // All three version fields are changes + 1000; for 100,000 changes that is 101000.
    body += std::to_string(changes + 1000);
    body += R"(,"latestRowVersion":)" + std::to_string(changes + 1000);
    body += R"(,"nextSinceRowVersion":)" + std::to_string(changes + 1000);
    body += R"(,"nextAfterCompetitorId":"","hasMore":false,"changes":[)";
    for (int i = 0; i < changes; ++i) {
        if (i > 0) body += ',';
        std::string id = "c-" + std::to_string(100000 + i);
        body += R"({"rowVersion":)" + std::to_string(1000 + i) + R"(,"competitorId":")" + id + '"';
        // Indices 9, 19, 29… become deletions with a null competitor: 10,000 of the 100,000
        // changes.
        if (i % 10 == 9) {
            body += R"(,"changeType":"delete","competitor":null)";
        } else {
            body += R"(,"changeType":"upsert","competitor":{"competitorId":")" + id;
            body += R"(","kavNumber":")" + std::to_string(500000 + i);
            body += R"(","firstName":")" + std::string(first_names[i % 6]);
            body += R"(","lastName":")" + std::string(last_names[(i / 6) % 6]);
            body += R"(","gender":")" + std::string(i % 2 ? "M" : "N");
            // For i = 123 this gives year 19 + (50 + 23) = "1973", month "0" + (1 + 6) = "07" and
            // day "1" + 3 = "13", so dob is "1973-07-13".
            body += R"(","dob":"19)" + std::to_string(50 + i % 50) + "-0" + std::to_string(1 + i % 9) + "-1" +
                    std::to_string(i % 10);
            body += R"(","club":")" + std::string(clubs[i % 4]);
            // The card field holds two numbers joined by a comma; for i = 5 it is
            // "8000005,2000005".
            body += R"(","siCard":")" + std::to_string(8000000 + i) + "," + std::to_string(2000000 + i) + R"("})";
        }
        // The minute cycles through 10..59, so every timestamp stays two-digit and well formed.
        body += R"(,"changedAt":"2026-04-30T18:)" + std::to_string(10 + i % 50) + R"(:05.123Z"})";
    }
    body += R"(]},"eventSnapshots":[],"reservedCodes":[],"infoPages":[]})";
    return body;
}

// Generated once on first use. Each benchmark calls this before its loop, so building the 25 MB
// text is never timed.
const std::string& body() {
    static const std::string text = make_cycle_response(100'000);
    return text;
}

void BM_ReadBodyIntoRecord(benchmark::State& state) {
    const std::string& text = body();
    for (auto _ : state) {
        auto decoded = json::read_body<DeviceSyncCycleResponse>(text);
        if (!decoded) {
            // A decode failure stops the benchmark with the reader's error text instead of timing
            // failed runs.
            state.SkipWithError(decoded.error().c_str());
            break;
        }
        // Passing the decoded data to DoNotOptimize keeps the compiler from dropping the decode as
        // unused.
        benchmark::DoNotOptimize(decoded->competitor_delta.changes.data());
    }
    // Iterations times body size lets the library report throughput in bytes per second, which can
    // be compared directly with the DOM parse below.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
    state.counters["body_MB"] = static_cast<double>(text.size()) / 1e6;
}

void BM_NlohmannDomParse(benchmark::State& state) {
    const std::string& text = body();
    for (auto _ : state) {
        // nlohmann::json::parse throws on malformed input by default, which ends the run. The
        // generated body is valid, so each iteration parses the whole document.
        nlohmann::json document = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(document.size());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

BENCHMARK(BM_ReadBodyIntoRecord)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannDomParse)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
