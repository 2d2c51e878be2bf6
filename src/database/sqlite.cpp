#include "database/sqlite.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iterator>
#include <thread>

#include "database/card_items.hpp"
#include "database/unicode.hpp"
#include "runtime/state.hpp"

namespace quillonda::db {

std::string column_missing_text(std::string_view column) {
    std::string text = "Column `";
    text += column;
    text += "` was not present in query";
    return text;
}

std::string column_name_of(std::string_view key) {
    std::string column;
    column.reserve(key.size() + 4);
    for (char c : key) {
        if (c >= 'A' && c <= 'Z') {
            column += '_';
            column += static_cast<char>(c - 'A' + 'a');
        } else {
            column += c;
        }
    }
    return column;
}

namespace {

// The text of the last failure on a connection. Out of space is told as such, whichever way it
// surfaced: SQLite's own "database or disk is full", or an I/O error on a write the system
// refused for want of space.
std::string failure_text(sqlite3* db) {
    const int code = sqlite3_extended_errcode(db);
    const int system = sqlite3_system_errno(db);
    if ((code & 0xff) == SQLITE_FULL || ((code & 0xff) == SQLITE_IOERR && (system == ENOSPC || system == EDQUOT)))
        return kDiskFull;
    return sqlite3_errmsg(db);
}

}  // namespace

std::string Connection::error_text() const { return handle_ ? failure_text(handle_) : "out of memory"; }

void Connection::close() {
    if (handle_) sqlite3_close_v2(std::exchange(handle_, nullptr));
}

namespace {

constexpr std::chrono::milliseconds kBusyTimeout{5000};

// The busy timeout, but a running long write of another thread is waited for until it ends. The
// waits between tries grow as SQLite's own do.
int wait_while_busy(void* context, int tries) {
    using Clock = std::chrono::steady_clock;
    static constexpr int kDelays[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};  // ms
    auto& wait = *static_cast<BusyWait*>(context);
    if (tries == 0) {
        wait.since = Clock::now();
        wait.first_try = 0;
    }
    if (wait.long_write->wait_for_end()) {
        wait.since = Clock::now();
        wait.first_try = tries + 1;
        return 1;
    }
    const auto left = kBusyTimeout - std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - wait.since);
    if (left <= std::chrono::milliseconds::zero()) return 0;
    const int step = std::min<int>(tries - wait.first_try, static_cast<int>(std::size(kDelays)) - 1);
    std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(kDelays[step])));
    return 1;
}

}  // namespace

Result<void> Connection::wait_out(const LongWrite& write) {
    auto busy = std::make_unique<BusyWait>(BusyWait{.long_write = &write});
    if (sqlite3_busy_handler(handle_, wait_while_busy, busy.get()) != SQLITE_OK) return fail(error_text());
    busy_ = std::move(busy);
    return {};
}

void Connection::wait_again() {
    if (busy_) {
        sqlite3_busy_handler(handle_, wait_while_busy, busy_.get());
    } else {
        sqlite3_busy_timeout(handle_, static_cast<int>(kBusyTimeout.count()));
    }
}

bool Connection::locked_out() const { return handle_ && (sqlite3_extended_errcode(handle_) & 0xff) == SQLITE_BUSY; }

namespace {

// unicode_lower(x): the full Unicode lower-case mapping, so stored names with non-ASCII capitals
// fold the same way as the typed tokens (SQLite's LOWER() folds ASCII only). NULL stays NULL.
void sql_unicode_lower(sqlite3_context* context, int, sqlite3_value** argv) {
    sqlite3_value* value = argv[0];
    if (sqlite3_value_type(value) == SQLITE_NULL) {
        sqlite3_result_null(context);
        return;
    }
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
    const int size = sqlite3_value_bytes(value);
    if (!text) {
        sqlite3_result_null(context);
        return;
    }
    const std::string_view view(text, static_cast<std::size_t>(size));
    bool ascii = true;
    bool upper = false;
    for (unsigned char c : view) {
        if (c >= 0x80) {
            ascii = false;
            break;
        }
        upper = upper || (c >= 'A' && c <= 'Z');
    }
    if (ascii) {
        // The search calls this five times per row and token, so the ASCII path fills a buffer
        // that SQLite takes over instead of building a string and copying it.
        if (!upper) {
            sqlite3_result_value(context, value);
            return;
        }
        auto* out = static_cast<char*>(sqlite3_malloc(size > 0 ? size : 1));
        if (!out) {
            sqlite3_result_error_nomem(context);
            return;
        }
        for (int i = 0; i < size; ++i) {
            const char c = text[i];
            out[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        }
        sqlite3_result_text(context, out, size, sqlite3_free);
        return;
    }
    const std::string lowered = unicode_lower(view);
    sqlite3_result_text(context, lowered.data(), static_cast<int>(lowered.size()), SQLITE_TRANSIENT);
}

// card_items(x): a folded card field without the white space at the start of its items, so a
// card number after ", " is an item like any other. NULL stays NULL.
void sql_card_items(sqlite3_context* context, int, sqlite3_value** argv) {
    sqlite3_value* value = argv[0];
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
    if (!text) {
        sqlite3_result_null(context);
        return;
    }
    const std::string_view view(text, static_cast<std::size_t>(sqlite3_value_bytes(value)));
    if (card_items_plain(view)) {
        sqlite3_result_value(context, value);
        return;
    }
    const std::string trimmed = trim_card_items(view);
    sqlite3_result_text(context, trimmed.data(), static_cast<int>(trimmed.size()), SQLITE_TRANSIENT);
}

Result<void> register_functions(Connection& conn) {
    constexpr int kFlags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
    for (const auto& [name, body] : {std::pair{"unicode_lower", &sql_unicode_lower}, std::pair{"card_items", &sql_card_items}}) {
        if (sqlite3_create_function_v2(conn.get(), name, 1, kFlags, nullptr, body, nullptr, nullptr, nullptr) !=
            SQLITE_OK)
            return fail(conn.error_text());
    }
    return {};
}

// A new file is switched to WAL under a lock of its own, and another connection opening it at
// that moment makes the switch fail at once instead of waiting: it is tried again for as long as
// the busy timeout.
Result<void> use_wal(Connection& conn) {
    const auto since = std::chrono::steady_clock::now();
    for (;;) {
        auto set = execute_batch(conn, "PRAGMA journal_mode=WAL");
        if (set || !conn.locked_out() || std::chrono::steady_clock::now() - since >= kBusyTimeout) return set;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace

Result<Connection> open_connection(const std::string& path) {
    sqlite3* handle = nullptr;
    // A connection is used by the one thread that opened it, so it needs no lock of its own around
    // every call: a big answer's write makes millions of them.
    const int rc = sqlite3_open_v2(path.c_str(), &handle,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    Connection conn(handle);
    if (rc != SQLITE_OK) return fail(conn.error_text());
    QUILLONDA_TRY(execute_batch(conn, "PRAGMA busy_timeout=5000"));
    QUILLONDA_TRY(use_wal(conn));
    // The write-ahead log is cut back to this size whenever it starts over, so one large write
    // does not keep its space on the disk for good.
    QUILLONDA_TRY(execute_batch(conn, "PRAGMA journal_size_limit=67108864"));
    QUILLONDA_TRY(register_functions(conn));
    return conn;
}

Result<void> execute_batch(Connection& conn, std::string_view sql) {
    const std::string text(sql);
    char* message = nullptr;
    const int rc = sqlite3_exec(conn.get(), text.c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        std::string error = conn.error_text();
        if (message && error != kDiskFull) error = message;
        sqlite3_free(message);
        return fail(std::move(error));
    }
    return {};
}

std::string Statement::error_text() const { return failure_text(db_); }

void Statement::finalize() {
    if (handle_) sqlite3_finalize(std::exchange(handle_, nullptr));
}

namespace {
Result<void> checked(int rc, sqlite3* db) {
    if (rc != SQLITE_OK) return fail(failure_text(db));
    return {};
}
}  // namespace

Result<void> Statement::bind(int index, std::string_view text) {
    // SQLite binds NULL for a null pointer, which is what an empty view may hold.
    const char* data = text.data() != nullptr ? text.data() : "";
    return checked(sqlite3_bind_text64(handle_, index, data, text.size(), SQLITE_TRANSIENT, SQLITE_UTF8), db_);
}

Result<void> Statement::bind(int index, std::int64_t value) {
    return checked(sqlite3_bind_int64(handle_, index, value), db_);
}

Result<void> Statement::bind(int index, std::nullopt_t) { return checked(sqlite3_bind_null(handle_, index), db_); }

Result<bool> Statement::step() {
    const int rc = sqlite3_step(handle_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return fail(error_text());
}

void Statement::reset() {
    sqlite3_reset(handle_);
    sqlite3_clear_bindings(handle_);
}

int Statement::column_index(std::string_view name) const {
    const int count = sqlite3_column_count(handle_);
    for (int i = 0; i < count; ++i) {
        const char* column = sqlite3_column_name(handle_, i);
        if (column && std::string_view(column) == name) return i;
    }
    return -1;
}

Result<Statement> prepare(Connection& conn, std::string_view sql) {
    sqlite3_stmt* handle = nullptr;
    const char* tail = nullptr;
    const char* end = sql.data() + sql.size();
    const int rc = sqlite3_prepare_v2(conn.get(), sql.data(), static_cast<int>(sql.size()), &handle, &tail);
    Statement stmt(handle, conn.get());
    if (rc != SQLITE_OK) return fail(conn.error_text());
    // What follows the first statement may only be blanks, semicolons and comments: SQLite
    // prepares such a rest to no statement at all.
    while (tail != nullptr && tail < end) {
        sqlite3_stmt* next = nullptr;
        const char* rest = tail;
        const int next_rc = sqlite3_prepare_v2(conn.get(), rest, static_cast<int>(end - rest), &next, &tail);
        if (next != nullptr || next_rc != SQLITE_OK) {
            sqlite3_finalize(next);
            return fail(kMoreThanOneStatement);
        }
        if (tail == rest) break;
    }
    return stmt;
}

}  // namespace quillonda::db

namespace quillonda {

Result<db::Connection> open_read_connection(const AppState& state) {
    // The lock is released before the file is opened.
    auto path = state.db_path.get();
    QUILLONDA_TRY(path);
    if (!*path) return fail(kDatabaseNotInitialized);
    return db::open_connection(**path);
}

Result<db::Connection> open_db_connection(const AppState& state) {
    auto conn = open_read_connection(state);
    QUILLONDA_TRY(conn);
    // The plain busy timeout would give up while a big apply holds the lock.
    QUILLONDA_TRY(conn->wait_out(state.long_write));
    return conn;
}

Result<db::Connection> open_db_connection(const std::string& path) { return db::open_connection(path); }

}  // namespace quillonda
