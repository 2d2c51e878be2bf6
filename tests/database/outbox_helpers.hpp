#pragma once

// Shared by the outbox, transaction, registration, sync and apply tests: a store on a real file
// and compact text views of its tables, so a case can state the whole expected effect.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <string>
#include <vector>

#include "db_fixture.hpp"
#include "database/sqlite.hpp"

namespace quillonda::testing {

struct Store {
    TempDatabase dir;
    db::Connection conn = dir.open_with_schema();

    db::Connection second() const {
        auto c = open_db_connection(dir.path());
        if (!c) throw std::runtime_error(c.error());
        return std::move(*c);
    }
};

// Every row of a query, each row's columns joined with " " (NULL as "NULL").
inline std::vector<std::string> rows_of(db::Connection& conn, const std::string& sql) {
    std::vector<std::string> out;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(conn.get(), sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sqlite3_errmsg(conn.get()) << "\n" << sql;
        return out;
    }
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        std::string row;
        for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
            if (i) row += ' ';
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
            row += text ? text : "NULL";
        }
        out.push_back(std::move(row));
    }
    sqlite3_finalize(stmt);
    return out;
}

inline std::string one_of(db::Connection& conn, const std::string& sql) {
    auto rows = rows_of(conn, sql);
    return rows.empty() ? "<none>" : rows.front();
}

// "seq type status", in sequence order.
inline std::vector<std::string> outbox_of(db::Connection& conn) {
    return rows_of(conn, "SELECT local_seq, item_type, status FROM outbox ORDER BY local_seq");
}

// "seq competitor registration_id", in sequence order.
inline std::vector<std::string> registrations_of(db::Connection& conn) {
    return rows_of(conn, "SELECT local_seq, competitor_id, registration_id FROM registrations ORDER BY local_seq, "
                         "registration_id");
}

// Every row of every table, to show that a failed operation left nothing behind.
inline std::vector<std::string> dump_of(db::Connection& conn) {
    std::vector<std::string> out;
    for (const auto& table : rows_of(conn, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
        out.push_back("-- " + table);
        for (auto& row : rows_of(conn, "SELECT * FROM " + table + " ORDER BY 1, 2")) out.push_back(std::move(row));
    }
    return out;
}

// Raises the numbering mark as the desk's own writes and the apply do.
inline std::string mark_sql(int seq) {
    return "UPDATE sync_meta SET highest_local_seq = MAX(COALESCE(highest_local_seq, 0), " + std::to_string(seq) +
           ") WHERE singleton = 1;";
}

// A registration as another desk or this one wrote it, with no outbox row.
inline std::string registration_sql(const std::string& id, const std::string& device, const std::string& competitor,
                                    int seq, const std::string& event = "E1") {
    return "INSERT INTO registrations(registration_id, device_id, event_id, competitor_id, course_id, "
           "competition_group_name, price_cents, paid_price_cents, payment_method, created_at_device, local_seq) "
           "VALUES ('" + id + "', '" + device + "', '" + event + "', '" + competitor + "', 'K1', 'M21', 1500, 1500, "
           "'cash', '2026-01-01T00:00:00Z', " + std::to_string(seq) + ");" + mark_sql(seq);
}

inline std::string outbox_sql(int seq, const std::string& type, const std::string& status,
                              const std::string& payload = "{}") {
    return "INSERT INTO outbox(local_seq, item_type, payload, created_at, status) VALUES (" + std::to_string(seq) +
           ", '" + type + "', '" + payload + "', '2026-01-01T00:00:00Z', '" + status + "');" + mark_sql(seq);
}

}  // namespace quillonda::testing
