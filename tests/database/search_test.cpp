#include <gtest/gtest.h>

#include "database/rows.hpp"
#include "database/search.hpp"
#include "database/settings.hpp"
#include "db_fixture.hpp"
#include "runtime/state.hpp"

namespace quillonda {
namespace {

using testing::seed_register;
using testing::TempDatabase;
using Ids = std::vector<std::string>;

// A small register: KAV numbers and card fields that compete for the rank, names with
// non-ASCII capitals, a competitor without gender, payment groups with covered and uncovered
// members (one with a quote in its id), and registrations in, outside and without an event.
constexpr const char* kRegister = R"sql(
    INSERT INTO events VALUES ('e1', 'Kevad', '2026-04-01'), ('e2', 'Suvi', '2026-06-01');
    INSERT INTO source_competitors VALUES
        ('a',  '5012',  'Ants',  'Aru',     'M', '1970-01-01', 'Rakvere OK', NULL),
        ('b',  '50123', 'Bert',  'Aru',     'M', '1971-01-01', NULL,         NULL),
        ('m1', 'K1',    'Mari',  'Tamm',    'W', '1990-05-12', 'OK Ilves',   '2046,5012'),
        ('m2', 'K2',    'Tiit',  'Tamm',    'M', '1985-03-01', 'Tammeküla',  '2046, 5012'),
        ('o',  'K3',    'Ülle',  'Õunapuu', 'W', '2010-01-01', 'Põlva',      NULL),
        ('g',  'K4',    'Jaan',  'Mägi',    NULL, NULL,        NULL,         NULL),
        ('x',  'K5',    'Xena',  'Zed',     'X', '1995-01-01', NULL,         NULL),
        ('q',  'K6',    'Quin',  'Qvist',   'W', 'abc',        NULL,         NULL),
        ('l',  'K7',    'mari',  'tamm',    'W', NULL,         NULL,         NULL);
    INSERT INTO competition_groups VALUES
        ('M21', 'M', NULL, NULL, 1500), ('W21', 'W', NULL, NULL, 1500), ('W35', 'W', NULL, 1991, 1200),
        ('A35', NULL, NULL, 1991, 1100), ('W10', 'W', 2008, 2012, 500), ('Open', NULL, 1960, 1980, 1000),
        ('Noor', NULL, 2009, 2015, 300);
    INSERT INTO payment_groups VALUES ('pg1', 'Klubi', NULL, 10, 0), ('pg''1', 'Kvoot', NULL, NULL, 0);
    INSERT INTO payment_group_members VALUES ('pg1', 'm1', NULL, NULL, 0), ('pg1', 'm2', NULL, 3, 3),
                                             ('pg''1', 'o', NULL, 2, 1);
    INSERT INTO registrations VALUES
        ('r1', 'd', 'e1', 'b',  'k1', 'M21', 1500, 1500, 'cash', 't', 1),
        ('r2', 'd', 'e1', 'm1', 'k1', 'W10', 500,  500,  'cash', 't', 2),
        ('r3', 'd', 'e1', 'x9', 'k1', 'M21', 1500, 0,    'cash', 't', 3),
        ('r4', 'd', '',   'zz', 'k1', 'M21', 1500, 0,    'cash', 't', 4),
        ('r5', 'd', 'e2', 'm2', 'k1', 'M21', 1500, 0,    'cash', 't', 5);
    INSERT INTO competition_group_selections VALUES ('e1', 'm1', 'W21'), ('e1', 'o', 'Noor');
    INSERT INTO device_config VALUES ('selectedEventId', 'e1');
)sql";

class Search : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(state_.db_path.set(temp_.path()));
        seed_register(conn_, kRegister);
    }

    DesktopQueryCompetitorsResponse search(const std::string& query, const std::string& filter = "all") {
        auto response = desktop_query_competitors(state_, {filter, query});
        EXPECT_TRUE(response) << response.error();
        return response ? *response : DesktopQueryCompetitorsResponse{};
    }
    Ids ids(const std::string& query, const std::string& filter = "all") {
        Ids out;
        for (const auto& row : search(query, filter).rows) out.push_back(row.competitor_id);
        return out;
    }

    TempDatabase temp_;
    AppState state_;
    db::Connection conn_ = temp_.open_with_schema();
};

TEST(SearchTokens, RunsOfUnicodeLettersAndDigits) {
    struct Case {
        std::string query;
        Ids tokens;
    };
    const Case cases[] = {
        {"Mari-Liis O'Neil", {"Mari", "Liis", "O", "Neil"}},
        {"  - , . ;", {}},
        {"Õunapuu,2046", {"Õunapuu", "2046"}},
        {"a_b%c\\d'e", {"a", "b", "c", "d", "e"}},
        {"x' OR '1'='1", {"x", "OR", "1", "1"}},
        {"٣٤ ½x 日本", {"٣٤", "½x", "日本"}},
    };
    for (const auto& c : cases) EXPECT_EQ(search_tokens(c.query), c.tokens) << c.query;

    struct Escape {
        std::string token;
        std::string escaped;
    };
    const Escape escapes[] = {
        {"ÕUNAPUU", "õunapuu"},
        {"ŠŽÄÖÜ", "šžäöü"},
        {"a\\b%c_d", "a\\\\b\\%c\\_d"},
        {"O'Neil", "o'neil"},
    };
    for (const auto& e : escapes) EXPECT_EQ(escape_like_token(e.token), e.escaped) << e.token;
}

TEST_F(Search, TokensMatchFieldPrefixesAndRankByKavPrefixLength) {
    struct Case {
        std::string query;
        Ids expected;
    };
    const Case cases[] = {
        // KAV owner first, longer KAV numbers next, card matches after; a space after the comma
        // is not part of the card item.
        {"5012", {"a", "b", "m1", "m2"}},
        {"50", {"a", "b", "m1", "m2"}},
        {"20", {"m1", "m2"}},
        {"2046", {"m1", "m2"}},
        // Every token must match; byte order puts "Tamm" before "tamm".
        {"Tamm Mari", {"m1", "l"}},
        {"mari tamm", {"m1", "l"}},
        {"tamm", {"m1", "m2", "l"}},
        {"k1", {"m1"}},
        // A token must begin a field: "ok" begins no field of Ants.
        {"rakvere", {"a"}},
        {"rakvere ok", {}},
        // Stored non-ASCII capitals fold like the typed tokens.
        {"õun", {"o"}},
        {"ÕUN", {"o"}},
        {"Õunapuu", {"o"}},
        {"ülle", {"o"}},
        {"mä", {"g"}},
        {"MÄ", {"g"}},
    };
    for (const auto& c : cases) EXPECT_EQ(ids(c.query), c.expected) << c.query;
}

TEST_F(Search, OutsideTextIsOnlyEverMatchedNeverRunAsSql) {
    struct Case {
        std::string query;
        std::string filter;
        Ids expected;
    };
    const Case cases[] = {
        {"", "pg1", {"m1"}},
        {"tamm", "pg1", {"m1"}},
        {"", "PG1", {}},
        {"", "pg'1", {"o"}},
        {"", "' OR '1'='1", {}},
        {"", "pg1' OR '1'='1", {}},
        {"", "pg1%", {}},
        {"", "pg_", {}},
        {"x' OR '1'='1", "all", {}},
        {"Aru'; DROP TABLE source_competitors; --", "all", {}},
        {"aru%", "all", {"a", "b"}},
        {"%", "all", {"b", "m1", "o"}},
        {"_\\'", "all", {"b", "m1", "o"}},
    };
    for (const auto& c : cases) EXPECT_EQ(ids(c.query, c.filter), c.expected) << c.query << " / " << c.filter;
    auto count = count_source_competitors(conn_);
    ASSERT_TRUE(count) << count.error();
    EXPECT_EQ(*count, 9);
}

// White space that begins a card item is not part of it, whatever kind and however much, for the
// index and the statement alike; within an item and at its end it still is.
TEST(CardSearch, ACardNumberIsFoundWhateverWhiteSpaceBeginsItsItem) {
    TempDatabase temp;
    auto conn = temp.open_with_schema();
    seed_register(conn, R"sql(
        INSERT INTO source_competitors(competitor_id, kav_number, first_name, last_name, si_card) VALUES
            ('s1', 'K1', 'Anna', 'Aas', '8564953, 8188900'),
            ('s2', 'K2', 'Berit', 'Aas', ' 7001, ' || char(9) || ' 7002,' || char(160) || '7003,' || char(12288) || '7004'),
            ('s3', 'K3', 'Carl', 'Aas', '6001 ,6002'),
            ('s4', 'K4', 'Dora', 'Aas', ',  ,' || char(10) || '6100'),
            ('s5', 'K5', 'Eero', 'Aas', '5 5001,' || char(8203) || '5002');
    )sql");
    ASSERT_EQ(register_index_ready(conn), true);
    struct Case {
        std::string query;
        Ids expected;
    };
    const Case cases[] = {
        {"8564953", {"s1"}},
        {"8188900", {"s1"}},
        {"818", {"s1"}},
        {"7001", {"s2"}},
        {"7002", {"s2"}},   // tab and space
        {"7003", {"s2"}},   // no-break space
        {"7004", {"s2"}},   // ideographic space
        {"6001", {"s3"}},   // a blank at the end of an item is kept, and harms no prefix
        {"6002", {"s3"}},
        {"6100", {"s4"}},   // after empty items and a line feed
        {"5", {"s5"}},      // "5 5001" is one item: the blank inside it stays
        {"5001", {}},
        {"5002", {}},       // a zero-width space is not white space
    };
    for (const auto& c : cases) {
        for (const bool narrow : {true, false}) {
            // The reader puts the card number in the search field as its decimal digits.
            auto answer = query_competitors(conn, {"all", c.query}, {.narrow = narrow});
            ASSERT_TRUE(answer) << answer.error();
            Ids found;
            for (const auto& row : answer->rows) found.push_back(row.competitor_id);
            EXPECT_EQ(found, c.expected) << c.query << (narrow ? " through the index" : " by the statement alone");
        }
    }
}

TEST_F(Search, EmptyQueryListsCoveredMembersAndTheSelectedEventsEntrants) {
    const auto with_event = search(" - ");
    EXPECT_EQ(ids(""), (Ids{"b", "m1", "o"}));
    // Covered members and entrants of e1, ids missing from the register included.
    EXPECT_EQ(with_event.grouped_count, 4);
    EXPECT_EQ(with_event.indexed_count, 9);
    EXPECT_EQ(with_event.visible_count, 3);

    ASSERT_TRUE(write_device_config(conn_, kSelectedEventIdKey, ""));
    const auto without_event = search("");
    EXPECT_EQ(ids(""), (Ids{"m1", "o"}));
    // Registrations stored with an empty event id count as entrants of "no event".
    EXPECT_EQ(without_event.grouped_count, 3);
    EXPECT_EQ(without_event.visible_count, 2);

    // The counts do not depend on the filter or the query.
    const auto narrow = search("zed");
    EXPECT_EQ(narrow.grouped_count, 3);
    EXPECT_EQ(narrow.indexed_count, 9);
    EXPECT_EQ(narrow.visible_count, 1);
}

TEST_F(Search, EachRowCarriesItsEligibleGroupsSelectionAndCurrentPrice) {
    struct Case {
        std::string kav;
        Ids groups;
        std::optional<std::string> selected;
        std::optional<std::int64_t> price;
    };
    const Case cases[] = {
        // Registered with W10, no longer eligible: the stored selection; pg1's override of 10 units.
        {"K1", {"A35", "W35", "W21"}, "W21", 1000},
        // Registered with M21: that group although Open comes first.
        {"50123", {"Open", "A35", "M21"}, "M21", 1500},
        {"5012", {"Open", "A35", "M21"}, "Open", 1000},
        // Stored selection; the quota member pays the group price.
        {"K3", {"W10", "Noor", "W21"}, "Noor", 300},
        // No gender and no gender-free group fits: the gendered groups without bounds.
        {"K4", {"M21", "W21"}, "M21", 1500},
        // A gender that no group fits gets no second pass.
        {"K5", {}, std::nullopt, std::nullopt},
        // A date of birth that is not a number fits only groups without bounds.
        {"K6", {"W21"}, "W21", 1500},
        // pg1 does not cover m2 (3 of 3 attended).
        {"K2", {"A35", "M21"}, "A35", 1100},
    };
    for (const auto& c : cases) {
        const auto response = search(c.kav);
        ASSERT_FALSE(response.rows.empty()) << c.kav;
        const auto& row = response.rows.front();
        Ids groups;
        for (const auto& g : row.available_competition_groups) groups.push_back(g.name);
        EXPECT_EQ(groups, c.groups) << c.kav;
        EXPECT_EQ(row.selected_competition_group_name, c.selected) << c.kav;
        EXPECT_EQ(row.price_cents, c.price) << c.kav;
    }
}

TEST(Eligibility, GenderAndInclusiveBirthYearBounds) {
    const auto competitor = [](std::optional<std::string> gender, std::optional<std::string> dob) {
        return BaseCompetitorRow{"c", "K", "F", "L", std::move(gender), std::move(dob), std::nullopt, std::nullopt};
    };
    const auto group = [](std::optional<std::string> gender, std::optional<std::int64_t> min,
                          std::optional<std::int64_t> max) {
        return CompetitionGroupPayload{"G", std::move(gender), min, max, 0};
    };
    const auto none = std::nullopt;
    struct Case {
        const char* name;
        BaseCompetitorRow competitor;
        CompetitionGroupPayload group;
        bool gender_rule;
        bool eligible;
    };
    const Case cases[] = {
        {"both bounds inclusive", competitor("W", "1990-05-12"), group("W", 1990, 1990), true, true},
        {"below min", competitor("W", "1989-12-31"), group(none, 1990, none), true, false},
        {"above max", competitor("W", "1991-01-01"), group(none, none, 1990), true, false},
        {"other gender", competitor("M", "1990-01-01"), group("W", none, none), true, false},
        {"other gender without the rule", competitor("M", "1990-01-01"), group("W", none, none), false, true},
        {"no gender, gendered group", competitor(none, "1990-01-01"), group("W", none, none), true, false},
        {"gender compared exactly", competitor("w", "1990-01-01"), group("W", none, none), true, false},
        {"leading plus", competitor("W", "+1990-01-01"), group(none, 1990, 1990), true, true},
        {"no dob, bounded", competitor("W", none), group(none, none, 2000), true, false},
        {"no dob, unbounded", competitor("W", none), group(none, none, none), true, true},
        {"dob starting with -", competitor("W", "-1990"), group(none, 1000, none), true, false},
        {"year not a number", competitor("W", "19x0-01-01"), group(none, none, 3000), true, false},
        {"year only", competitor("W", "2001"), group(none, 2001, 2001), true, true},
    };
    for (const auto& c : cases) EXPECT_EQ(is_group_eligible(c.competitor, c.group, c.gender_rule), c.eligible) << c.name;
}

}  // namespace
}  // namespace quillonda
