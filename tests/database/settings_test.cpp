#include <gtest/gtest.h>

#include "database/rows.hpp"
#include "database/settings.hpp"
#include "db_fixture.hpp"
#include "runtime/state.hpp"

namespace quillonda {
namespace {

using testing::exec_sql;
using testing::TempDatabase;

std::optional<std::string> stored(db::Connection& conn, const std::string& key) {
    auto row = db::query_one<ConfigValueRow>(conn, "SELECT config_value FROM device_config WHERE config_key = ?", key);
    EXPECT_TRUE(row) << row.error();
    if (!*row) return std::nullopt;
    return (*row)->config_value;
}

struct DeskState {
    TempDatabase temp;
    AppState state;
    db::Connection conn = temp.open_with_schema();
    DeskState() { EXPECT_TRUE(state.db_path.set(temp.path())); }
};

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

TEST(DeviceSettings, AnyKeyIsStoredAsGivenAndTheLastWriteWins) {
    DeskState desk;
    ASSERT_TRUE(set_device_config(desk.state, "apiKey", " key "));
    ASSERT_TRUE(set_device_config(desk.state, "textScale", "1.5"));
    ASSERT_TRUE(set_device_config(desk.state, "someOtherKey", ""));
    ASSERT_TRUE(set_device_config(desk.state, "textScale", "1.2"));
    auto config = get_device_config(desk.state);
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(*config, (DeviceConfig{{"apiKey", " key "}, {"textScale", "1.2"}, {"someOtherKey", ""}}));

    AppState no_path;
    EXPECT_EQ(get_device_config(no_path).error(), "Database is not initialized");
    EXPECT_EQ(set_device_config(no_path, "k", "v").error(), "Database is not initialized");
}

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
    ASSERT_TRUE(write_device_config(desk.conn, "apiKey", "secret "));
    for (const auto& c : cases) {
        ASSERT_TRUE(write_device_config(desk.conn, "portalBaseUrl", c.stored));
        auto portal = read_portal_config(desk.conn);
        ASSERT_TRUE(portal) << portal.error();
        EXPECT_EQ(portal->portal_base_url, c.expected) << c.stored;
        EXPECT_EQ(portal->api_key, "secret ");
    }
}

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
    auto* other = static_cast<db::Connection*>(context);
    const std::string sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
    if (sql.starts_with("UPDATE device_config")) {
        EXPECT_TRUE(write_device_config(*other, kSelectedEventIdKey, "e1"));
    }
    return 0;
}

TEST(DeviceSettings, ClearingAnUnknownSelectionKeepsOneStoredMeanwhile) {
    DeskState desk;
    exec_sql(desk.conn, "INSERT INTO events VALUES ('e1', 'Kevad', NULL)");
    ASSERT_TRUE(write_device_config(desk.conn, kSelectedEventIdKey, "gone"));
    auto other = open_db_connection(desk.temp.path());
    ASSERT_TRUE(other) << other.error();
    sqlite3_trace_v2(desk.conn.get(), SQLITE_TRACE_STMT, select_meanwhile, &*other);

    auto resolved = resolve_selected_event_id(desk.conn);
    sqlite3_trace_v2(desk.conn.get(), 0, nullptr, nullptr);
    ASSERT_TRUE(resolved) << resolved.error();
    EXPECT_EQ(*resolved, "");
    EXPECT_EQ(stored(desk.conn, kSelectedEventIdKey), "e1");
}

}  // namespace
}  // namespace quillonda
