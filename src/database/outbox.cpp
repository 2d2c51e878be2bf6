#include "database/outbox.hpp"

#include "database/rows.hpp"

namespace quillonda {

Result<std::int64_t> next_local_seq(db::Connection& conn) {
    return query_count(conn,
                       "SELECT COALESCE(MAX(local_seq), 0) + 1 AS count FROM ( SELECT local_seq FROM outbox UNION ALL "
                       "SELECT local_seq FROM registrations )");
}

Result<void> insert_outbox_item(db::Connection& conn, std::int64_t local_seq, std::string_view item_type,
                                std::string_view payload, std::string_view created_at) {
    return db::execute(conn,
                       "INSERT INTO outbox(local_seq, item_type, payload, created_at, status) VALUES (?, ?, ?, ?, "
                       "'pending')",
                       local_seq, item_type, payload, created_at);
}

}  // namespace quillonda
