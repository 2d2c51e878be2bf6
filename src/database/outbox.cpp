#include "database/outbox.hpp"

#include <string>

#include "database/rows.hpp"
#include "text.hpp"

namespace quillonda {

namespace {

// Numbers above the ceiling (written by an older version) never count, nor do registrations'
// numbers above the pulled numbers' line: they would leave no room for this desk's own. Every
// number this desk handed out is in the outbox too, where the line does not apply.
const std::string kLargestItem =
    cat("COALESCE((SELECT MAX(local_seq) FROM outbox WHERE local_seq BETWEEN 1 AND ", kLargestLocalSeq, "), 0)");

// The largest number held in either table, 0 when both are empty.
const std::string kLargestHeld =
    cat("MAX(", kLargestItem, ", COALESCE((SELECT MAX(local_seq) FROM registrations WHERE local_seq BETWEEN 1 AND ",
        kLargestCountedPulledLocalSeq, "), 0))");

// A mark above the ceiling can only come from an older version; it counts as missing.
const std::string kUsableMark =
    cat("(SELECT highest_local_seq FROM sync_meta WHERE singleton = 1 AND highest_local_seq <= ", kLargestLocalSeq,
        ")");

const std::string kHighestNumber = cat("SELECT COALESCE(", kUsableMark, ", ", kLargestHeld, ") AS count");

// A missing mark is found from the tables first, so raising it never lowers it below what they hold.
const std::string kRaiseMark =
    cat("UPDATE sync_meta SET highest_local_seq = MAX(COALESCE(", kUsableMark, ", ", kLargestHeld,
        "), ?) WHERE singleton = 1");

// A mark above the line with no item of this desk at it came from a pulled number too.
const std::string kMarkToFill =
    cat("singleton = 1 AND (highest_local_seq IS NULL OR highest_local_seq > ", kLargestLocalSeq,
        " OR (highest_local_seq > ", kLargestCountedPulledLocalSeq, " AND highest_local_seq > ", kLargestItem, "))");

const std::string kFillMark = cat("UPDATE sync_meta SET highest_local_seq = ", kLargestHeld, " WHERE ", kMarkToFill);
const std::string kMarkNeedsFill = cat("SELECT COUNT(*) AS count FROM sync_meta WHERE ", kMarkToFill);

}  // namespace

Result<std::int64_t> next_local_seq(db::Connection& conn) {
    auto highest = query_count(conn, kHighestNumber);
    QUILLONDA_TRY(highest);
    // Computed here, where it is checked: SQLite would turn an overflowing sum into a float.
    if (*highest >= kLargestLocalSeq) return fail(kLocalSeqUsedUp);
    return *highest + 1;
}

Result<void> raise_local_seq_mark(db::Connection& conn, std::int64_t local_seq) {
    if (local_seq > kLargestLocalSeq) return {};
    return db::execute(conn, kRaiseMark, local_seq);
}

Result<void> fill_local_seq_mark(db::Connection& conn) { return db::execute(conn, kFillMark); }

Result<bool> local_seq_mark_needs_fill(db::Connection& conn) {
    auto rows = query_count(conn, kMarkNeedsFill);
    QUILLONDA_TRY(rows);
    return *rows > 0;
}

std::optional<std::string> payload_with(std::string_view payload, const json::Object& members) {
    auto value = json::parse_value(payload);
    if (!value) return std::nullopt;
    if (auto* object = value->as_object()) {
        for (const auto& [key, member] : members) (*object)[key] = member;
    }
    return json::to_json_text(*value);
}

Result<void> insert_outbox_item(db::Connection& conn, std::int64_t local_seq, std::string_view item_type,
                                std::string_view payload, std::string_view created_at) {
    QUILLONDA_TRY(db::execute(conn,
                              "INSERT INTO outbox(local_seq, item_type, payload, created_at, status) VALUES (?, ?, ?, "
                              "?, 'pending')",
                              local_seq, item_type, payload, created_at));
    return raise_local_seq_mark(conn, local_seq);
}

}  // namespace quillonda
