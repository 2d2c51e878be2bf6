// The next sequence number on a desk with 100,000 outbox rows and their 100,000 registrations:
// read from the mark, found from both tables when the mark is missing, and the union of both
// tables that served before the mark existed.
// Run by hand: build/bench/outbox

#include <benchmark/benchmark.h>

#include <stdexcept>
#include <string>

#include "database/outbox.hpp"
#include "database/rows.hpp"
#include "database/sqlite.hpp"
#include "temp_store.hpp"

namespace {

using namespace quillonda;

// Both tables hold local_seq 1..kRows, so every method must answer kRows + 1.
constexpr int kRows = 100'000;

// Throws the error text, so a failed set-up or reset step ends the program instead of measuring a
// wrong store.
template <class R>
void must(const R& result) {
    if (!result) throw std::runtime_error(result.error());
}

// The rows are written once for the whole program.
class Store {
public:
    // Writes both tables in one transaction, with equal local_seq in each, so the highest number
    // is kRows in both. Every tenth outbox row is "pending" and the rest "synced". The mark is
    // filled only after the commit.
    Store() {
        auto& conn = temp_.conn();
        must(db::execute_batch(conn, "BEGIN"));
        auto item = db::prepare(conn,
                                "INSERT INTO outbox(local_seq, item_type, payload, created_at, status) VALUES (?, "
                                "'registration_created', '{}', '2026-01-01T00:00:00Z', ?)");
        auto registration = db::prepare(conn,
                                        "INSERT INTO registrations(registration_id, device_id, event_id, "
                                        "competitor_id, course_id, competition_group_name, price_cents, "
                                        "created_at_device, local_seq) VALUES (?, 'desk', 'E1', ?, 'K1', 'M21', "
                                        "1500, '2026-01-01T00:00:00Z', ?)");
        must(item);
        must(registration);
        for (std::int64_t seq = 1; seq <= kRows; ++seq) {
            item->reset();
            must(item->bind_all(seq, seq % 10 == 0 ? "pending" : "synced"));
            must(item->step());
            registration->reset();
            // Registration seq gets id "R<seq>" and competitor "C<seq>"; for example seq 7 gives
            // "R7" and "C7".
            must(registration->bind_all("R" + std::to_string(seq), "C" + std::to_string(seq), seq));
            must(registration->step());
        }
        must(db::execute_batch(conn, "COMMIT"));
        must(fill_local_seq_mark(conn));
    }
    db::Connection& conn() { return temp_.conn(); }

private:
    bench::TempStore temp_;
};

// One store shared by all three benchmarks, so the 200,000 rows are written once. Each benchmark
// sets the mark as it needs before its loop.
Store& store() {
    static Store s;
    return s;
}

void expect_next(benchmark::State& state, const Result<std::int64_t>& next) {
    // Skips with an error when the call fails or the answer is not 100,001.
    if (!next || *next != kRows + 1) state.SkipWithError("wrong next number");
}

void BM_NextLocalSeqFromTheMark(benchmark::State& state) {
    auto& conn = store().conn();
    // Sets the mark to kRows, the highest number actually stored, so reading it must still give
    // 100,001.
    must(db::execute(conn, "UPDATE sync_meta SET highest_local_seq = ?", std::int64_t{kRows}));
    for (auto _ : state) {
        auto next = next_local_seq(conn);
        benchmark::DoNotOptimize(next);
        expect_next(state, next);
    }
}

void BM_NextLocalSeqWithoutTheMark(benchmark::State& state) {
    auto& conn = store().conn();
    // The mark is cleared only for this benchmark; it is refilled after the loop, so the
    // benchmarks that follow start from a filled mark.
    must(db::execute(conn, "UPDATE sync_meta SET highest_local_seq = NULL"));
    for (auto _ : state) {
        auto next = next_local_seq(conn);
        benchmark::DoNotOptimize(next);
        expect_next(state, next);
    }
    must(fill_local_seq_mark(conn));
}

// The statement used before the mark, as it was.
void BM_NextLocalSeqUnionOfBothTables(benchmark::State& state) {
    auto& conn = store().conn();
    for (auto _ : state) {
        // COALESCE turns the MAX of no rows into 0, so empty tables would give 1. UNION ALL keeps
        // duplicate numbers, which cannot change the maximum.
        auto next = query_count(conn,
                                "SELECT COALESCE(MAX(local_seq), 0) + 1 AS count FROM ( SELECT local_seq FROM outbox "
                                "UNION ALL SELECT local_seq FROM registrations )");
        benchmark::DoNotOptimize(next);
        expect_next(state, next);
    }
}

// Benchmarks run in registration order: the union first, then the one that clears and refills the
// mark, then the one that sets the mark itself.
BENCHMARK(BM_NextLocalSeqUnionOfBothTables)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NextLocalSeqWithoutTheMark)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NextLocalSeqFromTheMark)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
