#include "database/outbox.hpp"

#include <string>

#include "database/rows.hpp"
#include "text.hpp"

namespace quillonda {

namespace {

// The largest number held in either table, 0 when both are empty.
constexpr std::string_view kLargestHeld =
    "MAX(COALESCE((SELECT MAX(local_seq) FROM outbox), 0), COALESCE((SELECT MAX(local_seq) FROM registrations), 0))";

const std::string kNextLocalSeq =
    cat("SELECT COALESCE((SELECT highest_local_seq FROM sync_meta WHERE singleton = 1), ", kLargestHeld,
        ") + 1 AS count");

// A NULL mark is found from the tables first, so raising it never lowers it below what they hold.
const std::string kRaiseMark =
    cat("UPDATE sync_meta SET highest_local_seq = MAX(COALESCE(highest_local_seq, ", kLargestHeld,
        "), ?) WHERE singleton = 1");

const std::string kFillMark =
    cat("UPDATE sync_meta SET highest_local_seq = ", kLargestHeld,
        " WHERE singleton = 1 AND highest_local_seq IS NULL");

}  // namespace

Result<std::int64_t> next_local_seq(db::Connection& conn) { return query_count(conn, kNextLocalSeq); }

Result<void> raise_local_seq_mark(db::Connection& conn, std::int64_t local_seq) {
    return db::execute(conn, kRaiseMark, local_seq);
}

Result<void> fill_local_seq_mark(db::Connection& conn) { return db::execute(conn, kFillMark); }

Result<void> insert_outbox_item(db::Connection& conn, std::int64_t local_seq, std::string_view item_type,
                                std::string_view payload, std::string_view created_at) {
    QUILLONDA_TRY(db::execute(conn,
                              "INSERT INTO outbox(local_seq, item_type, payload, created_at, status) VALUES (?, ?, ?, "
                              "?, 'pending')",
                              local_seq, item_type, payload, created_at));
    return raise_local_seq_mark(conn, local_seq);
}

}  // namespace quillonda
