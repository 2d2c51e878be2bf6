#include "lib/setup.hpp"

#include <filesystem>
#include <latch>
#include <memory>
#include <string>

#include "database/schema.hpp"
#include "database/sqlite.hpp"
#include "database/sync_state.hpp"
#include "lib/folders.hpp"
#include "runtime/log.hpp"
#include "sync/loop.hpp"
#include "text.hpp"

namespace quillonda {

namespace fs = std::filesystem;

Result<void> setup_app(const AppHandle& app) {
    AppState& state = app.app_state();

    auto data_dir = app_data_dir();
    QUILLONDA_TRY(data_dir);
    QUILLONDA_TRY(create_private_dir(*data_dir));

    auto log_dir = app_log_dir();
    QUILLONDA_TRY(log_dir);
    // The desk's own folder in the state home holds nothing but the logs; both are private.
    QUILLONDA_TRY(create_private_dir(log_dir->parent_path()));
    QUILLONDA_TRY(create_private_dir(*log_dir));

    const fs::path log_file = *log_dir / "backend.log";
    QUILLONDA_TRY(init_logger(log_file.string()));
    log_info(cat("Backend logger initialized at ", log_file.string()));

    const fs::path db_file = *data_dir / "quillonda.sqlite";
    log_info(cat("Using application data directory ", data_dir->string()));
    log_info(cat("Using sqlite database ", db_file.string()));

    QUILLONDA_TRY(state.db_path.set(db_file.string()));
    // The database file exists, private, before its first open; the journal files SQLite makes
    // beside it take its mode, and any left from an earlier run are tightened here.
    QUILLONDA_TRY(make_private_file(db_file, true));
    for (const char* companion : {"-wal", "-shm", "-journal"}) {
        QUILLONDA_TRY(make_private_file(db_file.string() + companion, false));
    }

    {
        auto db = open_db_connection(state);
        QUILLONDA_TRY(db);
        QUILLONDA_TRY(ensure_schema(*db));
        auto status = read_sync_status(*db);
        QUILLONDA_TRY(status);
        // No event: the page reads this status through desktop_bootstrap.
        QUILLONDA_TRY(state.sync_status.set(std::move(*status)));
        // Kept open, idle, for the process's life and never closed: while one connection is
        // open SQLite keeps the write-ahead log and its index file in place, so a connection
        // opened later needs no new disk space and reads go on when the disk is full. The
        // process ends with it open, so they stay for the next start too.
        [[maybe_unused]] static const db::Connection* const kept = new db::Connection(std::move(*db));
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
