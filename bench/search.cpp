// The competitor search end to end (command body and JSON answer), narrowed by the register's
// index and by its statement alone, beside the bare search SELECTs: ours with its narrowing, and
// the statement as first written (SQLite's LOWER(), literal text, no index), the floor of a scan.
// Run by hand:
//
//   build/bench/search                  # on a generated register of 100,000 in a temporary store
//   build/bench/search --store=PATH     # on a store file (build/quillonda-make-store), read only

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "database/search.hpp"
#include "database/settings.hpp"
#include "database/sqlite.hpp"
#include "database/unicode.hpp"
#include "generated_register.hpp"
#include "json/record.hpp"
#include "runtime/state.hpp"
#include "temp_store.hpp"
#include "text.hpp"

namespace {

using namespace quillonda;

// Set-up runs outside any benchmark, so there is no state to skip with. A failure prints the error
// and exits with status 1.
void must(const Result<void>& r) {
    if (!r) {
        std::fprintf(stderr, "set-up failed: %s\n", r.error().c_str());
        std::exit(1);
    }
}

// The store, one open connection, the selected event and the named queries, shared by every
// benchmark. temp is set only when no store path was given, and its destructor removes the
// generated store.
struct Desk {
    std::optional<bench::TempStore> temp;
    std::string path;
    AppState state;
    db::Connection conn;
    std::string event_id;
    std::map<std::string, DesktopQueryCompetitorsRequest> queries;

    // An empty path means a register is generated into a temporary store. Any other path is used
    // as given.
    explicit Desk(const std::string& store) {
        if (store.empty()) {
            temp.emplace();
            path = temp->path();
            must(generated::write_register(path, generated::RegisterShape{}));
        } else {
            path = store;
        }
        // Stored in AppState because BM_QueryCompetitors opens a fresh connection from the state
        // on every iteration.
        must(state.db_path.set(path));
        auto opened = open_db_connection(path);
        // Wraps the error in a failed Result so that must prints it and exits.
        if (!opened) must(std::unexpected(opened.error()));
        conn = std::move(*opened);
        auto selected = resolve_selected_event_id(conn);
        if (!selected) must(std::unexpected(selected.error()));
        event_id = *selected;
        // A KAV number and a card number of competitors in the middle of the register.
        const auto first_text = [&](const std::string& sql) {
            auto stmt = db::prepare(conn, sql);
            if (!stmt) must(std::unexpected(stmt.error()));
            auto more = stmt->step();
            if (!more || !*more) return std::string();
            return std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt->get(), 0)));
        };
        const std::string count = first_text("SELECT COUNT(*) FROM source_competitors");
        // For 100,000 competitors the KAV query takes competitor 'c' + (50,000 + 4,321) =
        // 'c54321', and the card query skips 14,285 single-number cards.
        const long n = std::atol(count.c_str());
        queries["kav"] = {"all", first_text("SELECT kav_number FROM source_competitors WHERE competitor_id = 'c" +
                                            std::to_string(n / 2 + 4321) + "'")};
        // The NOT LIKE keeps only cards with no comma, so the search text is one whole card
        // number.
        queries["card"] = {"all", first_text("SELECT si_card FROM source_competitors WHERE si_card IS NOT NULL AND "
                                             "si_card NOT LIKE '%,%' LIMIT 1 OFFSET " +
                                             std::to_string(n / 7))};
        // The remaining queries are fixed texts: one prefix, two words, a single letter and an
        // empty query.
        queries["kuu"] = {"all", "kuu"};
        queries["mari_tamm"] = {"all", "mari tamm"};
        queries["m"] = {"all", "m"};
        queries["empty"] = {"all", ""};
    }
};

// Set by main from --store= before desk() is first called, because the Desk is built from it only
// once.
std::string g_store;

// Built once; main calls this before running, so generating or opening the store is never timed.
Desk& desk() {
    static Desk instance(g_store);
    return instance;
}

// The statement as first written: SQLite's ASCII-only LOWER() and the tokens, filter and event
// as quoted literals.
std::string first_search_sql(const DesktopQueryCompetitorsRequest& request, const std::string& event_id) {
    // Wraps text in single quotes and doubles any quote inside, so O'Neil becomes 'O''Neil'.
    const auto literal = [](std::string text) { return "'" + replace_all(std::move(text), "'", "''") + "'"; };
    const auto tokens = search_tokens(request.query);
    std::vector<std::string> conditions;
    std::string sql =
        "SELECT c.competitor_id, c.kav_number, c.first_name, c.last_name, c.gender, c.dob, c.club, c.si_card FROM "
        "source_competitors c ";
    // A filter other than "all" joins its group's members, keeping only rows where
    // compensated_events is NULL or events_attended is below it.
    if (request.filter_id != "all") {
        sql += "INNER JOIN payment_group_members m ON m.competitor_id = c.competitor_id AND (m.compensated_events IS "
               "NULL OR m.events_attended < m.compensated_events) ";
        conditions.push_back("m.payment_group_id = " + literal(request.filter_id));
    }
    const std::string covered =
        "EXISTS (SELECT 1 FROM payment_group_members pgm WHERE pgm.competitor_id = c.competitor_id AND "
        "(pgm.compensated_events IS NULL OR pgm.events_attended < pgm.compensated_events))";
    // With filter "all" and no tokens, the list is limited to competitors covered by such a
    // membership. When an event is selected, competitors registered for that event also pass.
    if (request.filter_id == "all" && tokens.empty()) {
        conditions.push_back(event_id.empty() ? covered
                                              : "(" + covered +
                                                    " OR EXISTS (SELECT 1 FROM registrations r WHERE r.competitor_id "
                                                    "= c.competitor_id AND r.event_id = " +
                                                    literal(event_id) + "))");
    }
    std::string first;
    for (const auto& token : tokens) {
        // Backslashes are doubled first, so the backslashes added before % and _ are not doubled
        // again. Quotes are doubled last, for the SQL literal.
        std::string escaped = replace_all(unicode_lower(token), "\\", "\\\\");
        escaped = replace_all(replace_all(std::move(escaped), "%", "\\%"), "_", "\\_");
        escaped = replace_all(std::move(escaped), "'", "''");
        if (first.empty()) first = escaped;
        // Each token must prefix-match the KAV number, first name, last name or club, or the start
        // of any comma-separated card number. Wrapping the card in commas and matching '%,token%'
        // gives that. Tokens are joined with AND.
        conditions.push_back("(LOWER(c.kav_number) LIKE '" + escaped + "%' ESCAPE '\\' OR LOWER(c.first_name) LIKE '" +
                             escaped + "%' ESCAPE '\\' OR LOWER(c.last_name) LIKE '" + escaped +
                             "%' ESCAPE '\\' OR LOWER(COALESCE(c.club, '')) LIKE '" + escaped +
                             "%' ESCAPE '\\' OR (',' || LOWER(COALESCE(c.si_card, '')) || ',') LIKE '%," + escaped +
                             "%' ESCAPE '\\')");
    }
    if (!conditions.empty()) {
        sql += "WHERE ";
        for (std::size_t i = 0; i < conditions.size(); ++i) sql += (i ? " AND " : "") + conditions[i];
        sql += " ";
    }
    // With tokens, rows whose KAV number starts with the first token come first, shorter numbers
    // first. All others get 999999 and fall back to name order.
    sql += tokens.empty() ? "ORDER BY c.last_name, c.first_name, c.kav_number"
                          : "ORDER BY CASE WHEN LOWER(c.kav_number) LIKE '" + first +
                                "%' ESCAPE '\\' THEN LENGTH(c.kav_number) ELSE 999999 END ASC, c.last_name, "
                                "c.first_name, c.kav_number";
    return sql;
}

// Each iteration opens a new connection from the stored path, runs the command with or without
// narrowing, and writes the JSON answer. All three steps are in the timed time.
void BM_QueryCompetitors(benchmark::State& st, const std::string& which, bool narrow) {
    const auto& request = desk().queries.at(which);
    std::size_t rows = 0, bytes = 0;
    for (auto _ : st) {
        auto conn = open_db_connection(desk().state);
        if (!conn) {
            st.SkipWithError(conn.error().c_str());
            return;
        }
        auto response = query_competitors(*conn, request, {.narrow = narrow});
        if (!response) {
            st.SkipWithError(response.error().c_str());
            return;
        }
        const std::string text = json::to_json(*response);
        rows = response->rows.size();
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    // Rows and JSON size are those of the last iteration.
    st.counters["rows"] = static_cast<double>(rows);
    st.counters["json_bytes"] = static_cast<double>(bytes);
}

// A bare SELECT on one connection, as `make` builds it for every run.
template <class Make>
void run_select(benchmark::State& st, Make make) {
    std::size_t rows = 0;
    for (auto _ : st) {
        // make() runs inside the loop, so any work it does (such as finding candidates) is timed
        // with the SELECT.
        auto search = make();
        if (!search) {
            st.SkipWithError(search.error().c_str());
            return;
        }
        auto found = run_search_sql(desk().conn, *search);
        if (!found) {
            st.SkipWithError(found.error().c_str());
            return;
        }
        rows = found->size();
        benchmark::DoNotOptimize(found->data());
    }
    st.counters["rows"] = static_cast<double>(rows);
}

// Our SELECT with its narrowing (the candidates found first).
void BM_SearchSelect(benchmark::State& st, const std::string& which) {
    const auto& request = desk().queries.at(which);
    run_select(st, [&]() -> Result<SearchSql> {
        // The candidate search runs in every iteration, so SearchSelect includes the narrowing
        // step.
        auto candidates = find_candidates(desk().conn, request, {});
        QUILLONDA_TRY(candidates);
        return build_search_sql(request, desk().event_id, *candidates);
    });
}

// The statement as first written.
void BM_FirstSelect(benchmark::State& st, const std::string& which) {
    // Built once before the loop, so FirstSelect times only running the statement.
    const SearchSql search{first_search_sql(desk().queries.at(which), desk().event_id), {}};
    run_select(st, [&]() -> Result<SearchSql> { return search; });
}

// Each name must be a key of Desk::queries; queries.at throws for any other.
const char* const kQueryNames[] = {"kav", "card", "kuu", "mari_tamm", "m", "empty"};

// Prints, after the usual table, each query's times side by side.
class SideBySide : public benchmark::ConsoleReporter {
public:
    // Keeps each run's adjusted real time, in the benchmark's unit (ms here), by name such as
    // "SearchSelect/kav".
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n%-10s %14s %14s %14s %14s  (ms)\n", "query", "narrowed", "alone", "our select", "first select");
        const auto at = [&](const std::string& name) {
            const auto it = times_.find(name);
            // A benchmark left out, for example by a filter, shows 0.00.
            return it == times_.end() ? 0.0 : it->second;
        };
        for (const char* which : kQueryNames) {
            const std::string w = which;
            std::printf("%-10s %14.2f %14.2f %14.2f %14.2f\n", which, at("QueryCompetitors/" + w),
                        at("QueryCompetitorsAlone/" + w), at("SearchSelect/" + w), at("FirstSelect/" + w));
        }
    }

private:
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // --store= is taken out before benchmark::Initialize sees the arguments, which would
        // otherwise report it as unrecognized. substr(8) skips the eight characters of "--store=".
        if (arg.starts_with("--store=")) g_store = arg.substr(8);
        else rest.push_back(argv[i]);
    }
    int count = static_cast<int>(rest.size());
    for (const char* which : kQueryNames) {
        const std::string w = which;
        // Four benchmarks per query, named kind/query, which is the form SideBySide looks up.
        benchmark::RegisterBenchmark(("QueryCompetitors/" + w).c_str(), BM_QueryCompetitors, w, true)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("QueryCompetitorsAlone/" + w).c_str(), BM_QueryCompetitors, w, false)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("SearchSelect/" + w).c_str(), BM_SearchSelect, w)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("FirstSelect/" + w).c_str(), BM_FirstSelect, w)->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&count, rest.data());
    if (benchmark::ReportUnrecognizedArguments(count, rest.data())) return 1;
    // Builds the desk before any benchmark, so set-up failures exit early and set-up time is not
    // charged to the first run.
    desk();
    SideBySide reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
