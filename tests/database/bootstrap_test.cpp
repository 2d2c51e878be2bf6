/*
 * Checks that the desktop bootstrap returns exactly what the separate read functions return on the
 * same store, and how it treats the selected event kept in device_config. Each case seeds a fresh
 * file store, points an AppState at its folder and compares every bootstrap field with its
 * standalone read. A second test covers a missing database path and a failing step.
 */
#include <gtest/gtest.h>

#include <string>

#include "database/bootstrap.hpp"
#include "database/reads.hpp"
#include "database/search.hpp"
#include "database/sync_state.hpp"
#include "runtime/state.hpp"
#include "outbox_helpers.hpp"

namespace quillonda {
namespace {

using testing::exec_sql;
using testing::one_of;

// Seeds every table the bootstrap reads, including a non-default sync_meta row and one pending
// outbox item, so no compared list is trivially empty.
const std::string kDesk =
    "INSERT INTO events(event_id, name, start_date) VALUES ('E1', 'Kevad', '2026-04-01'), ('E2', 'Sügis', NULL);"
    "INSERT INTO courses VALUES ('E1', 'K1', 'CL', 'Pikk', 100);"
    "INSERT INTO competition_groups(name, price_cents) VALUES ('M21', 1500);"
    "INSERT INTO payment_groups(payment_group_id, name) VALUES ('G1', 'Klubi');"
    "INSERT INTO payment_group_members(payment_group_id, competitor_id) VALUES ('G1', 'C1');"
    "INSERT INTO map_preferences(competitor_id, course_name, waterproof_map) VALUES ('C1', 'Pikk', 1);"
    "INSERT INTO info_pages(id, title, content, updated_at) VALUES ('I1', 'Info', '<p/>', 't');"
    "INSERT INTO source_competitors(competitor_id, kav_number, first_name, last_name) VALUES "
    "('C1', '100', 'Mari', 'Maasikas'), ('C2', '200', 'Jaan', 'Tamm');"
    "INSERT INTO competition_group_selections VALUES ('E1', 'C1', 'M21');"
    "UPDATE sync_meta SET worker_status = 'online', last_successful_sync_at = '2026-05-09T07:03:05Z';" +
    testing::registration_sql("R1", "desk", "C1", 1) + testing::outbox_sql(1, "registration_created", "pending");

TEST(Bootstrap, EqualsItsParts) {
    struct Case {
        const char* selected;
        const char* answered;
    };
    // selected is what device_config holds; answered is the id the bootstrap should use: a known
    // id stays, an empty one stays empty, and an id with no event row becomes empty.
    for (const Case c : {Case{"E1", "E1"}, Case{"", ""}, Case{"gone", ""}}) {
        SCOPED_TRACE(c.selected);
        testing::Store store;
        exec_sql(store.conn, kDesk + "INSERT INTO device_config VALUES ('selectedEventId', '" + c.selected + "');");
        AppState state;
        ASSERT_TRUE(state.db_path.set(store.dir.path()));
        auto boot = desktop_bootstrap(state);
        ASSERT_TRUE(boot) << boot.error();

        EXPECT_EQ(boot->events, list_events(store.conn).value());
        EXPECT_EQ(boot->payment_groups, list_payment_groups(store.conn).value());
        EXPECT_EQ(boot->map_preferences, list_map_preferences(store.conn).value());
        EXPECT_EQ(boot->competition_groups, list_competition_groups(store.conn).value());
        EXPECT_EQ(boot->sync_status, read_sync_status(store.conn).value());
        // Compared with a direct load for the answered id, not the stored one, so the "gone" case
        // loads as if nothing were selected.
        EXPECT_EQ(boot->event_state, load_event_state(store.conn, c.answered).value());
        EXPECT_EQ(boot->query_result, query_competitors(store.conn, {"all", ""}).value());
        EXPECT_EQ(boot->info_pages, list_info_pages(store.conn).value());
        // An unknown selected event is reset on the way.
        EXPECT_EQ(one_of(store.conn, "SELECT config_value FROM device_config WHERE config_key = 'selectedEventId'"),
                  c.answered);
        EXPECT_EQ(boot->event_state.selected_event_id, c.answered);
    }
}

TEST(Bootstrap, NotInitializedAndFailingStep) {
    AppState state;
    // A default AppState has no database path, so the bootstrap fails before opening anything.
    EXPECT_EQ(desktop_bootstrap(state).error(), "Database is not initialized");

    testing::Store store;
    exec_sql(store.conn, kDesk + "DROP TABLE info_pages;");
    // The connection overload stops at the failing read and passes SQLite's message through
    // unchanged.
    auto boot = desktop_bootstrap(store.conn);
    ASSERT_FALSE(boot);
    EXPECT_EQ(boot.error(), "no such table: info_pages");
}

}  // namespace
}  // namespace quillonda
