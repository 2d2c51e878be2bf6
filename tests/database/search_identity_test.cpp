// The search narrowed by the register's index answers byte for byte as its statement alone does,
// on a generated and on an adversarial register, and after every writer of the register.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "database/apply.hpp"
#include "database/registration.hpp"
#include "database/rows.hpp"
#include "database/search.hpp"
#include "database/register_writes.hpp"
#include "db_fixture.hpp"
#include "outbox_helpers.hpp"
#include "json/record.hpp"
#include "support/search_values.hpp"

namespace quillonda {
namespace {

using testing::exec_sql;
using testing::search_cases;
using testing::search_filters;
using testing::SearchableValues;
using testing::SearchCase;
using testing::seed_register;
using testing::TempDatabase;

// Narrowings that reach every way of finding candidates on a small register: selective ranges,
// one broad range, the common competitors of broad ranges, the statement alone, and the context
// read for the rows alone or whole.
const SearchOptions kNarrowings[] = {
    {},
    {.selective_terms = 6, .broad_terms = 80, .rows_read_alone = 4},
    {.selective_terms = 2, .broad_terms = 100'000, .rows_read_alone = 0},
    {.selective_terms = 40, .broad_terms = 41, .rows_read_alone = 1'000},
};

std::string answer_text(const Result<DesktopQueryCompetitorsResponse>& answer) {
    return answer ? json::to_json(*answer) : "error: " + answer.error();
}

// The cases whose narrowed answer differs from the statement's alone (each in one of the
// narrowings, in turn).
std::vector<std::string> differing_answers(db::Connection& conn, const std::vector<SearchCase>& cases) {
    // Else the narrowed search is the statement alone too.
    EXPECT_EQ(register_index_ready(conn), true) << "the index must be in use";
    std::vector<std::string> differing;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const DesktopQueryCompetitorsRequest request{cases[i].filter_id, cases[i].query};
        const std::string alone = answer_text(query_competitors(conn, request, {.narrow = false}));
        const std::string narrowed =
            answer_text(query_competitors(conn, request, kNarrowings[i % std::size(kNarrowings)]));
        if (narrowed != alone) differing.push_back("query \"" + cases[i].query + "\" filter \"" + cases[i].filter_id + "\"");
    }
    return differing;
}

std::vector<std::string> differing_answers(db::Connection& conn, std::uint32_t seed, int count) {
    return differing_answers(conn, search_cases(testing::searchable_values(conn), search_filters(), seed, count));
}

struct TermRow {
    std::string term;
    std::string competitor_id;
    friend bool operator==(const TermRow&, const TermRow&) = default;
};

}  // namespace
}  // namespace quillonda

QUILLONDA_RECORD(quillonda::TermRow, field("term", &quillonda::TermRow::term),
                 field("competitor_id", &quillonda::TermRow::competitor_id))

namespace quillonda {
namespace {

struct StoredIndex {
    std::vector<TermRow> terms;
    std::optional<std::int64_t> size;
    friend bool operator==(const StoredIndex&, const StoredIndex&) = default;
};

StoredIndex stored_index(db::Connection& conn) {
    auto terms = db::query_rows<TermRow>(conn, "SELECT term, competitor_id FROM competitor_terms ORDER BY 1, 2");
    auto size = db::query_one<OptionalCountRow>(conn, "SELECT competitor_count AS count FROM sync_meta");
    EXPECT_TRUE(terms && size && *size);
    return {terms.value_or(std::vector<TermRow>{}), size && *size ? (*size)->count : std::nullopt};
}

// "id number last-name" of the named competitors still in the register, by id.
std::string holders(db::Connection& conn, const std::string& quoted_ids) {
    return testing::one_of(conn, "SELECT group_concat(competitor_id || ' ' || kav_number || ' ' || last_name, ', ') "
                                 "FROM (SELECT * FROM source_competitors WHERE competitor_id IN (" +
                                     quoted_ids + ") ORDER BY competitor_id)");
}

// The index its writers kept is the one built anew from the register: no term missing, none
// left behind, the size right.
void expect_index_as_built_anew(db::Connection& conn) {
    const StoredIndex kept = stored_index(conn);
    exec_sql(conn, "SAVEPOINT rebuild");
    ASSERT_TRUE(index_register(conn));
    const StoredIndex built = stored_index(conn);
    exec_sql(conn, "ROLLBACK TO rebuild; RELEASE rebuild");
    EXPECT_EQ(kept.size, built.size);
    EXPECT_EQ(kept.terms.size(), built.terms.size());
    EXPECT_TRUE(kept.terms == built.terms);
    EXPECT_EQ(register_index_in_step(conn), true) << "the writers put the mark back";
}

TEST(SearchIdentity, GeneratedRegisterAnswersAsTheStatementAlone) {
    TempDatabase temp;
    auto conn = temp.open_with_schema();
    seed_register(conn, testing::generated_register_sql(20260509, 300));
    EXPECT_EQ(differing_answers(conn, 1, 1000), std::vector<std::string>{});
}

TEST(SearchIdentity, AdversarialRegisterAnswersAsTheStatementAlone) {
    TempDatabase temp;
    auto conn = temp.open_with_schema();
    seed_register(conn, testing::adversarial_register_sql());
    EXPECT_EQ(differing_answers(conn, 2, 800), std::vector<std::string>{});
    // A token too long for LIKE: the statement's error either way.
    const std::vector<SearchCase> long_tokens = {{std::string(50'000, 'a'), "all"},
                                                 {"mari " + std::string(50'000, 'b'), "g1"}};
    EXPECT_EQ(differing_answers(conn, long_tokens), std::vector<std::string>{});
    const auto too_long = query_competitors(conn, {"all", long_tokens.front().query});
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error(), "LIKE or GLOB pattern too complex");

    // Texts that LIKE reads otherwise than they are stored.
    struct Case {
        std::string query;
        std::vector<std::string> ids;
    };
    const Case cases[] = {
        {"ma", {"a10", "a12", "c8", "c16", "a16", "a19"}},  // "Ma\0ri" is "ma" to LIKE, and "Mãri" begins with "ma"
        {"mari", {"a16", "a19"}},
        {"µa", {"a11"}},  // a lone 0xB5 byte reads as U+00B5
        {"õn", {"a11"}},  // so does an overlong form of õ
        {"kelvin", {"a7"}},
        {"İda", {"a6"}},
        {"οδυσσευς", {"a8"}},
        {"7701", {"a21"}},  // after a no-break space
        {"7702", {"a21"}},  // after a tab, an ideographic space and a space
        {"7704", {"a22"}},  // a lone 0x85 byte reads as U+0085, white space
        {"7705", {"a23"}},
        {"7707", {"a23"}},  // after a line feed and a carriage return
    };
    for (const auto& c : cases) {
        auto answer = query_competitors(conn, {"all", c.query});
        ASSERT_TRUE(answer) << answer.error();
        std::vector<std::string> ids;
        for (const auto& row : answer->rows) ids.push_back(row.competitor_id);
        for (const auto& id : c.ids) {
            if (id.starts_with('c')) continue;  // generated competitors vary with the seed
            EXPECT_NE(std::ranges::find(ids, id), ids.end()) << c.query << " finds " << id;
        }
    }
}

TEST(SearchIdentity, TheCheckSeesMissingTerms) {
    TempDatabase temp;
    auto conn = temp.open_with_schema();
    seed_register(conn, testing::generated_register_sql(3, 300));
    exec_sql(conn, "DELETE FROM competitor_terms WHERE competitor_id LIKE '%7' AND length(term) % 2 = 0");
    EXPECT_NE(differing_answers(conn, 4, 200), std::vector<std::string>{});
}

BaseCompetitorRow competitor(std::string id, std::string kav, std::string first, std::string last,
                             std::optional<std::string> club = std::nullopt,
                             std::optional<std::string> card = std::nullopt) {
    return BaseCompetitorRow{std::move(id), std::move(kav), std::move(first), std::move(last), "W", "1990-01-01",
                             std::move(club), std::move(card)};
}

CompetitorDeltaItem upsert(BaseCompetitorRow row) {
    return CompetitorDeltaItem{.competitor_id = row.competitor_id, .change_type = "upsert", .competitor = std::move(row)};
}

CompetitorDeltaItem removal(std::string id) {
    return CompetitorDeltaItem{.competitor_id = std::move(id), .change_type = "delete"};
}

// An answer that keeps the events and a payment group, with these register changes.
DeviceSyncCycleResponse answer_with(std::vector<CompetitorDeltaItem> changes) {
    DeviceSyncCycleResponse answer;
    answer.events = {{"e1", "Kevad", "2026-04-01"}, {"e2", "Suvi", std::nullopt}};
    answer.payment_groups = {PaymentGroupPayload{.payment_group_id = "g1",
                                                 .name = "Klubi",
                                                 .global_price_override = 10,
                                                 .competitors = {{"c1", std::nullopt, std::nullopt, 0},
                                                                 {"n1", 5, 3, 1},
                                                                 {"n7", std::nullopt, 2, 2}}}};
    answer.competition_groups = {{"Open", std::nullopt, std::nullopt, std::nullopt, 1000},
                                 {"W21", "W", std::nullopt, std::nullopt, 1500}};
    answer.competitor_delta.current_version = 2;
    answer.competitor_delta.changes = std::move(changes);
    return answer;
}

TEST(SearchIdentity, EveryWriterKeepsTheIndex) {
    TempDatabase temp;
    auto conn = temp.open_with_schema();
    seed_register(conn, testing::generated_register_sql(11, 300));

    // Upserts that rename, move a card or club, and add; a KAV number handed to another
    // competitor (its holder goes); deletes, of a row added in the same answer too; one
    // competitor written twice; one sent again as stored, one with only its club changed.
    const auto stored = [&](const char* id) {
        auto row = db::query_one<BaseCompetitorRow>(
            conn,
            "SELECT competitor_id, kav_number, first_name, last_name, gender, dob, club, si_card FROM "
            "source_competitors WHERE competitor_id = ?",
            std::string(id));
        EXPECT_TRUE(row && *row);
        return row && *row ? **row : BaseCompetitorRow{};
    };
    BaseCompetitorRow reclubbed = stored("c6");
    reclubbed.club = "Teine Klubi";
    std::vector<CompetitorDeltaItem> changes = {
        upsert(stored("c5")),
        upsert(reclubbed),
        upsert(competitor("c1", "10001", "Õnne", "Ülesoo", "Uus Klubi", "9999999, 1234567")),
        upsert(competitor("c2", "10003", "Taavi", "Tamm")),  // c3's number
        removal("c4"),
        removal("missing"),
        upsert(competitor("n1", "N1", "Mari", "Mägi", std::nullopt, ",,5,")),
        upsert(competitor("n2", "N2", "Jaan", "Jõgi")),
        removal("n2"),
        upsert(competitor("n1", "N1", "Maria", "Mägi-Saar", "OK", "55")),
        upsert(competitor("n3", "N3", "", "", std::nullopt, std::nullopt)),
    };
    auto applied = apply_sync_response(conn, answer_with(changes));
    ASSERT_TRUE(applied) << applied.error();
    EXPECT_EQ(testing::one_of(conn, "SELECT COUNT(*) FROM source_competitors WHERE competitor_id IN ('c3', 'c4', 'n2')"), "0");
    expect_index_as_built_anew(conn);
    EXPECT_EQ(differing_answers(conn, 5, 250), std::vector<std::string>{});

    // A large answer: its terms go in after the rows.
    changes.clear();
    for (int i = 0; i < 1500; ++i) {
        const std::string n = std::to_string(i);
        changes.push_back(upsert(competitor("b" + n, "B" + n, i % 2 ? "Õie" : "Ants", "Kask" + n, "Klubi " + n, n)));
    }
    applied = apply_sync_response(conn, answer_with(changes));
    ASSERT_TRUE(applied) << applied.error();
    expect_index_as_built_anew(conn);
    EXPECT_EQ(differing_answers(conn, 6, 250), std::vector<std::string>{});

    // A refresh replaces the whole register.
    changes.clear();
    for (int i = 0; i < 200; i += 2) {
        const std::string n = std::to_string(i);
        changes.push_back(upsert(competitor("c" + n, "R" + n, "Ülle", "Mets" + n, std::nullopt, "7" + n)));
    }
    // Rows of the refresh itself met again: x1 is sent twice, its first number goes to x2, its
    // second to x3, which leaves x1 out; c2 is renamed under its number.
    for (auto row : {competitor("x1", "X1", "Ülle", "Esimene"), competitor("x1", "X2", "Ülle", "Teine"),
                     competitor("x2", "X1", "Mati", "Kolmas"), competitor("x3", "X2", "Mati", "Neljas"),
                     competitor("c2", "R2", "Ülle", "Uusmets")})
        changes.push_back(upsert(std::move(row)));
    applied = apply_sync_response(conn, answer_with(changes), ApplyOptions{.replace_competitors = true});
    ASSERT_TRUE(applied) << applied.error();
    EXPECT_EQ(testing::one_of(conn, "SELECT COUNT(*) FROM source_competitors"), "102");
    EXPECT_EQ(holders(conn, "'x1', 'x2', 'x3', 'c2'"), "c2 R2 Uusmets, x2 X1 Kolmas, x3 X2 Neljas");
    expect_index_as_built_anew(conn);
    EXPECT_EQ(differing_answers(conn, 7, 250), std::vector<std::string>{});

    // A newcomer's claim adds a competitor; a claim of a held number adds none.
    for (const char* code : {"R777", "R2"}) {
        auto claimed = claim_reserved_code(conn, {code, "e1", "k1", std::nullopt, 1990, "W"});
        ASSERT_TRUE(claimed) << claimed.error();
    }
    EXPECT_EQ(testing::one_of(conn, "SELECT COUNT(*) FROM source_competitors"), "103");
    expect_index_as_built_anew(conn);
    EXPECT_EQ(differing_answers(conn, 8, 250), std::vector<std::string>{});
}

// The first pull of a register into an empty store: no row is looked for before it is written,
// and the terms go in from the rows once stored. Rows of the pull itself met again: x1 is sent
// twice, its first number goes to x2 and its second to x3, which leaves x1 out; p7 is deleted and
// p8 renamed under its number.
TEST(SearchIdentity, AFirstPullKeepsTheIndex) {
    TempDatabase temp;
    auto conn = temp.open_with_schema();
    ASSERT_TRUE(rebuild_register_index(conn));  // as the desk's first cycle leaves it
    std::vector<CompetitorDeltaItem> changes;
    const char* const firsts[] = {"Mari", "Õie", "Jaan", "Ülle", "Ants"};
    for (int i = 0; i < 400; ++i) {
        const std::string n = std::to_string(i);
        changes.push_back(upsert(competitor("p" + n, "P" + n, firsts[i % 5], "Kask" + n,
                                            i % 3 ? std::optional<std::string>("Klubi " + std::to_string(i % 7))
                                                  : std::nullopt,
                                            i % 4 ? std::optional<std::string>(n + ", 9" + n) : std::nullopt)));
    }
    for (auto row : {competitor("x1", "X1", "Ülle", "Esimene"), competitor("x1", "X2", "Ülle", "Teine"),
                     competitor("x2", "X1", "Mati", "Kolmas"), competitor("x3", "X2", "Mati", "Neljas"),
                     competitor("p8", "P8", "Mari", "Uuskask")})
        changes.push_back(upsert(std::move(row)));
    changes.push_back(removal("p7"));
    auto applied = apply_sync_response(conn, answer_with(changes));
    ASSERT_TRUE(applied) << applied.error();
    EXPECT_EQ(testing::one_of(conn, "SELECT COUNT(*) FROM source_competitors"), "401");
    EXPECT_EQ(holders(conn, "'x1', 'x2', 'x3', 'p7', 'p8'"), "p8 P8 Uuskask, x2 X1 Kolmas, x3 X2 Neljas");
    expect_index_as_built_anew(conn);
    EXPECT_EQ(differing_answers(conn, 9, 250), std::vector<std::string>{});
}

// What else may have written the register since this build indexed it, and whether the index is
// still taken as in step. Whatever it was, the search answers as its statement alone all along,
// a start leaves the index as it is, and the next build (the sync engine's) makes it anew.
TEST(SearchIdentity, AStaleIndexIsSeenAndBuiltAgainByTheNextBuild) {
    // The previous build's own write of a competitor change.
    const std::string previous_build_upsert =
        "INSERT INTO source_competitors(competitor_id, kav_number, first_name, last_name, gender, dob, club, si_card) "
        "SELECT competitor_id, kav_number, 'Uus', last_name, gender, dob, club, si_card FROM source_competitors "
        "WHERE rowid % 3 = 0 ON CONFLICT(competitor_id) DO UPDATE SET kav_number = excluded.kav_number, first_name = "
        "excluded.first_name, last_name = excluded.last_name, gender = excluded.gender, dob = excluded.dob, club = "
        "excluded.club, si_card = excluded.si_card;";
    std::string no_index_kept;
    for (const auto mark : kStaleMarks) no_index_kept += "DROP TRIGGER " + std::string(mark) + "; ";
    no_index_kept += "ALTER TABLE sync_meta DROP COLUMN competitor_terms_rule;";
    struct Case {
        std::string writer;
        std::string sql;
        bool in_step;
    };
    const Case cases[] = {
        {"nobody", "", true},
        {"the previous build, renaming", previous_build_upsert, false},
        {"outside SQL, adding", "INSERT INTO source_competitors(competitor_id, kav_number, first_name, last_name) "
                                "VALUES ('x1', 'X1', 'Uus', 'Tulija');", false},
        {"outside SQL, a card field", "UPDATE source_competitors SET si_card = '1, 2' WHERE rowid = 5;", false},
        {"outside SQL, a club as it was", "UPDATE source_competitors SET club = club WHERE rowid = 5;", false},
        {"outside SQL, deleting", "DELETE FROM source_competitors WHERE rowid % 7 = 0;", false},
        {"outside SQL, one row for another", "DELETE FROM source_competitors WHERE rowid = 9; INSERT INTO "
                                             "source_competitors(competitor_id, kav_number, first_name, last_name) "
                                             "VALUES ('x9', 'X9', 'Uus', 'Tulija');", false},
        {"outside SQL, REPLACE", "INSERT OR REPLACE INTO source_competitors(competitor_id, kav_number, first_name, "
                                 "last_name) SELECT competitor_id, kav_number, 'Uus', last_name FROM "
                                 "source_competitors WHERE rowid = 3;", false},
        {"outside SQL, only gender and date of birth", "UPDATE source_competitors SET gender = 'W', dob = NULL;", true},
        {"outside SQL, the terms' mark cleared", "UPDATE sync_meta SET competitor_terms_rule = NULL;", false},
        {"an index of the earlier card rule", "UPDATE sync_meta SET competitor_terms_rule = 1;", false},
        {"the index's first build, which keeps no mark", no_index_kept + previous_build_upsert, false},
        {"the build before the index", no_index_kept + "DROP TABLE competitor_terms; ALTER TABLE sync_meta DROP COLUMN "
                                       "competitor_count;" + previous_build_upsert, false},
        {"the sync_meta row lost", "DELETE FROM sync_meta;", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.writer);
        TempDatabase temp;
        {
            auto conn = temp.open_with_schema();
            seed_register(conn, testing::generated_register_sql(21, 150));
            ASSERT_EQ(register_index_in_step(conn), true);
            exec_sql(conn, c.sql);
            EXPECT_EQ(register_index_in_step(conn), c.in_step);
            // Narrowed only through terms that hold every stored row's own (those of deleted rows
            // match no row), else the statement alone: its answer, whatever the terms say.
            const auto uus = query_competitors(conn, {"all", "uus"});
            ASSERT_TRUE(uus) << uus.error();
            EXPECT_EQ(uus->rows.size(), std::stoul(testing::one_of(
                                            conn, "SELECT COUNT(*) FROM source_competitors WHERE first_name = 'Uus'")));
        }
        auto conn = temp.open_with_schema();  // the next start
        EXPECT_EQ(register_index_in_step(conn), c.in_step);
        ASSERT_TRUE(rebuild_register_index(conn));  // as the sync engine's next cycle does
        expect_index_as_built_anew(conn);
        EXPECT_EQ(differing_answers(conn, 22, 80), std::vector<std::string>{});
        // Written by this build from now on, the index stays in step.
        auto applied = apply_sync_response(
            conn, answer_with({upsert(competitor("c1", "10001", "Õnne", "Ülesoo", std::nullopt, "9, 8"))}));
        ASSERT_TRUE(applied) << applied.error();
        expect_index_as_built_anew(conn);
        // Its marks are back for the next writer that does not keep the index.
        exec_sql(conn, "UPDATE source_competitors SET last_name = 'Teine' WHERE competitor_id = 'c1'");
        EXPECT_EQ(register_index_in_step(conn), false);
    }
}

}  // namespace
}  // namespace quillonda
