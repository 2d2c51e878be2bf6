#include <cstdlib>
#include <filesystem>
#include <string>
#include <latch>
#include <memory>
#include <system_error>

#include "database/schema.hpp"
#include "database/sqlite.hpp"
#include "database/sync_state.hpp"
#include "lib/dispatch.hpp"
#include "lib/folders.hpp"
#include "lib/log.hpp"
#include "sync/loop.hpp"
#include "text.hpp"

namespace quillonda {
namespace {

namespace fs = std::filesystem;

constexpr const char* kAppIdentifier = "quillonda.desktop";

// An XDG base directory: the variable when it holds an absolute path, else HOME joined with the
// default; relative values are ignored as the XDG rules ask.
Result<fs::path> xdg_dir(const char* variable, const char* under_home) {
    if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/') return fs::path(value);
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
        return fs::path(home) / under_home;
    }
    return fail("unknown path");
}

Result<void> create_dir(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail(ec.message());
    return {};
}

}  // namespace

Result<fs::path> app_data_dir() {
    auto root = xdg_dir("XDG_DATA_HOME", ".local/share");
    if (!root) return root;
    return *root / kAppIdentifier;
}

Result<fs::path> app_log_dir() {
    auto root = xdg_dir("XDG_STATE_HOME", ".local/state");
    if (!root) return root;
    return *root / kAppIdentifier / "logs";
}

Result<void> setup_app(const AppHandle& app) {
    AppState& state = app.app_state();

    auto data_dir = app_data_dir();
    if (!data_dir) return fail(std::move(data_dir.error()));
    if (auto made = create_dir(*data_dir); !made) return made;

    auto log_dir = app_log_dir();
    if (!log_dir) return fail(std::move(log_dir.error()));
    if (auto made = create_dir(*log_dir); !made) return made;

    const fs::path log_file = *log_dir / "backend.log";
    if (auto logger = init_logger(log_file.string()); !logger) return logger;
    log_info(cat("Backend logger initialized at ", log_file.string()));

    const fs::path db_file = *data_dir / "quillonda.sqlite";
    log_info(cat("Using application data directory ", data_dir->string()));
    log_info(cat("Using sqlite database ", db_file.string()));

    if (auto stored = state.db_path.set(db_file.string()); !stored) return stored;

    {
        auto db = open_db_connection(state);
        if (!db) return fail(std::move(db.error()));
        if (auto schema = ensure_schema(*db); !schema) return schema;
        auto status = read_sync_status(*db);
        if (!status) return fail(std::move(status.error()));
        // No event: the page reads this status through desktop_bootstrap.
        if (auto stored = state.sync_status.set(std::move(*status)); !stored) return stored;
    }
    log_info("Database schema ready and sync status loaded");

    // The loop runs for the life of the process, so a driver waiting for its commands' tasks
    // does not wait for it. It starts once the start-up lines are written, so they stay in order.
    auto logged = std::make_shared<std::latch>(1);
    app.tasks->spawn_detached([copy = app, logged]() mutable {
        logged->wait();
        run_sync_loop(std::move(copy));
    });
    log_info("Background sync loop started");
    logged->count_down();
    return {};
}

}  // namespace quillonda
