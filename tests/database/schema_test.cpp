/*
 * Checks how ensure_schema builds, migrates and repairs the SQLite file. Each test runs on its own
 * TempDatabase, either opened through open_with_schema or shaped by raw SQL first. The small
 * helpers at the top read one column of any query into strings, and the sqlite_master rows and the
 * schema version, so whole schemas can be compared with EXPECT_EQ. Later tests hold the write lock
 * from a second connection and set the tested connection's busy timeout to zero. A write attempt
 * then shows at once as a "database is locked" error, which separates read-only passes from passes
 * that change the file.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database/rows.hpp"
#include "db_fixture.hpp"

namespace quillonda {
namespace {

using testing::exec_sql;
using testing::TempDatabase;

// Target for any query that selects one text column aliased AS name, so every single-value check
// can share one reader.
struct NameRow {
    std::string name;
};
// One sqlite_master row; sql is optional because some rows, such as automatic indexes, have no SQL
// text. The defaulted equality lets two whole-schema snapshots be compared directly.
struct MasterRow {
    std::string type;
    std::string name;
    std::optional<std::string> sql;
    friend bool operator==(const MasterRow&, const MasterRow&) = default;
};

}  // namespace
}  // namespace quillonda

// Maps each record to result columns by name, so queries must alias their output to these column
// names.
QUILLONDA_RECORD(quillonda::NameRow, field("name", &NameRow::name))
QUILLONDA_RECORD(quillonda::MasterRow, field("type", &MasterRow::type), field("name", &MasterRow::name),
                 field("sql", &MasterRow::sql))

namespace quillonda {
namespace {

// Runs the query through query_rows and keeps only the name column in result order; a failed query
// is reported by EXPECT_TRUE rather than aborting the test.
std::vector<std::string> names(db::Connection& conn, const std::string& sql) {
    auto rows = db::query_rows<NameRow>(conn, sql);
    EXPECT_TRUE(rows) << rows.error();
    std::vector<std::string> out;
    for (auto& r : *rows) out.push_back(r.name);
    return out;
}

// The table name is pasted into the query text, so it must be a plain name with no quote in it.
// Ordering by cid gives declaration order, with columns added by ALTER TABLE last.
std::vector<std::string> columns(db::Connection& conn, const std::string& table) {
    return names(conn, "SELECT name FROM pragma_table_info('" + table + "') ORDER BY cid");
}

// Ordering by type and then name makes two snapshots of an unchanged schema compare equal.
std::vector<MasterRow> master(db::Connection& conn) {
    auto rows = db::query_rows<MasterRow>(conn, "SELECT type, name, sql FROM sqlite_master ORDER BY type, name");
    EXPECT_TRUE(rows) << rows.error();
    return *rows;
}

// SQLite increments schema_version on every schema change, so an unchanged value proves that no
// DDL ran between two reads.
std::int64_t schema_version(db::Connection& conn) {
    auto row = db::query_one<CountRow>(conn, "SELECT schema_version AS count FROM pragma_schema_version");
    EXPECT_TRUE(row && *row) << (row ? "" : row.error());
    return (*row)->count;
}

TEST(Schema, FreshFileGetsEveryTableIndexAndTheSyncMetaRow) {
    TempDatabase temp;
    auto conn = temp.open_with_schema();

    // Ordering by rowid follows creation order, so this also fixes the order in which the schema
    // creates its tables.
    EXPECT_EQ(names(conn, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY rowid"),
              (std::vector<std::string>{"events", "payment_groups", "payment_group_members", "competition_groups",
                                        "source_competitors", "classes", "courses", "quick_filters", "pricing_rules",
                                        "registrations", "outbox", "event_versions", "sync_meta", "device_config",
                                        "reserved_codes", "info_pages", "competition_group_selections",
                                        "map_preferences"}));
    // Automatic indexes that SQLite makes for PRIMARY KEY and UNIQUE constraints are left out, so
    // only explicitly created indexes are listed.
    EXPECT_EQ(names(conn, "SELECT name FROM sqlite_master WHERE type = 'index' AND name NOT LIKE 'sqlite_autoindex%' "
                          "ORDER BY name"),
              (std::vector<std::string>{"competition_group_selections_event_idx", "outbox_status_seq_idx",
                                        "payment_group_members_competitor_idx", "registrations_competitor_idx",
                                        "registrations_device_local_seq_idx", "registrations_event_competitor_seq_idx",
                                        "registrations_event_seq_idx", "source_competitors_kav_number_idx",
                                        "source_competitors_last_name_idx"}));

    // The migrations add these on a fresh file too.
    EXPECT_EQ(columns(conn, "payment_groups"),
              (std::vector<std::string>{"payment_group_id", "name", "color_hex", "global_price_override", "sort_order"}));
    EXPECT_EQ(columns(conn, "reserved_codes"),
              (std::vector<std::string>{"code", "is_reserved", "competitor_id", "kav_number", "first_name", "last_name",
                                        "gender", "dob", "club", "si_card", "county", "email"}));

    // The row must exist exactly once, with a version of 0, no sync time or errors, and an idle
    // worker.
    auto meta = db::query_rows<SyncMetaRecord>(conn, "SELECT * FROM sync_meta");
    ASSERT_TRUE(meta) << meta.error();
    ASSERT_EQ(meta->size(), 1u);
    EXPECT_EQ((*meta)[0].last_competitor_version, 0);
    EXPECT_FALSE((*meta)[0].last_successful_sync_at || (*meta)[0].last_sync_error || (*meta)[0].last_sync_error_detail);
    EXPECT_EQ((*meta)[0].worker_status, "idle");

    // The busy timeout is in milliseconds, so 5000 means a blocked writer waits up to five
    // seconds.
    auto mode = db::query_one<NameRow>(conn, "SELECT journal_mode AS name FROM pragma_journal_mode");
    ASSERT_TRUE(mode && *mode);
    EXPECT_EQ((*mode)->name, "wal");
    auto timeout = db::query_one<CountRow>(conn, "SELECT timeout AS count FROM pragma_busy_timeout");
    ASSERT_TRUE(timeout && *timeout);
    EXPECT_EQ((*timeout)->count, 5000);
}

TEST(Schema, SecondRunChangesNothing) {
    TempDatabase temp;
    auto conn = temp.open_with_schema();
    // Moves sync_meta away from its defaults, so a second run that reseeded or reset the row would
    // be caught.
    exec_sql(conn, "UPDATE sync_meta SET worker_status = 'online', last_competitor_version = 7");
    const auto before = master(conn);
    const auto version = schema_version(conn);

    // Runs the schema setup again on a file that is already complete. The schema, its version and
    // the changed row must all stay as they are.
    auto again = ensure_schema(conn);
    ASSERT_TRUE(again) << again.error();

    EXPECT_EQ(master(conn), before);
    EXPECT_EQ(schema_version(conn), version);
    auto meta = db::query_one<SyncMetaRecord>(conn, "SELECT * FROM sync_meta");
    ASSERT_TRUE(meta && *meta);
    EXPECT_EQ((*meta)->worker_status, "online");
    EXPECT_EQ((*meta)->last_competitor_version, 7);
}

// Builds an older file by hand, with fewer columns and no later tables, then checks that migration
// adds the missing pieces and back-fills the existing rows.
TEST(Schema, OlderFileIsMigrated) {
    TempDatabase temp;
    auto conn = open_db_connection(temp.path());
    ASSERT_TRUE(conn) << conn.error();
    exec_sql(*conn, R"sql(
        CREATE TABLE payment_groups (payment_group_id TEXT PRIMARY KEY, name TEXT NOT NULL);
        CREATE TABLE payment_group_members (payment_group_id TEXT NOT NULL, competitor_id TEXT NOT NULL,
                                            PRIMARY KEY (payment_group_id, competitor_id));
        CREATE TABLE source_competitors (competitor_id TEXT PRIMARY KEY, kav_number TEXT NOT NULL UNIQUE,
                                         first_name TEXT NOT NULL, last_name TEXT NOT NULL, dob TEXT, club TEXT,
                                         si_card TEXT);
        CREATE TABLE registrations (registration_id TEXT PRIMARY KEY, device_id TEXT NOT NULL,
                                    event_id TEXT NOT NULL, competitor_id TEXT NOT NULL, course_id TEXT NOT NULL,
                                    price_cents INTEGER NOT NULL, created_at_device TEXT NOT NULL,
                                    local_seq INTEGER NOT NULL);
        CREATE TABLE sync_meta (singleton INTEGER PRIMARY KEY CHECK (singleton = 1),
                                last_competitor_version INTEGER NOT NULL DEFAULT 0, last_successful_sync_at TEXT,
                                last_sync_error TEXT, worker_status TEXT NOT NULL DEFAULT 'idle');
        INSERT INTO sync_meta VALUES (1, 42, '2026-01-02T03:04:05Z', 'boom', 'offline');
        INSERT INTO payment_groups VALUES ('pg1', 'Klubi');
        INSERT INTO payment_group_members VALUES ('pg1', 'c1');
        INSERT INTO registrations VALUES ('r1', 'd', 'e1', 'c1', 'course-7', 1500, '2026-01-02T03:04:05Z', 1);
        INSERT INTO source_competitors VALUES ('c1', 'K1', 'Õie', 'Tamm', NULL, 'OK Ilves', '2046, 5012,,'),
                                              ('c2', 'K2', '', 'Mägi', NULL, NULL, NULL);
    )sql");

    // This is the first ensure_schema run on the file, so every migration step applies to the
    // hand-made tables.
    auto migrated = ensure_schema(*conn);
    ASSERT_TRUE(migrated) << migrated.error();

    EXPECT_EQ(columns(*conn, "payment_groups"),
              (std::vector<std::string>{"payment_group_id", "name", "color_hex", "global_price_override", "sort_order"}));
    EXPECT_EQ(columns(*conn, "payment_group_members"),
              (std::vector<std::string>{"payment_group_id", "competitor_id", "price_override_cents", "compensated_events",
                                        "events_attended"}));
    // Columns added by migration go to the end, so gender being last shows it was appended to the
    // old table.
    EXPECT_EQ(columns(*conn, "source_competitors").back(), "gender");
    EXPECT_EQ(columns(*conn, "sync_meta"),
              (std::vector<std::string>{"singleton", "last_competitor_version", "last_successful_sync_at",
                                        "last_sync_error", "worker_status", "last_sync_error_detail",
                                        "highest_local_seq"}));
    // The register's index is the sync engine's to build, later: none of it is made here.
    EXPECT_EQ(register_index_ready(*conn), false);
    // Fills the register's term table and count from the two source_competitors rows. The checks
    // below read what it wrote.
    ASSERT_TRUE(rebuild_register_index(*conn));

    struct Check {
        std::string sql;
        std::string expected;
    };
    // Each query joins its values with '|' and aliases the result AS name, so one NameRow read
    // compares several columns at once. The expected term list shows that c2's empty first name
    // and NULL club add no terms, leaving eight terms in all.
    const Check checks[] = {
        // An empty group name takes the course id.
        {"SELECT competition_group_name || '|' || paid_price_cents || '|' || payment_method AS name FROM registrations",
         "course-7|0|cash"},
        {"SELECT sort_order || '|' || COALESCE(color_hex, 'null') AS name FROM payment_groups", "0|null"},
        {"SELECT events_attended || '|' || COALESCE(compensated_events, 'null') AS name FROM payment_group_members",
         "0|null"},
        // The existing sync_meta row is left as it was.
        {"SELECT last_competitor_version || '|' || worker_status || '|' || last_sync_error AS name FROM sync_meta",
         "42|offline|boom"},
        // The register's search terms: folded, every card item that is not empty and without the
        // white space it begins with, nothing for an empty name or a missing club.
        {"SELECT group_concat(competitor_id || ':' || term, '|') AS name FROM (SELECT * FROM competitor_terms ORDER "
         "BY competitor_id, term)",
         "c1:2046|c1:5012|c1:k1|c1:ok ilves|c1:tamm|c1:õie|c2:k2|c2:mägi"},
        {"SELECT competitor_count || '|' || competitor_terms_rule AS name FROM sync_meta", "2|2"},
    };
    // ASSERT stops at the first query that returns no row; each message carries the SQL that
    // failed.
    for (const auto& check : checks) {
        auto row = db::query_one<NameRow>(*conn, check.sql);
        ASSERT_TRUE(row && *row) << check.sql;
        EXPECT_EQ((*row)->name, check.expected) << check.sql;
    }

    // A register size lost (with the sync_meta row) is counted again at the next build.
    exec_sql(*conn, "DELETE FROM sync_meta");
    // With the row deleted, ensure_schema recreates it. The test expects the index to be reported
    // out of step, and a rebuild to restore the count of 2.
    ASSERT_TRUE(ensure_schema(*conn));
    // Expected false here because the row's stored register state was lost along with the deleted
    // row.
    EXPECT_EQ(register_index_in_step(*conn), false);
    ASSERT_TRUE(rebuild_register_index(*conn));
    EXPECT_EQ(names(*conn, "SELECT competitor_count AS name FROM sync_meta"), std::vector<std::string>{"2"});
}

// Another connection holds the write lock (as a long write does); the one under test gives up at
// once where it would take the lock, so whatever it writes shows as "database is locked".
struct WriteLockHeld {
    // BEGIN IMMEDIATE takes the write lock at once, and holds it until the destructor's ROLLBACK.
    // The lock therefore lasts exactly as long as this object's scope.
    explicit WriteLockHeld(const TempDatabase& temp) : holder(open_db_connection(temp.path()).value()) {
        exec_sql(holder, "BEGIN IMMEDIATE");
    }
    ~WriteLockHeld() { exec_sql(holder, "ROLLBACK"); }
    db::Connection holder;
};

// Opens the file with the full schema, then removes the wait for locks.
db::Connection open_giving_up_at_once(const TempDatabase& temp) {
    auto conn = temp.open_with_schema();
    // Overrides the 5000 ms timeout set at open, so a write that meets the lock fails at once
    // instead of stalling the test.
    exec_sql(conn, "PRAGMA busy_timeout = 0");
    return conn;
}

// A file with a registration and its pending item, as a desk leaves it.
void store_a_registration(db::Connection& conn) {
    // The registration, the outbox item and highest_local_seq all carry local_seq 3. The
    // missing-mark case later expects that same 3 to be restored.
    exec_sql(conn, R"sql(
        INSERT INTO registrations(registration_id, device_id, event_id, competitor_id, course_id,
                                  competition_group_name, price_cents, created_at_device, local_seq)
        VALUES ('r1', 'd', 'e1', 'c1', 'course-7', 'Open', 1500, '2026-01-02T03:04:05Z', 3);
        INSERT INTO outbox(local_seq, item_type, payload, created_at, status)
        VALUES (3, 'registration_created', '{}', '2026-01-02T03:04:05Z', 'pending');
        UPDATE sync_meta SET highest_local_seq = 3;
    )sql");
}

// Succeeds even while another connection holds the write lock with a zero timeout. This shows
// ensure_schema only reads when the schema is already complete.
TEST(Schema, AFileInPlaceIsOnlyRead) {
    TempDatabase temp;
    auto conn = open_giving_up_at_once(temp);
    store_a_registration(conn);
    // Taken after the data is written, so only ensure_schema's own accesses meet the lock.
    WriteLockHeld lock(temp);

    auto again = ensure_schema(conn);
    EXPECT_TRUE(again) << again.error();
    // Reports whether nothing needs mending, without writing to the file.
    auto in_place = schema_in_place(conn);
    ASSERT_TRUE(in_place) << in_place.error();
    EXPECT_TRUE(*in_place);
}

// Each thing ensure_schema creates, migrates or fixes up, taken away from a file in place: the
// read finds it, so the steps run (and want the write lock), and they put it back.
TEST(Schema, EverythingToMendIsFoundAndMended) {
    // One damage scenario: the SQL that breaks the file, and a query whose single value must equal
    // mended after repair.
    struct Case {
        const char* name;
        std::string damage;
        std::string check;  // selects one value AS name
        std::string mended;
    };
    // Every case uses the same stored registration, so row-level repairs have data to act on.
    const std::vector<Case> cases = {
        {"a table is missing", "DROP TABLE info_pages",
         "SELECT COUNT(*) AS name FROM sqlite_master WHERE type = 'table' AND name = 'info_pages'", "1"},
        {"an index is missing", "DROP INDEX outbox_status_seq_idx",
         "SELECT COUNT(*) AS name FROM sqlite_master WHERE type = 'index' AND name = 'outbox_status_seq_idx'", "1"},
        {"the sync_meta row is missing", "DELETE FROM sync_meta",
         "SELECT worker_status || '|' || last_competitor_version AS name FROM sync_meta", "idle|0"},
        {"a migrated column is missing", "ALTER TABLE reserved_codes DROP COLUMN email",
         "SELECT COUNT(*) AS name FROM pragma_table_info('reserved_codes') WHERE name = 'email'", "1"},
        {"the sent column is missing", "ALTER TABLE outbox DROP COLUMN sent", "SELECT sent AS name FROM outbox", "1"},
        {"a group name is empty", "UPDATE registrations SET competition_group_name = ''",
         "SELECT competition_group_name AS name FROM registrations", "course-7"},
        {"the mark is missing", "UPDATE sync_meta SET highest_local_seq = NULL",
         "SELECT highest_local_seq AS name FROM sync_meta", "3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDatabase temp;
        auto conn = open_giving_up_at_once(temp);
        store_a_registration(conn);
        // Each value_or default is the opposite of the expected result, so a failed read fails the
        // check instead of passing it.
        ASSERT_EQ(schema_in_place(conn).value_or(false), true);
        exec_sql(conn, c.damage);
        // The damage must be detected; otherwise the locked run below could not prove that a write
        // is attempted.
        EXPECT_EQ(schema_in_place(conn).value_or(true), false);
        {
            // The inner block limits the lock's life. While it is held, ensure_schema must fail
            // with the lock error, which shows it tried to write.
            WriteLockHeld lock(temp);
            auto blocked = ensure_schema(conn);
            ASSERT_FALSE(blocked);
            EXPECT_EQ(blocked.error(), "database is locked");
        }
        // The lock is released when the block ends, so this run can apply the repair. The file
        // must then read as in place again.
        auto mended = ensure_schema(conn);
        ASSERT_TRUE(mended) << mended.error();
        EXPECT_EQ(names(conn, c.check), std::vector<std::string>{c.mended});
        EXPECT_EQ(schema_in_place(conn).value_or(false), true);
    }
}

// SQLite column names ignore case, so Sort_Order already occupies the name sort_order. The
// migration that adds sort_order fails, and SQLite's error text is passed through unchanged.
TEST(Schema, ColumnSpelledInAnotherCaseFailsWithTheDuplicateColumnText) {
    TempDatabase temp;
    auto conn = open_db_connection(temp.path());
    ASSERT_TRUE(conn) << conn.error();
    exec_sql(*conn, "CREATE TABLE payment_groups (payment_group_id TEXT PRIMARY KEY, name TEXT NOT NULL, "
                    "color_hex TEXT, global_price_override INTEGER, Sort_Order INTEGER)");

    // Steps are not rolled back together: tables created before the failing step remain, as the
    // map_preferences check confirms.
    auto result = ensure_schema(*conn);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "duplicate column name: sort_order");
    // Steps before the failing migration stay applied.
    EXPECT_EQ(names(*conn, "SELECT name FROM sqlite_master WHERE name = 'map_preferences'"),
              std::vector<std::string>{"map_preferences"});
}

}  // namespace
}  // namespace quillonda
