// The competitor search end to end (command body and JSON answer) on a generated register of
// 100,000 competitors, beside the bare search SELECT on one connection, the floor.
// Run by hand: build/bench/search

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "database/search.hpp"
#include "database/settings.hpp"
#include "database/sqlite.hpp"
#include "json/record.hpp"
#include "runtime/state.hpp"
#include "temp_store.hpp"

namespace {

using namespace quillonda;

constexpr int kCompetitors = 100'000;
constexpr int kPaymentGroups = 25;
constexpr int kMembersPerGroup = 400;
constexpr int kRegistrations = 2'000;
constexpr const char* kEvent = "e1";

void must(const Result<void>& r) {
    if (!r) {
        std::fprintf(stderr, "set-up failed: %s\n", r.error().c_str());
        std::exit(1);
    }
}

template <class... P>
void insert(db::Statement& stmt, const P&... params) {
    must(stmt.bind_all(params...));
    auto done = stmt.step();
    if (!done) must(std::unexpected(done.error()));
    stmt.reset();
}

db::Statement prepared(db::Connection& conn, std::string_view sql) {
    auto stmt = db::prepare(conn, sql);
    if (!stmt) must(std::unexpected(stmt.error()));
    return std::move(*stmt);
}

void generate(db::Connection& conn) {
    const std::vector<std::string> first_names = {
        "Mari",  "Marko", "Madis", "Maarja", "Jaan",  "Juhan", "Kati",  "Kristjan", "Liis",  "Ülle",
        "Õie",   "Ants",  "Peeter", "Piret", "Tiit",  "Tiina", "Rein",  "Riina",    "Siim",  "Sirje",
        "Andres", "Anu",  "Eva",   "Enn",    "Heli",  "Hillar", "Indrek", "Ingrid", "Kalle", "Kadri",
        "Lauri", "Leelo", "Mihkel", "Merike", "Olev", "Oksana", "Priit", "Pille",   "Urmas", "Ursula"};
    const std::vector<std::string> last_names = {
        "Tamm",  "Saar",   "Sepp",   "Mägi",   "Kask",  "Kukk",   "Rebane", "Ilves",  "Pärn",   "Koppel",
        "Lepik", "Õunapuu", "Šmidt", "Ärm",    "Mets",  "Kuusk",  "Lill",   "Vaher",  "Karu",   "Jõgi",
        "Kallas", "Luik",  "Kõiv",   "Raud",   "Org",   "Laur",   "Põder",  "Oja",    "Ots",    "Kruus",
        "Sild",  "Toom",   "Kivi",   "Nurk",   "Paju",  "Hunt",   "Rand",   "Lõhmus", "Allik",  "Ader",
        "Aas",   "Roos",   "Uibo",   "Viks",   "Haab",  "Aavik",  "Järv",   "Männik", "Teder",  "Vares"};
    const std::vector<std::string> clubs = {"OK Ilves", "Rakvere OK", "Tartu SK", "OK Põlva Kobras", "Kalev",
                                            "OK Võru", "Harju KEK", "OK Orion", "Tallinna SK", "OK Sakala",
                                            "Viljandi OK", "OK Peko", "Saaremaa OK", "OK Trismus", "Haapsalu SK"};
    std::mt19937 rng(20260509);
    const auto pick = [&](const auto& list) -> const auto& { return list[rng() % list.size()]; };

    must(db::execute_batch(conn, "BEGIN"));
    must(db::execute(conn, "INSERT INTO events VALUES ('e1', 'Kevadjooks', '2026-04-01'), ('e2', 'Suvi', NULL)"));
    auto competitor = prepared(conn, "INSERT INTO source_competitors VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    for (int i = 0; i < kCompetitors; ++i) {
        const int roll = static_cast<int>(rng() % 100);
        std::optional<std::string> gender;
        if (roll < 48) gender = "M";
        else if (roll < 96) gender = "W";
        std::optional<std::string> dob;
        if (roll % 10 != 0) dob = std::to_string(1940 + rng() % 79) + "-0" + std::to_string(1 + rng() % 9) + "-15";
        std::optional<std::string> club;
        if (roll % 4 != 0) club = pick(clubs);
        std::optional<std::string> card;
        if (roll % 3 == 0) card = std::to_string(2000000 + rng() % 8000000);
        if (roll % 17 == 0) card = *card + "," + std::to_string(8000000 + rng() % 1000000);
        insert(competitor, "c" + std::to_string(i), std::to_string(100000 + i), pick(first_names), pick(last_names),
               gender, dob, club, card);
    }

    auto group = prepared(conn, "INSERT INTO competition_groups VALUES (?, ?, ?, ?, ?)");
    const int ages[] = {10, 12, 14, 16, 18, 20, 21, 35, 40, 45, 50, 55, 60, 65, 70};
    for (const char* g : {"M", "W"}) {
        for (int age : ages) {
            std::optional<std::int64_t> min_year, max_year;
            if (age < 21) min_year = 2026 - age;
            if (age > 21) max_year = 2026 - age;
            insert(group, std::string(g) + std::to_string(age), std::string(g), min_year, max_year,
                   static_cast<std::int64_t>(age < 21 ? 500 : 1500));
        }
    }

    auto payment_group = prepared(conn, "INSERT INTO payment_groups VALUES (?, ?, NULL, ?, ?)");
    auto member = prepared(conn, "INSERT OR IGNORE INTO payment_group_members VALUES (?, ?, ?, ?, ?)");
    for (int g = 0; g < kPaymentGroups; ++g) {
        const std::string id = "pg" + std::to_string(g);
        insert(payment_group, id, "Grupp " + std::to_string(g),
               g % 3 == 0 ? std::optional<std::int64_t>{} : std::optional<std::int64_t>{5 + g}, g % 4);
        for (int m = 0; m < kMembersPerGroup; ++m) {
            const auto limit = m % 5 == 0 ? std::optional<std::int64_t>{3} : std::nullopt;
            insert(member, id, "c" + std::to_string(rng() % kCompetitors),
                   m % 7 == 0 ? std::optional<std::int64_t>{2} : std::nullopt, limit,
                   static_cast<std::int64_t>(rng() % 5));
        }
    }

    auto registration = prepared(conn, "INSERT INTO registrations VALUES (?, 'desk', ?, ?, 'k1', ?, 1500, ?, 'cash', "
                                       "'2026-04-01T10:00:00Z', ?)");
    for (int r = 0; r < kRegistrations; ++r) {
        insert(registration, "r" + std::to_string(r), std::string(kEvent), "c" + std::to_string(rng() % kCompetitors),
               std::string(r % 2 ? "M21" : "W21"), static_cast<std::int64_t>(r % 3 ? 1500 : 0),
               static_cast<std::int64_t>(r + 1));
    }
    must(db::execute(conn, "INSERT INTO device_config VALUES ('selectedEventId', 'e1')"));
    must(db::execute_batch(conn, "COMMIT"));
}

struct Desk {
    bench::TempStore store;
    AppState state;
    db::Connection& conn = store.conn();

    Desk() {
        must(state.db_path.set(store.path()));
        generate(conn);
    }
};

Desk& desk() {
    static Desk instance;
    return instance;
}

const std::map<std::string, DesktopQueryCompetitorsRequest> kQueries = {
    {"kav", {"all", "154321"}},
    {"two_letters", {"all", "ma"}},
    {"empty", {"all", ""}},
};

void BM_QueryCompetitors(benchmark::State& st, const std::string& which) {
    const auto& request = kQueries.at(which);
    std::size_t rows = 0, bytes = 0;
    for (auto _ : st) {
        auto response = desktop_query_competitors(desk().state, request);
        if (!response) {
            st.SkipWithError(response.error().c_str());
            return;
        }
        const std::string text = json::to_json(*response);
        rows = response->rows.size();
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    st.counters["rows"] = static_cast<double>(rows);
    st.counters["json_bytes"] = static_cast<double>(bytes);
}

// The bare search SELECT; with ascii_fold, SQLite's ASCII-only LOWER() in place of our Unicode
// folding, to show what that folding costs.
void BM_SearchSelect(benchmark::State& st, const std::string& which, bool ascii_fold) {
    auto search = build_search_sql(kQueries.at(which), kEvent);
    if (ascii_fold) {
        for (std::size_t pos; (pos = search.sql.find("unicode_lower(")) != std::string::npos;) {
            search.sql.replace(pos, std::string_view("unicode_lower").size(), "LOWER");
        }
    }
    std::size_t rows = 0;
    for (auto _ : st) {
        auto found = run_search_sql(desk().conn, search);
        if (!found) {
            st.SkipWithError(found.error().c_str());
            return;
        }
        rows = found->size();
        benchmark::DoNotOptimize(found->data());
    }
    st.counters["rows"] = static_cast<double>(rows);
}

// Prints, after the usual table, each end-to-end time as a multiple of its floor.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n%-14s %14s %14s %8s %16s\n", "query", "end to end ms", "floor ms", "ratio",
                    "ascii fold ms");
        for (const auto& [which, request] : kQueries) {
            const auto full = times_.find("QueryCompetitors/" + which);
            const auto floor = times_.find("SearchSelect/" + which);
            const auto ascii = times_.find("SearchSelectAsciiFold/" + which);
            if (full == times_.end() || floor == times_.end()) continue;
            std::printf("%-14s %14.2f %14.2f %8.2f %16.2f\n", which.c_str(), full->second, floor->second,
                        full->second / floor->second, ascii == times_.end() ? 0.0 : ascii->second);
        }
    }

private:
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
    for (const auto& [which, request] : kQueries) {
        benchmark::RegisterBenchmark(("QueryCompetitors/" + which).c_str(), BM_QueryCompetitors, which)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("SearchSelect/" + which).c_str(), BM_SearchSelect, which, false)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("SearchSelectAsciiFold/" + which).c_str(), BM_SearchSelect, which, true)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    desk();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
