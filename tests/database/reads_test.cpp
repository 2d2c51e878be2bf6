/*
 * Tests the desk's read functions on a real file with the schema: the per-event state and
 * registration lists, the event list, payment groups with members, and the small lookup lists.
 * Each test seeds its own rows through SQL and checks ordering, NULL and flag conversion, and the
 * fallbacks used when a registration names a competitor or course that is not stored.
 */
#include <gtest/gtest.h>

#include "database/reads.hpp"
#include "db_fixture.hpp"
#include "runtime/state.hpp"

namespace quillonda {
namespace {

using testing::exec_sql;
using testing::TempDatabase;

// One event with two courses and registrations that exercise every fallback of the lists.
constexpr const char* kDesk = R"sql(
    INSERT INTO events VALUES ('e2', 'Sügis', '2026-09-01'), ('e1', 'Kevad', '2026-04-01'),
                              ('e3', 'Bee', NULL), ('e0', 'Bee', NULL);
    INSERT INTO courses VALUES ('e1', 'k2', 'cl', 'Lühike', 800), ('e1', 'k1', 'cl', 'Pikk', 1200),
                               ('e2', 'k9', 'cl', 'Muu', 100);
    INSERT INTO source_competitors VALUES
        ('c1', 'K1', 'Mari', 'Tamm', 'W', '1990-05-12', 'OK Ilves', '2046'),
        ('c2', 'K2', '', '', NULL, NULL, NULL, NULL);
    INSERT INTO registrations VALUES
        ('r1', 'd', 'e1', 'c1', 'k1', 'W21', 1200, 1200, 'cash', '2026-04-01T10:00:00Z', 1),
        ('r2', 'd', 'e1', 'c2', 'k2', 'M21', 800, 0, 'debt', '2026-04-01T10:01:00Z', 2),
        ('r3', 'd', 'e1', 'c1', 'k2', 'W35', 800, 500, 'transfer', '2026-04-01T10:02:00Z', 3),
        ('r4', 'd', 'e1', 'ghost', '?', '?', 0, 0, 'other', '2026-04-01T10:03:00Z', 4),
        ('r5', 'd', 'e2', 'c1', 'k9', 'W21', 100, 100, 'cash', '2026-09-01T10:00:00Z', 5);
)sql";

// Shares one seeded store across the event state, the all-registrations list and the event list.
TEST(DeskReads, EventStateHoldsTheLatestRegistrationPerCompetitorAndEveryRegistrationNewestFirst) {
    TempDatabase temp;
    auto conn = temp.open_with_schema();
    exec_sql(conn, kDesk);

    auto state = load_event_state(conn, "e1");
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ(state->selected_event_id, "e1");
    // Only e1's courses come back, ordered by name: Lühike (k2) precedes Pikk (k1) although k1
    // sorts first by id.
    ASSERT_EQ(state->courses.size(), 2u);
    EXPECT_EQ(state->courses[0].name, "Lühike");
    EXPECT_EQ(state->courses[1], (CourseRow{"e1", "k1", "cl", "Pikk", 1200}));

    // c1 has two registrations in e1; the later r3 on k2 wins over r1 on k1, and r5 belongs to e2,
    // so three competitors appear.
    EXPECT_EQ(state->selected_courses_by_competitor,
              (std::unordered_map<std::string, std::string>{{"c1", "k2"}, {"c2", "k2"}, {"ghost", "?"}}));
    // The selected registration carries the paid amount, 500, not the 800 price, together with the
    // payment method.
    EXPECT_EQ(state->selected_registrations_by_competitor.at("c1"), (SelectedRegistration{"k2", 500, "transfer"}));
    EXPECT_EQ(state->selected_registrations_by_competitor.size(), 3u);

    // Newest first by creation time; a known competitor's name is last name, then first name.
    const std::vector<RecentRegistration> recent = {
        // Missing from the register: the id; unknown course: the course id.
        {"r4", "ghost", "ghost", "?", "?", "?", 0, 0, "other", "2026-04-01T10:03:00Z"},
        {"r3", "c1", "Tamm Mari", "k2", "Lühike", "W35", 800, 500, "transfer", "2026-04-01T10:02:00Z"},
        // Both names empty: the KAV number.
        {"r2", "c2", "K2", "k2", "Lühike", "M21", 800, 0, "debt", "2026-04-01T10:01:00Z"},
        {"r1", "c1", "Tamm Mari", "k1", "Pikk", "W21", 1200, 1200, "cash", "2026-04-01T10:00:00Z"},
    };
    EXPECT_EQ(state->recent_registrations, recent);

    auto all = list_all_registrations(conn, "e1");
    ASSERT_TRUE(all) << all.error();
    ASSERT_EQ(all->size(), 4u);
    // Register fields stay empty for an unknown competitor, and the amount is the paid one, as
    // r3's 500 shows.
    EXPECT_EQ((*all)[0], (AllRegistrationRow{"r4", "ghost", "", "", "", "?", "?", 0, "2026-04-01T10:03:00Z"}));
    EXPECT_EQ((*all)[1], (AllRegistrationRow{"r3", "c1", "K1", "Mari", "Tamm", "k2", "Lühike", 500,
                                             "2026-04-01T10:02:00Z"}));

    auto events = list_events(conn);
    ASSERT_TRUE(events) << events.error();
    std::vector<std::string> order;
    for (const auto& e : *events) order.push_back(e.event_id);
    // Events without a start date come first; the two tied "Bee" events fall to id order, putting
    // e0 before e3 although e3 was inserted first.
    EXPECT_EQ(order, (std::vector<std::string>{"e0", "e3", "e1", "e2"}));
}

TEST(DeskReads, EmptyEventIdReadsNothing) {
    TempDatabase temp;
    AppState state;
    ASSERT_TRUE(state.db_path.set(temp.path()));
    auto conn = temp.open_with_schema();
    // Without these tables any query of them would fail.
    exec_sql(conn, "DROP TABLE registrations; DROP TABLE courses");

    // An empty event id returns a default state and an empty list without querying, which the
    // dropped tables prove.
    auto empty = load_event_state(conn, "");
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_EQ(*empty, DesktopEventState{});
    auto all = desktop_get_all_registrations(state, "");
    ASSERT_TRUE(all) << all.error();
    EXPECT_TRUE(all->empty());

    // The error names courses, not registrations, so for a real id the courses query runs first.
    auto failed = load_event_state(conn, "e1");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "no such table: courses");
    // The AppState entry point opens its own connection from db_path and reports the registrations
    // table.
    EXPECT_EQ(desktop_get_all_registrations(state, "e1").error(), "no such table: registrations");
}

TEST(DeskReads, PaymentGroupsComeBySortOrderWithTheirMembersInIdOrder) {
    TempDatabase temp;
    auto conn = temp.open_with_schema();
    exec_sql(conn, R"sql(
        INSERT INTO payment_groups VALUES ('b', 'Sama', NULL, NULL, 1), ('a', 'Sama', '#ff0000', 12, 1),
                                          ('z', 'Alfa', NULL, NULL, 0), ('top', 'Zeta', NULL, 3, 5);
        INSERT INTO payment_group_members VALUES ('a', 'c2', 4, 3, 1), ('a', 'c1', NULL, NULL, 0),
                                                 ('orphan', 'c1', NULL, NULL, 0), ('top', 'c3', NULL, 2, 2);
    )sql");
    auto groups = list_payment_groups(conn);
    ASSERT_TRUE(groups) << groups.error();
    std::vector<std::string> order;
    for (const auto& g : *groups) order.push_back(g.payment_group_id);
    // Higher sort order first (5, 1, 1, 0); the tie between a and b, both named Sama, goes to id
    // order. The row for the nonexistent group orphan appears under no group.
    EXPECT_EQ(order, (std::vector<std::string>{"top", "a", "b", "z"}));

    const auto& a = (*groups)[1];
    // Members come in competitor id order, c1 before c2 although c2 was inserted first; NULL
    // columns become nullopt.
    EXPECT_EQ(a, (PaymentGroupPayload{"a", "Sama", "#ff0000", 12, 1, {"c1", "c2"},
                                      {{"c1", std::nullopt, std::nullopt, 0}, {"c2", 4, 3, 1}}}));
    EXPECT_TRUE((*groups)[2].competitor_ids.empty());
    EXPECT_TRUE((*groups)[2].competitors.empty());
    // Uncovered members are still listed; only the search and the price look at coverage.
    EXPECT_EQ((*groups)[0].competitor_ids, std::vector<std::string>{"c3"});
}

TEST(DeskReads, SmallListsConvertTheirIntegerFlags) {
    TempDatabase temp;
    AppState state;
    ASSERT_TRUE(state.db_path.set(temp.path()));
    auto conn = temp.open_with_schema();
    exec_sql(conn, R"sql(
        INSERT INTO reserved_codes (code, is_reserved) VALUES ('R3', 1), ('R1', 1), ('R2', 0);
        INSERT INTO map_preferences VALUES ('c1', 'Pikk', 2), ('c2', 'Lühike', 0);
        INSERT INTO info_pages VALUES ('p2', 'B', '<p>b</p>', 't'), ('p1', 'A', '', 't');
        INSERT INTO competition_groups VALUES ('W21', 'W', NULL, NULL, 1500), ('M21', 'M', 1980, 2005, 1500);
    )sql");
    auto codes = desktop_get_reserved_codes(state);
    ASSERT_TRUE(codes) << codes.error();
    // Only codes with is_reserved set are returned, sorted by code, so R2 is dropped.
    EXPECT_EQ(*codes, (std::vector<ReservedCodePayload>{{"R1", true}, {"R3", true}}));

    auto maps = list_map_preferences(conn);
    ASSERT_TRUE(maps) << maps.error();
    // Any nonzero flag, such as 2, becomes true.
    EXPECT_EQ(*maps, (std::vector<MapPreferencePayload>{{"c1", "Pikk", true}, {"c2", "Lühike", false}}));

    auto pages = list_info_pages(conn);
    ASSERT_TRUE(pages) << pages.error();
    // Pages come in id order, so p1 precedes p2 despite insertion order.
    EXPECT_EQ((*pages)[0].id, "p1");

    auto groups = list_competition_groups(conn);
    ASSERT_TRUE(groups) << groups.error();
    // Groups come in name order, and NULL bounds become nullopt.
    EXPECT_EQ(*groups, (std::vector<CompetitionGroupPayload>{{"M21", "M", 1980, 2005, 1500},
                                                             {"W21", "W", std::nullopt, std::nullopt, 1500}}));
}

}  // namespace
}  // namespace quillonda
