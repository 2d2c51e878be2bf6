#pragma once

// An in-process desk for the sync tests: a real database file in a temporary folder, the shared
// state pointing at it, an emitter that keeps every event, and the process log.

#include <sqlite3.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "database/schema.hpp"
#include "database/sqlite.hpp"
#include "json/value.hpp"
#include "runtime/app.hpp"
#include "runtime/log.hpp"
#include "support/harness_driver.hpp"

namespace quillonda::testing {

// The logger is installed once per process; each test reads what was written after it began.
class ProcessLog {
public:
    static ProcessLog& instance() {
        static ProcessLog log;
        return log;
    }
    std::size_t mark() const { return read_file(path_).size(); }
    // "[LEVEL] message" of every line since the mark (the time stamp dropped).
    std::vector<std::string> since(std::size_t mark) const {
        std::vector<std::string> out;
        for (const auto& line : split_lines(read_file(path_).substr(mark))) {
            const auto bracket = line.find(" [");
            out.push_back(bracket == std::string::npos ? line : line.substr(bracket + 1));
        }
        return out;
    }
    std::string text_since(std::size_t mark) const { return read_file(path_).substr(mark); }

private:
    ProcessLog() : path_(home_.root / "backend.log") {
        if (auto installed = init_logger(path_.string()); !installed) throw std::runtime_error(installed.error());
    }
    XdgHome home_;
    std::filesystem::path path_;
};

struct Desk {
    XdgHome home;
    std::shared_ptr<AppState> state = std::make_shared<AppState>();
    std::shared_ptr<std::mutex> events_mutex = std::make_shared<std::mutex>();
    std::shared_ptr<std::vector<std::pair<std::string, std::string>>> events =
        std::make_shared<std::vector<std::pair<std::string, std::string>>>();
    AppHandle app;
    std::size_t log_mark = ProcessLog::instance().mark();

    explicit Desk(bool with_database = true) {
        app.state = state;
        app.tasks = std::make_shared<TaskRunner>();
        app.emit = [m = events_mutex, e = events](std::string_view name, const std::string& payload) {
            std::lock_guard lock(*m);
            e->emplace_back(std::string(name), payload);
        };
        if (!with_database) return;
        std::filesystem::create_directories(home.data_dir());
        (void)state->db_path.set(home.database().string());
        auto conn = connect();
        if (auto made = ensure_schema(conn); !made) throw std::runtime_error(made.error());
    }

    // The emitter throws `what` in place of telling the page of the next `times` "syncing" statuses,
    // as a window layer that fails would.
    void throw_on_syncing(int times, std::string what) {
        auto left = std::make_shared<std::atomic<int>>(times);
        app.emit = [emit = app.emit, left, what](std::string_view name, const std::string& payload) {
            if (payload.find(R"("status":"syncing")") != std::string::npos && left->fetch_sub(1) > 0)
                throw std::runtime_error(what);
            emit(name, payload);
        };
    }

    db::Connection connect() const {
        auto conn = open_db_connection(home.database().string());
        if (!conn) throw std::runtime_error(conn.error());
        return std::move(*conn);
    }

    // Runs SQL with text parameters.
    void sql(std::string_view text, const std::vector<std::string>& params = {}) const {
        auto conn = connect();
        auto stmt = db::prepare(conn, text);
        if (!stmt) throw std::runtime_error(stmt.error());
        for (std::size_t i = 0; i < params.size(); ++i) (void)stmt->bind(static_cast<int>(i + 1), params[i]);
        for (;;) {
            auto more = stmt->step();
            if (!more) throw std::runtime_error(more.error());
            if (!*more) return;
        }
    }

    // The first column of every row as text ("NULL" for a null).
    std::vector<std::string> column(std::string_view text) const {
        auto conn = connect();
        auto stmt = db::prepare(conn, text);
        if (!stmt) throw std::runtime_error(stmt.error());
        std::vector<std::string> out;
        for (;;) {
            auto more = stmt->step();
            if (!more) throw std::runtime_error(more.error());
            if (!*more) return out;
            const auto* value = sqlite3_column_text(stmt->get(), 0);
            out.push_back(value ? reinterpret_cast<const char*>(value) : "NULL");
        }
    }
    std::string scalar(std::string_view text) const {
        auto values = column(text);
        return values.empty() ? "" : values.front();
    }

    void config(const std::string& key, const std::string& value) const {
        sql("INSERT INTO device_config(config_key, config_value) VALUES (?, ?) "
            "ON CONFLICT(config_key) DO UPDATE SET config_value = excluded.config_value",
            {key, value});
    }

    void pending(int local_seq, const std::string& type, const std::string& payload, const std::string& created_at) const {
        sql("INSERT INTO outbox(local_seq, item_type, payload, created_at, status) VALUES (?, ?, ?, ?, 'pending')",
            {std::to_string(local_seq), type, payload, created_at});
        // As the desk's own writes raise the numbering mark.
        sql("UPDATE sync_meta SET highest_local_seq = MAX(COALESCE(highest_local_seq, 0), CAST(? AS INTEGER)) "
            "WHERE singleton = 1",
            {std::to_string(local_seq)});
    }

    // The payloads of every "desktop://sync-status" event so far.
    std::vector<json::Value> statuses() const {
        std::lock_guard lock(*events_mutex);
        std::vector<json::Value> out;
        for (const auto& [name, payload] : *events) {
            if (name != "desktop://sync-status") continue;
            auto value = json::parse_value(payload);
            if (!value) throw std::runtime_error(value.error());
            out.push_back(std::move(*value));
        }
        return out;
    }
    std::vector<std::string> status_words() const {
        std::vector<std::string> out;
        for (const auto& s : statuses()) out.push_back(*s.find("status")->as_string());
        return out;
    }

    // Whether a cycle asked for waits to start.
    bool cycle_waits() const {
        std::lock_guard lock(state->sync_backlog.mutex);
        return state->sync_backlog.waiting != nullptr;
    }

    std::vector<std::string> log() const { return ProcessLog::instance().since(log_mark); }
    std::string log_text() const { return ProcessLog::instance().text_since(log_mark); }
};

}  // namespace quillonda::testing
