#pragma once

// A thin RAII layer over the SQLite C API: connections, prepared statements with bound
// parameters, and rows read into described records by column name. SQLite's own messages are
// the error texts.

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/describe.hpp"
#include "result.hpp"

namespace quillonda {
struct AppState;
class LongWrite;
}

namespace quillonda::db {

inline constexpr const char* kUnexpectedNull = "Unexpected null for non-null column";
// Put in place of SQLite's text when a write found no room on the disk (or in the user's quota).
inline constexpr const char* kDiskFull = "The disk is full; nothing was saved.";
// "Column `{}` was not present in query"
std::string column_missing_text(std::string_view column);

// A row record's key names its result column. Records that also have a JSON form keep their
// camelCase keys; their column is the snake_case form ("startDate" -> "start_date").
std::string column_name_of(std::string_view key);

// What a connection's busy handler keeps from one try to the next: the long write it waits out,
// and where the current wait for the lock stands.
struct BusyWait {
    const LongWrite* long_write = nullptr;
    std::chrono::steady_clock::time_point since;  // the wait began, or the long write it met ended
    int first_try = 0;                            // the try the growing delays count from
};

class Connection {
public:
    Connection() = default;
    explicit Connection(sqlite3* handle) : handle_(handle) {}
    Connection(Connection&& other) noexcept
        : handle_(std::exchange(other.handle_, nullptr)), busy_(std::move(other.busy_)) {}
    Connection& operator=(Connection&& other) noexcept {
        if (this != &other) {
            close();
            handle_ = std::exchange(other.handle_, nullptr);
            busy_ = std::move(other.busy_);
        }
        return *this;
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() { close(); }

    sqlite3* get() const { return handle_; }
    // SQLite's message for the last failure on this connection, or kDiskFull.
    std::string error_text() const;

    // In place of the plain busy timeout: a running long write of another thread is waited for
    // until it ends, and the 5000 ms count again from there.
    Result<void> wait_out(const LongWrite& write);

    // Runs the body without waiting for a lock another connection holds: a statement that meets
    // one fails at once, and locked_out() says so. The connection waits as before afterwards.
    template <class Body>
    auto without_waiting(Body&& body) {
        struct Restore {
            Connection* conn;
            ~Restore() { conn->wait_again(); }
        };
        sqlite3_busy_handler(handle_, nullptr, nullptr);
        Restore restore{this};
        return std::forward<Body>(body)();
    }
    // True when the last failure on this connection was a lock another connection held.
    bool locked_out() const;

private:
    void wait_again();
    void close();
    sqlite3* handle_ = nullptr;
    std::unique_ptr<BusyWait> busy_;  // the handler's context, so it lives as long as the handle
};

// Opens (creating when missing) the file for reading and writing, with a busy timeout of
// 5000 ms, journal mode WAL and our SQL functions registered.
Result<Connection> open_connection(const std::string& path);

// Runs one or more statements without parameters or results (the schema script, pragmas).
Result<void> execute_batch(Connection& conn, std::string_view sql);

class Statement {
public:
    Statement() = default;
    Statement(sqlite3_stmt* handle, sqlite3* db) : handle_(handle), db_(db) {}
    Statement(Statement&& other) noexcept
        : handle_(std::exchange(other.handle_, nullptr)), db_(other.db_) {}
    Statement& operator=(Statement&& other) noexcept {
        if (this != &other) {
            finalize();
            handle_ = std::exchange(other.handle_, nullptr);
            db_ = other.db_;
        }
        return *this;
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement() { finalize(); }

    sqlite3_stmt* get() const { return handle_; }
    std::string error_text() const;

    // Parameters are numbered from 1; texts are copied by SQLite. An empty text is stored as ''
    // (never NULL), whatever its view points at.
    Result<void> bind(int index, std::string_view text);
    Result<void> bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
    Result<void> bind(int index, const char* text) { return bind(index, std::string_view(text)); }
    Result<void> bind(int index, std::int64_t value);
    Result<void> bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
    Result<void> bind(int index, bool value) { return bind(index, static_cast<std::int64_t>(value ? 1 : 0)); }
    Result<void> bind(int index, std::nullopt_t);
    template <class T>
    Result<void> bind(int index, const std::optional<T>& value) {
        if (!value) return bind(index, std::nullopt);
        return bind(index, *value);
    }

    template <class... P>
    Result<void> bind_all(const P&... params) {
        Result<void> result;
        int index = 0;
        ((result = result ? bind(++index, params) : result), ...);
        return result;
    }

    // True while a row is available, false when the statement is done.
    Result<bool> step();
    // Clears the bindings too, so the statement can be run again with new parameters.
    void reset();

    // Index of the result column with this name, or -1.
    int column_index(std::string_view name) const;

private:
    void finalize();
    sqlite3_stmt* handle_ = nullptr;
    sqlite3* db_ = nullptr;
};

inline constexpr const char* kMoreThanOneStatement = "statement text holds more than one statement";

// One statement; a text holding a second one is refused, since only the first would run.
Result<Statement> prepare(Connection& conn, std::string_view sql);

namespace detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class M>
Result<void> read_column(sqlite3_stmt* stmt, int index, M& out) {
    const bool null = sqlite3_column_type(stmt, index) == SQLITE_NULL;
    if constexpr (is_optional<M>::value) {
        if (null) {
            out.reset();
            return {};
        }
        typename M::value_type value{};
        QUILLONDA_TRY(read_column(stmt, index, value));
        out = std::move(value);
        return {};
    } else {
        if (null) return fail(kUnexpectedNull);
        if constexpr (std::is_same_v<M, std::string>) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, index));
            out.assign(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, index)));
        } else if constexpr (std::is_same_v<M, std::int64_t>) {
            out = sqlite3_column_int64(stmt, index);
        } else if constexpr (std::is_same_v<M, std::int32_t>) {
            out = sqlite3_column_int(stmt, index);
        } else if constexpr (std::is_same_v<M, bool>) {
            out = sqlite3_column_int64(stmt, index) != 0;
        } else {
            static_assert(sizeof(M) == 0, "row records hold text, integers and their optionals only");
        }
        return {};
    }
}

}  // namespace detail

// Reads the current row of a statement into a record. The column of every field is looked up
// once per statement (on the first row) and kept in `columns_`. Lookup and read alternate field
// by field, so of a missing column and a NULL the one met first is the error.
template <json::Described T>
class RowReader {
public:
    Result<T> read(const Statement& stmt) {
        T row{};
        Result<void> result;
        std::size_t i = 0;
        json::for_each_field<T>([&](const auto& fd) {
            if (!result) return;
            if (i == columns_.size()) {
                const std::string column = column_name_of(fd.key);
                const int index = stmt.column_index(column);
                if (index < 0) {
                    result = fail(column_missing_text(column));
                    return;
                }
                columns_.push_back(index);
            }
            result = detail::read_column(stmt.get(), columns_[i++], row.*(fd.member));
        });
        QUILLONDA_TRY(result);
        return row;
    }

private:
    std::vector<int> columns_;
};

template <json::Described T>
Result<T> read_row(const Statement& stmt) {
    return RowReader<T>{}.read(stmt);
}

// Steps a bound statement to its end, reading every row; the first failure ends the whole read.
template <json::Described T>
Result<std::vector<T>> collect_rows(Statement& stmt) {
    std::vector<T> rows;
    RowReader<T> reader;
    for (;;) {
        auto more = stmt.step();
        QUILLONDA_TRY(more);
        if (!*more) return rows;
        auto row = reader.read(stmt);
        QUILLONDA_TRY(row);
        rows.push_back(std::move(*row));
    }
}

// Runs a prepared statement again with these parameters, reading every row.
template <json::Described T, class... P>
Result<std::vector<T>> rows_again(Statement& stmt, const P&... params) {
    stmt.reset();
    QUILLONDA_TRY(stmt.bind_all(params...));
    return collect_rows<T>(stmt);
}

// Steps a bound statement to its end, ignoring any rows.
inline Result<void> step_to_end(Statement& stmt) {
    for (;;) {
        auto more = stmt.step();
        QUILLONDA_TRY(more);
        if (!*more) return {};
    }
}

// A prepared statement with its parameters bound in order from ?1.
template <class... P>
Result<Statement> prepare_bound(Connection& conn, std::string_view sql, const P&... params) {
    auto stmt = prepare(conn, sql);
    QUILLONDA_TRY(stmt);
    QUILLONDA_TRY(stmt->bind_all(params...));
    return stmt;
}

template <json::Described T, class... P>
Result<std::vector<T>> query_rows(Connection& conn, std::string_view sql, const P&... params) {
    auto stmt = prepare_bound(conn, sql, params...);
    QUILLONDA_TRY(stmt);
    return collect_rows<T>(*stmt);
}

// The first row, or empty when the query gives none.
template <json::Described T, class... P>
Result<std::optional<T>> query_one(Connection& conn, std::string_view sql, const P&... params) {
    auto stmt = prepare_bound(conn, sql, params...);
    QUILLONDA_TRY(stmt);
    auto more = stmt->step();
    QUILLONDA_TRY(more);
    if (!*more) return std::optional<T>{};
    auto row = read_row<T>(*stmt);
    QUILLONDA_TRY(row);
    return std::optional<T>(std::move(*row));
}

// Runs one statement with bound parameters to its end, ignoring any rows.
template <class... P>
Result<void> execute(Connection& conn, std::string_view sql, const P&... params) {
    auto stmt = prepare_bound(conn, sql, params...);
    QUILLONDA_TRY(stmt);
    return step_to_end(*stmt);
}

// A statement prepared once and run for every row of a list.
class Repeated {
public:
    static Result<Repeated> prepare(Connection& conn, std::string_view sql) {
        auto stmt = db::prepare(conn, sql);
        QUILLONDA_TRY(stmt);
        return Repeated(std::move(*stmt));
    }

    template <class... P>
    Result<void> run(const P&... params) {
        stmt_.reset();
        QUILLONDA_TRY(stmt_.bind_all(params...));
        return step_to_end(stmt_);
    }

    // Every row the statement gives.
    template <json::Described T, class... P>
    Result<std::vector<T>> rows(const P&... params) {
        return rows_again<T>(stmt_, params...);
    }

    // The first row, or empty when there is none.
    template <json::Described T, class... P>
    Result<std::optional<T>> first_row(const P&... params) {
        stmt_.reset();
        QUILLONDA_TRY(stmt_.bind_all(params...));
        auto more = stmt_.step();
        QUILLONDA_TRY(more);
        if (!*more) return std::optional<T>{};
        auto row = read_row<T>(stmt_);
        QUILLONDA_TRY(row);
        return std::optional<T>(std::move(*row));
    }

private:
    explicit Repeated(Statement stmt) : stmt_(std::move(stmt)) {}
    Statement stmt_;
};

// BEGIN, the body, COMMIT. The first failure rolls back and is returned, unless the rollback
// itself fails, whose error is returned then. A failed COMMIT is rolled back too, so nothing is
// left open on the connection.
// Every transaction here writes, so it takes the write lock at BEGIN (IMMEDIATE): a transaction
// that starts with a read would otherwise find its snapshot stale once another connection
// committed meanwhile, and fail at once with "database is locked" instead of waiting out the
// busy timeout.
// A body that throws is rolled back too, before the exception goes on.
template <class Body>
Result<void> run_transaction(Connection& conn, Body&& body) {
    QUILLONDA_TRY(execute_batch(conn, "BEGIN IMMEDIATE"));
    Result<void> result;
    try {
        result = std::forward<Body>(body)();
    } catch (...) {
        if (sqlite3_get_autocommit(conn.get()) == 0) (void)execute_batch(conn, "ROLLBACK");
        throw;
    }
    if (result) result = execute_batch(conn, "COMMIT");
    if (!result && sqlite3_get_autocommit(conn.get()) == 0) QUILLONDA_TRY(execute_batch(conn, "ROLLBACK"));
    return result;
}

}  // namespace quillonda::db

namespace quillonda {

// A new, exclusively owned connection to the file whose path start-up stored; dropped by the
// caller when its command or step ends. Its busy timeout waits out a running long write of another
// thread (AppState::long_write) before it counts its 5000 ms.
Result<db::Connection> open_db_connection(const AppState& state);
Result<db::Connection> open_db_connection(const std::string& path);
// The same for a command that only reads. Its reads never take the write lock, so it waits out no
// long write: a write that holds the lock for long holds up no read. A tidy-up write it makes on
// the way is best made without_waiting.
Result<db::Connection> open_read_connection(const AppState& state);

}  // namespace quillonda
