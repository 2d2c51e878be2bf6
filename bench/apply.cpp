// Applying a large portal answer (100,000 competitor upserts and a snapshot of 5,000
// registrations) beside the floor: a bare bulk insert of the same rows in one transaction.
// Run by hand: build/bench/apply

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "database/apply.hpp"
#include "database/register_index.hpp"
#include "database/sqlite.hpp"
#include "records/cycle.hpp"
#include "temp_store.hpp"

namespace {

using namespace quillonda;

constexpr int kCompetitors = 100'000;
constexpr int kRegistrations = 5'000;

// Builds one event, 100,000 upserts and one snapshot of 5,000 registrations for that event.
// Competitor i gets id "C<i>" and row_version i. Registration i points at competitor "C<i>", so
// every registration's competitor (C0..C4999) is among the generated upserts. local_seq runs
// 1..5000.
DeviceSyncCycleResponse generated_answer() {
    DeviceSyncCycleResponse answer;
    answer.events.push_back({"E1", "Kevadkross", "2026-04-01"});
    answer.competitor_delta.current_version = 1;
    // Reserving the whole delta up front keeps the 100,000 push_backs from reallocating and moving
    // the items already built.
    answer.competitor_delta.changes.reserve(kCompetitors);
    for (int i = 0; i < kCompetitors; ++i) {
        const std::string id = "C" + std::to_string(i);
        answer.competitor_delta.changes.push_back(CompetitorDeltaItem{
            .row_version = i,
            .competitor_id = id,
            .change_type = "upsert",
            .competitor = BaseCompetitorRow{id, "K" + std::to_string(i), "Eesnimi", "Perenimi " + std::to_string(i),
                                            "male", "1990-01-01", "Klubi", std::to_string(100000 + i)},
            .changed_at = "2026-01-01T00:00:00Z",
        });
    }
    // The snapshot's event is a copy of the answer's only event, so the snapshot and its
    // registrations (event "E1") refer to the same event the answer lists.
    PullPayload snapshot{.version = 1, .mode = "snapshot"};
    snapshot.data.event = answer.events.front();
    for (int i = 0; i < kRegistrations; ++i) {
        snapshot.data.registrations.push_back(RegistrationPayload{
            "R" + std::to_string(i), "other-desk", "E1", "C" + std::to_string(i), "K1", "M21", 1500, 1500, "cash",
            "2026-01-01T00:00:00Z", i + 1});
    }
    answer.event_snapshots.push_back(std::move(snapshot));
    return answer;
}

// Built on first call and kept for the whole program. Both benchmarks call this before their loop,
// so the generation cost never lands in a timed iteration.
const DeviceSyncCycleResponse& answer() {
    static const DeviceSyncCycleResponse generated = generated_answer();
    return generated;
}

// Mean seconds per run, filled by timed_runs. main prints the comparison only when both are above
// zero.
double g_apply_seconds = 0, g_floor_seconds = 0;

// The store's size once everything is in the main file.
double file_mib(bench::TempStore& store) {
    // A TRUNCATE checkpoint copies any write-ahead-log pages into the main file and empties the
    // log, so the file size below counts every written page. A failed checkpoint throws and ends
    // the benchmark.
    if (auto r = db::execute_batch(store.conn(), "PRAGMA wal_checkpoint(TRUNCATE)"); !r) throw std::runtime_error(r.error());
    // Bytes over 1,048,576; for example 52,428,800 bytes gives 50.0 MiB.
    return static_cast<double>(std::filesystem::file_size(store.path())) / (1024.0 * 1024.0);
}

template <class F>
void timed_runs(benchmark::State& state, double& mean_out, F&& body) {
    // The sum of the measured seconds and the number of runs, used for mean_out. Unlike the
    // library's own statistics, the mean is also needed by main.
    double total = 0;
    std::int64_t runs = 0;
    double before = 0, after = 0;
    for (auto _ : state) {
        // Constructing the store creates the schema and builds the index. It is destroyed, and its
        // folder removed, at the end of each iteration, so no run sees rows left by another.
        bench::TempStore store;  // a fresh file for every iteration
        state.PauseTiming();
        before = file_mib(store);
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        // Only this call lies between the two clock readings. Under UseManualTime the reported
        // time is the value passed to SetIterationTime, so the store's set-up and the size reads
        // are left out.
        body(store.conn());
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        state.PauseTiming();
        after = file_mib(store);
        state.ResumeTiming();
        total += seconds;
        ++runs;
    }
    // With no completed runs the mean stays 0, which keeps main from printing a ratio.
    mean_out = runs ? total / static_cast<double>(runs) : 0;
    state.counters["rows"] = kCompetitors + kRegistrations;
    // The before and after sizes are from the last iteration only.
    state.counters["file_MiB_before"] = before;
    state.counters["file_MiB_after"] = after;
}

void BM_ApplySyncResponse(benchmark::State& state) {
    answer();
    timed_runs(state, g_apply_seconds, [](db::Connection& conn) {
        // Any error from the apply throws, which ends the benchmark rather than timing a partial
        // apply.
        if (auto r = apply_sync_response(conn, answer()); !r) throw std::runtime_error(r.error());
    });
}

void BM_BareBulkInsert(benchmark::State& state) {
    answer();
    timed_runs(state, g_floor_seconds, [](db::Connection& conn) {
        auto check = [](const auto& r) {
            if (!r) throw std::runtime_error(r.error());
        };
        // Every row of the floor goes into one transaction, so the bare insert pays for a single
        // commit, like one apply.
        check(db::execute_batch(conn, "BEGIN"));
        // Without the triggers that mark the index stale, as the desk's own writers write.
        check(lift_stale_marks(conn));
        // Prepared once and reused for every row; reset() before each bind returns the statement
        // to its start after the previous step().
        auto competitor = db::prepare(conn,
                                      "INSERT INTO source_competitors(competitor_id, kav_number, first_name, "
                                      "last_name, gender, dob, club, si_card) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
        check(competitor);
        for (const auto& change : answer().competitor_delta.changes) {
            // Every generated change is an upsert with a competitor, so this dereference finds a
            // value for each of the 100,000 items.
            const auto& c = *change.competitor;
            competitor->reset();
            check(competitor->bind_all(c.competitor_id, c.kav_number, c.first_name, c.last_name, c.gender, c.dob,
                                       c.club, c.si_card));
            check(competitor->step());
        }
        auto registration = db::prepare(conn,
                                        "INSERT INTO registrations(registration_id, device_id, event_id, "
                                        "competitor_id, course_id, competition_group_name, price_cents, "
                                        "paid_price_cents, payment_method, created_at_device, local_seq) VALUES (?, "
                                        "?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        check(registration);
        // The registrations come from the answer's only snapshot, the same 5,000 rows that the
        // apply writes.
        for (const auto& r : answer().event_snapshots.front().data.registrations) {
            registration->reset();
            check(registration->bind_all(r.registration_id, r.device_id, r.event_id, r.competitor_id, r.course_id,
                                         r.competition_group_name, r.price_cents, r.paid_price_cents,
                                         r.payment_method, r.created_at_device, r.local_seq));
            check(registration->step());
        }
        check(db::execute_batch(conn, "COMMIT"));
    });
}

// Five fixed iterations, each on a fresh store. Manual time makes the reported figure the body's
// duration alone.
BENCHMARK(BM_ApplySyncResponse)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_BareBulkInsert)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The ratio is apply time over floor time; for example, 900 ms against 300 ms prints ratio
    // 3.00.
    if (g_apply_seconds > 0 && g_floor_seconds > 0) {
        std::printf("apply %.1f ms, floor %.1f ms, ratio %.2f\n", g_apply_seconds * 1e3, g_floor_seconds * 1e3,
                    g_apply_seconds / g_floor_seconds);
    }
    return 0;
}
