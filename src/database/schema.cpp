#include "database/schema.hpp"

#include <algorithm>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "database/outbox.hpp"
#include "database/rows.hpp"
#include "runtime/state.hpp"

namespace quillonda {

namespace {

constexpr std::string_view kSchemaScript = R"sql(
PRAGMA journal_mode = WAL;

CREATE TABLE IF NOT EXISTS events (
    event_id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    start_date TEXT
);

CREATE TABLE IF NOT EXISTS payment_groups (
    payment_group_id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    color_hex TEXT,
    global_price_override INTEGER
);

CREATE TABLE IF NOT EXISTS payment_group_members (
    payment_group_id TEXT NOT NULL,
    competitor_id TEXT NOT NULL,
    price_override_cents INTEGER,
    compensated_events INTEGER,
    events_attended INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (payment_group_id, competitor_id)
);
CREATE INDEX IF NOT EXISTS payment_group_members_competitor_idx ON payment_group_members (competitor_id);

CREATE TABLE IF NOT EXISTS competition_groups (
    name TEXT PRIMARY KEY,
    gender TEXT,
    min_year INTEGER,
    max_year INTEGER,
    price_cents INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS source_competitors (
    competitor_id TEXT PRIMARY KEY,
    kav_number TEXT NOT NULL UNIQUE,
    first_name TEXT NOT NULL,
    last_name TEXT NOT NULL,
    gender TEXT,
    dob TEXT,
    club TEXT,
    si_card TEXT
);
CREATE INDEX IF NOT EXISTS source_competitors_last_name_idx ON source_competitors (last_name, first_name, kav_number);
CREATE INDEX IF NOT EXISTS source_competitors_kav_number_idx ON source_competitors (kav_number);

CREATE TABLE IF NOT EXISTS classes (
    event_id TEXT NOT NULL,
    class_id TEXT NOT NULL,
    name TEXT NOT NULL,
    short_name TEXT NOT NULL,
    PRIMARY KEY (event_id, class_id)
);

CREATE TABLE IF NOT EXISTS courses (
    event_id TEXT NOT NULL,
    course_id TEXT NOT NULL,
    class_id TEXT NOT NULL,
    name TEXT NOT NULL,
    price_cents INTEGER NOT NULL,
    PRIMARY KEY (event_id, course_id)
);

CREATE TABLE IF NOT EXISTS quick_filters (
    event_id TEXT NOT NULL,
    filter_id TEXT NOT NULL,
    name TEXT NOT NULL,
    query_definition TEXT NOT NULL,
    PRIMARY KEY (event_id, filter_id)
);

CREATE TABLE IF NOT EXISTS pricing_rules (
    event_id TEXT NOT NULL,
    pricing_rule_id TEXT NOT NULL,
    rule_name TEXT NOT NULL,
    payload TEXT NOT NULL,
    PRIMARY KEY (event_id, pricing_rule_id)
);

CREATE TABLE IF NOT EXISTS registrations (
    registration_id TEXT PRIMARY KEY,
    device_id TEXT NOT NULL,
    event_id TEXT NOT NULL,
    competitor_id TEXT NOT NULL,
    course_id TEXT NOT NULL,
    competition_group_name TEXT NOT NULL,
    price_cents INTEGER NOT NULL,
    paid_price_cents INTEGER NOT NULL DEFAULT 0,
    payment_method TEXT NOT NULL DEFAULT 'cash',
    created_at_device TEXT NOT NULL,
    local_seq INTEGER NOT NULL
);
CREATE UNIQUE INDEX IF NOT EXISTS registrations_device_local_seq_idx ON registrations (device_id, local_seq);
CREATE INDEX IF NOT EXISTS registrations_event_competitor_seq_idx ON registrations (event_id, competitor_id, local_seq DESC);
CREATE INDEX IF NOT EXISTS registrations_event_seq_idx ON registrations (event_id, local_seq DESC);
CREATE INDEX IF NOT EXISTS registrations_competitor_idx ON registrations (competitor_id);

CREATE TABLE IF NOT EXISTS outbox (
    local_seq INTEGER PRIMARY KEY,
    item_type TEXT NOT NULL,
    payload TEXT NOT NULL,
    created_at TEXT NOT NULL,
    status TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS outbox_status_seq_idx ON outbox (status, local_seq);

CREATE TABLE IF NOT EXISTS event_versions (
    event_id TEXT PRIMARY KEY,
    version INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE IF NOT EXISTS sync_meta (
    singleton INTEGER PRIMARY KEY CHECK (singleton = 1),
    last_competitor_version INTEGER NOT NULL DEFAULT 0,
    last_successful_sync_at TEXT,
    last_sync_error TEXT,
    last_sync_error_detail TEXT,
    worker_status TEXT NOT NULL DEFAULT 'idle'
);

CREATE TABLE IF NOT EXISTS device_config (
    config_key TEXT PRIMARY KEY,
    config_value TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS reserved_codes (
    code TEXT PRIMARY KEY,
    is_reserved INTEGER NOT NULL DEFAULT 1
);

CREATE TABLE IF NOT EXISTS info_pages (
    id TEXT PRIMARY KEY,
    title TEXT NOT NULL,
    content TEXT NOT NULL DEFAULT '',
    updated_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS competition_group_selections (
    event_id TEXT NOT NULL,
    competitor_id TEXT NOT NULL,
    competition_group_name TEXT NOT NULL,
    PRIMARY KEY (event_id, competitor_id)
);
CREATE INDEX IF NOT EXISTS competition_group_selections_event_idx ON competition_group_selections (event_id);

CREATE TABLE IF NOT EXISTS map_preferences (
    competitor_id TEXT PRIMARY KEY,
    course_name TEXT NOT NULL,
    waterproof_map INTEGER NOT NULL DEFAULT 0
);

INSERT OR IGNORE INTO sync_meta(singleton, last_competitor_version, last_successful_sync_at, last_sync_error, worker_status)
VALUES (1, 0, NULL, NULL, 'idle');
)sql";

struct Migration {
    std::string_view table;
    std::string_view column;
    std::string_view definition;
};

// Before the group-name fill-in.
constexpr Migration kEarlyMigrations[] = {
    {"payment_groups", "color_hex", "color_hex TEXT"},
    {"payment_groups", "global_price_override", "global_price_override INTEGER"},
    {"payment_groups", "sort_order", "sort_order INTEGER NOT NULL DEFAULT 0"},
    {"payment_group_members", "price_override_cents", "price_override_cents INTEGER"},
    {"payment_group_members", "compensated_events", "compensated_events INTEGER"},
    {"payment_group_members", "events_attended", "events_attended INTEGER NOT NULL DEFAULT 0"},
    {"source_competitors", "gender", "gender TEXT"},
    {"registrations", "competition_group_name", "competition_group_name TEXT NOT NULL DEFAULT ''"},
};

constexpr Migration kLateMigrations[] = {
    {"sync_meta", "last_sync_error_detail", "last_sync_error_detail TEXT"},
    {"registrations", "paid_price_cents", "paid_price_cents INTEGER NOT NULL DEFAULT 0"},
    {"registrations", "payment_method", "payment_method TEXT NOT NULL DEFAULT 'cash'"},
    {"reserved_codes", "competitor_id", "competitor_id TEXT"},
    {"reserved_codes", "kav_number", "kav_number TEXT"},
    {"reserved_codes", "first_name", "first_name TEXT"},
    {"reserved_codes", "last_name", "last_name TEXT"},
    {"reserved_codes", "gender", "gender TEXT"},
    {"reserved_codes", "dob", "dob TEXT"},
    {"reserved_codes", "club", "club TEXT"},
    {"reserved_codes", "si_card", "si_card TEXT"},
    {"reserved_codes", "county", "county TEXT"},
    {"reserved_codes", "email", "email TEXT"},
    // The largest number ever written on this desk; NULL until it is found from the tables.
    {"sync_meta", "highest_local_seq", "highest_local_seq INTEGER"},
};

// Set once a cycle has collected the item (see ensure_schema).
constexpr Migration kSentMigration{"outbox", "sent", "sent INTEGER NOT NULL DEFAULT 0"};

template <std::size_t N>
Result<void> run_migrations(db::Connection& conn, const Migration (&migrations)[N]) {
    for (const auto& m : migrations) QUILLONDA_TRY(add_column_if_missing(conn, m.table, m.column, m.definition));
    return {};
}

// Names compared byte for byte, as the migrations compare them.
Result<bool> has_column(db::Connection& conn, std::string_view table, std::string_view column) {
    // Table names come from the fixed migration list only, never from outside text.
    std::string pragma = "PRAGMA table_info(";
    pragma += table;
    pragma += ")";
    auto columns = db::query_rows<TableColumnRow>(conn, pragma);
    QUILLONDA_TRY(columns);
    return std::any_of(columns->begin(), columns->end(), [&](const TableColumnRow& row) { return row.name == column; });
}

struct SchemaObject {
    std::string_view type;  // as sqlite_master names it
    std::string_view name;
};

// What the script creates when missing: the name after each IF NOT EXISTS, read from the script
// itself so that the two never differ.
const std::vector<SchemaObject>& script_objects() {
    static const std::vector<SchemaObject> objects = [] {
        std::vector<SchemaObject> found;
        for (const auto& [type, phrase] : {std::pair{"table", "CREATE TABLE IF NOT EXISTS "},
                                           std::pair{"index", "CREATE INDEX IF NOT EXISTS "},
                                           std::pair{"index", "CREATE UNIQUE INDEX IF NOT EXISTS "}}) {
            const std::string_view what(phrase);
            for (auto at = kSchemaScript.find(what); at != std::string_view::npos; at = kSchemaScript.find(what, at)) {
                at += what.size();
                const auto end = kSchemaScript.find_first_of(" (\n", at);
                found.push_back({type, kSchemaScript.substr(at, end - at)});
            }
        }
        return found;
    }();
    return objects;
}

}  // namespace

// True when ensure_schema has nothing to create, migrate or fix up, found by reads alone: every
// object of the script, every column of the migrations, the sync_meta row, no empty group name,
// no mark to fill.
Result<bool> schema_in_place(db::Connection& conn) {
    for (const auto& object : script_objects()) {
        // SQLite finds an existing name whatever the case of its ASCII letters.
        auto count = query_count(conn,
                                 "SELECT COUNT(*) AS count FROM sqlite_master WHERE type = ? AND name = ? COLLATE NOCASE",
                                 object.type, object.name);
        QUILLONDA_TRY(count);
        if (*count == 0) return false;
    }
    for (std::span<const Migration> migrations : {std::span<const Migration>(kEarlyMigrations),
                                                  std::span<const Migration>(kLateMigrations),
                                                  std::span<const Migration>(&kSentMigration, 1)}) {
        for (const auto& m : migrations) {
            auto present = has_column(conn, m.table, m.column);
            QUILLONDA_TRY(present);
            if (!*present) return false;
        }
    }
    auto meta = query_count(conn, "SELECT COUNT(*) AS count FROM sync_meta WHERE singleton = 1");
    QUILLONDA_TRY(meta);
    if (*meta == 0) return false;
    auto unnamed = query_count(
        conn, "SELECT COUNT(*) AS count FROM (SELECT 1 FROM registrations WHERE competition_group_name = '' LIMIT 1)");
    QUILLONDA_TRY(unnamed);
    if (*unnamed > 0) return false;
    auto to_fill = local_seq_mark_needs_fill(conn);
    QUILLONDA_TRY(to_fill);
    return !*to_fill;
}

Result<bool> add_column_if_missing(db::Connection& conn, std::string_view table, std::string_view column,
                                   std::string_view definition) {
    auto present = has_column(conn, table, column);
    QUILLONDA_TRY(present);
    if (*present) return false;
    std::string alter = "ALTER TABLE ";
    alter += table;
    alter += " ADD COLUMN ";
    alter += definition;
    QUILLONDA_TRY(db::execute_batch(conn, alter));
    return true;
}

Result<void> ensure_schema(db::Connection& conn) {
    // A file in place is only read, so a start or a page load never waits for the write lock,
    // which a long write may hold. A check that fails leaves the steps to say what is wrong.
    if (auto in_place = schema_in_place(conn); in_place && *in_place) return {};
    QUILLONDA_TRY(db::execute_batch(conn, kSchemaScript));
    QUILLONDA_TRY(run_migrations(conn, kEarlyMigrations));
    QUILLONDA_TRY(
        db::execute(conn, "UPDATE registrations SET competition_group_name = course_id WHERE competition_group_name = ''"));
    QUILLONDA_TRY(run_migrations(conn, kLateMigrations));
    // Set once a cycle has collected the item: the portal may hold it from then on, even when the
    // cycle fails (a request that timed out may still have arrived). Items pending in a file
    // written before the mark went out with every cycle of the version that wrote them. Column and
    // marking are one transaction: once the column exists, no later start marks them.
    QUILLONDA_TRY(db::run_transaction(conn, [&]() -> Result<void> {
        auto sent_added = add_column_if_missing(conn, kSentMigration.table, kSentMigration.column,
                                                kSentMigration.definition);
        QUILLONDA_TRY(sent_added);
        if (!*sent_added) return {};
        return db::execute(conn, "UPDATE outbox SET sent = 1 WHERE status = 'pending'");
    }));
    // Before any write: a number freed by a delete must not come back through a mark found later.
    // The register's index is left to the sync engine, which builds it as a long write when it
    // is not in step: never here, on the window's thread at a page load, or at start-up.
    return fill_local_seq_mark(conn);
}

Result<void> init_db(const AppState& state) {
    auto conn = open_db_connection(state);
    QUILLONDA_TRY(conn);
    return ensure_schema(*conn);
}

Result<bool> init_db_needs_nothing(const AppState& state) {
    auto conn = open_read_connection(state);
    QUILLONDA_TRY(conn);
    return schema_in_place(*conn);
}

}  // namespace quillonda
