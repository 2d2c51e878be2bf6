/*
 * Tests the device settings kept as key/value rows in device_config: raw reads and writes through
 * AppState or a direct connection, the portal URL and key derived from them, the selected event id
 * checked against the events table, and the device id rewrite on unsent rows when an API key is
 * stored. Every test builds a DeskState, which creates a temporary database with its schema and
 * points the state's path at the same file. As a result, functions taking AppState and functions
 * taking the connection see the same rows. The last test hooks SQLite's statement trace to write
 * from a second connection in the middle of a resolve.
 */
#include <gtest/gtest.h>

#include "database/rows.hpp"
#include "database/settings.hpp"
#include "db_fixture.hpp"
#include "outbox_helpers.hpp"
#include "runtime/state.hpp"

namespace quillonda {
namespace {

using testing::exec_sql;
using testing::TempDatabase;

// Reads the raw stored value without going through the settings functions; nullopt means there is
// no row for the key, which differs from a row holding an empty string.
std::optional<std::string> stored(db::Connection& conn, const std::string& key) {
    auto row = db::query_one<ConfigValueRow>(conn, "SELECT config_value FROM device_config WHERE config_key = ?", key);
    EXPECT_TRUE(row) << row.error();
    if (!*row) return std::nullopt;
    return (*row)->config_value;
}

// Members are built in declaration order, so temp exists before conn opens its file with the
// schema.
struct DeskState {
    TempDatabase temp;
    AppState state;
    db::Connection conn = temp.open_with_schema();
    // Pointing db_path at the same file makes AppState-based calls open the database that conn
    // already holds.
    DeskState() { EXPECT_TRUE(state.db_path.set(temp.path())); }
};

// Resolving an unset selection returns an empty id, and stored() returning nullopt shows it
// inserted no row, not even an empty one.
TEST(DeviceSettings, FreshDatabaseHasNothingSetAndResolvingWritesNothing) {
    DeskState desk;
    auto config = get_device_config(desk.state);
    ASSERT_TRUE(config) << config.error();
    EXPECT_TRUE(config->empty());
    auto portal = read_portal_config(desk.conn);
    ASSERT_TRUE(portal) << portal.error();
    EXPECT_EQ(portal->portal_base_url, "");
    EXPECT_EQ(portal->api_key, "");
    auto selected = resolve_selected_event_id(desk.conn);
    ASSERT_TRUE(selected) << selected.error();
    EXPECT_EQ(*selected, "");
    EXPECT_EQ(stored(desk.conn, "selectedEventId"), std::nullopt);
}

// Values are stored untrimmed, so " key " keeps its spaces, and keys with no special meaning are
// accepted; the second textScale replaces the first rather than adding a row.
TEST(DeviceSettings, AnyKeyIsStoredAsGivenAndTheLastWriteWins) {
    DeskState desk;
    ASSERT_TRUE(set_device_config(desk.state, "apiKey", " key "));
    ASSERT_TRUE(set_device_config(desk.state, "textScale", "1.5"));
    ASSERT_TRUE(set_device_config(desk.state, "someOtherKey", ""));
    ASSERT_TRUE(set_device_config(desk.state, "textScale", "1.2"));
    auto config = get_device_config(desk.state);
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(*config, (DeviceConfig{{"apiKey", " key "}, {"textScale", "1.2"}, {"someOtherKey", ""}}));

    // An AppState whose path was never set fails reads and writes with the same message.
    AppState no_path;
    EXPECT_EQ(get_device_config(no_path).error(), "Database is not initialized");
    EXPECT_EQ(set_device_config(no_path, "k", "v").error(), "Database is not initialized");
}

// White space is trimmed before slashes, so a value ending in a slash and then a space loses both;
// a lone slash becomes empty, and a path after the host is kept.
TEST(DeviceSettings, PortalBaseUrlIsTrimmedOfWhiteSpaceThenTrailingSlashes) {
    struct Case {
        std::string stored;
        std::string expected;
    };
    const Case cases[] = {
        {"  https://portal.example/  ", "https://portal.example"},
        {"https://portal.example/ ", "https://portal.example"},
        {"https://portal.example//", "https://portal.example"},
        {"https://portal.example/api", "https://portal.example/api"},
        {"/", ""},
        {"", ""},
        // No-break space, em space, ideographic space and a line break are all White_Space.
        {"\u00A0\u2003https://portal.example/\u3000\n", "https://portal.example"},
        // A zero-width space is not.
        {"https://portal.example/\u200B", "https://portal.example/\u200B"},
    };
    DeskState desk;
    // The key is written once with a trailing space, and each case checks it comes back unchanged,
    // so only the URL is trimmed.
    ASSERT_TRUE(write_device_config(desk.conn, "apiKey", "secret "));
    for (const auto& c : cases) {
        // Each case overwrites the same key, so the read sees only the current case's value.
        ASSERT_TRUE(write_device_config(desk.conn, "portalBaseUrl", c.stored));
        auto portal = read_portal_config(desk.conn);
        ASSERT_TRUE(portal) << portal.error();
        EXPECT_EQ(portal->portal_base_url, c.expected) << c.stored;
        EXPECT_EQ(portal->api_key, "secret ");
    }
}

// Rows written before the key: L1's report is still on the desk, L2's was sent and L3's
// acknowledged by an earlier build that had a key then; P4 was pulled from a desk of an earlier
// build. Only L1 takes the device id the key gives, in its row and its payload.
TEST(DeviceSettings, TheKeyGivesItsDeviceIdToRowsNotSentOnly) {
    DeskState desk;
    // Builds one outbox INSERT whose JSON payload carries the placeholder device id and the same
    // local sequence as its registration.
    const auto report = [](int seq, const std::string& id, const std::string& status, int sent) {
        return "INSERT INTO outbox(local_seq, item_type, payload, created_at, status, sent) VALUES (" +
               std::to_string(seq) + ", 'registration_created', '{\"deviceId\":\"desktop-local\",\"localSeq\":" +
               std::to_string(seq) + ",\"registrationId\":\"" + id + "\"}', '2026-01-01T00:00:00Z', '" + status +
               "', " + std::to_string(sent) + ");";
    };
    // L2 is pending but already sent, while L3 is synced; P4 has no outbox row at all.
    exec_sql(desk.conn, testing::registration_sql("L1", "desktop-local", "C1", 1) + report(1, "L1", "pending", 0) +
                            testing::registration_sql("L2", "desktop-local", "C2", 2) + report(2, "L2", "pending", 1) +
                            testing::registration_sql("L3", "desktop-local", "C3", 3) + report(3, "L3", "synced", 1) +
                            testing::registration_sql("P4", "desktop-local", "C4", 4));
    // Writing an unrelated key must not touch device ids, so no registration may differ from the
    // placeholder.
    ASSERT_TRUE(write_device_config(desk.conn, "textScale", "1.2"));
    EXPECT_EQ(testing::rows_of(desk.conn, "SELECT registration_id FROM registrations WHERE device_id <> 'desktop-local'"),
              std::vector<std::string>{});
    // Only L1, with sent = 0, takes the key as its device id; L2 keeps the old id despite its
    // pending status, so the sent flag is what decides.
    ASSERT_TRUE(write_device_config(desk.conn, "apiKey", "desk-key"));
    EXPECT_EQ(testing::rows_of(desk.conn, "SELECT registration_id, device_id FROM registrations ORDER BY 1"),
              (std::vector<std::string>{"L1 desk-key", "L2 desktop-local", "L3 desktop-local", "P4 desktop-local"}));
    // Payloads are compared as exact text, so the rewritten JSON must keep the key order and
    // compact form shown.
    EXPECT_EQ(testing::rows_of(desk.conn, "SELECT payload FROM outbox ORDER BY local_seq"),
              (std::vector<std::string>{R"({"deviceId":"desk-key","localSeq":1,"registrationId":"L1"})",
                                        R"({"deviceId":"desktop-local","localSeq":2,"registrationId":"L2"})",
                                        R"({"deviceId":"desktop-local","localSeq":3,"registrationId":"L3"})"}));
}

// Matching is exact: "E1" and " e1" fail like an unknown id, and each failure leaves a stored
// empty string (stored_after "") rather than deleting the row.
TEST(DeviceSettings, SelectedEventIsKeptOnlyWhileItNamesAKnownEvent) {
    struct Case {
        std::string stored;
        std::string resolved;
        std::string stored_after;
    };
    const Case cases[] = {
        {"e1", "e1", "e1"},
        {"", "", ""},
        {"E1", "", ""},
        {" e1", "", ""},
        {"gone", "", ""},
    };
    DeskState desk;
    exec_sql(desk.conn, "INSERT INTO events VALUES ('e1', 'Kevad', '2026-04-01'), ('e2', 'Suvi', NULL)");
    for (const auto& c : cases) {
        ASSERT_TRUE(write_device_config(desk.conn, kSelectedEventIdKey, c.stored));
        auto resolved = resolve_selected_event_id(desk.conn);
        ASSERT_TRUE(resolved) << resolved.error();
        EXPECT_EQ(*resolved, c.resolved) << c.stored;
        EXPECT_EQ(stored(desk.conn, kSelectedEventIdKey), c.stored_after) << c.stored;
    }
}

// desktop_select_event does not check the id against events: it stores "nope" and returns the one
// course row inserted for it, and only the next resolve clears it.
TEST(DeviceSettings, SelectingAnUnknownEventStoresItUntilTheNextResolve) {
    DeskState desk;
    exec_sql(desk.conn, "INSERT INTO events VALUES ('e1', 'Kevad', NULL);"
                        "INSERT INTO courses VALUES ('nope', 'k1', 'cl', 'Rada', 500)");
    auto state = desktop_select_event(desk.state, "nope");
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ(state->selected_event_id, "nope");
    ASSERT_EQ(state->courses.size(), 1u);
    EXPECT_EQ(stored(desk.conn, kSelectedEventIdKey), "nope");

    auto resolved = resolve_selected_event_id(desk.conn);
    ASSERT_TRUE(resolved) << resolved.error();
    EXPECT_EQ(*resolved, "");
    EXPECT_EQ(stored(desk.conn, kSelectedEventIdKey), "");
}

// Stores another selection from a second connection the moment the clearing UPDATE starts.
int select_meanwhile(unsigned, void* context, void* statement, void*) {
    // The context is the second connection handed to sqlite3_trace_v2.
    auto* other = static_cast<db::Connection*>(context);
    const std::string sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
    // Fires only for the clearing UPDATE, so the resolve's earlier read of the stored id runs
    // undisturbed.
    if (sql.starts_with("UPDATE device_config")) {
        // Replaces the selection with a known event between the resolve's read of "gone" and its
        // clear.
        EXPECT_TRUE(write_device_config(*other, kSelectedEventIdKey, "e1"));
    }
    return 0;
}

// The resolve still returns "" for the "gone" it read, yet "e1" survives; this holds only if the
// clear matches the value it read instead of blanking the key unconditionally.
TEST(DeviceSettings, ClearingAnUnknownSelectionKeepsOneStoredMeanwhile) {
    DeskState desk;
    exec_sql(desk.conn, "INSERT INTO events VALUES ('e1', 'Kevad', NULL)");
    ASSERT_TRUE(write_device_config(desk.conn, kSelectedEventIdKey, "gone"));
    auto other = open_db_connection(desk.temp.path());
    ASSERT_TRUE(other) << other.error();
    // &*other passes the Connection held inside the Result as the hook's context.
    sqlite3_trace_v2(desk.conn.get(), SQLITE_TRACE_STMT, select_meanwhile, &*other);

    auto resolved = resolve_selected_event_id(desk.conn);
    // Removes the hook at once, so later statements on desk.conn no longer trigger the second
    // write.
    sqlite3_trace_v2(desk.conn.get(), 0, nullptr, nullptr);
    ASSERT_TRUE(resolved) << resolved.error();
    EXPECT_EQ(*resolved, "");
    EXPECT_EQ(stored(desk.conn, kSelectedEventIdKey), "e1");
}

}  // namespace
}  // namespace quillonda
