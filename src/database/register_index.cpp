/*
 * Creates, checks and stamps the register's search index, which is made of a terms table, two
 * columns of the sync_meta row and two triggers on source_competitors. The triggers clear the
 * stored term rule on the writes they watch. register_index_ready then stays false until the index
 * is rebuilt and stamp_register_index runs again. Writers that keep the index themselves call
 * lift_stale_marks before their writes and set_stale_marks after them. The SQL for the triggers
 * and the counts is built once from the mark lists and kept in function-local statics.
 */
#include "database/register_index.hpp"

#include <optional>
#include <string>

#include "database/reads.hpp"
#include "database/rows.hpp"
#include "database/schema.hpp"

namespace quillonda {

namespace {

// Pairs a trigger's name with the timing clause of the CREATE TRIGGER statement built from it.
struct StaleMark {
    std::string_view name;
    std::string_view after;  // the writes it follows
};

// No mark on delete: one would cost a full refresh its quick emptying of the table, and the size
// shows a delete.
constexpr StaleMark kMarkDefinitions[] = {
    {kStaleAfterInsert, "AFTER INSERT"},
    {kStaleAfterUpdate, "AFTER UPDATE OF competitor_id, kav_number, first_name, last_name, club, si_card"},
};
// set_marks_sql creates the triggers from kMarkDefinitions, while lifting and counting go by
// kStaleMarks. The assert keeps the two lists the same length, though not in the same order.
static_assert(std::size(kMarkDefinitions) == std::size(kStaleMarks));

// "('name', ...)", the marks' names as an SQL list.
std::string mark_names() {
    std::string list = "(";
    for (const auto name : kStaleMarks) {
        // The list holds only "(" before the first name, so a comma goes before every name but the
        // first, giving ('a', 'b').
        if (list.size() > 1) list += ", ";
        list += '\'';
        list += name;
        list += '\'';
    }
    return list + ")";
}

const std::string& set_marks_sql() {
    static const std::string sql = [] {
        std::string text;
        for (const auto& mark : kMarkDefinitions) {
            text += "CREATE TRIGGER IF NOT EXISTS ";
            text += mark.name;
            text += ' ';
            text += mark.after;
            // IF NOT EXISTS lets this run when some or all marks are already there. The WHEN
            // clause makes a trigger do nothing once the rule is NULL, so only the first marked
            // write updates sync_meta.
            text += " ON source_competitors WHEN (SELECT competitor_terms_rule FROM sync_meta WHERE singleton = 1) IS "
                    "NOT NULL BEGIN UPDATE sync_meta SET competitor_terms_rule = NULL WHERE singleton = 1; END;";
        }
        return text;
    }();
    return sql;
}

const std::string& lift_marks_sql() {
    static const std::string sql = [] {
        std::string text;
        for (const auto name : kStaleMarks) {
            // DROP TRIGGER without IF EXISTS fails on a missing mark, which is why
            // lift_stale_marks counts the marks first.
            text += "DROP TRIGGER ";
            text += name;
            text += ';';
        }
        return text;
    }();
    return sql;
}

const std::string& mark_count_sql() {
    static const std::string sql =
        "SELECT COUNT(*) AS count FROM sqlite_master WHERE type = 'trigger' AND tbl_name = 'source_competitors' AND "
        "name IN " +
        mark_names();
    return sql;
}

const std::string& object_count_sql() {
    // Counts the terms table and the marks together. register_index_in_step compares this count
    // with kIndexObjects, which is 3 here.
    static const std::string sql = "SELECT COUNT(*) AS count FROM sqlite_master WHERE (type = 'table' AND name = '" +
                                   std::string(kTermsTable) +
                                   "') OR (type = 'trigger' AND tbl_name = 'source_competitors' AND name IN " +
                                   mark_names() + ")";
    return sql;
}

// A column of the sync_meta row, which a file written before the index lacks: unknown then, as
// when it is NULL or the row is gone. Any other failure is the query's error.
Result<std::optional<std::int64_t>> meta_value(db::Connection& conn, std::string_view column) {
    // Uses SELECT * rather than naming the column, so a file lacking the column still prepares and
    // the lookup below returns -1 instead of an error.
    auto stmt = db::prepare(conn, "SELECT * FROM sync_meta WHERE singleton = 1");
    QUILLONDA_TRY(stmt);
    auto row = stmt->step();
    QUILLONDA_TRY(row);
    if (!*row) return std::optional<std::int64_t>{};
    const int at = stmt->column_index(column);
    if (at < 0 || sqlite3_column_type(stmt->get(), at) == SQLITE_NULL) return std::optional<std::int64_t>{};
    return std::optional<std::int64_t>(sqlite3_column_int64(stmt->get(), at));
}

}  // namespace

Result<void> create_index_storage(db::Connection& conn) {
    QUILLONDA_TRY(add_column_if_missing(conn, "sync_meta", "competitor_count", "competitor_count INTEGER"));
    QUILLONDA_TRY(add_column_if_missing(conn, "sync_meta", "competitor_terms_rule", "competitor_terms_rule INTEGER"));
    // WITHOUT ROWID, keyed on term then competitor, so each pair is stored once.
    return db::execute_batch(conn, "CREATE TABLE IF NOT EXISTS " + std::string(kTermsTable) +
                                       " (term TEXT NOT NULL, competitor_id TEXT NOT NULL, PRIMARY KEY "
                                       "(term, competitor_id)) WITHOUT ROWID");
}

Result<void> create_register_index(db::Connection& conn) {
    QUILLONDA_TRY(create_index_storage(conn));
    return set_stale_marks(conn);
}

Result<bool> lift_stale_marks(db::Connection& conn) {
    auto marks = query_count(conn, mark_count_sql());
    QUILLONDA_TRY(marks);
    // With only some marks present the DROP batch would fail. So nothing is lifted, and false
    // tells the caller the marks were not all in place.
    if (*marks != static_cast<std::int64_t>(std::size(kStaleMarks))) return false;
    QUILLONDA_TRY(db::execute_batch(conn, lift_marks_sql()));
    return true;
}

Result<void> set_stale_marks(db::Connection& conn) { return db::execute_batch(conn, set_marks_sql()); }

Result<bool> register_index_ready(db::Connection& conn) {
    auto rule = meta_value(conn, "competitor_terms_rule");
    QUILLONDA_TRY(rule);
    // A missing or NULL rule is an empty optional and never equals kTermRule. An index stamped
    // under another rule, or marked stale, therefore reads as not ready.
    return *rule == kTermRule;
}

Result<bool> register_index_in_step(db::Connection& conn) {
    // The checks run from cheapest to most costly. The full COUNT(*) of source_competitors runs
    // only after the schema objects, the rule and the kept size have passed.
    auto objects = query_count(conn, object_count_sql());
    QUILLONDA_TRY(objects);
    if (*objects != static_cast<std::int64_t>(kIndexObjects)) return false;
    auto ready = register_index_ready(conn);
    QUILLONDA_TRY(ready);
    if (!*ready) return false;
    auto size = meta_value(conn, "competitor_count");
    QUILLONDA_TRY(size);
    if (!*size) return false;
    auto present = count_source_competitors(conn);
    QUILLONDA_TRY(present);
    return **size == *present;
}

Result<void> stamp_register_index(db::Connection& conn, std::int64_t size) {
    return db::execute(conn, "UPDATE sync_meta SET competitor_count = ?, competitor_terms_rule = ? WHERE singleton = 1",
                       size, kTermRule);
}

Result<void> move_register_size(db::Connection& conn, std::int64_t by) {
    // In SQL, NULL + by is NULL, which is how an unknown size stays unknown.
    return db::execute(conn, "UPDATE sync_meta SET competitor_count = competitor_count + ? WHERE singleton = 1", by);
}

Result<std::int64_t> register_size(db::Connection& conn) {
    auto ready = register_index_ready(conn);
    QUILLONDA_TRY(ready);
    // The kept size is used only while the rule is current. Otherwise, or when no size is kept,
    // the rows are counted.
    if (!*ready) return count_source_competitors(conn);
    auto kept = meta_value(conn, "competitor_count");
    QUILLONDA_TRY(kept);
    if (*kept) return **kept;
    return count_source_competitors(conn);
}

}  // namespace quillonda
